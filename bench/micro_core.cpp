// Micro-benchmarks of the per-tick work: texts, the grid, the sweep and the
// reception of a reply. The window is shown (offscreen) with its port open on
// a pseudo-terminal this program holds the other end of, and its timers
// stopped, so each benchmark runs one handler at a time.
#include "app/acquisitionstate.h"
#include "app/form1.h"
#include "platform/widgets/canvas.h"
#include "platform/serial/comport.h"
#include "platform/widgets/errordisplay.h"
#include "platform/text/regional.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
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
std::unique_ptr<TForm1> g_form;
int g_master = -1; // the instrument's end of the line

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
        if (g_form->ComPort1->InputCount() > 0) {
            g_form->ComPort1->ReadStr(junk, g_form->ComPort1->InputCount());
            quiet.restart();
        }
    }
}

// The reception handler alone, on replies already in the port's buffer: read,
// keep four characters, shift the history, convert, sum, scale.
void ReceptionStep(benchmark::State &state)
{
    TComPort *port = g_form->ComPort1;
    // The window's own wiring would run the handler as the bytes arrive:
    // here the benchmark calls it.
    QObject::disconnect(port, &TComPort::rxChar, g_form.get(), nullptr);
    std::string batch;
    for (int i = 0; i < kBatch; ++i)
        batch += kReply;
    drainLine();
    int left = 0;
    for (auto _ : state) {
        if (left == 0) {
            state.PauseTiming();
            writeAll(batch);
            if (!waitUntil([&] { return port->InputCount() >= int(batch.size()); })) {
                std::fprintf(stderr, "waiting: %d\n", port->InputCount());
                state.SkipWithError("the replies did not arrive");
                break;
            }
            left = kBatch;
            state.ResumeTiming();
        }
        g_form->ComPort1RxChar(port, kReplySize);
        --left;
    }
    drainLine();
    benchmark::DoNotOptimize(acq.temperature);
    if (acq.history[29] != 23.5)
        state.SkipWithError("the reply was not read as 23,5");
    QObject::connect(port, &TComPort::rxChar, g_form.get(),
                     [](int count) { runGuarded([count] { g_form->ComPort1RxChar(g_form->ComPort1, count); }); });
}
BENCHMARK(ReceptionStep);

// One reply through the line: written by the instrument's end, noticed by
// the event loop, handed to the window's handler, the new mean in place.
void ReceptionThroughLine(benchmark::State &state)
{
    drainLine();
    int handled = 0;
    QMetaObject::Connection after =
        QObject::connect(g_form->ComPort1, &TComPort::rxChar, g_form.get(), [&handled] { ++handled; });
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
        g_form->paintGrid(GridArea::Full);
}
BENCHMARK(PaintGridFull);

// One sampling tick drawing one segment (no erasure): from row 150 to the
// row of 24 °C (170) in the next column, as a rising reading draws it.
void SamplingTickSegment(benchmark::State &state)
{
    acq.temperature = 24.0;
    for (auto _ : state) {
        acq.sweepX = 100; // stays clear of the two erasing columns
        g_form->Image1->canvas().moveTo(100, 150);
        g_form->Timer3Timer(g_form->Timer3);
    }
}
BENCHMARK(SamplingTickSegment);

// The tick that reaches the middle and whitens the right half.
void SamplingTickMiddleErasure(benchmark::State &state)
{
    acq.temperature = 24.0;
    for (auto _ : state) {
        acq.sweepX = 239;
        g_form->Timer3Timer(g_form->Timer3);
    }
}
BENCHMARK(SamplingTickMiddleErasure);

// The tick that wraps and whitens the left half.
void SamplingTickWrapErasure(benchmark::State &state)
{
    acq.temperature = 24.0;
    for (auto _ : state) {
        acq.sweepX = 480;
        g_form->Timer3Timer(g_form->Timer3);
    }
}
BENCHMARK(SamplingTickWrapErasure);

// A sampling tick and the repaint of what it drew, as the window system gets it.
void SamplingTickPainted(benchmark::State &state)
{
    acq.temperature = 24.0;
    for (auto _ : state) {
        acq.sweepX = 100;
        g_form->Image1->canvas().moveTo(100, 150);
        g_form->Timer3Timer(g_form->Timer3);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
}
BENCHMARK(SamplingTickPainted);

// For comparison: repainting the whole chart, as every tick once did.
void ChartRepaintWhole(benchmark::State &state)
{
    for (auto _ : state) {
        g_form->Image1->update();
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
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    initialiseAcquisitionState();
    QApplication app(argc, argv);
    RegionalSettings::setCurrent(RegionalSettings::frenchLike());
    g_form = std::make_unique<TForm1>();
    g_form->Timer1->stop();
    g_form->Timer2->stop();
    g_form->show();
    QCoreApplication::processEvents();
    const std::string line = openLine();
    g_form->ComPort1->settings.port = QString::fromStdString(line);
    g_form->Button7->click(); // the real opening handler
    if (line.empty() || !g_form->ComPort1->Connected()) {
        std::fprintf(stderr, "micro_core: could not open a pseudo-terminal\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_form.reset();
    return 0;
}
