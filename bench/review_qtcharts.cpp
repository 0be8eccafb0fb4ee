// The same week drawn with Qt Charts 6.4 instead of the review's own
// renderer, to choose between them: a QLineSeries of every record on a date
// axis, in a QChartView of the review chart's size, headless. Times the
// series' filling, the first frame, frames of zooming and panning (the
// chart's own zoom and scroll), and the peak memory.
//
//   review_qtcharts RECORDING [--frames N]
//
// Prints figures and asserts nothing.
#include "review/recordingreader.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QElapsedTimer>
#include <QFile>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Loads a recording, builds a Qt Charts view holding all its points and times each stage with one
// clock restarted between stages. Zoom and pan frames are timed separately, each by its own timer,
// and reported as medians so that a few slow frames do not dominate. This function supplies the
// last figure, the peak resident memory of the whole process, reading included; it gives 0 where
// /proc has no such line.
long peakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// 1, 2, 3, 4 gives 3. No frames gives 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Read from the application, which has already removed the options Qt itself understands, so
    // the positions below hold.
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: review_qtcharts RECORDING [--frames N]\n");
        return 2;
    }
    const int frames = args.size() > 3 && args[2] == QLatin1String("--frames") ? args[3].toInt() : 20;
    QElapsedTimer clock;
    clock.start();
    RecordingReader reader(args[1], RegionalSettings::fromCLocale());
    if (!reader.read()) {
        std::fprintf(stderr, "review_qtcharts: %s\n", qPrintable(reader.error()));
        return 2;
    }
    const Recording &r = reader.recording();
    const double readMs = double(clock.nsecsElapsed()) / 1e6;

    clock.restart();
    QList<QPointF> points;
    points.reserve(r.size());
    // The date axis counts in milliseconds since 1970, hence the factor of 1000 on times held in
    // seconds.
    for (int i = 0; i < r.size(); ++i)
        points.append(QPointF(double(r.timeAt(i)) * 1000, r.temperatureAt(i)));
    auto *series = new QLineSeries;
    // Replaces the whole list in one call, with one notification instead of one for each point.
    series->replace(points);
    series->setPen(QPen(QColor(200, 0, 0), 1));
    auto *chart = new QChart;
    chart->legend()->hide();
    // The series and the axes must belong to the chart before attachAxis can join them. The chart
    // then owns them, and the view owns the chart, so nothing here is deleted by hand.
    chart->addSeries(series);
    auto *time = new QDateTimeAxis;
    time->setFormat(QStringLiteral("dd/MM HH:mm"));
    chart->addAxis(time, Qt::AlignBottom);
    series->attachAxis(time);
    auto *temperature = new QValueAxis;
    chart->addAxis(temperature, Qt::AlignLeft);
    series->attachAxis(temperature);
    QChartView view(chart);
    view.resize(940, 498);
    const double filledMs = double(clock.nsecsElapsed()) / 1e6;

    clock.restart();
    view.show();
    QApplication::processEvents();
    // repaint() draws before returning, where update() would only queue the work and leave it out
    // of the timing.
    view.repaint();
    const double firstMs = double(clock.nsecsElapsed()) / 1e6;

    std::vector<double> zoomMs, panMs;
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer frame;
        frame.start();
        if (i % 2 == 0) {
            // Frames go in cycles of four: zoom in, scroll by 40, zoom out, scroll by -40. As 1.25
            // × 0.8 = 1, the scale does not drift however many frames are run.
            chart->zoom(i % 4 == 0 ? 1.25 : 0.8);
            view.repaint();
            zoomMs.push_back(double(frame.nsecsElapsed()) / 1e6);
        } else {
            chart->scroll(i % 4 == 1 ? 40 : -40, 0);
            view.repaint();
            panMs.push_back(double(frame.nsecsElapsed()) / 1e6);
        }
    }
    std::printf("records: %d\n", r.size());
    std::printf("read: %.1f ms; series filled and chart built: %.1f ms; first frame: %.1f ms\n", readMs, filledMs,
                firstMs);
    std::printf("zoom frames: %zu, median %.1f ms; pan frames: %zu, median %.1f ms\n", zoomMs.size(), median(zoomMs),
                panMs.size(), median(panMs));
    std::printf("peak memory (VmHWM): %.1f MB\n", double(peakKilobytes()) / 1024);
    return 0;
}
