/*
 * Runs mosquitto and its command-line clients as child processes and turns their output into
 * something a test can wait on. The broker's constructor settles the logins and a first port,
 * useTls() adds certificates, and start() writes the configuration from that state before each
 * attempt. Broker output gathers in log_, which is also how startOnce() learns that the listener
 * is open. A subscriber takes its options from clientArgs(), proves its subscription with a
 * retained probe message, then parses mosquitto_sub's lines into messages_, which the lookups and
 * waits search.
 */
#include "mosquittobroker.h"

#include "eventwait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QUuid>
#include <gtest/gtest.h>
#include <csignal>
#include <unistd.h>

namespace {
// A port nobody listens on now. Another program may take it before the
// broker does: start() then tries another.
quint16 freePort()
{
    // Port 0 lets the system choose. The socket closes on return, which frees the port for the
    // broker; 0 comes back if listening failed.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

const QByteArray kProbePrefix = QByteArrayLiteral("orvalle-test/probe/");
} // namespace

MosquittoBroker::MosquittoBroker(std::vector<Login> logins) : logins_(std::move(logins)), port_(freePort())
{
    if (logins_.empty())
        return;
    // The observer goes last, where observer() looks for it. Its password is random for each
    // broker, and it gets a line in the password file like the others.
    logins_.push_back({QStringLiteral("observer"), QUuid::createUuid().toString(QUuid::WithoutBraces)});
    const QString file = dir_.filePath(QStringLiteral("passwords"));
    bool first = true;
    for (const Login &login : logins_) {
        QStringList args;
        // -c creates the file and would wipe an existing one, so only the first login has it. With
        // one login given there are two passes: "-c -b file user password", then "-b file observer
        // password".
        if (first)
            args << QStringLiteral("-c");
        args << QStringLiteral("-b") << file << login.user << login.password;
        first = false;
        if (QProcess::execute(QStringLiteral("mosquitto_passwd"), args) != 0)
            ADD_FAILURE() << "mosquitto_passwd failed for " << login.user.toStdString();
    }
}

// Stopping here ends the process while log_, which its output handler appends to, still exists,
// and before dir_ removes the folder with the configuration.
MosquittoBroker::~MosquittoBroker() { stop(); }

void MosquittoBroker::writeConfig()
{
    // Written anew for every attempt, since port_ may have changed after a collision and tls_ may
    // have been set after construction.
    QByteArray config = "listener " + QByteArray::number(port_) + " 127.0.0.1\n";
    if (logins_.empty())
        config += "allow_anonymous true\n";
    else
        config += "allow_anonymous false\npassword_file " + QFile::encodeName(dir_.filePath("passwords")) + '\n';
    if (tls_)
        config += "cafile " + QFile::encodeName(caFile()) + "\ncertfile " + QFile::encodeName(dir_.filePath("server.crt"))
            + "\nkeyfile " + QFile::encodeName(dir_.filePath("server.key")) + '\n';
    // Started as root, mosquitto becomes the user "mosquitto", who cannot
    // read the temporary folder.
    if (geteuid() == 0)
        config += "user root\n";
    QFile file(dir_.filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config) != config.size())
        ADD_FAILURE() << "cannot write " << file.fileName().toStdString();
}

void MosquittoBroker::useTls(const QString &subjectAltName)
{
    tls_ = true;
    const auto run = [this](const QStringList &args) {
        QProcess openssl;
        openssl.setWorkingDirectory(dir_.path());
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), args);
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            ADD_FAILURE() << "openssl " << args.join(' ').toStdString() << ": " << openssl.readAll().toStdString();
    };
    // -nodes leaves the private keys without a passphrase, so nothing has to be typed when openssl
    // or the broker loads them.
    const QStringList key{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // Three steps, each using files of the one before: a self-signed authority, a key and signing
    // request for the broker, then the broker's certificate signed by that authority.
    run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key
        + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                      QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                      QStringLiteral("/CN=Orvalle test authority")});
    run(QStringList{QStringLiteral("req")} + key
        + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                      QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=orvalle-test-broker")});
    // `openssl x509 -req` takes the name from this extension file. It must be closed before the
    // command runs, or the text could still sit in QFile's buffer.
    QFile extensions(dir_.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly) || extensions.write("subjectAltName=" + subjectAltName.toUtf8() + '\n') <= 0)
        ADD_FAILURE() << "cannot write " << extensions.fileName().toStdString();
    extensions.close();
    run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
         QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
         QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.crt"),
         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")});
}

QString MosquittoBroker::caFile() const { return tls_ ? dir_.filePath(QStringLiteral("ca.crt")) : QString(); }

QStringList MosquittoBroker::clientArgs() const
{
    QStringList args{QStringLiteral("-h"), host(), QStringLiteral("-p"), QString::number(port_)};
    if (const auto login = observer())
        args << QStringLiteral("-u") << login->user << QStringLiteral("-P") << login->password;
    // --insecure drops only the host name check; the certificate must still be signed by the
    // authority in --cafile. This lets the test's clients connect even when subjectAltName names
    // another host.
    if (tls_)
        args << QStringLiteral("--cafile") << caFile() << QStringLiteral("--insecure");
    return args;
}

