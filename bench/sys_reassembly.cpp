// System benchmark of the reply reassembly: the program's window, headless,
// against the instrument simulator in each way an adapter hands replies over.
// For every reply it pairs the simulator's writes (CLOCK_MONOTONIC, shared
// with this process) with the moment the window took the reply, and prints:
//   - reply-to-mean latency, from the write that completed the reply (its
//     fourth character, or its last byte) and from its first byte;
//   - the gaps the line leaves inside a reply and between replies, which
//     the quiet time must lie between;
//   - what the quiet time costs a short reply without line end.
// Asserts nothing.
//
//   sys_reassembly [--seconds N]     (N seconds per configuration, default 8)
#include "app/sessionsetup.h"
#include "core/replyassembler.h"
#include "eventwait.h"
#include "simulatorlog.h"
#include "window/mainwindow.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>
#include <vector>

namespace {

std::int64_t monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "sys_reassembly: %s\n", what.c_str());
    std::exit(1);
}

using Entry = SimulatorLogEntry;

struct Stats {
    size_t n = 0;
    double median = 0, p99 = 0, min = 0, max = 0;
};

Stats statsOf(std::vector<double> v)
{
    Stats s;
    s.n = v.size();
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.min = v.front();
    s.max = v.back();
    return s;
}

struct Run {
    Stats fromCompleting, fromFirst, gapInside, gapBetween;
    size_t replies = 0, taken = 0, boxes = 0, misread = 0;
};

