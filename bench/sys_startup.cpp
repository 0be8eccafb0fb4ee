// Start-up benchmark: how long the program takes from its process start to
// its first painted window, and how much memory it holds then. Needs an X
// server (DISPLAY), such as Xvfb: xvfb-run -a -s '-screen 0 1024x768x24'.
//
//   sys_startup [--runs N]
//   sys_startup --pairs N [--orvalle PATH] [--reference PATH]
//
// 1. The real executable: this process watches the X server (new top-level
//    windows, then the DAMAGE extension's reports of drawing into them),
//    starts `orvalle`, and takes the first moment its mapped window holds
//    drawn content (read back from the server: more than a flat fill).
//    Resident memory is read from /proc/PID/status then and one second later.
// 2. The library: a child process builds QApplication and MainWindow, shows the
//    window and reports when its first frame has been painted and flushed,
//    counted from when this process started it and from the start time the
//    kernel gives in /proc/self/stat (10 ms resolution).
// With --pairs N, only the real executable (or PATH) against a bare Qt window
// of the same size (this program again, --bare W H: QApplication and one
// widget that fills itself and draws two lines), watched the same way, in N
// interleaved pairs, the leader alternating: each pair's ratio, then the
// median ratio with the lowest and highest. --reference PATH puts another
// executable (another build of the program) in the bare window's place.
// Prints figures; asserts nothing.
#include "app/sessionsetup.h"
#include "platform/power/sessionbus.h"
#include "platform/text/regional.h"
#include "window/mainwindow.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

std::int64_t clockNs(clockid_t id)
{
    timespec ts;
    clock_gettime(id, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
std::int64_t monotonicNs() { return clockNs(CLOCK_MONOTONIC); }

long statusKb(pid_t pid, const char *field)
{
    const std::string path = pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = std::strtol(line + n + 1, nullptr, 10);
            break;
        }
    std::fclose(f);
    return kb;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// ---- the library, in a child process ----------------------------------

// Milliseconds since this process started, by the kernel's start time
// (clock ticks since boot) against CLOCK_BOOTTIME.
double msSinceProcessStart()
{
    FILE *f = std::fopen("/proc/self/stat", "r");
    if (!f)
        return -1;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // Fields after the command name, which is in parentheses; starttime is field 22.
    const char *p = std::strrchr(buf, ')');
    if (!p)
        return -1;
    int field = 2;
    unsigned long long start = 0;
    for (const char *q = p + 1; *q; ++q) {
        if (*q == ' ') {
            ++field;
            if (field == 22) {
                start = std::strtoull(q + 1, nullptr, 10);
                break;
            }
        }
    }
    const double startNs = double(start) * 1e9 / double(sysconf(_SC_CLK_TCK));
    return (double(clockNs(CLOCK_BOOTTIME)) - startNs) / 1e6;
}

class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget *window) : window_(window) { }
    std::int64_t firstPaintNs = 0, frameDoneNs = 0;
    double frameDoneSinceStartMs = -1;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && !firstPaintNs && o->isWidgetType()
            && static_cast<QWidget *>(o)->window() == window_) {
            firstPaintNs = monotonicNs();
            // The frame is painted and flushed before the event loop runs
            // anything else.
            QTimer::singleShot(0, this, [this] {
                frameDoneNs = monotonicNs();
                frameDoneSinceStartMs = msSinceProcessStart();
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    QWidget *window_;
};

int libraryChild(int argc, char **argv, std::int64_t spawnNs)
{
    // As the program's main() does.
    skipAbsentSessionBus();
    QApplication app(argc, argv);
    SessionSetup setup(CommandLine{}, Session::Remembering::ReadAndWrite);
    MainWindow form(&setup.session());
    form.attachLive(setup.live());
    FirstPaint watch(&form);
    app.installEventFilter(&watch);
    form.show();
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("%.3f %.3f %.1f %ld\n", double(watch.firstPaintNs - spawnNs) / 1e6,
                double(watch.frameDoneNs - spawnNs) / 1e6, watch.frameDoneSinceStartMs, statusKb(0, "VmRSS"));
    std::fflush(stdout);
    return watch.frameDoneNs ? 0 : 1;
}

// ---- a bare Qt window, the reference of --pairs --------------------------

class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        // Enough colours on the middle row for the watcher to call it drawn.
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.fillRect(width() / 3, 0, 2, height(), Qt::black);
        p.fillRect(2 * width() / 3, 0, 2, height(), Qt::red);
    }
};

