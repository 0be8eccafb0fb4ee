// System benchmark: the program's own window, headless, acquiring from the
// instrument simulator on a pseudo-terminal for a minute (or --seconds N),
// driven through its real handlers: port opened with "Ouvrir Port COM", the
// scale accepted at 0,125 s with "Valider", a recording started through the
// real save dialog. Prints what it measured; asserts nothing.
//
//   sys_acquire [--seconds N] [--floor-seconds N] [--keep DIR] [--slow-flush MS]
//
// --floor-seconds (default 10, 0 to skip) first measures the floor: Qt's
// event loop and serial port doing the same exchanges without the program.
// --keep DIR keeps the simulator's logs and the recorded file there.
// --slow-flush MS makes every flush of the log to the storage take MS more
// (a slow card or network share), through the same seam the tests use.
//
// CPU and memory are those of this process, which is the program plus a
// few hundred bytes of bookkeeping. The simulator logs when each request
// arrived and when each reply was written, on CLOCK_MONOTONIC, which this
// process shares; a slot connected after the link's own reception handler
// timestamps the moment the new mean is in place.
#include "app/sessionsetup.h"
#include "eventwait.h"
#include "platform/serial/serialline.h"
#include "platform/system/files.h"
#include "platform/text/regional.h"
#include "savedialogdriver.h"
#include "window/mainwindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <vector>

namespace {

std::int64_t monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double cpuSeconds(const rusage &r)
{
    return double(r.ru_utime.tv_sec) + r.ru_utime.tv_usec / 1e6 + double(r.ru_stime.tv_sec) + r.ru_stime.tv_usec / 1e6;
}

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"), or -1.
long statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Every flush of the log's thread: when it began and ended, and how much of
// the file it covered (-1 for the folder).
struct FlushSpan {
    std::int64_t startNs, endNs, size;
};
int g_slowFlushMs = 0;
std::mutex g_flushMutex;
std::vector<FlushSpan> g_flushes;

int measuredFlush(int fd)
{
    FlushSpan f{monotonicNs(), 0, -1};
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        f.size = st.st_size;
    if (g_slowFlushMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_slowFlushMs));
    const int rc = syncData(fd);
    f.endNs = monotonicNs();
    const std::lock_guard<std::mutex> lock(g_flushMutex);
    g_flushes.push_back(f);
    return rc;
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "sys_acquire: %s\n", what.c_str());
    std::exit(1);
}

// Lines "<ns> <field>" of a simulator log.
std::vector<std::pair<std::int64_t, std::string>> readNsLog(const QString &path)
{
    std::vector<std::pair<std::int64_t, std::string>> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const int sp = line.indexOf(' ');
        if (sp <= 0)
            continue;
        bool ok = false;
        const qint64 ns = line.left(sp).toLongLong(&ok);
        if (ok)
            out.emplace_back(ns, line.mid(sp + 1).trimmed().toStdString());
    }
    return out;
}

struct Stats {
    size_t count = 0;
    double median = 0, p99 = 0, max = 0;
};

Stats statsOf(std::vector<double> v)
{
    Stats s;
    s.count = v.size();
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    s.p99 = v[size_t(std::ceil(0.99 * double(v.size()))) - 1];
    s.max = v.back();
    return s;
}

// Counts and closes any message box, so a fault shows in the figures rather
// than stopping the run. Watches Show events: no polling timer of its own to
// add wake-ups to the figures.
class BoxCounter : public QObject {
public:
    BoxCounter() { qApp->installEventFilter(this); }
    std::vector<QString> texts;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show)
            if (auto *box = qobject_cast<QMessageBox *>(o)) {
                texts.push_back(box->windowTitle() + QStringLiteral(": ") + box->text());
                QTimer::singleShot(0, box, [box] {
                    if (!box->buttons().isEmpty())
                        box->buttons().first()->click();
                });
            }
        return false;
    }
};

