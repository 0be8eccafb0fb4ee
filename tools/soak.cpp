// Soak run: the program's window, headless, polls the instrument simulator
// and records for a long time; then the log is checked line by line and the
// memory growth reported. Prints a summary ending in PASS or FAIL.
//
//   soak [--minutes N | --seconds N] [--log FILE] [--temp T] [--wave A,P]
//        [--max-growth-kb K]
//
// Defaults: 10 minutes, a temperature of 20 °C with a wave of ±5 °C over
// 10 minutes, the log in a temporary folder (kept), FAIL when resident
// memory grows by more than 2048 kB after the warm-up.
#include "app/sessionsetup.h"
#include "eventwait.h"
#include "platform/serial/serialline.h"
#include "platform/text/regional.h"
#include "savedialogdriver.h"
#include "window/mainwindow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

// temp and wave stay as text because startSimulator passes them on unchanged; main parses them a
// second time to work out the range the log may show.
struct Options {
    qint64 seconds = 600;
    QString logPath;
    QString temp = QStringLiteral("20");
    QString wave = QStringLiteral("5,600");
    qint64 maxGrowthKb = 2048;
};

// Ends with status 2, so a wrong command line can be told from a failed run, which ends with 1.
[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "soak: %s\n"
                 "usage: soak [--minutes N | --seconds N] [--log FILE] [--temp T] [--wave A,P]\n"
                 "            [--max-growth-kb K]\n",
                 why);
    std::exit(2);
}

Options parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        // Moves i past the option's argument, so the loop does not read that argument as an
        // option. The reference a still names the option in the error texts.
        auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                usage(qPrintable(a + QStringLiteral(" needs a value")));
            return args[++i];
        };
        bool ok = true;
        // Both forms set the same field, so the last one given wins: "--minutes 3" stores 180.
        if (a == QLatin1String("--minutes"))
            o.seconds = value().toLongLong(&ok) * 60;
        else if (a == QLatin1String("--seconds"))
            o.seconds = value().toLongLong(&ok);
        else if (a == QLatin1String("--log"))
            o.logPath = value();
        else if (a == QLatin1String("--temp"))
            o.temp = value();
        else if (a == QLatin1String("--wave"))
            o.wave = value();
        else if (a == QLatin1String("--max-growth-kb"))
            o.maxGrowthKb = value().toLongLong(&ok);
        else if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            usage("a long run against the instrument simulator");
        else
            usage(qPrintable(QStringLiteral("unknown option ") + a));
        // Tested after each option. ok is false when the text was not a whole number; a run needs
        // at least 5 s, while an allowed growth of 0 is accepted.
        if (!ok || o.seconds < 5 || o.maxGrowthKb < 0)
            usage(qPrintable(QStringLiteral("bad value for ") + a));
    }
    return o;
}

// Takes a copy because replace() changes the string in place. "5,5" gives 5.5; a text that is not
// a number gives 0.
double realOf(QString s) { return s.replace(QLatin1Char(','), QLatin1Char('.')).toDouble(); }

// A field of /proc/self/status, in kB.
qint64 statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The field is passed with its colon: for "VmRSS:", a line "VmRSS:   51200 kB" is cut to
    // "51200 kB" and gives 51200. An unreadable file or an absent field gives -1.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// User plus system time of this process, all threads together. The simulator is a process of its
// own and is not counted. recordFor uses the difference between two calls.
double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Plays the user at the modal dialogs: types the log's path into the save
// dialog, and notes and closes every message box.
class DialogHand : public QObject {
public:
    explicit DialogHand(const QString &path) : saveDialog_(path)
    {
        // A dialog run with exec() holds up its caller but still serves timers, so a poll can
        // close the box from inside that loop.
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(50);
    }
    QStringList boxes;

private:
    void poll()
    {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            // Noted before the click, since the box may not outlive it. Each entry here later
            // makes failuresOf report a failure.
            boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->close();
        }
    }
    SaveDialogDriver saveDialog_;
    QTimer timer_;
};

// The bytes are Latin-1: \xE9 is é and \xB0 is °. The literal is broken before "C" because C is a
// hexadecimal digit and would otherwise become part of the \xB0 escape. checkLog compares this
// byte for byte, so any change to the header the program writes must be repeated here.
const QByteArray kHeader = QByteArray("Orvalle\r\n"
                                      "Enregistrement de temp\xE9rature, Orvalle 1.2\r\n"
                                      "\r\n"
                                      "Date       \tHeure      \tTemp\xE9rature (\xB0"
                                      "C)\r\n"
                                      "\r\n");

