// Other makers' instruments end to end: the real program, headless or as
// --probe, against tools/instruments.py (an SCPI meter, a temperature
// controller at 57600 baud odd parity, a device that prints lines by
// itself) on a pseudo-terminal behind a device link, or behind a raw TCP
// device server on 127.0.0.1; and the bench's own instrument through its
// built-in profile. What is recorded, what is said, what Prometheus counts.
#include "app/headless.h"
#include "instrumentsimulator.h"
#include "logtesting.h"
#include "programrun.h"
#include "serialtesting.h"
#include "simulatorprocess.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <csignal>
#include <optional>

namespace {
#ifdef __SANITIZE_ADDRESS__
// Under AddressSanitizer freed memory waits in quarantine instead of being
// used again: the program's resident size grows with what it frees, and says
// nothing of what it keeps (what it loses is LeakSanitizer's to find).
constexpr bool kResidentSizeShowsWhatIsKept = false;
#else
constexpr bool kResidentSizeShowsWhatIsKept = true;
#endif
// GET /metrics from the program's endpoint: the whole answer, or nothing.
QByteArray scrape(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer + socket.readAll();
}

// A sample's value in an exposition; nothing when it is not there.
std::optional<double> sample(const QByteArray &exposition, const char *name)
{
    for (const QByteArray &line : exposition.split('\n'))
        if (line.startsWith(QByteArray(name) + ' '))
            return line.mid(int(qstrlen(name)) + 1).trimmed().toDouble();
    return std::nullopt;
}

// A record's time of day, in seconds (the C region's HH:MM:SS).
int secondOfDay(const LogRecord &r)
{
    const QList<QByteArray> f = r.time.split(':');
    return f.size() == 3 ? f[0].toInt() * 3600 + f[1].toInt() * 60 + f[2].toInt() : -1;
}

class Instruments : public ProgramRun {
protected:
    // A simulator of `kind`; on a pseudo-terminal, behind device().
    InstrumentSimulator &plugIn(const QString &kind, const QStringList &args = {})
    {
        instruments.push_back(std::make_unique<InstrumentSimulator>(kind, args));
        InstrumentSimulator &sim = *instruments.back();
        if (sim.address().startsWith(QStringLiteral("/dev/pts/"))) {
            QFile::remove(device());
            EXPECT_TRUE(QFile::link(sim.address(), device()));
        }
        return sim;
    }
    // The headless recording into log(), on `port`, with `more` options.
    void record(const QString &port, const QStringList &more)
    {
        launch(QStringList{QStringLiteral("--headless"), QStringLiteral("--port"), port, QStringLiteral("--record"), log()}
                   + more,
               environment());
    }
    std::vector<LogRecord> recorded()
    {
        const QByteArray content = readFileBytes(log());
        return content.startsWith(kLogHeader) ? logRecordsOf(content) : std::vector<LogRecord>{};
    }
    int timesSaid(const QString &what) { return int(said().count(what)); }
    bool saysWithin(const QString &what, int ms = kPatientMs) { return ProgramRun::saysWithin(what, ms); }
    // The endpoint's port as the run says it (--metrics 0: the system's
    // choice); 0 until said.
    quint16 metricsPort()
    {
        static const QRegularExpression served(QStringLiteral("servies à Prometheus sur http://127\\.0\\.0\\.1:(\\d+)/metrics"));
        quint16 port = 0;
        waitFor(
            [&] {
                const QRegularExpressionMatch m = served.match(said());
                port = m.hasMatch() ? m.captured(1).toUShort() : 0;
                return port != 0;
            },
            kPatientMs);
        return port;
    }
    // The program's resident memory, in KiB.
    long residentKiB()
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(program.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLong();
        return -1;
    }
    // Every record is whole, of this date and time form, and reads 23.50
    // (the C region's decimal point).
    void expectRecordsRead23Point5()
    {
        static const QRegularExpression form(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d\\t\\d\\d:\\d\\d:\\d\\d\\t23\\.50$"));
        for (const LogRecord &r : recorded())
            EXPECT_TRUE(form.match(QString::fromLatin1(r.date + '\t' + r.time + '\t' + r.temperature)).hasMatch())
                << (r.date + '\t' + r.time + '\t' + r.temperature).toStdString();
    }

    std::vector<std::unique_ptr<InstrumentSimulator>> instruments;
};

struct BuiltInCase {
    const char *profile;
    const char *simulator; // tools/instruments.py's kind; empty: tools/simulator
};
std::ostream &operator<<(std::ostream &os, const BuiltInCase &c) { return os << c.profile; }

class BuiltInRecording : public Instruments, public ::testing::WithParamInterface<BuiltInCase> { };

// Each built-in profile records its instrument: the same file, the same
// records, whatever the instrument; another profile is named once.
TEST_P(BuiltInRecording, RecordsItsInstrument)
{
    const BuiltInCase &c = GetParam();
    const QString profile = QString::fromLatin1(c.profile);
    if (*c.simulator)
        plugIn(QString::fromLatin1(c.simulator));
    else
        ASSERT_NO_FATAL_FAILURE(plug());
    record(device(), {QStringLiteral("--instrument"), profile});
    ASSERT_TRUE(saysWithin(QStringLiteral("enregistrement commencé"))) << said().toStdString();
    ASSERT_TRUE(waitFor([&] { return records() >= 3; }, kPatientMs)) << said().toStdString();
    EXPECT_EQ(stop(SIGTERM), 0) << said().toStdString();
    expectRecordsRead23Point5();
    const std::vector<LogRecord> r = recorded();
    for (std::size_t i = 1; i < r.size(); ++i)
        EXPECT_GT(secondOfDay(r[i]), secondOfDay(r[i - 1])) << "one record a second at most";
    EXPECT_EQ(timesSaid(QStringLiteral("instrument : profil %1.").arg(profile)), profile == QLatin1String("orvalle") ? 0 : 1)
        << said().toStdString();
    EXPECT_FALSE(said().contains(QStringLiteral("refusée"))) << said().toStdString();
    EXPECT_FALSE(said().contains(QStringLiteral("pas de réponse"))) << said().toStdString();
}

const BuiltInCase kBuiltIns[] = {{"orvalle", ""}, {"scpi", "scpi"}, {"lines", "lines"}};
INSTANTIATE_TEST_SUITE_P(Profiles, BuiltInRecording, ::testing::ValuesIn(kBuiltIns),
                         [](const auto &info) { return std::string(info.param.profile); });

// The controller answers only at its speed: the profile's 57600 baud
// replaces the port's remembered 9600, and without it every request goes
// unanswered. A pseudo-terminal forces 8 data bits and no parity: the
// controller's 7 bits and odd parity, which a real port takes, are refused
// there, and said.
TEST_F(Instruments, TheControllerIsAskedAtTheProfilesLineSettings)
{
    struct Case {
        const char *name;
        QByteArray line; // the profile's line keys
        enum { Answered, Unanswered, Refused } outcome;
    };
    const Case cases[] = {
        {"at_57600", "baud = 57600\nstop = 1\nflow = none\n", Case::Answered},
        {"at_the_dialogs_settings", "", Case::Unanswered},
        {"seven_bits_odd_parity_on_a_pty", "baud = 57600\ndata = 7\nparity = odd\nstop = 1\n", Case::Refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(log());
        const QString file = dir.filePath(QStringLiteral("controleur.ini"));
        writeFile(file, "# un contrôleur de température\n[instrument]\nkind = poll\nrequest = KRDG? A\\r\\n\n"
                        "end = \\r\\n\nperiod = 500\nmean = 1\n"
                            + c.line);
        InstrumentSimulator &sim = plugIn(QStringLiteral("krdg"));
        record(device(), {QStringLiteral("--instrument"), file});
        ASSERT_TRUE(saysWithin(QStringLiteral("instrument : profil %1.").arg(file))) << said().toStdString();
        switch (c.outcome) {
        case Case::Answered: {
            ASSERT_TRUE(waitFor([&] { return records() >= 3; }, kPatientMs)) << said().toStdString();
            const InstrumentSimulator::Stats s = sim.stats();
            EXPECT_EQ(s.wrongLine, 0);
            EXPECT_GE(s.replies, 3);
            EXPECT_FALSE(said().contains(QStringLiteral("pas de réponse"))) << said().toStdString();
            EXPECT_EQ(stop(SIGTERM), 0) << said().toStdString();
            expectRecordsRead23Point5();
            break;
        }
        case Case::Unanswered:
            ASSERT_TRUE(saysWithin(QStringLiteral("pas de réponse de l'instrument en 500 ms ; les suivantes sont comptées.")))
                << said().toStdString();
            // Eight requests: the line has been open longer than the
            // instrument may be silent.
            ASSERT_TRUE(waitFor([&] { return sim.stats().wrongLine >= 8; }, kPatientMs));
            EXPECT_EQ(sim.stats().replies, 0);
            EXPECT_EQ(stop(SIGTERM), kNothingRecorded) << said().toStdString();
            EXPECT_TRUE(said().contains(QStringLiteral("l'instrument n'a donné aucune mesure sur %1").arg(device())))
                << said().toStdString();
            EXPECT_EQ(records(), 0u);
            break;
        case Case::Refused:
            ASSERT_TRUE(ends(kPatientMs));
            EXPECT_EQ(program.exitCode(), 1);
            EXPECT_TRUE(said().contains(
                QStringLiteral("impossible d'ouvrir le port %1 : réglages de la ligne refusés par le port").arg(device())))
                << said().toStdString();
            EXPECT_EQ(sim.stats().requests, 0);
            break;
        }
    }
}

// --probe asks five times and shows each exchange, its bytes escaped, how
// long the reply took and the number taken, or why none; its status says
// whether any reading was taken.
TEST_F(Instruments, ProbeShowsEachExchangeAndWhetherAnyReadingCame)
{
    struct Case {
        const char *name;
        const char *kind;
        QStringList simulator;
        const char *profile;
        const char *exchange; // each of the five, after "N. "
        const char *last;
        int status;
    };
    const Case cases[] = {
        {"scpi_meter", "scpi", {}, "scpi",
         "envoyé « MEAS:TEMP\\?\\\\n » ; reçu « \\+2\\.35000000E\\+01\\\\n » en (\\d+) ms ; mesure 23\\.5",
         "5 mesures sur 5 essais.", 0},
        {"scpi_meter_over_tcp", "scpi", {"--tcp", "0"}, "scpi",
         "envoyé « MEAS:TEMP\\?\\\\n » ; reçu « \\+2\\.35000000E\\+01\\\\n » en (\\d+) ms ; mesure 23\\.5",
         "5 mesures sur 5 essais.", 0},
        {"scpi_overload", "scpi", {"--overload"}, "scpi",
         "envoyé « MEAS:TEMP\\?\\\\n » ; reçu « \\+9\\.90000000E\\+37\\\\n » en (\\d+) ms ; aucune mesure : "
         "dépassement de calibre de l'instrument \\(\\+9\\.90000000E\\+37\\)",
         "0 mesure sur 5 essais.", 1},
        {"silent_meter", "scpi", {"--silent"}, "scpi", "envoyé « MEAS:TEMP\\?\\\\n » ; rien reçu en (\\d+) ms",
         "0 mesure sur 5 essais.", 1},
        {"line_device", "lines", {}, "lines", "reçu « (?:T=23\\.5\\\\r\\\\n)+ » en (\\d+) ms ; mesure 23\\.5",
         "5 mesures sur 5 essais.", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentSimulator &sim = plugIn(QString::fromLatin1(c.kind), c.simulator);
        const QString port = sim.address().startsWith(QStringLiteral("tcp://")) ? sim.address() : device();
        launch({QStringLiteral("--probe"), QStringLiteral("--port"), port, QStringLiteral("--instrument"),
                QString::fromLatin1(c.profile)},
               environment());
        ASSERT_TRUE(ends(kPatientMs));
        EXPECT_EQ(program.exitCode(), c.status) << said().toStdString();
        const QStringList out = QString::fromLocal8Bit(program.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(out.size(), 7) << out.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(out.first().startsWith(QStringLiteral("port %1, profil %2 (").arg(port, QString::fromLatin1(c.profile))))
            << out.first().toStdString();
        const QRegularExpression exchange(QStringLiteral("^(\\d)\\. ") + QString::fromUtf8(c.exchange) + QStringLiteral("$"));
        for (int i = 1; i <= 5; ++i) {
            const QRegularExpressionMatch m = exchange.match(out.at(i));
            ASSERT_TRUE(m.hasMatch()) << out.at(i).toStdString();
            EXPECT_EQ(m.captured(1).toInt(), i);
            // The meter measures 80 ms at least before it answers.
            if (QByteArray(c.kind) == "scpi" && c.status == 0) {
                EXPECT_GE(m.captured(2).toInt(), 80) << out.at(i).toStdString();
            }
        }
        EXPECT_EQ(out.last(), QString::fromUtf8(c.last));
        if (QByteArray(c.kind) == "scpi") {
            EXPECT_EQ(sim.stats().requests, 5) << "five requests, no more";
        }
    }
}

// A meter that answers one request in two: each missing reply is counted,
// the instrument stays present between its replies (a slow meter is not
// away), and the recording goes on at the readings' pace.
TEST_F(Instruments, AMeterThatAnswersOneRequestInTwoKeepsRecording)
{
    InstrumentSimulator &sim = plugIn(QStringLiteral("scpi"), {QStringLiteral("--every"), QStringLiteral("2")});
    record(device(), {QStringLiteral("--instrument"), QStringLiteral("scpi"), QStringLiteral("--metrics"), QStringLiteral("0")});
    const quint16 metrics = metricsPort();
    ASSERT_NE(metrics, 0) << said().toStdString();
    ASSERT_TRUE(waitFor([&] { return records() >= 1; }, kPatientMs)) << said().toStdString();
    // Scraped at each new record: present every time.
    for (std::size_t seen = records(); seen < 5;) {
        ASSERT_TRUE(waitFor([&] { return records() > seen; }, kPatientMs)) << said().toStdString();
        seen = records();
        const QByteArray exposition = scrape(metrics);
        EXPECT_EQ(sample(exposition, "orvalle_instrument_up"), 1.0) << exposition.toStdString();
    }
    const QByteArray exposition = scrape(metrics);
    const InstrumentSimulator::Stats s = sim.stats();
    const std::optional<double> missing = sample(exposition, "orvalle_replies_missing_total");
    ASSERT_TRUE(missing.has_value()) << exposition.toStdString();
    // The requests the meter left unanswered, but for one whose time-out may
    // not have come yet.
    EXPECT_GE(*missing, double(s.requests - s.replies - 1));
    EXPECT_LE(*missing, double(s.requests - s.replies));
    EXPECT_GE(*missing, 4.0);
    EXPECT_EQ(sample(exposition, "orvalle_replies_refused_total"), 0.0);
    EXPECT_EQ(sample(exposition, "orvalle_line_outages_total"), 0.0);
    // Each missing reply is one short burst, said with its end.
    EXPECT_GE(timesSaid(QStringLiteral("pas de réponse de l'instrument en 1000 ms ; les suivantes sont comptées.")), 4);
    EXPECT_GE(timesSaid(QStringLiteral("l'instrument répond de nouveau (0 réponse(s) refusée(s), 1 sans réponse).")), 3);
    EXPECT_EQ(stop(SIGTERM), 0);
    expectRecordsRead23Point5();
    // A reading every two seconds: a record every two.
    const std::vector<LogRecord> r = recorded();
    for (std::size_t i = 1; i < r.size(); ++i)
        EXPECT_LE(secondOfDay(r[i]) - secondOfDay(r[i - 1]), 3) << r[i].time.toStdString();
}

// A line that never ends: dropped, counted once, said once; what the
// program holds does not grow with it; the lines after its end are read.
TEST_F(Instruments, ALineThatNeverEndsIsDroppedAndHoldsNoMemory)
{
    InstrumentSimulator &sim = plugIn(QStringLiteral("lines"), {QStringLiteral("--endless")});
    record(device(), {QStringLiteral("--instrument"), QStringLiteral("lines"), QStringLiteral("--metrics"), QStringLiteral("0")});
    const quint16 metrics = metricsPort();
    ASSERT_NE(metrics, 0) << said().toStdString();
    const QString refused = QStringLiteral("réponse de l'instrument refusée («  » : réponse de plus de 4096 octets sans sa "
                                           "fin) ; les suivantes sont comptées.");
    ASSERT_TRUE(saysWithin(refused)) << said().toStdString();
    const long before = residentKiB();
    const qint64 sentBefore = sim.stats().bytes;
    ASSERT_GT(before, 0);
    // 8 MB more of the same line: kept, it would be at least as much memory.
    ASSERT_TRUE(waitFor([&] { return sim.stats().bytes >= sentBefore + 8'000'000; }, kPatientMs));
    const long after = residentKiB();
    if (kResidentSizeShowsWhatIsKept) {
        EXPECT_LT(after - before, 4096) << before << " KiB, then " << after << " KiB";
    }
    EXPECT_EQ(timesSaid(refused), 1) << said().toStdString();
    EXPECT_EQ(sample(scrape(metrics), "orvalle_replies_refused_total"), 1.0) << "one line, however long";
    EXPECT_EQ(records(), 0u);

    // Its end comes, and lines again.
    sim.command("normal");
    ASSERT_TRUE(saysWithin(QStringLiteral("l'instrument répond de nouveau (1 réponse(s) refusée(s), 0 sans réponse)."))) << said().toStdString();
    ASSERT_TRUE(waitFor([&] { return records() >= 2; }, kPatientMs)) << said().toStdString();
    EXPECT_EQ(stop(SIGTERM), 0);
    expectRecordsRead23Point5();
}

// 10,000 lines a second: every one read, and one record a second, each
// second, as with a quiet instrument.
TEST_F(Instruments, AFloodOfLinesKeepsTheRecordingsPace)
{
    InstrumentSimulator &sim = plugIn(QStringLiteral("lines"), {QStringLiteral("--flood")});
    record(device(), {QStringLiteral("--instrument"), QStringLiteral("lines")});
    ASSERT_TRUE(saysWithin(QStringLiteral("enregistrement commencé"))) << said().toStdString();
    ASSERT_TRUE(waitFor([&] { return records() >= 1; }, kPatientMs)) << said().toStdString();
    const qint64 sentBefore = sim.stats().replies;
    const long before = residentKiB();
    ASSERT_TRUE(waitFor([&] { return records() >= 7; }, kPatientMs)) << said().toStdString();
    const qint64 sent = sim.stats().replies - sentBefore;
    EXPECT_GE(sent, 30000) << "the device is not held back";
    if (kResidentSizeShowsWhatIsKept) {
        EXPECT_LT(residentKiB() - before, 4096);
    }
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_FALSE(said().contains(QStringLiteral("refusée"))) << said().toStdString();
    expectRecordsRead23Point5();
    const std::vector<LogRecord> r = recorded();
    for (std::size_t i = 1; i < r.size(); ++i)
        EXPECT_EQ(secondOfDay(r[i]) - secondOfDay(r[i - 1]), 1) << r[i - 1].time.toStdString() << ", then " << r[i].time.toStdString();
}

// A serial device server that drops its connection and refuses new ones for
// a while: one outage, said once, tried again by itself, and the recording
// goes on in the same file after a gap.
TEST_F(Instruments, ADeviceServerThatDropsTheConnectionComesBackInTheSameFile)
{
    InstrumentSimulator &sim = plugIn(QStringLiteral("scpi"), {QStringLiteral("--tcp"), QStringLiteral("0")});
    const QString port = sim.address();
    record(port, {QStringLiteral("--instrument"), QStringLiteral("scpi")});
    ASSERT_TRUE(waitFor([&] { return records() >= 2; }, kPatientMs)) << said().toStdString();
    // Refused for 5 s: two or three of the program's tries, every 2 s.
    const qsizetype saidBefore = said().size();
    sim.command("drop 5000");
    const QString lost = QStringLiteral("liaison perdue avec l'instrument sur %1 (").arg(port);
    ASSERT_TRUE(saysWithin(lost)) << said().toStdString();
    const std::size_t before = records();
    const QString back = QStringLiteral("instrument de retour sur %1 : l'acquisition reprend.").arg(port);
    ASSERT_TRUE(saysWithin(back)) << said().toStdString();
    ASSERT_TRUE(waitFor([&] { return records() >= before + 2; }, kPatientMs)) << said().toStdString();
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_EQ(said().mid(saidBefore).count(lost), 1) << said().toStdString();
    EXPECT_EQ(said().mid(saidBefore).count(back), 1) << said().toStdString();
    // One file: one header, the records on both sides of a gap.
    const QByteArray content = readFileBytes(log());
    EXPECT_EQ(content.count(kLogHeader), 1);
    expectRecordsRead23Point5();
    const std::vector<LogRecord> r = recorded();
    int longest = 0;
    for (std::size_t i = 1; i < r.size(); ++i)
        longest = std::max(longest, secondOfDay(r[i]) - secondOfDay(r[i - 1]));
    EXPECT_GE(longest, 4) << "no gap for an outage of 5 s";
}

// A server that accepts the connection and never answers: the line is
// open, every reply missing, said once and counted; nothing recorded.
TEST_F(Instruments, ADeviceServerThatNeverAnswersCountsMissingReplies)
{
    InstrumentSimulator &sim = plugIn(QStringLiteral("scpi"), {QStringLiteral("--tcp"), QStringLiteral("0")});
    sim.command("mute");
    const QString port = sim.address();
    record(port, {QStringLiteral("--instrument"), QStringLiteral("scpi"), QStringLiteral("--metrics"), QStringLiteral("0")});
    const quint16 metrics = metricsPort();
    ASSERT_NE(metrics, 0) << said().toStdString();
    QByteArray exposition;
    ASSERT_TRUE(waitFor(
        [&] {
            exposition = scrape(metrics);
            return sample(exposition, "orvalle_replies_missing_total").value_or(0) >= 4;
        },
        kPatientMs))
        << exposition.toStdString();
    EXPECT_EQ(sample(exposition, "orvalle_instrument_up"), 0.0);
    EXPECT_EQ(sample(exposition, "orvalle_line_outages_total"), 0.0);
    EXPECT_GE(sim.stats().requests, 4) << "asked every period";
    EXPECT_EQ(timesSaid(QStringLiteral("pas de réponse de l'instrument en 1000 ms ; les suivantes sont comptées.")), 1)
        << said().toStdString();
    EXPECT_FALSE(said().contains(QStringLiteral("liaison perdue"))) << said().toStdString();
    // Four requests unanswered: longer than the instrument may be silent.
    EXPECT_EQ(stop(SIGTERM), kNothingRecorded) << said().toStdString();
    EXPECT_TRUE(said().contains(QStringLiteral("l'instrument n'a donné aucune mesure sur %1").arg(port)))
        << said().toStdString();
    EXPECT_EQ(records(), 0u);
}

// A profile with a mistake stops every start before anything is opened:
// status 2, one line naming the file, the line and what is wrong, no
// request sent and no recording made.
TEST_F(Instruments, ABrokenProfileStartsNothing)
{
    struct Case {
        const char *name;
        QByteArray text;
        int line;
        const char *what;
    };
    const Case cases[] = {
        {"unknown_key", "[instrument]\nkind = poll\nrequest = MEAS:TEMP?\\n\nperiode = 1000\n", 4, "clé inconnue « periode »"},
        {"bad_escape", "[instrument]\nkind = poll\nrequest = MEAS:TEMP?\\N\n", 3, "request : échappement inconnu « \\N »"},
        {"regex_that_does_not_compile", "[instrument]\n# T=23.5\nkind = lines\nreply = T=(\\d+\n", 4,
         "reply : expression régulière invalide ("},
        {"poll_without_request", "[instrument]\n\nkind = poll\nperiod = 1000\n", 3, "kind = poll demande une clé request"},
    };
    InstrumentSimulator &sim = plugIn(QStringLiteral("scpi"));
    const QString file = dir.filePath(QStringLiteral("multimetre.ini"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, c.text);
        // Headless, the window, and the probe.
        const QStringList runs[] = {
            {QStringLiteral("--headless"), QStringLiteral("--record"), log()},
            {QStringLiteral("--record"), log()},
            {QStringLiteral("--probe")},
        };
        for (const QStringList &run : runs) {
            SCOPED_TRACE(run.first().toStdString());
            QProcessEnvironment env = environment();
            if (!run.contains(QStringLiteral("--headless")) && !run.contains(QStringLiteral("--probe")))
                env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            launch(run + QStringList{QStringLiteral("--port"), device(), QStringLiteral("--instrument"), file}, env);
            ASSERT_TRUE(ends(kPatientMs));
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program.exitCode(), 2);
            const QString expected = QStringLiteral("profil d'instrument %1, ligne %2 : %3").arg(file).arg(c.line).arg(QString::fromUtf8(c.what));
            EXPECT_TRUE(said().contains(expected)) << said().toStdString();
            EXPECT_EQ(said().count(QStringLiteral("profil d'instrument")), 1) << said().toStdString();
            EXPECT_FALSE(QFileInfo::exists(log()));
        }
    }
    EXPECT_EQ(sim.stats().requests, 0) << "the port was never written to";
}
} // namespace