int bareChild(int argc, char **argv, int width, int height)
{
    QApplication app(argc, argv);
    BareWindow window;
    window.setFixedSize(width, height);
    window.show();
    return app.exec();
}

// ---- the real executable, watched through the X server -----------------

struct ExeRun {
    double mappedMs = -1, paintedMs = -1;
    long rssAtPaintKb = -1, rssAfter1sKb = -1;
    int width = 0, height = 0; // of the first top-level window mapped
};

class XWatch {
public:
    bool connect()
    {
        conn_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn_))
            return false;
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(conn_, &xcb_damage_id);
        if (!ext || !ext->present)
            return false;
        damageEvent_ = ext->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(conn_, xcb_damage_query_version(conn_, 1, 1), nullptr));
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(conn_);
        return true;
    }
    ~XWatch()
    {
        if (conn_)
            xcb_disconnect(conn_);
    }

    ExeRun run(const char *exe) { return run(std::vector<std::string>{exe}, true); }

    // `settle`: one more second of running before the end, for the resident
    // memory then.
    ExeRun run(const std::vector<std::string> &command, bool settle)
    {
        std::vector<char *> args;
        for (const std::string &a : command)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ExeRun r;
        drain();
        std::map<xcb_window_t, xcb_damage_damage_t> damages;
        std::set<xcb_window_t> mapped;
        std::map<xcb_window_t, std::pair<int, int>> sizes;
        const std::int64_t t0 = monotonicNs();
        const pid_t pid = fork();
        if (pid == 0) {
            unsetenv("QT_QPA_PLATFORM"); // the real window system
            execv(args[0], args.data());
            _exit(127);
        }
        const std::int64_t deadline = t0 + 10'000'000'000LL;
        while (r.paintedMs < 0 && monotonicNs() < deadline) {
            xcb_generic_event_t *ev = waitEvent(deadline);
            if (!ev)
                break;
            const int type = ev->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                auto *c = reinterpret_cast<xcb_create_notify_event_t *>(ev);
                if (c->parent == root_) {
                    sizes[c->window] = {c->width, c->height};
                    const xcb_damage_damage_t d = xcb_generate_id(conn_);
                    xcb_damage_create(conn_, d, c->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    damages[c->window] = d;
                    xcb_flush(conn_);
                }
            } else if (type == XCB_MAP_NOTIFY) {
                auto *m = reinterpret_cast<xcb_map_notify_event_t *>(ev);
                if (damages.count(m->window)) {
                    mapped.insert(m->window);
                    if (r.mappedMs < 0) {
                        r.mappedMs = double(monotonicNs() - t0) / 1e6;
                        r.width = sizes[m->window].first;
                        r.height = sizes[m->window].second;
                    }
                }
            } else if (type == damageEvent_) {
                const std::int64_t at = monotonicNs();
                auto *d = reinterpret_cast<xcb_damage_notify_event_t *>(ev);
                xcb_damage_subtract(conn_, d->damage, XCB_NONE, XCB_NONE); // re-arm
                if (mapped.count(d->drawable) && holdsDrawing(d->drawable, d->geometry)) {
                    r.paintedMs = double(at - t0) / 1e6;
                    r.rssAtPaintKb = statusKb(pid, "VmRSS");
                }
                xcb_flush(conn_);
            }
            free(ev);
        }
        if (r.paintedMs >= 0 && settle) {
            // Settled: one more second of running.
            const std::int64_t until = monotonicNs() + 1'000'000'000LL;
            while (monotonicNs() < until) {
                if (xcb_generic_event_t *ev = waitEvent(until))
                    free(ev);
            }
            r.rssAfter1sKb = statusKb(pid, "VmRSS");
        }
        kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            usleep(10000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        for (const auto &d : damages)
            xcb_damage_destroy(conn_, d.second); // fails harmlessly for a window already gone
        xcb_flush(conn_);
        drain();
        return r;
    }

private:
    xcb_generic_event_t *waitEvent(std::int64_t deadlineNs)
    {
        for (;;) {
            if (xcb_generic_event_t *ev = xcb_poll_for_event(conn_))
                return ev;
            const std::int64_t left = deadlineNs - monotonicNs();
            if (left <= 0 || xcb_connection_has_error(conn_))
                return nullptr;
            pollfd pfd{xcb_get_file_descriptor(conn_), POLLIN, 0};
            poll(&pfd, 1, int(std::min<std::int64_t>(left / 1000000 + 1, 1000)));
        }
    }

    void drain()
    {
        syncServer();
        while (xcb_generic_event_t *ev = xcb_poll_for_event(conn_))
            free(ev);
    }

    void syncServer() { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    // Whether the window shows drawn content rather than a flat fill: a row
    // through its middle has several colours.
    bool holdsDrawing(xcb_window_t w, const xcb_rectangle_t &geometry)
    {
        if (geometry.width < 4 || geometry.height < 4)
            return false;
        xcb_get_image_cookie_t c =
            xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, int16_t(geometry.height / 2), geometry.width, 1, ~0u);
        std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> img(xcb_get_image_reply(conn_, c, nullptr), &free);
        if (!img)
            return false;
        const uint8_t *data = xcb_get_image_data(img.get());
        const int len = xcb_get_image_data_length(img.get());
        std::set<uint32_t> colours;
        for (int i = 0; i + 3 < len && colours.size() < 3; i += 4) {
            uint32_t px;
            std::memcpy(&px, data + i, 4);
            colours.insert(px & 0xFFFFFF);
        }
        return colours.size() >= 3;
    }

    xcb_connection_t *conn_ = nullptr;
    xcb_window_t root_ = 0;
    int damageEvent_ = -1;
};