// One attempt on the current port_. portTaken is set only when the process started but did not get
// as far as listening; if the program could not be started at all it keeps the caller's value, and
// start() gives up.
bool MosquittoBroker::startOnce(bool *portTaken)
{
    writeConfig();
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    QProcess *process = process_.get();
    // Read as it comes: a full pipe would stop the broker.
    QObject::connect(process, &QProcess::readyRead, [this, process] { log_ += process->readAll(); });
    // log_ spans all runs, so only text after this point counts: a "running" left by an earlier
    // start must not pass for this one.
    const qsizetype from = log_.size();
    process_->start(QStringLiteral("mosquitto"),
                    {QStringLiteral("-c"), dir_.filePath(QStringLiteral("mosquitto.conf")), QStringLiteral("-v")});
    if (!process_->waitForStarted(5000))
        return false;
    // It says "running" once its listener is open.
    QElapsedTimer clock;
    clock.start();
    // waitForReadyRead() emits readyRead, which fills log_ without an event loop. The wait is kept
    // at 1 ms or more because a negative one means no limit: if 10004 ms have passed by then,
    // 10000 - 10004 would give -4.
    while (!log_.mid(from).contains(" running") && process_->state() == QProcess::Running && clock.elapsed() < 10000)
        process_->waitForReadyRead(int(std::max<qint64>(1, 10000 - clock.elapsed())));
    if (log_.mid(from).contains(" running") && process_->state() == QProcess::Running)
        return true;
    *portTaken = log_.mid(from).contains("Address already in use");
    stop();
    return false;
}

bool MosquittoBroker::start()
{
    if (isRunning())
        return true;
    static constexpr int kTries = 5;
    // Only a taken port before the first success is worth another try; other failures would repeat
    // on a new port. Once started_ is set the port stays fixed, because clients may already hold
    // it through port() or target().
    for (int i = 0; i < kTries; ++i) {
        bool portTaken = false;
        if (startOnce(&portTaken)) {
            started_ = true;
            return true;
        }
        // After a first start the port is the broker's: never another.
        if (!portTaken || started_)
            break;
        port_ = freePort();
    }
    ADD_FAILURE() << "mosquitto did not start on 127.0.0.1:" << port_ << ":\n" << log_.toStdString();
    return false;
}

void MosquittoBroker::stop()
{
    if (!process_)
        return;
    // A process frozen by pause() does not act on SIGTERM until it is continued, so SIGCONT goes
    // first. SIGKILL follows if it has not ended after 5 seconds.
    if (process_->state() != QProcess::NotRunning) {
        ::kill(pid_t(process_->processId()), SIGCONT); // a paused broker ends too
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    // Keeps the last output for log() before the process object goes. With process_ null, a second
    // stop() does nothing and isRunning() is false.
    log_ += process_->readAll();
    process_.reset();
}

void MosquittoBroker::pause()
{
    // A frozen process still counts as Running for QProcess, so isRunning() stays true and
    // resume() can find it.
    if (isRunning())
        ::kill(pid_t(process_->processId()), SIGSTOP);
}

void MosquittoBroker::resume()
{
    if (isRunning())
        ::kill(pid_t(process_->processId()), SIGCONT);
}

bool MosquittoBroker::publish(const QByteArray &topic, const QByteArray &payload, bool retained) const
{
    QStringList args = clientArgs();
    // At QoS 1 mosquitto_pub waits for the broker's acknowledgement before it exits, which is what
    // makes the exit status a proof of delivery to the broker.
    args << QStringLiteral("-q") << QStringLiteral("1") << QStringLiteral("-t") << QString::fromUtf8(topic);
    if (retained)
        args << QStringLiteral("-r");
    if (payload.isEmpty())
        args << QStringLiteral("-n");
    else
        args << QStringLiteral("-m") << QString::fromUtf8(payload);
    const int status = QProcess::execute(QStringLiteral("mosquitto_pub"), args);
    if (status != 0)
        ADD_FAILURE() << "mosquitto_pub could not publish on " << topic.toStdString() << " (" << status << ")";
    return status == 0;
}

bool MosquittoBroker::isRunning() const { return process_ && process_->state() == QProcess::Running; }

// The login is passed on unchecked, so a test can also build a target with a wrong one.
MqttTarget MosquittoBroker::target(const QString &user, const QString &password) const
{
    MqttTarget target;
    target.host = host();
    target.port = port_;
    target.user = user;
    target.password = password;
    target.tls = tls_;
    target.caFile = caFile();
    return target;
}

std::optional<MosquittoBroker::Login> MosquittoBroker::observer() const
{
    if (logins_.empty())
        return std::nullopt;
    return logins_.back();
}

// The probe topic is random, so subscribers on one broker don't take each other's probe for their
// own. The order matters: the probe is retained first, then the output handler is connected, then
// mosquitto_sub starts.
MqttSubscriber::MqttSubscriber(const MosquittoBroker &broker, const QStringList &topics)
    : broker_(broker), process_(std::make_unique<QProcess>()),
      probeTopic_(kProbePrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1())
{
    // A retained probe, there before the subscription: its arrival tells
    // that the broker has taken the subscription (all its topics come in one
    // request).
    broker.publish(probeTopic_, "ready", true);
    QStringList args = broker.clientArgs();
    args << QStringLiteral("-q") << QStringLiteral("1") << QStringLiteral("-v") << QStringLiteral("-F")
         << QStringLiteral("%U\t%r\t%q\t%t\t%p");
    for (const QString &topic : topics)
        args << QStringLiteral("-t") << topic;
    args << QStringLiteral("-t") << QString::fromLatin1(probeTopic_);
    QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, [this] { readLines(); });
    process_->start(QStringLiteral("mosquitto_sub"), args);
    // The probe is kept out of messages(): readLines() notes it apart.
    ::waitFor([this] { return probeSeen_ || process_->state() == QProcess::NotRunning; }, 10000);
    if (!probeSeen_) {
        ADD_FAILURE() << "mosquitto_sub did not subscribe: " << process_->readAllStandardError().toStdString()
                      << "\nbroker:\n"
                      << broker.log().toStdString();
        return;
    }
    // This clearing message reaches the subscriber too, and readLines() drops it by its prefix.
    broker.publish(probeTopic_, {}, true); // nothing left behind for later subscribers
}

