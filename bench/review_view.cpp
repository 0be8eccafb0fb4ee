// The review window on a recording, headless: how long it takes to open
// (read, build, first frame), how long a frame of zooming or panning takes,
// and the peak memory. With --shot, a picture of the window as it opened,
// the cursor on a record (QT_SCALE_FACTOR=2 for a 200 % screen).
//
//   review_view RECORDING [--frames N] [--shot OUT.png] [--cursor SHARE] [--region fr|c|en]
//
// Prints figures and asserts nothing.
#include "platform/text/regional.h"
#include "review/reviewwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace {
// Seconds since this process started (the kernel's start time: 10 ms steps).
double secondsSinceStart()
{
    // Field 2 of this line is the command name in parentheses, which may hold spaces or a ')'.
    // Cutting after the last ')' and its space keeps the split sound, so index 0 is field 3 and
    // index 19 is field 22, the start time in clock ticks.
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double started = fields.value(19).toDouble() / double(sysconf(_SC_CLK_TCK));
    timespec now{};
    // The kernel counts the start time from boot with suspended time included. CLOCK_MONOTONIC
    // leaves that time out, and after a suspend the difference would be wrong.
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9 - started;
}

long peakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The line reads like "VmHWM:   51200 kB"; dropping the six-character label and trimming
    // leaves the number first.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Nearest-rank value for p from 0 to 1, or 0 for an empty set. The vector is taken by value, so
// sorting leaves the caller's frame order alone.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Adding 0.5 rounds to the nearest index: with 160 values, p = 0.95 gives 151.55, so index
    // 151, and p = 1 gives the last.
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "review_view: %s\nusage: review_view RECORDING [--frames N] [--shot OUT.png] "
                 "[--cursor SHARE] [--region fr|c|en]\n",
                 why);
    std::exit(2);
}
} // namespace