// missing counts clock seconds, while malformed, doubled and outOfRange count lines. first stays 0
// until a well-formed record has been read.
struct LogCheck {
    bool headerExact = false;
    bool endsWhole = false;
    int records = 0, malformed = 0, missing = 0, doubled = 0, outOfRange = 0;
    qint64 first = 0, last = 0;
    QStringList samples; // the first few faults, for the report
    void note(const QString &s)
    {
        // Only the texts stop after five; the counters go on.
        if (samples.size() < 5)
            samples << s;
    }
};

// Checks the header, then walks the records, comparing each one's second with the latest seen so
// far. Seconds 10, 11, 11, 14 give one doubled and two missing. A malformed line does not advance
// that second, so it also shows up as a missing second at the next good line.
LogCheck checkLog(const QString &path, double lo, double hi)
{
    LogCheck c;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        c.note(QStringLiteral("cannot read ") + path);
        return c;
    }
    const QByteArray content = f.readAll();
    c.headerExact = content.startsWith(kHeader);
    // Without the exact header the start of the records is unknown, so the check ends here with
    // records at 0 and endsWhole false.
    if (!c.headerExact) {
        c.note(QStringLiteral("header differs"));
        return c;
    }
    const QByteArray body = content.mid(kHeader.size());
    // A record cut off in the middle of a write lacks its \r\n. A log with a header and no record
    // counts as whole here.
    c.endsWhole = body.isEmpty() || body.endsWith("\r\n");
    // Tabs between the fields and exactly two decimals after a comma: "-5,20" passes, "20,5" and
    // "20.50" do not.
    static const QRegularExpression record(
        QStringLiteral("^(\\d\\d/\\d\\d/\\d{4})\\t(\\d\\d:\\d\\d:\\d\\d)\\t(-?\\d+,\\d\\d)$"));
    qsizetype at = 0;
    qint64 previous = 0;
    while (at < body.size()) {
        // A last line without \r\n is still checked: end becomes the body's size, and at then lies
        // beyond it, which ends the loop. A final \r\n leaves at equal to the size, so no empty
        // record is counted.
        qsizetype end = body.indexOf("\r\n", at);
        if (end < 0)
            end = body.size();
        const QString line = QString::fromLatin1(body.mid(at, end - at));
        at = end + 2;
        ++c.records;
        const QRegularExpressionMatch m = record.match(line);
        if (!m.hasMatch()) {
            ++c.malformed;
            c.note(QStringLiteral("line %1 malformed: %2").arg(c.records).arg(line));
            continue;
        }
        const QDateTime when = QDateTime::fromString(m.captured(1) + QLatin1Char(' ') + m.captured(2),
                                                     QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        const qint64 s = when.toSecsSinceEpoch();
        if (!c.first)
            c.first = s;
        else if (s <= previous) {
            ++c.doubled;
            c.note(QStringLiteral("line %1: second %2 again").arg(c.records).arg(m.captured(2)));
        } else if (s > previous + 1) {
            // With 100 as the previous second and 103 now, 101 and 102 are missing: 103 - 100 - 1
            // = 2.
            c.missing += static_cast<int>(s - previous - 1);
            c.note(QStringLiteral("line %1: %2 s missing before %3")
                       .arg(c.records)
                       .arg(s - previous - 1)
                       .arg(m.captured(2)));
        }
        // The latest second never goes back. With 100, 99, 101 the 99 counts as doubled, and 101
        // still follows 100 without a false gap.
        previous = std::max(previous, s);
        c.last = previous;
        const double v = realOf(m.captured(3));
        // Both bounds are allowed values. Doubled records have their value checked as well.
        if (v < lo || v > hi) {
            ++c.outOfRange;
            c.note(QStringLiteral("line %1: %2 out of range").arg(c.records).arg(m.captured(3)));
        }
    }
    return c;
}

QString mb(qint64 kb) { return QString::number(kb / 1024.0, 'f', 1) + QStringLiteral(" MB"); }

// std::exit does not unwind main, so stopSimulator is not reached; the simulator ends by itself
// once its stdin closes with this process.
[[noreturn]] void fail(const QString &why)
{
    std::printf("FAIL: %s\n", qPrintable(why));
    std::fflush(stdout);
    std::exit(1);
}

