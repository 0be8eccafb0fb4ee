// Micro-benchmarks of the per-tick work: texts, the grid, the sweep and the
// reception of a reply. The acquisition core runs on its own, its line open
// on a pseudo-terminal this program holds the other end of and its requests
// stopped, so each benchmark runs one step at a time; its sweep draws on the
// chart of the window, shown offscreen with its own timers stopped.
#include "app/sessionsetup.h"
#include "core/instrumentlink.h"
#include "core/runningmean.h"
#include "core/sweep.h"
#include "platform/text/regional.h"
#include "window/mainwindow.h"
#include "window/sweepchart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {
std::unique_ptr<SessionSetup> g_setup;
std::unique_ptr<MainWindow> g_window;
// The parts of the core the benchmarks drive, wired as the session wires them.
struct Core {
    Core()
    {
        QObject::connect(&link_, &InstrumentLink::readingTaken, &mean_, &RunningMean::add);
        QObject::connect(&link_, &InstrumentLink::replyRefused, &mean_, &RunningMean::age);
        QObject::connect(&mean_, &RunningMean::changed, &sweep_, &Sweep::setTemperature);
    }
    InstrumentLink &link() { return link_; }
    RunningMean &mean() { return mean_; }
    Sweep &sweep() { return sweep_; }
    void open()
    {
        link_.open();
        sweep_.rewind();
    }

private:
    InstrumentLink link_;
    RunningMean mean_;
    Sweep sweep_;
};
std::unique_ptr<Core> g_core;
SweepChart *g_chart = nullptr;
SerialLine *g_line = nullptr;
QSerialPort *g_port = nullptr; // the line's port: what it has taken from the system
int g_master = -1;             // the instrument's end of the line

const char kReply[] = "23,5\r\n";
constexpr int kReplySize = 6;
// Replies queued at once: as many as the port's 1024-byte read buffer holds.
constexpr int kBatch = 1024 / kReplySize;

bool waitUntil(const std::function<bool()> &pred)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void writeAll(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(g_master, bytes.data() + done, bytes.size() - done);
        if (w > 0)
            done += size_t(w);
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

// Reads and drops whatever the port holds, so the next reply starts a read.
void drainLine()
{
    QByteArray junk;
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 20) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (g_port->bytesAvailable() > 0) {
            g_line->read(junk, int(g_port->bytesAvailable()));
            quiet.restart();
        }
    }
}

// The reception handler alone, on replies already in the port's buffer: read,
// keep four characters, convert, shift the history, sum, scale, and hand the
// new mean to the sweep and the recorder.
void ReceptionStep(benchmark::State &state)
{
    // The line would run the handler as the bytes arrive: here they wait in
    // the port's buffer, and the benchmark raises the reception itself.
    g_port->blockSignals(true);
    std::string batch;
    for (int i = 0; i < kBatch; ++i)
        batch += kReply;
    drainLine();
    int left = 0;
    for (auto _ : state) {
        if (left == 0) {
            state.PauseTiming();
            writeAll(batch);
            if (!waitUntil([&] { return g_port->bytesAvailable() >= qint64(batch.size()); })) {
                std::fprintf(stderr, "waiting: %lld\n", static_cast<long long>(g_port->bytesAvailable()));
                state.SkipWithError("the replies did not arrive");
                break;
            }
            left = kBatch;
            state.ResumeTiming();
        }
        emit g_line->received(kReplySize);
        --left;
    }
    drainLine();
    // One more reply, to see it read as 23,5.
    double reading = 0;
    const QMetaObject::Connection seen =
        QObject::connect(&g_core->link(), &InstrumentLink::readingTaken, [&reading](double v) { reading = v; });
    writeAll(kReply);
    if (waitUntil([] { return g_port->bytesAvailable() >= kReplySize; }))
        emit g_line->received(kReplySize);
    QObject::disconnect(seen);
    benchmark::DoNotOptimize(g_core->mean().value());
    if (reading != 23.5)
        state.SkipWithError("the reply was not read as 23,5");
    g_port->blockSignals(false);
}
BENCHMARK(ReceptionStep);

// One reply through the line: written by the instrument's end, noticed by
// the event loop, handed to the link's handler, the new mean in place.
void ReceptionThroughLine(benchmark::State &state)
{
    drainLine();
    int handled = 0;
    // After the link's own handler, connected first.
    QMetaObject::Connection after =
        QObject::connect(g_line, &SerialLine::received, g_window.get(), [&handled] { ++handled; });
    for (auto _ : state) {
        const int before = handled;
        writeAll(kReply);
        while (handled == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QObject::disconnect(after);
    // 1 when every reply came as one reception event, as it should on a pty.
    state.counters["events_per_reply"] = double(handled) / double(state.iterations());
}
// Its time varies with where the kernel runs the pty's delivery work: about
// 10 us when the other core takes it at once, 60 us and more otherwise.
BENCHMARK(ReceptionThroughLine)->UseRealTime();

void NumberToText(benchmark::State &state)
{
    double v = 21.25;
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatFixed(v, 2, QLatin1Char(',')));
        v += 0.01;
    }
}
BENCHMARK(NumberToText);

void TextToNumber(benchmark::State &state)
{
    const QString text = QStringLiteral("23,5");
    for (auto _ : state)
        benchmark::DoNotOptimize(parseNumber(text, QLatin1Char(',')));
}
BENCHMARK(TextToNumber);