// One configuration: `seconds` of polling with the reply and delivery given.
Run measure(const char *reply, const char *delivery, double expected, int seconds)
{
    QTemporaryDir dir;
    const QString requests = dir.filePath(QStringLiteral("requests")), writes = dir.filePath(QStringLiteral("writes"));
    QProcess sim;
    sim.start(QStringLiteral(ORVALLE_TOOLS_DIR "/simulator"),
              {QStringLiteral("--reply"), QString::fromLatin1(reply), QStringLiteral("--deliver"),
               QString::fromLatin1(delivery), QStringLiteral("--log"), requests, QStringLiteral("--write-log"),
               writes});
    if (!sim.waitForStarted(5000))
        fail("the simulator did not start");
    QByteArray out;
    while (!out.contains('\n') && sim.waitForReadyRead(5000))
        out += sim.readAllStandardOutput();
    const QString pty = QString::fromLocal8Bit(out.left(out.indexOf('\n')).trimmed());

    Run run;
    {
        SessionSetup setup(CommandLine{}, Session::Remembering::ReadAndWrite);
        MainWindow form(&setup.session());
        form.attachLive(setup.live());
        form.show();
        std::vector<std::int64_t> taken;
        taken.reserve(size_t(seconds) * 40);
        // Every reply taken: a reading (misread unless it is the expected
        // value), or a refusal (misread).
        const InstrumentLink &link = form.session().link();
        QObject::connect(&link, &InstrumentLink::readingTaken, &form, [&](double reading) {
            taken.push_back(monotonicNs());
            run.misread += reading != expected;
        });
        QObject::connect(&link, &InstrumentLink::replyRefused, &form, [&] {
            taken.push_back(monotonicNs());
            ++run.misread;
        });
        // A box would stall everything: count and close it.
        QTimer boxWatch;
        QObject::connect(&boxWatch, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                ++run.boxes;
                box->accept();
            }
        });
        boxWatch.start(50);
        // The simulator's port, given as --port gives it, then "Ouvrir Port COM".
        LineSettings settings = link.settings();
        settings.port = pty;
        form.session().setLineSettings(settings);
        QPushButton *open = form.findChild<QPushButton *>(QStringLiteral("openPortButton"));
        QPushButton *close = form.findChild<QPushButton *>(QStringLiteral("closePortButton"));
        if (!open || !close)
            fail("the window has no port buttons");
        open->click();
        if (!link.isOpen())
            fail("the port did not open on " + pty.toStdString());
        waitFor([] { return false; }, seconds * 1000);
        close->click();
        waitFor([] { return false; }, 100); // replies on their way
        sim.write("quit\n");
        sim.closeWriteChannel();
        if (!sim.waitForFinished(5000))
            sim.kill();

        std::vector<Entry> req;
        for (const Entry &e : readSimulatorLog(requests, 16))
            if (e.value == 't')
                req.push_back(e);
        const std::vector<Entry> wr = readSimulatorLog(writes, 10);
        const int length = QByteArray(reply).replace("\\r", "\r").replace("\\n", "\n").size();
        const int completing = std::min(length, int(ReplyAssembler::kReplyLength));
        std::vector<double> fromCompleting, fromFirst, inside, between;
        struct Reply {
            std::int64_t first, done;
        };
        std::vector<Reply> whole;
        std::int64_t previousLast = -1;
        size_t w = 0;
        for (size_t r = 0; r < req.size(); ++r) {
            const std::int64_t end = r + 1 < req.size() ? req[r + 1].ns : INT64_MAX;
            while (w < wr.size() && wr[w].ns < req[r].ns)
                ++w;
            std::int64_t first = -1, done = -1, last = -1;
            long bytes = 0;
            for (; w < wr.size() && wr[w].ns < end; ++w) {
                if (first < 0)
                    first = wr[w].ns;
                else
                    inside.push_back((wr[w].ns - last) / 1e6);
                last = wr[w].ns;
                bytes += wr[w].value;
                if (done < 0 && bytes >= completing)
                    done = wr[w].ns;
            }
            if (first < 0 || bytes < length)
                continue; // cut by the closing
            ++run.replies;
            if (previousLast >= 0)
                between.push_back((first - previousLast) / 1e6);
            previousLast = last;
            whole.push_back({first, done});
        }
        // A reply's reading is the first one taken after it completed and
        // before the next reply completed; a reply joined to the next has none.
        size_t next = 0;
        for (size_t r = 0; r < whole.size(); ++r) {
            const std::int64_t limit = r + 1 < whole.size() ? whole[r + 1].done : INT64_MAX;
            while (next < taken.size() && taken[next] < whole[r].done)
                ++next;
            if (next < taken.size() && taken[next] < limit) {
                fromCompleting.push_back((taken[next] - whole[r].done) / 1e6);
                fromFirst.push_back((taken[next] - whole[r].first) / 1e6);
                ++run.taken;
                ++next;
            }
        }
        run.fromCompleting = statsOf(fromCompleting);
        run.fromFirst = statsOf(fromFirst);
        run.gapInside = statsOf(inside);
        run.gapBetween = statsOf(between);
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int seconds = 8;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--seconds" && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));

    std::printf("quiet time %.1f ms; %d s per configuration\n\n", ReplyAssembler::kQuietNs / 1e6, seconds);
    std::printf("%-22s %-11s %7s %7s | %-23s | %-23s | %-17s | %-17s | %s\n", "reply", "delivery", "replies", "taken",
                "to mean from completing", "to mean from 1st byte", "gap inside reply", "gap between",
                "misread / boxes");
    std::printf("%-22s %-11s %7s %7s | %-23s | %-23s | %-17s | %-17s |\n", "", "", "", "", "median / p99 / max ms",
                "median / p99 ms", "p99 / max ms", "min / median ms");
    struct Config {
        const char *reply, *delivery;
        double value;
    };
    const Config configs[] = {
        {"21,5\\r\\n", "whole", 21.5},      {"21,5\\r\\n", "bytes", 21.5}, {"21,5\\r\\n", "latency:1", 21.5},
        {"21,5\\r\\n", "latency:16", 21.5}, {"7", "whole", 7.0},           {"7", "latency:16", 7.0},
    };
    for (const Config &c : configs) {
        const Run r = measure(c.reply, c.delivery, c.value, seconds);
        std::printf("%-22s %-11s %7zu %7zu | %6.3f / %6.3f / %6.2f | %7.3f / %7.3f   | %6.2f / %6.2f   | %6.2f / %6.2f "
                    "  | %zu / %zu\n",
                    c.reply, c.delivery, r.replies, r.taken, r.fromCompleting.median, r.fromCompleting.p99,
                    r.fromCompleting.max, r.fromFirst.median, r.fromFirst.p99, r.gapInside.p99, r.gapInside.max,
                    r.gapBetween.min, r.gapBetween.median, r.misread, r.boxes);
        std::fflush(stdout);
    }
    return 0;
}