// Starts the instrument simulator; its first line names its pseudo-terminal.
QString startSimulator(QProcess &sim, const Options &opt)
{
    // The simulator is looked for beside this program, so both must be in the same folder.
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/simulator"),
              {QStringLiteral("--temp"), opt.temp, QStringLiteral("--wave"), opt.wave});
    if (!sim.waitForStarted(5000))
        fail(QStringLiteral("the simulator did not start: ") + sim.errorString());
    QByteArray out;
    // The line may arrive in pieces, so they are gathered up to the newline. The wait gives up
    // after 5 s without output, or when the simulator ends; the prefix test below then reports it.
    while (!out.contains('\n') && sim.waitForReadyRead(5000))
        out += sim.readAllStandardOutput();
    const QString pty = QString::fromLocal8Bit(out.left(out.indexOf('\n')).trimmed());
    if (!pty.startsWith(QStringLiteral("/dev/pts/")))
        fail(QStringLiteral("the simulator gave no pseudo-terminal: ")
             + QString::fromLocal8Bit(sim.readAllStandardError()));
    return pty;
}

void stopSimulator(QProcess &sim)
{
    // Either the command or the closed stdin is enough to end the simulator's loop. kill() is for
    // one that has not ended within 3 s.
    sim.write("quit\n");
    sim.closeWriteChannel();
    if (!sim.waitForFinished(3000))
        sim.kill();
}

// A button of the window, by its name.
QPushButton *buttonOf(MainWindow &window, const char *name)
{
    // A missing button ends the program through fail, so callers can use the result without
    // testing for null.
    auto *b = window.findChild<QPushButton *>(QLatin1String(name));
    if (!b)
        fail(QStringLiteral("the window has no button ") + QLatin1String(name));
    return b;
}

// The user's steps: open the port, accept the scale, let the mean settle
// (30 readings), start recording.
void startRecording(MainWindow &window, const DialogHand &hand, const QString &pty, const int &receptions)
{
    // The simulator's port, given as --port gives it.
    LineSettings settings = window.session().lineSettings();
    // Only the port is replaced; the other line settings stay as the session had them. This must
    // come before the click that opens the port.
    settings.port = pty;
    window.session().setLineSettings(settings);
    buttonOf(window, "openPortButton")->click();
    if (!window.session().link().isOpen())
        fail(QStringLiteral("the port did not open: ") + hand.boxes.join(QStringLiteral("; ")));
    buttonOf(window, "validateButton")->click();
    if (!window.session().sweep().isRunning())
        fail(QStringLiteral("\"Valider\" did not start the sweep"));
    // receptions refers to main's counter, which the received signal raises during this wait.
    // Waiting for 40 leaves a margin over the 30 readings the mean needs.
    if (!waitFor([&] { return receptions >= 40; }, 10000))
        fail(QStringLiteral("the instrument does not answer"));
    // Recording has to be on when click() returns, so the save dialog must be answered during the
    // click, by the driver inside hand.
    buttonOf(window, "saveButton")->click();
    if (!window.session().recorder().isRecording())
        fail(QStringLiteral("the recording did not start: ") + hand.boxes.join(QStringLiteral("; ")));
}

// What the recording run measured.
struct RunFigures {
    qint64 startEpoch = 0, stopEpoch = 0;
    // -1 means not measured, the same value statusKb gives on failure; the watcher relies on it to
    // take rssWarm once.
    qint64 rssStart = -1, rssWarm = -1, rssEnd = -1, hwm = -1;
    double elapsed = 0, cpu = 0;
    int receptions = 0;
    bool stillOpen = false, closed = false;
};

