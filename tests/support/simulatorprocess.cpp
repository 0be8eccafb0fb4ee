/*
 * Runs the simulator as a child process and links it to the program's window. The constructor
 * reads the pseudo-terminal's path from standard output; command() then uses standard input and
 * output for orders and their "ok". What the simulator received comes from its log file, read anew
 * at each call, and openPortOn() connects a window to the path.
 */
#include "simulatorprocess.h"

#include "window/mainwindow.h"
#include "testsupport.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <gtest/gtest.h>

Simulator::Simulator(const QStringList &args) : process_(std::make_unique<QProcess>())
{
    logPath_ = dir_.filePath(QStringLiteral("simulator.log"));
    QStringList all = args;
    all << QStringLiteral("--log") << logPath_;
    // Kept apart so that error messages cannot mix with the path or the "ok" replies; they are
    // shown if no path comes.
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->setReadChannel(QProcess::StandardOutput);
    process_->start(QStringLiteral(ORVALLE_TOOLS_DIR "/simulator"), all);
    if (!process_->waitForStarted(5000)) {
        ADD_FAILURE() << "the simulator did not start: " << process_->errorString().toStdString();
        return;
    }
    QByteArray out;
    // The line may arrive in pieces, so reading goes on until its end, or until 5 s pass without
    // output.
    while (!out.contains('\n') && process_->waitForReadyRead(5000))
        out += process_->readAllStandardOutput();
    path_ = QString::fromLocal8Bit(out.left(out.indexOf('\n')).trimmed());
    if (!path_.startsWith(QStringLiteral("/dev/pts/")))
        ADD_FAILURE() << "the simulator gave no pseudo-terminal path: '" << out.toStdString() << "' "
                      << process_->readAllStandardError().toStdString();
}

Simulator::~Simulator()
{
    if (process_->state() != QProcess::NotRunning) {
        // Asked to quit first, and killed only after 3 s.
        process_->write("quit\n");
        process_->closeWriteChannel();
        if (!process_->waitForFinished(3000)) {
            process_->kill();
            process_->waitForFinished(3000);
        }
    }
}

QString Simulator::path() const { return path_; }

bool Simulator::isRunning() const { return process_->state() == QProcess::Running; }

void Simulator::command(const QByteArray &line)
{
    if (process_->state() != QProcess::Running)
        return;
    process_->write(line + '\n');
    process_->waitForBytesWritten(1000);
    // Back once the simulator has applied it (it answers "ok").
    QElapsedTimer clock;
    clock.start();
    // Lines other than "ok" are skipped. Each wait is at most 100 ms, so that the end of the
    // process or the 3 s limit is noticed soon.
    while (clock.elapsed() < 3000) {
        if (process_->canReadLine()) {
            if (process_->readLine().trimmed() == "ok")
                return;
            continue;
        }
        if (process_->state() != QProcess::Running || !process_->waitForReadyRead(100))
            if (process_->state() != QProcess::Running)
                return;
    }
    ADD_FAILURE() << "the simulator did not take the command " << line.toStdString();
}

std::vector<Simulator::LogEntry> Simulator::log() const
{
    std::vector<LogEntry> entries;
    QFile f(logPath_);
    if (!f.open(QIODevice::ReadOnly))
        return entries;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const int sp = line.indexOf(' ');
        // A line is a time, a space and two hex digits. "123456 74" has its space at 6 and 9
        // characters, enough for byte 0x74, a 't'; "123456 7" has 8 and is left out until a later
        // read.
        if (sp <= 0 || line.size() < sp + 3)
            continue; // the last line may still be half written
        bool okNs = false, okByte = false;
        const qint64 ns = line.left(sp).toLongLong(&okNs);
        const int byte = line.mid(sp + 1, 2).toInt(&okByte, 16);
        if (okNs && okByte)
            entries.push_back({ns, static_cast<char>(byte)});
    }
    return entries;
}

QByteArray Simulator::received() const
{
    QByteArray bytes;
    for (const LogEntry &e : log())
        bytes += e.byte;
    return bytes;
}

std::vector<qint64> Simulator::requestTimesNs() const
{
    std::vector<qint64> times;
    for (const LogEntry &e : log())
        if (e.byte == 't')
            times.push_back(e.ns);
    return times;
}

void usePort(MainWindow &window, const QString &port)
{
    // Starts from the window's current settings so that only the port changes.
    LineSettings settings = window.session().lineSettings();
    settings.port = port;
    window.session().setLineSettings(settings);
}

void openPortOn(MainWindow &window, const Simulator &sim)
{
    ASSERT_TRUE(sim.path().startsWith(QStringLiteral("/dev/pts/"))) << "not a simulator's pseudo-terminal";
    usePort(window, sim.path());
    QPushButton *open = findIn<QPushButton>(&window, "openPortButton");
    ASSERT_TRUE(open && open->isEnabled()) << "\"Ouvrir Port COM\" is disabled";
    open->click();
    ASSERT_TRUE(waitFor([&] { return window.session().link().isOpen(); }, 5000))
        << "the port on " << sim.path().toStdString() << " did not open";
}