int main(int argc, char **argv)
{
    // Must come before the QApplication, which picks its platform plugin when constructed. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double startup = secondsSinceStart();
    const QStringList args = app.arguments();
    QString file, shot, region;
    int frames = 300;
    double cursorShare = 0.62;
    for (int i = 1; i < args.size(); ++i) {
        // Moves the loop's own index on, so the value is not read again as an option or a file
        // name.
        auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                usage("a value is missing");
            return args[++i];
        };
        if (args[i] == QLatin1String("--frames"))
            frames = value().toInt();
        else if (args[i] == QLatin1String("--shot"))
            shot = value();
        else if (args[i] == QLatin1String("--cursor"))
            cursorShare = value().toDouble();
        else if (args[i] == QLatin1String("--region"))
            region = value();
        else if (args[i].startsWith(QLatin1Char('-')))
            usage("unknown option");
        else
            file = args[i];
    }
    if (file.isEmpty())
        usage("no recording given");
    const RegionalSettings regionalSettings = region == QLatin1String("fr")   ? RegionalSettings::frenchLike()
                                              : region == QLatin1String("c")  ? RegionalSettings{}
                                              : region == QLatin1String("en") ? RegionalSettings::englishLike()
                                                                              : RegionalSettings::fromCLocale();

    // Started after the QApplication exists, so its cost stays out of the opening figures and is
    // printed separately.
    QElapsedTimer clock;
    clock.start();
    ReviewWindow window(file, regionalSettings);
    const double built = double(clock.nsecsElapsed()) / 1e6;
    if (!window.isOpen()) {
        std::fprintf(stderr, "review_view: %s\n", qPrintable(window.error()));
        return 2;
    }
    window.show();
    auto *chart = window.findChild<ReviewChart *>(QStringLiteral("reviewChart"));
    // Lets the events queued by show() run first; repaint() then draws before it returns, so the
    // time read next includes a whole frame.
    QApplication::processEvents();
    chart->repaint();
    const double opened = double(clock.nsecsElapsed()) / 1e6;
    const double sinceStart = secondsSinceStart();

    // Picture mode ends here: no frames are timed and no figures but the picture's size are
    // printed.
    if (!shot.isEmpty()) {
        // The cursor on a record, as the pointer puts it there.
        const QPointF at(chart->width() * cursorShare, chart->height() / 2.0);
        QMouseEvent move(QEvent::MouseMove, at, chart->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(chart, &move);
        QApplication::processEvents();
        const QPixmap picture = window.grab();
        picture.save(shot);
        std::printf("shot: %s, %d x %d device pixels (ratio %.2f)\n", qPrintable(shot), picture.width(),
                    picture.height(), picture.devicePixelRatio());
        return 0;
    }

    // Frames as a user makes them: wheel steps in and out around the pointer,
    // drags and arrow keys, each drawn at once.
    std::vector<double> zoomMs, panMs;
    const double w = chart->width(), h = chart->height();
    for (int i = 0; i < frames; ++i) {
        // Cycles of 40 frames: ten wheel steps one way, ten back, ten arrow keys, ten drags. The
        // default 300 frames make seven cycles and 20 more wheel steps: 160 zoom frames, 140 pan
        // frames.
        const int phase = i % 40;
        QElapsedTimer frame;
        frame.start();
        if (phase < 20) {
            // Moves the pointer between 0.2 and 0.794 of the width; i = 1 gives 0.422. As 37 and
            // 100 share no factor, positions repeat only after 100 values of i.
            const QPointF at(w * (0.2 + 0.6 * ((i * 37) % 100) / 100.0), h / 2);
            QWheelEvent wheel(at, chart->mapToGlobal(at), QPoint(), QPoint(0, phase < 10 ? 120 : -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(chart, &wheel);
        } else if (phase < 30) {
            QKeyEvent key(QEvent::KeyPress, phase % 2 ? Qt::Key_Left : Qt::Key_Right, Qt::NoModifier);
            QApplication::sendEvent(chart, &key);
        } else {
            // Odd phases drag 40 pixels right and even ones 40 left, five of each, so the drag
            // distances cancel out over a cycle.
            const QPointF from(w / 2, h / 2), to(w / 2 + (phase % 2 ? 40 : -40), h / 2);
            QMouseEvent press(QEvent::MouseButtonPress, from, chart->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            // A move names no button of its own but lists the left one as held; the release names
            // it and lists none.
            QMouseEvent move(QEvent::MouseMove, to, chart->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QMouseEvent release(QEvent::MouseButtonRelease, to, chart->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QApplication::sendEvent(chart, &press);
            QApplication::sendEvent(chart, &move);
            QApplication::sendEvent(chart, &release);
        }
        // Draws now, inside the timed span, instead of leaving updates to be merged later by the
        // event loop.
        chart->repaint();
        (phase < 20 ? zoomMs : panMs).push_back(double(frame.nsecsElapsed()) / 1e6);
        // Queued events run once a cycle, after the frame's time has been taken, so they count in
        // no frame.
        if (phase == 39)
            QApplication::processEvents();
    }
    std::printf("records: %d\n", window.recording().size());
    std::printf("window: %.0f x %.0f, device pixel ratio %.2f\n", w, h, chart->devicePixelRatioF());
    std::printf("application object: %.1f ms after the process started\n", startup * 1000);
    // Both times run from the same start, so the second includes the first.
    std::printf("open: read and built %.1f ms, first frame drawn %.1f ms (%.3f s after the process started)\n", built,
                opened, sinceStart);
    std::printf("zoom frames: %zu, median %.2f ms, p95 %.2f ms, max %.2f ms\n", zoomMs.size(), percentile(zoomMs, 0.5),
                percentile(zoomMs, 0.95), percentile(zoomMs, 1));
    // With 20 frames or fewer no pan frame is made, and this line shows zeros.
    std::printf("pan frames: %zu, median %.2f ms, p95 %.2f ms, max %.2f ms\n", panMs.size(), percentile(panMs, 0.5),
                percentile(panMs, 0.95), percentile(panMs, 1));
    std::printf("recording in memory: %.1f MB\n", double(window.recording().memoryBytes()) / 1e6);
    // Read last, so the peak covers the frame loop as well as the opening. This divides kB by
    // 1024, while the line above counts millions of bytes.
    std::printf("peak memory (VmHWM): %.1f MB\n", double(peakKilobytes()) / 1024);
    return 0;
}
