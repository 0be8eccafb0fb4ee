// Micro-benchmarks of the per-tick work: texts, the grid and the sweep.
#include "app/acquisitionstate.h"
#include "app/form1.h"
#include "platform/regional.h"

#include <QApplication>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <memory>

namespace {
std::unique_ptr<TForm1> g_form;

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

// One sampling tick drawing one segment (no erasure).
void SamplingTickSegment(benchmark::State &state)
{
    acq.temperature = 24.0;
    for (auto _ : state) {
        acq.sweepX = 100; // stays clear of the two erasing columns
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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_form.reset();
    return 0;
}