// Starts the instrument simulator and returns its pseudo-terminal.
QString startSimulator(QProcess &sim, const QStringList &args)
{
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    sim.start(QStringLiteral(ORVALLE_TOOLS_DIR "/simulator"), args);
    if (!sim.waitForStarted(5000))
        fail("the simulator did not start");
    QByteArray out;
    while (!out.contains('\n') && sim.waitForReadyRead(5000))
        out += sim.readAllStandardOutput();
    const QString path = QString::fromLocal8Bit(out.left(out.indexOf('\n')).trimmed());
    if (!path.startsWith(QStringLiteral("/dev/pts/")))
        fail("the simulator gave no pseudo-terminal: " + out.toStdString());
    return path;
}

void stopSimulator(QProcess &sim)
{
    sim.write("quit\n");
    sim.closeWriteChannel();
    if (!sim.waitForFinished(5000))
        sim.kill();
}

// What the same exchanges cost without the program: Qt's event loop and
// serial port alone, a request every 30 ms and its reply read, with the
// window's other two timers (125 ms, 1 s) ticking idle. No window, no
// handler of the program. On a virtual machine most of this is the price
// of waking up.
struct Floor {
    double cpuPercent = 0, wakeups = 0;
    int replies = 0;
};

Floor measureFloor(int seconds)
{
    Floor f;
    if (seconds <= 0)
        return f;
    QProcess sim;
    QSerialPort port;
    port.setPortName(startSimulator(sim, {}));
    if (!port.open(QIODevice::ReadWrite))
        fail("the reference port did not open");
    QObject::connect(&port, &QSerialPort::readyRead, &port, [&] {
        port.readAll();
        ++f.replies;
    });
    QEventLoop loop;
    QTimer a, b, c;
    QObject::connect(&a, &QTimer::timeout, &loop, [&] { port.write("t", 1); });
    QObject::connect(&b, &QTimer::timeout, &loop, [] {});
    QObject::connect(&c, &QTimer::timeout, &loop, [] {});
    for (auto [t, ms] : {std::pair<QTimer *, int>{&a, 30}, {&b, 125}, {&c, 1000}}) {
        t->setTimerType(Qt::PreciseTimer);
        t->start(ms);
    }
    rusage r0, r1;
    getrusage(RUSAGE_SELF, &r0);
    const std::int64_t t0 = monotonicNs();
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = double(monotonicNs() - t0) / 1e9;
    getrusage(RUSAGE_SELF, &r1);
    f.cpuPercent = 100.0 * (cpuSeconds(r1) - cpuSeconds(r0)) / wall;
    f.wakeups = double(r1.ru_nvcsw - r0.ru_nvcsw) / wall;
    port.close();
    stopSimulator(sim);
    return f;
}