// Records for the set time, or until the port closes, then closes the port.
RunFigures recordFor(MainWindow &window, const Options &opt, const int &receptions)
{
    RunFigures r;
    r.startEpoch = QDateTime::currentSecsSinceEpoch();
    r.rssStart = statusKb("VmRSS:");
    const double cpuStart = cpuSeconds();
    // Replies that came while the mean was settling are left out of the rate.
    const int receptionsStart = receptions;
    QElapsedTimer clock;
    clock.start();

    // A tenth of the run, at most one minute: 120 s gives 12000 ms, and from 600 s upwards it is
    // 60000 ms.
    const qint64 warmUpMs = std::min<qint64>(60000, opt.seconds * 100);
    qint64 nextMinute = 60000;
    // The run itself is the program's event loop; a watcher looks in twice a second.
    QEventLoop run;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, &run, [&] {
        // A port that closes early ends the run at the next tick instead of waiting out the time;
        // stillOpen then records it.
        if (clock.elapsed() >= opt.seconds * 1000 || !window.session().link().isOpen()) {
            run.quit();
            return;
        }
        if (r.rssWarm < 0 && clock.elapsed() >= warmUpMs)
            r.rssWarm = statusKb("VmRSS:");
        // The mark moves on by a fixed minute rather than from the current time, so late ticks do
        // not add up.
        if (clock.elapsed() >= nextMinute) {
            std::printf("  %3lld min: %d receptions, VmRSS %s\n", static_cast<long long>(nextMinute / 60000),
                        receptions, qPrintable(mb(statusKb("VmRSS:"))));
            std::fflush(stdout);
            nextMinute += 60000;
        }
    });
    watcher.start(500);
    run.exec();
    // The figures down to stillOpen are taken before the port is closed below; otherwise the
    // closing would count as part of the run and stillOpen would be false.
    r.elapsed = clock.elapsed() / 1000.0;
    r.receptions = receptions - receptionsStart;
    r.cpu = cpuSeconds() - cpuStart;
    r.rssEnd = statusKb("VmRSS:");
    r.stillOpen = window.session().link().isOpen();
    buttonOf(window, "closePortButton")->click(); // "Fermer Port COM ": closes the log
    // Read after the click, so a record written while closing is not later than this second.
    r.stopEpoch = QDateTime::currentSecsSinceEpoch();
    r.closed = !window.session().recorder().isRecording();
    r.hwm = statusKb("VmHWM:");
    return r;
}

// The instrument writes a decimal comma: the soak runs under a comma region.
const RegionalSettings kSoakRegion = RegionalSettings::frenchLike();

QString clockText(qint64 epoch) { return QDateTime::fromSecsSinceEpoch(epoch).toString(QStringLiteral("HH:mm:ss")); }

void printReport(const RunFigures &r, const LogCheck &c, const QStringList &boxes, double lo, double hi)
{
    // Both end seconds count: first 100 and last 109 make 10. In a faultless log this equals the
    // number of records.
    const qint64 clockSeconds = c.records ? c.last - c.first + 1 : 0;
    std::printf("  run: %.0f s, port open throughout: %s, log closed with the port: %s\n", r.elapsed,
                r.stillOpen ? "yes" : "NO", r.closed ? "yes" : "NO");
    std::printf("  header: %s; last line whole: %s\n", c.headerExact ? "exact" : "DIFFERS", c.endsWhole ? "yes" : "NO");
    std::printf("  records: %d over %lld clock seconds (first %s, last %s; recording %s to %s)\n", c.records,
                static_cast<long long>(clockSeconds), qPrintable(clockText(c.first)), qPrintable(clockText(c.last)),
                qPrintable(clockText(r.startEpoch)), qPrintable(clockText(r.stopEpoch)));
    std::printf("  missing seconds: %d, doubled seconds: %d, malformed lines: %d, values outside [%s ; %s]: %d\n",
                c.missing, c.doubled, c.malformed, qPrintable(formatFixed(lo, 2, kSoakRegion.decimalSeparator)),
                qPrintable(formatFixed(hi, 2, kSoakRegion.decimalSeparator)),
                c.outOfRange);
    for (const QString &s : c.samples)
        std::printf("    %s\n", qPrintable(s));
    std::printf("  receptions while recording: %d (%.1f per second), message boxes: %lld\n", r.receptions,
                r.receptions / r.elapsed, static_cast<long long>(boxes.size()));
    for (const QString &b : boxes.mid(0, 5))
        std::printf("    %s\n", qPrintable(b));
    std::printf("  memory: VmRSS %s at start, %s after warm-up, %s at end (%+lld kB since warm-up); VmHWM %s\n",
                qPrintable(mb(r.rssStart)), qPrintable(mb(r.rssWarm)), qPrintable(mb(r.rssEnd)),
                static_cast<long long>(r.rssEnd - r.rssWarm), qPrintable(mb(r.hwm)));
    std::printf("  CPU: %.2f %% of one core\n", 100.0 * r.cpu / r.elapsed);
}