void PaintGridFull(benchmark::State &state)
{
    for (auto _ : state)
        g_chart->clear();
}
BENCHMARK(PaintGridFull);

// Puts the sweep at `column` without drawing (its steps computed, not shown),
// then draws one step so the pen stands where the trace ends.
void sweepQuietlyTo(int column, double temperature)
{
    Sweep &sweep = g_core->sweep();
    sweep.setTemperature(temperature);
    sweep.blockSignals(true);
    sweep.rewind();
    while (sweep.column() != column - 1)
        sweep.advance();
    sweep.blockSignals(false);
    sweep.advance();
}

// Sampling ticks that each draw one segment (no erasure): between the rows of
// 25 °C (150) and 24 °C (160) in the next column, as a changing reading draws
// them. The sweep stays clear of the two erasing columns.
void segmentTicks(benchmark::State &state, bool painted)
{
    Sweep &sweep = g_core->sweep();
    sweepQuietlyTo(100, 24.0);
    bool up = true;
    for (auto _ : state) {
        if (sweep.column() >= 230) {
            state.PauseTiming();
            sweepQuietlyTo(100, 24.0);
            state.ResumeTiming();
        }
        sweep.setTemperature(up ? 25.0 : 24.0);
        up = !up;
        sweep.advance();
        if (painted)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
}

void SamplingTickSegment(benchmark::State &state) { segmentTicks(state, false); }
BENCHMARK(SamplingTickSegment);

// The tick that reaches the middle and whitens the right half.
void SamplingTickMiddleErasure(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        sweepQuietlyTo(Sweep::kColumns / 2 - 1, 24.0);
        state.ResumeTiming();
        g_core->sweep().advance();
    }
}
BENCHMARK(SamplingTickMiddleErasure);

// The same tick and the repaint of the whitened half, as the window system
// gets it (on a scaled screen when QT_SCALE_FACTOR says so).
void SamplingTickMiddleErasurePainted(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        sweepQuietlyTo(Sweep::kColumns / 2 - 1, 24.0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        state.ResumeTiming();
        g_core->sweep().advance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
}
BENCHMARK(SamplingTickMiddleErasurePainted);

// The tick that wraps and whitens the left half.
void SamplingTickWrapErasure(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        sweepQuietlyTo(Sweep::kColumns, 24.0);
        state.ResumeTiming();
        g_core->sweep().advance();
    }
}
BENCHMARK(SamplingTickWrapErasure);

// A sampling tick and the repaint of what it drew, as the window system gets it.
void SamplingTickPainted(benchmark::State &state) { segmentTicks(state, true); }
BENCHMARK(SamplingTickPainted);

// For comparison: repainting the whole chart, as every tick once did.
void ChartRepaintWhole(benchmark::State &state)
{
    for (auto _ : state) {
        g_chart->update();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
}
BENCHMARK(ChartRepaintWhole);

// Opens a pseudo-terminal and returns its other end's path.
std::string openLine()
{
    g_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (g_master < 0 || grantpt(g_master) != 0 || unlockpt(g_master) != 0)
        return {};
    const std::string path = ptsname(g_master);
    // Raw, so the line passes the replies as they are.
    const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    termios tio;
    if (slave >= 0 && tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    fcntl(g_master, F_SETFL, fcntl(g_master, F_GETFL) | O_NONBLOCK);
    return path; // slave stays open: the line never hangs up between uses
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "micro_core: %s\n", what);
    std::exit(1);
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // The window, for its chart: its clock readouts stopped, its own core idle.
    g_setup = std::make_unique<SessionSetup>(CommandLine{}, Session::Remembering::ReadAndWrite,
                                             SessionSetup::Seams{RegionalSettings::frenchLike()});
    g_window = std::make_unique<MainWindow>(&g_setup->session());
    g_window->attachLive(g_setup->live());
    if (auto *readouts = g_window->findChild<QTimer *>(QStringLiteral("readoutTimer")))
        readouts->stop();
    g_chart = g_window->findChild<SweepChart *>(QStringLiteral("chart"));
    if (!g_chart)
        fail("the window has no chart");
    g_window->show();
    QCoreApplication::processEvents();

    // The core, its sweep drawing on that chart as the window's own does.
    g_core = std::make_unique<Core>();
    QObject::connect(&g_core->sweep(), &Sweep::rewound, g_chart, &SweepChart::clear);
    QObject::connect(&g_core->sweep(), &Sweep::stepped, g_chart, &SweepChart::draw);
    g_line = g_core->link().findChild<SerialLine *>();
    g_port = g_line ? g_line->findChild<QSerialPort *>() : nullptr;
    if (!g_port)
        fail("the link has no serial line");
    const std::string line = openLine();
    if (line.empty())
        fail("could not open a pseudo-terminal");
    LineSettings settings = g_core->link().settings();
    settings.port = QString::fromStdString(line);
    g_core->link().setSettings(settings);
    try {
        g_core->open();
    } catch (...) {
        fail("the line did not open on the pseudo-terminal");
    }
    // No requests: every reply is one the benchmark writes.
    if (auto *requests = g_core->link().findChild<QTimer *>(QStringLiteral("requestTimer")))
        requests->stop();
    else
        fail("the link has no request timer");

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_core.reset();
    g_window.reset();
    g_setup.reset();
    return 0;
}