// Seconds since the epoch of a record's date and time (French-like region:
// dd/mm/yyyy and HH:MM:SS), or -1.
qint64 recordSecond(const QByteArray &line)
{
    const QList<QByteArray> f = line.split('\t');
    if (f.size() != 3)
        return -1;
    const QDateTime dt =
        QDateTime::fromString(QString::fromLatin1(f[0] + ' ' + f[1]), QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    return dt.isValid() ? dt.toSecsSinceEpoch() : -1;
}

// A control of the window, by its name.
template <class T> T *controlOf(MainWindow &window, const char *name)
{
    // The session's timers are its own, not the window's.
    T *w = window.findChild<T *>(QLatin1String(name));
    if (!w)
        w = window.session().findChild<T *>(QLatin1String(name));
    if (!w)
        fail(std::string("the window has no control named ") + name);
    return w;
}

// The size of the file at `path`, or -1.
std::int64_t sizeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? std::int64_t(st.st_size) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 60;
    int floorSeconds = 10;
    QString keepDir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            seconds = std::max(5, std::atoi(argv[++i]));
        else if (a == "--floor-seconds" && i + 1 < argc)
            floorSeconds = std::max(0, std::atoi(argv[++i]));
        else if (a == "--keep" && i + 1 < argc)
            keepDir = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--slow-flush" && i + 1 < argc)
            g_slowFlushMs = std::max(0, std::atoi(argv[++i]));
        else
            fail("usage: sys_acquire [--seconds N] [--floor-seconds N] [--keep DIR] [--slow-flush MS]");
    }
    // Headless: the window paints into an offscreen backing store as it would
    // on a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);

    const Floor floor = measureFloor(floorSeconds);

    QTemporaryDir tmp;
    const QString dir = keepDir.isEmpty() ? tmp.path() : keepDir;
    QDir().mkpath(dir);
    const QString requestLog = dir + QStringLiteral("/requests.log");
    const QString replyLog = dir + QStringLiteral("/replies.log");
    const QString recordPath = dir + QStringLiteral("/mesures.txt");
    QFile::remove(recordPath);

    QProcess sim;
    const QString ptyPath =
        startSimulator(sim, {QStringLiteral("--temp"), QStringLiteral("23,5"), QStringLiteral("--log"), requestLog,
                             QStringLiteral("--write-log"), replyLog});

    // A fixed region, so the log's date and time columns can be read back.
    SessionSetup setup(CommandLine{}, Session::Remembering::ReadAndWrite,
                       SessionSetup::Seams{RegionalSettings::frenchLike()});
    MainWindow form(&setup.session());
    form.attachLive(setup.live());
    form.show();
    waitFor([] { return false; }, 200); // let it paint once
    Session &core = form.session();

    // Runs after the link's own handler: the new mean is in place.
    std::vector<std::int64_t> meanReadyNs;
    meanReadyNs.reserve(size_t(seconds) * 40 + 1000);
    QObject::connect(core.link().findChild<SerialLine *>(), &SerialLine::received, &form,
                     [&meanReadyNs] { meanReadyNs.push_back(monotonicNs()); });

    BoxCounter boxes;

    // "Configurer" would set the port; the dialog's result is the setting
    // (as --port gives it).
    LineSettings settings = core.lineSettings();
    settings.port = ptyPath;
    core.setLineSettings(settings);
    controlOf<QPushButton>(form, "openPortButton")->click();
    if (!core.link().isOpen())
        fail("the port did not open on " + ptyPath.toStdString());

    controlOf<QLineEdit>(form, "tMaxEdit")->setText(QStringLiteral("40,00"));
    controlOf<QLineEdit>(form, "tMinEdit")->setText(QStringLiteral("8,00"));
    controlOf<QLineEdit>(form, "periodEdit")->setText(QStringLiteral("60"));
    controlOf<QRadioButton>(form, "sweepInSeconds")->setChecked(true);
    controlOf<QPushButton>(form, "validateButton")->click();
    QTimer *sampling = controlOf<QTimer>(form, "samplingTimer");
    if (!sampling->isActive() || sampling->interval() != 125)
        fail("the scale was not accepted at 0,125 s");

    // When each record was written: the file's size at the first ticks of
    // each second of the clock (after the recorder's own record step; the
    // tick after too, in case the second turned between the two).
    core.setSyncFunction(measuredFlush);
    struct Written {
        std::int64_t ns, size;
    };
    std::vector<Written> written;
    time_t lastSecond = 0;
    int checksLeft = 0;
    std::int64_t lastSize = -1; // the header's, once the recording has started
    QObject::connect(&core.sweep(), &Sweep::sampled, &form, [&] {
        if (lastSize < 0)
            return;
        const time_t second = ::time(nullptr);
        if (second != lastSecond) {
            lastSecond = second;
            checksLeft = 2;
        }
        if (checksLeft == 0)
            return;
        --checksLeft;
        const std::int64_t size = sizeOf(recordPath);
        if (size >= 0 && size != lastSize) {
            written.push_back({monotonicNs(), size});
            lastSize = size;
            checksLeft = 0;
        }
    });

    SaveDialogDriver filler(recordPath);
    controlOf<QPushButton>(form, "saveButton")->click(); // returns once the dialog is confirmed
    if (!core.recorder().isRecording())
        fail("the recording did not start");
    lastSize = std::max<std::int64_t>(0, sizeOf(recordPath));
    const qint64 recordStartMs = QDateTime::currentMSecsSinceEpoch();

    // The measured run.
    rusage r0, r1;
    getrusage(RUSAGE_SELF, &r0);
    const std::int64_t t0 = monotonicNs();
    {
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const std::int64_t t1 = monotonicNs();
    getrusage(RUSAGE_SELF, &r1);
    const long hwmKb = statusKb("VmHWM");
    const long rssKb = statusKb("VmRSS");

    controlOf<QPushButton>(form, "closePortButton")->click(); // closes the port and the log file
    const qint64 recordStopMs = QDateTime::currentMSecsSinceEpoch();
    waitFor([&] { return !core.recorder().syncing(); }, 10000);
    std::vector<FlushSpan> flushes;
    {
        const std::lock_guard<std::mutex> lock(g_flushMutex);
        for (const FlushSpan &f : g_flushes)
            if (f.size >= 0)
                flushes.push_back(f);
    }
    // How long each record waited in memory: until the end of the first
    // flush that began after it was written and covered it.
    std::vector<double> flushMs, reachMs;
    for (const FlushSpan &f : flushes)
        flushMs.push_back(double(f.endNs - f.startNs) / 1e6);
    size_t unreached = 0;
    for (const Written &w : written) {
        const auto f = std::find_if(flushes.begin(), flushes.end(),
                                    [&](const FlushSpan &x) { return x.startNs >= w.ns && x.size >= w.size; });
        if (f == flushes.end())
            ++unreached;
        else
            reachMs.push_back(double(f->endNs - w.ns) / 1e6);
    }
    const Stats flushStats = statsOf(flushMs), reachStats = statsOf(reachMs);
    stopSimulator(sim);
    rusage simUsage;
    getrusage(RUSAGE_CHILDREN, &simUsage);

    const double wall = double(t1 - t0) / 1e9;
    const double cpu = cpuSeconds(r1) - cpuSeconds(r0);
    const double user =
        double(r1.ru_utime.tv_sec - r0.ru_utime.tv_sec) + (r1.ru_utime.tv_usec - r0.ru_utime.tv_usec) / 1e6;

    // Polling period as the instrument saw it.
    std::vector<std::int64_t> requests;
    for (const auto &e : readNsLog(requestLog))
        if (e.second == "74" && e.first >= t0 && e.first <= t1)
            requests.push_back(e.first);
    std::vector<double> periods;
    for (size_t i = 1; i < requests.size(); ++i)
        periods.push_back(double(requests[i] - requests[i - 1]) / 1e6);
    const Stats per = statsOf(periods);
    const double expected = wall / 0.030;

    // Reply written -> new mean ready: each reply against the first handler
    // run at or after it.
    std::vector<std::int64_t> writes;
    for (const auto &e : readNsLog(replyLog))
        if (e.first >= t0 && e.first <= t1)
            writes.push_back(e.first);
    std::vector<double> latencies;
    for (std::int64_t w : writes) {
        auto it = std::lower_bound(meanReadyNs.begin(), meanReadyNs.end(), w);
        if (it != meanReadyNs.end() && *it - w < 1000000000)
            latencies.push_back(double(*it - w) / 1e6);
    }
    const Stats lat = statsOf(latencies);
    const size_t handled = size_t(
        std::count_if(meanReadyNs.begin(), meanReadyNs.end(), [&](std::int64_t t) { return t >= t0 && t <= t1; }));

    // Records against the clock's seconds.
    QFile logFile(recordPath);
    if (!logFile.open(QIODevice::ReadOnly))
        fail("no log file at " + recordPath.toStdString());
    const QList<QByteArray> lines = logFile.readAll().split('\n');
    std::vector<qint64> secs;
    int unreadable = 0;
    for (int i = 5; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const qint64 s = recordSecond(line);
        if (s < 0)
            ++unreadable;
        else
            secs.push_back(s);
    }
    long missing = 0, doubled = 0;
    for (size_t i = 1; i < secs.size(); ++i) {
        const qint64 d = secs[i] - secs[i - 1];
        if (d <= 0)
            ++doubled;
        else if (d > 1)
            missing += d - 1;
    }
    // Between the first record and the last, one per second; at the edges, a
    // second the recording only touched may have seen no sampling tick.
    qint64 span = 0;
    long edgeGaps = 0;
    if (!secs.empty()) {
        span = secs.back() - secs.front() + 1;
        const qint64 head = secs.front() - recordStartMs / 1000, tail = recordStopMs / 1000 - secs.back();
        edgeGaps = long(std::max<qint64>(0, head - 1) + std::max<qint64>(0, tail - 1));
        missing += edgeGaps;
    }

    std::printf("Orvalle system benchmark: %d s acquiring from the simulator on %s\n", seconds, qPrintable(ptyPath));
    std::printf("  (offscreen window, scale 0,125 s, recording on; measured over %.3f s)\n", wall);
    std::printf("CPU of the program          %.3f %% of one core (%.3f s: user %.3f s, system %.3f s)\n",
                100.0 * cpu / wall, cpu, user, cpu - user);
    std::printf("Wake-ups                    %.1f per second (voluntary context switches; %.1f forced)\n",
                double(r1.ru_nvcsw - r0.ru_nvcsw) / wall, double(r1.ru_nivcsw - r0.ru_nivcsw) / wall);
    if (floorSeconds > 0)
        std::printf("  floor: Qt's loop and serial port alone, same exchanges and timers, no window: "
                    "%.3f %% of one core, %.1f wake-ups per second (%d replies in %d s)\n",
                    floor.cpuPercent, floor.wakeups, floor.replies, floorSeconds);
    std::printf("Peak resident memory        %.1f MB (VmHWM %ld kB, ru_maxrss %ld kB; VmRSS at end %ld kB)\n",
                double(hwmKb) / 1024.0, hwmKb, r1.ru_maxrss, rssKb);
    std::printf("Polling period (instrument) median %.3f ms, p99 %.3f ms, max %.3f ms\n", per.median, per.p99, per.max);
    std::printf("Requests                    %zu received, %.0f expected (%.2f %%)\n", requests.size(), expected,
                100.0 * double(requests.size()) / expected);
    std::printf(
        "Reply -> new mean latency   median %.3f ms, p99 %.3f ms, max %.3f ms (%zu replies, %zu handler runs)\n",
        lat.median, lat.p99, lat.max, writes.size(), handled);
    std::printf("Records                     %zu written for the %lld clock seconds from the first to the last; "
                "missing %ld (%ld at the edges), doubled %ld, unreadable %d; recording ran %.1f s\n",
                secs.size(), static_cast<long long>(span), missing, edgeGaps, doubled, unreadable,
                double(recordStopMs - recordStartMs) / 1000.0);
    std::printf("Log flushes                 %zu (%.2f per second), each median %.2f ms, max %.2f ms%s\n",
                flushes.size(), double(flushes.size()) / wall, flushStats.median, flushStats.max,
                g_slowFlushMs > 0 ? qPrintable(QStringLiteral(" (slowed by %1 ms)").arg(g_slowFlushMs)) : "");
    std::printf("Record to storage           median %.0f ms, p99 %.0f ms, max %.0f ms (%zu records; %zu not reached)\n",
                reachStats.median, reachStats.p99, reachStats.max, reachMs.size(), unreached);
    std::printf("Message boxes               %zu\n", boxes.texts.size());
    for (const QString &t : boxes.texts)
        std::printf("    %s\n", qPrintable(t));
    std::printf("Simulator CPU               %.3f s (for reference; not the program)\n", cpuSeconds(simUsage));
    return 0;
}