// Runs this program again as the library child; returns its figures line.
std::string runLibraryChild(const char *self)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const std::int64_t t0 = monotonicNs();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        unsetenv("QT_QPA_PLATFORM");
        const std::string spawn = std::to_string(t0);
        execl(self, self, "--library", spawn.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

// The executable against a bare window of its size, pair by pair, the one
// that leads alternating; a failed run (no drawing within 10 s) drops its pair.
int runPairs(XWatch &x, const std::string &exe, const char *self, int pairs, const std::string &reference)
{
    // A first run, not counted, gives the window's size and warms the caches
    // of both.
    const ExeRun first = x.run({exe}, false);
    if (first.paintedMs < 0 || first.width <= 0) {
        std::fprintf(stderr, "sys_startup: %s drew no window\n", exe.c_str());
        return 1;
    }
    const std::vector<std::string> bare =
        reference.empty()
            ? std::vector<std::string>{self, "--bare", std::to_string(first.width), std::to_string(first.height)}
            : std::vector<std::string>{reference};
    x.run(bare, false);
    if (reference.empty())
        std::printf("Start-up to the first drawing, %s against a bare Qt window of %dx%d, %d interleaved pairs\n",
                    exe.c_str(), first.width, first.height, pairs);
    else
        std::printf("Start-up to the first drawing, %s against %s (as \"bare\" below), %d interleaved pairs\n",
                    exe.c_str(), reference.c_str(), pairs);
    std::printf("  pair  leader   program(ms)  bare(ms)  ratio\n");
    std::vector<double> ratios, programMs, bareMs;
    for (int i = 0; i < pairs; ++i) {
        const bool programFirst = i % 2 == 0;
        ExeRun p, b;
        if (programFirst) {
            p = x.run({exe}, false);
            b = x.run(bare, false);
        } else {
            b = x.run(bare, false);
            p = x.run({exe}, false);
        }
        const bool ok = p.paintedMs > 0 && b.paintedMs > 0;
        std::printf("  %4d  %-7s  %11.1f  %8.1f  %5.2f\n", i + 1, programFirst ? "program" : "bare", p.paintedMs,
                    b.paintedMs, ok ? p.paintedMs / b.paintedMs : -1.0);
        if (ok) {
            ratios.push_back(p.paintedMs / b.paintedMs);
            programMs.push_back(p.paintedMs);
            bareMs.push_back(b.paintedMs);
        }
    }
    if (ratios.empty())
        return 1;
    std::printf("  median: program %.1f ms (%.1f-%.1f), bare %.1f ms (%.1f-%.1f), ratio %.2f (%.2f-%.2f)\n",
                median(programMs), *std::min_element(programMs.begin(), programMs.end()),
                *std::max_element(programMs.begin(), programMs.end()), median(bareMs),
                *std::min_element(bareMs.begin(), bareMs.end()), *std::max_element(bareMs.begin(), bareMs.end()),
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--library") == 0)
        return libraryChild(argc, argv, std::strtoll(argv[2], nullptr, 10));
    if (argc == 4 && std::strcmp(argv[1], "--bare") == 0)
        return bareChild(argc, argv, std::atoi(argv[2]), std::atoi(argv[3]));

    int runs = 5, pairs = 0;
    std::string exe = ORVALLE_EXE_PATH, reference;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
            pairs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--orvalle") == 0 && i + 1 < argc) {
            exe = argv[++i];
        } else if (std::strcmp(argv[i], "--reference") == 0 && i + 1 < argc) {
            reference = argv[++i];
        } else {
            std::fprintf(stderr, "usage: sys_startup [--runs N] | --pairs N [--orvalle PATH] [--reference PATH]   "
                                 "(with DISPLAY set, e.g. under xvfb-run)\n");
            return 2;
        }
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "sys_startup: no DISPLAY; run it under xvfb-run -a -s '-screen 0 1024x768x24'\n");
        return 2;
    }
    XWatch x;
    if (!x.connect()) {
        std::fprintf(stderr, "sys_startup: no X server with the DAMAGE extension on %s\n", std::getenv("DISPLAY"));
        return 2;
    }

    if (pairs > 0)
        return runPairs(x, exe, argv[0], pairs, reference);

    std::printf("Orvalle start-up benchmark on DISPLAY %s, %d runs each\n", std::getenv("DISPLAY"), runs);
    std::printf("Real executable %s\n", ORVALLE_EXE_PATH);
    std::printf("  run  mapped(ms)  first painted(ms)  VmRSS at paint(kB)  VmRSS +1 s(kB)\n");
    std::vector<double> painted, mappedV, rssPaint, rss1s;
    for (int i = 0; i < runs; ++i) {
        const ExeRun r = x.run(ORVALLE_EXE_PATH);
        std::printf("  %3d  %10.1f  %17.1f  %18ld  %14ld\n", i + 1, r.mappedMs, r.paintedMs, r.rssAtPaintKb,
                    r.rssAfter1sKb);
        if (r.paintedMs >= 0) {
            painted.push_back(r.paintedMs);
            mappedV.push_back(r.mappedMs);
            rssPaint.push_back(double(r.rssAtPaintKb));
            rss1s.push_back(double(r.rssAfter1sKb));
        }
    }
    std::printf("  median: mapped %.1f ms, first painted %.1f ms, resident %.1f MB at paint, %.1f MB after 1 s\n",
                median(mappedV), median(painted), median(rssPaint) / 1024, median(rss1s) / 1024);

    std::printf("Library (QApplication + MainWindow + show, in a child process)\n");
    std::printf("  run  first paint event(ms)  frame flushed(ms)  by /proc/self/stat(ms)  VmRSS(kB)\n");
    std::vector<double> libFirst, libDone, libStat, libRss;
    for (int i = 0; i < runs; ++i) {
        double first = -1, done = -1, stat = -1;
        long rss = -1;
        const std::string line = runLibraryChild(argv[0]);
        if (std::sscanf(line.c_str(), "%lf %lf %lf %ld", &first, &done, &stat, &rss) == 4) {
            libFirst.push_back(first);
            libDone.push_back(done);
            libStat.push_back(stat);
            libRss.push_back(double(rss));
        }
        std::printf("  %3d  %21.1f  %17.1f  %22.0f  %9ld\n", i + 1, first, done, stat, rss);
    }
    std::printf("  median: first paint event %.1f ms, frame flushed %.1f ms (%.0f ms by /proc/self/stat), "
                "resident %.1f MB\n",
                median(libFirst), median(libDone), median(libStat), median(libRss) / 1024);
    return 0;
}