MqttSubscriber::~MqttSubscriber()
{
    // Ended while pending_ and messages_ still exist: they are declared after process_ and so
    // destroyed before it, yet its output handler writes to them.
    process_->kill();
    process_->waitForFinished(5000);
}

void MqttSubscriber::readLines()
{
    // Output may stop in the middle of a line; the rest waits in pending_ for the next call. From
    // "1.5\t0\t1\ta/b\tx\ty\n2." one message comes out, with topic "a/b" and payload "x\ty", and
    // "2." is kept.
    pending_ += process_->readAllStandardOutput();
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
        const QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        // arrival \t retained \t qos \t topic \t payload (which may hold tabs)
        QList<QByteArray> fields;
        qsizetype start = 0;
        for (int i = 0; i < 4; ++i) {
            const qsizetype tab = line.indexOf('\t', start);
            if (tab < 0)
                break;
            fields << line.mid(start, tab - start);
            start = tab + 1;
        }
        if (fields.size() < 4) {
            ADD_FAILURE() << "unreadable line from mosquitto_sub: " << line.toStdString();
            continue;
        }
        MqttMessage message;
        message.arrivalSeconds = fields[0].toDouble();
        message.retained = fields[1] == "1";
        message.qos = fields[2].toInt();
        message.topic = fields[3];
        message.payload = line.mid(start);
        // Drops all probes, since a wildcard filter may also catch those of other subscribers.
        // Only this one's own "ready" sets probeSeen_.
        if (message.topic.startsWith(kProbePrefix)) {
            if (message.topic == probeTopic_ && message.payload == "ready")
                probeSeen_ = true;
            continue;
        }
        messages_.push_back(std::move(message));
    }
}

// Takes in output already waiting before it answers. The reference is to the live list: later
// messages may move its elements, so keep an index or a copy, not a pointer.
const std::vector<MqttMessage> &MqttSubscriber::messages()
{
    readLines();
    return messages_;
}

std::vector<MqttMessage> MqttSubscriber::on(const QByteArray &topic)
{
    std::vector<MqttMessage> found;
    for (const MqttMessage &message : messages())
        if (message.topic == topic)
            found.push_back(message);
    return found;
}

std::optional<MqttMessage> MqttSubscriber::waitFor(const std::function<bool(const MqttMessage &)> &matches,
                                                   int timeoutMs, size_t from)
{
    std::optional<MqttMessage> found;
    ::waitFor(
        [&] {
            const std::vector<MqttMessage> &all = messages();
            // Each check starts again at `from`, so `matches` may see the same message many times
            // and should have no side effects. With 3 messages recorded before an action, from = 3
            // skips indexes 0 to 2.
            for (size_t i = from; i < all.size() && !found; ++i)
                if (matches(all[i]))
                    found = all[i];
            return found.has_value();
        },
        timeoutMs);
    return found;
}

std::optional<MqttMessage> MqttSubscriber::waitFor(const QByteArray &topic, const std::optional<QByteArray> &payload,
                                                   int timeoutMs, size_t from)
{
    // No payload given matches any; an empty QByteArray matches only an empty payload.
    return waitFor([&](const MqttMessage &m) { return m.topic == topic && (!payload || m.payload == *payload); },
                   timeoutMs, from);
}