// Gathers all the failures rather than stopping at the first; an empty list is what main prints as
// PASS.
QStringList failuresOf(const RunFigures &r, const LogCheck &c, const QStringList &boxes, qint64 maxGrowthKb)
{
    const qint64 growth = r.rssEnd - r.rssWarm;
    // The first record may carry the second in which recording started or the next one: a start at
    // 1000 allows 1000 and 1001. At the other end, a stop at 1600 allows 1599 and 1600.
    const bool firstOnTime = c.first >= r.startEpoch && c.first <= r.startEpoch + 1;
    const bool lastOnTime = c.last >= r.stopEpoch - 1 && c.last <= r.stopEpoch;
    QStringList failures;
    if (!r.stillOpen)
        failures << QStringLiteral("the port closed during the run");
    if (!r.closed)
        failures << QStringLiteral("the log stayed open after closing the port");
    if (!c.headerExact || !c.endsWhole || c.malformed)
        failures << QStringLiteral("the log is not whole");
    // No gap, no repeat and both ends on time together prove that the whole recording is covered,
    // one record for each second.
    if (c.missing || c.doubled || !firstOnTime || !lastOnTime)
        failures << QStringLiteral("not one record per clock second");
    if (c.outOfRange)
        failures << QStringLiteral("values outside the simulator's range");
    if (!boxes.isEmpty())
        failures << QStringLiteral("message boxes were shown");
    // Growth equal to the limit passes, and so does a process that shrank, whose growth is
    // negative.
    if (growth > maxGrowthKb)
        failures << QStringLiteral("memory grew by %1 kB").arg(growth);
    return failures;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set
    // before. A platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window remembers the port it opened: the simulator's
    // pseudo-terminal must never become the user's remembered port.
    const QTemporaryDir settingsDir;
    if (settingsDir.isValid())
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsDir.path()));
    QApplication app(argc, argv);
    // Quitting the application would also end recordFor's nested event loop, so a closing window
    // must not cause it.
    app.setQuitOnLastWindowClosed(false);
    Options opt = parse(app.arguments());
    if (opt.logPath.isEmpty())
        opt.logPath =
            QDir::temp().filePath(QStringLiteral("orvalle-soak-%1.txt")
                                      .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    // Made absolute so that the path typed into the dialog and the one checkLog opens name the
    // same file, whatever folder the dialog starts in.
    opt.logPath = QFileInfo(opt.logPath).absoluteFilePath();
    // A comma only separates here, so a fractional amplitude needs a point: "2.5,600" has two
    // parts, "2,5,600" has three and is refused.
    const QStringList waveParts = opt.wave.split(QLatin1Char(','));
    if (waveParts.size() != 2)
        usage("--wave: expected A,P");
    // The sign only shifts the wave's phase, not its range. With the defaults, 20 and 5, the
    // accepted values run from 14.95 to 25.05.
    const double amplitude = std::abs(realOf(waveParts[0]));
    const double base = realOf(opt.temp);
    // The instrument rounds to one decimal; the log shows the mean with two.
    const double lo = base - amplitude - 0.05, hi = base + amplitude + 0.05;

    QProcess sim;
    const QString pty = startSimulator(sim, opt);

    // Declared before the window, which is given a pointer to its session, so that it is destroyed
    // after the window.
    SessionSetup setup(CommandLine{}, Session::Remembering::ReadAndWrite, SessionSetup::Seams{kSoakRegion});
    MainWindow window(&setup.session());
    window.attachLive(setup.live());
    window.show();
    // Must exist before startRecording clicks anything, or a modal dialog would have nobody to
    // answer it.
    DialogHand hand(opt.logPath);
    int receptions = 0;
    // Connected before the port opens, so the first reply is counted too. It counts signals, not
    // parsed readings.
    QObject::connect(window.session().link().findChild<SerialLine *>(), &SerialLine::received, &window,
                     [&] { ++receptions; });

    std::printf("Soak: %lld s against the simulator on %s (--temp %s --wave %s), log %s\n",
                static_cast<long long>(opt.seconds), qPrintable(pty), qPrintable(opt.temp), qPrintable(opt.wave),
                qPrintable(QDir::toNativeSeparators(opt.logPath)));
    std::fflush(stdout);

    startRecording(window, hand, pty, receptions);
    const RunFigures r = recordFor(window, opt, receptions);
    // Stopped only after recordFor has closed the port, so the end of the pseudo-terminal cannot
    // be taken for a fault of the line.
    stopSimulator(sim);

    // Read once recordFor has closed the port, and the log with it, so that the last records are
    // in the file.
    const LogCheck c = checkLog(opt.logPath, lo, hi);
    printReport(r, c, hand.boxes, lo, hi);
    const QStringList failures = failuresOf(r, c, hand.boxes, opt.maxGrowthKb);
    if (failures.isEmpty())
        std::printf("PASS\n");
    else
        std::printf("FAIL: %s\n", qPrintable(failures.join(QStringLiteral("; "))));
    return failures.isEmpty() ? 0 : 1;
}
