/*
 * Draws the span from_ to to_ of a recording, with its grid, labels, trace and optional caption.
 * The constructor shows the whole recording; setSpan changes the span, and painting changes no
 * state. paint first asks layout for the plot area and both scales, then draws grid, time ticks,
 * trace and frame in that order, each over the one before, and returns the layout so that a caller
 * can map positions back to times. Times are UTC instants throughout; only the choice of ticks
 * goes through the local wall clock, by way of LocalClock.
 */
#include "review/plotrenderer.h"

#include "review/localclock.h"
#include "review/recordingtexts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <ctime>

namespace {
const QColor kTrace(200, 0, 0);
const QColor kGrid(190, 200, 220);
const QColor kFrame(90, 90, 90);
const QColor kText(20, 20, 20);
const QColor kNote(110, 110, 110);
constexpr double kLabelSize = 12, kTitleSize = 15, kCaptionSize = 12.5;
constexpr double kLeftMargin = 58, kRightMargin = 16, kTopMargin = 22, kBottomMargin = 40;
constexpr double kCaptionPad = 8;

QFont plotFont(double pixelSize, bool bold = false)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    // Sized in pixels, not points, so that the fixed margins fit whatever the device's resolution.
    // Qt takes whole pixels here: the caption's 12.5 becomes 13.
    f.setPixelSize(int(std::lround(pixelSize)));
    f.setBold(bold);
    return f;
}

// Floored, not truncated: half a second before 1970 belongs to second -1, not to second 0.
std::tm localTm(double instant) { return localTime(qint64(std::floor(instant))); }

// A step of 1, 2, 2,5 or 5 times a power of ten, near `raw`, at least `raw`.
double niceStep(double raw)
{
    // `raw` must be above zero for the logarithm. For 0.3 the power is 0.1, and 0.1, 0.2 and 0.25
    // are too small, so the step is 0.5. The factor 0.999 keeps a rounding error in `raw` from
    // pushing the choice to the next larger step.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * power >= raw * 0.999)
            return m * power;
    return 10 * power;
}

int decimalsOf(double step)
{
    int d = 0;
    // Adds decimals until the step is a whole number of the last one, six at most: 0.25 gives 2.5,
    // then 25, hence 2. The tolerance absorbs binary rounding.
    while (d < 6 && std::fabs(step * std::pow(10.0, d) - std::round(step * std::pow(10.0, d))) > 1e-6)
        ++d;
    return d;
}
} // namespace

std::string withoutSeconds(const std::string &timeFormat)
{
    std::string f = timeFormat;
    const size_t s = f.find("%S");
    if (s == std::string::npos)
        return f;
    // The separator goes with the seconds: %H:%M:%S becomes %H:%M. A space stays, and so does a
    // percent sign, which would belong to another code.
    size_t begin = s;
    if (begin > 0 && f[begin - 1] != '%' && f[begin - 1] != ' ')
        --begin; // the separator before it
    f.erase(begin, s + 2 - begin);
    return f;
}

// The recording is held by reference and must outlive the renderer; the region is copied.
PlotRenderer::PlotRenderer(const Recording &recording, const RegionalSettings &region)
    : recording_(recording), region_(region)
{
    showAll();
}

void PlotRenderer::setSpan(double from, double to)
{
    from_ = from;
    // At least a millisecond long, even if `to` comes before `from`: the time scale divides by
    // this length.
    to_ = std::max(to, from + 1e-3);
}

void PlotRenderer::showAll()
{
    if (recording_.isEmpty()) {
        const double now = double(std::time(nullptr));
        setSpan(now - 60, now);
    } else if (recording_.lastTime() - recording_.firstTime() < 10) {
        // Under ten seconds, a minute centred on the records: those at 100 and 104 are shown from
        // 72 to 132.
        const double middle = (recording_.firstTime() + recording_.lastTime()) / 2.0;
        setSpan(middle - 30, middle + 30);
    } else {
        setSpan(double(recording_.firstTime()), double(recording_.lastTime()));
    }
}

double PlotRenderer::captionHeight() const
{
    if (!captionShown_)
        return 0;
    const QFontMetricsF title(plotFont(kTitleSize, true)), line(plotFont(kCaptionSize));
    // Must match the heights paintCaption steps through: the title and two lines, with padding
    // above and below.
    return kCaptionPad + title.height() + 2 * line.lineSpacing() + kCaptionPad;
}

PlotRenderer::Layout PlotRenderer::layout(const QRectF &rect) const
{
    Layout l;
    const double top = rect.top() + captionHeight() + kTopMargin;
    l.plot = QRectF(QPointF(rect.left() + kLeftMargin, top),
                    QPointF(rect.right() - kRightMargin, rect.bottom() - kBottomMargin));
    // With no room for margins, the plot takes the whole rectangle, at least 10 by 10, so that the
    // scales never divide by zero or turn over.
    if (l.plot.width() < 10 || l.plot.height() < 10)
        l.plot = QRectF(rect.left(), rect.top(), std::max(10.0, rect.width()), std::max(10.0, rect.height()));
    l.from = from_;
    l.to = to_;
    // The temperatures of the span, with a little room above and below.
    const SpanFigures f = figuresOf(recording_, from_, to_);
    double low = 15, high = 25;
    if (f.count() > 0) {
        low = recording_.temperatureAt(f.extremes.lowest);
        high = recording_.temperatureAt(f.extremes.highest);
        // The records just outside the span draw its edges.
        for (const int i : {f.from - 1, f.to})
            if (i >= 0 && i < recording_.size()
                && !(i == f.from - 1 ? recording_.gapBefore(f.from) : recording_.gapBefore(f.to))) {
                // No gap lies between this record and the span, so paintTrace draws a line to it;
                // counting it here keeps that line within the scale.
                low = std::min(low, recording_.temperatureAt(i));
                high = std::max(high, recording_.temperatureAt(i));
            }
    }
    // 6 % of the range, at least 0.25: a constant 20 °C gets the scale 19.75 to 20.25, so high
    // stays above low and yOf can divide by their difference.
    const double room = std::max((high - low) * 0.06, 0.25);
    l.low = low - room;
    l.high = high + room;
    return l;
}

std::vector<PlotRenderer::TimeTick> PlotRenderer::timeTicks(double width) const
{
    static const qint64 kSteps[] = {1,    2,    5,    10,    15,    30,    60,    120,    300,    600,     900,
                                    1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800, 1209600, 2419200};
    const double span = to_ - from_;
    const RegionalSettings minutes{region_.decimalSeparator, region_.shortDateFormat,
                                   withoutSeconds(region_.longTimeFormat)};
    // Room for a label: its text's width and a gap.
    const QFontMetricsF m(plotFont(kLabelSize));
    const std::tm sample = localTm(from_);
    const double labelWidth =
        std::max(m.horizontalAdvance(formatTime(sample, region_)), m.horizontalAdvance(formatDate(sample, region_)))
        + 18;
    const double most = std::max(2.0, std::floor(width / labelWidth));
    // The shortest step whose ticks fit is taken, or the longest, 28 days, if none does. With room
    // for 10 labels and a span of an hour, 5 minutes would need 12 ticks, so the step is 10
    // minutes, with 6.
    qint64 step = kSteps[std::size(kSteps) - 1];
    for (const qint64 s : kSteps)
        if (span / double(s) <= most) {
            step = s;
            break;
        }
    std::vector<TimeTick> ticks;
    LocalClock clock;
    // Ticks are counted in wall time, to fall on round hours and local midnights, and each is then
    // turned into an instant.
    const qint64 firstWall = LocalClock::wallOf(qint64(std::floor(from_)));
    qint64 wall;
    if (step >= 86400) {
        // Days at midnight; weeks start on Mondays (1970-01-05 was one).
        const qint64 days = step / 86400;
        qint64 day = (firstWall + 86399) / 86400;
        // Moves up to the next Monday, or stays on one. Day 4 was a Monday: from day 6, (4 - 6) %
        // 7 is -2, plus 7 is 5, giving day 11.
        if (days >= 7)
            day += ((4 - day) % 7 + 7) % 7;
        wall = day * 86400;
    } else {
        // Rounded up to a multiple of the step: 1000 with a step of 900 gives 1800.
        wall = (firstWall + step - 1) / step * step;
    }
    qint64 previous = LocalClock::kNoPrevious;
    int lastDay = -1;
    for (int n = 0; n < 200; ++n, wall += step) {
        const qint64 instant = clock.instantOf(wall, previous);
        if (double(instant) > to_)
            break;
        // Where clocks jump from 02:00 to 03:00, both wall times give the same instant, and the
        // second is dropped here. The label is made from the instant, not from `wall`, so the tick
        // kept reads 03:00. The other test drops a tick that falls before a span starting within a
        // second.
        if (instant <= previous || double(instant) < from_)
            continue;
        previous = instant;
        const std::tm tm = localTm(double(instant));
        TimeTick t;
        t.time = double(instant);
        if (step >= 86400) {
            t.label = formatDate(tm, region_);
        } else {
            t.label = formatTime(tm, step < 60 ? region_ : minutes);
            if (tm.tm_yday != lastDay)
                t.dateLabel = formatDate(tm, region_);
        }
        lastDay = tm.tm_yday;
        ticks.push_back(t);
    }
    return ticks;
}

PlotRenderer::Layout PlotRenderer::paint(QPainter &painter, const QRectF &rect, qreal deviceRatio) const
{
    const Layout l = layout(rect);
    painter.save();
    painter.fillRect(rect, Qt::white);
    if (captionShown_)
        paintCaption(painter, rect);

    // The grid and the temperature labels.
    const QFont labelFont = plotFont(kLabelSize);
    painter.setFont(labelFont);
    const QFontMetricsF m(labelFont);
    // About one line per 36 pixels, for two intervals or more. A range of 11.2 °C over 360 pixels
    // gives 10 intervals of 1.12, widened to a step of 2; from a low of 14.4 the first line is
    // then at 16.
    const double tStep = niceStep((l.high - l.low) / std::max(2.0, std::floor(l.plot.height() / 36)));
    const int decimals = decimalsOf(tStep);
    QPen grid(kGrid, 1, Qt::DotLine);
    grid.setCosmetic(true);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (double v = std::ceil(l.low / tStep) * tStep; v <= l.high; v += tStep) {
        // Moved to a whole device pixel, so that lines are evenly sharp: at ratio 2, 100.3 becomes
        // 100.5.
        const double y = std::round(l.yOf(v) * deviceRatio) / deviceRatio;
        painter.setPen(grid);
        painter.drawLine(QPointF(l.plot.left(), y), QPointF(l.plot.right(), y));
        painter.setPen(kText);
        const QString text = formatFixed(v, decimals, region_.decimalSeparator);
        painter.drawText(QRectF(rect.left(), y - m.height() / 2, kLeftMargin - 6, m.height()),
                         Qt::AlignRight | Qt::AlignVCenter, text);
        // From some 1e14 °C up a step can be less than the spacing of doubles
        // there: v would stay where it is.
        if (v + tStep == v)
            break;
    }
    painter.drawText(QRectF(rect.left(), l.plot.top() - m.height() - 4, kLeftMargin - 6, m.height()),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("°C"));

    // The time axis.
    for (const TimeTick &t : timeTicks(l.plot.width())) {
        const double x = std::round(l.xOf(t.time) * deviceRatio) / deviceRatio;
        painter.setPen(grid);
        painter.drawLine(QPointF(x, l.plot.top()), QPointF(x, l.plot.bottom()));
        painter.setPen(kText);
        // A label stays whole inside the picture, even at its edges.
        auto centredAt = [&](double width, double top) {
            const double left = std::clamp(x - width / 2, rect.left(), rect.right() - width);
            return QRectF(left, top, width, m.height());
        };
        painter.drawText(centredAt(m.horizontalAdvance(t.label) + 4, l.plot.bottom() + 4), Qt::AlignCenter, t.label);
        if (!t.dateLabel.isEmpty()) {
            painter.setPen(kNote);
            painter.drawText(centredAt(m.horizontalAdvance(t.dateLabel) + 4, l.plot.bottom() + 4 + m.height()),
                             Qt::AlignCenter, t.dateLabel);
        }
    }

    paintTrace(painter, l, deviceRatio);

    QPen frame(kFrame, 1);
    frame.setCosmetic(true);
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawRect(l.plot);
    if (recording_.isEmpty() || figuresOf(recording_, from_, to_).count() == 0) {
        painter.setPen(kNote);
        painter.drawText(l.plot, Qt::AlignCenter,
                         recording_.isEmpty() ? QStringLiteral("Aucune mesure")
                                              : QStringLiteral("Aucune mesure dans cet intervalle"));
    }
    painter.restore();
    return l;
}

void PlotRenderer::paintCaption(QPainter &painter, const QRectF &rect) const
{
    const QFont titleFont = plotFont(kTitleSize, true), lineFont = plotFont(kCaptionSize);
    const QFontMetricsF title(titleFont), line(lineFont);
    double y = rect.top() + kCaptionPad;
    const double left = rect.left() + 12, width = rect.width() - 24;
    painter.setPen(kText);
    painter.setFont(titleFont);
    painter.drawText(QRectF(left, y, width, title.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     title.elidedText(title_, Qt::ElideMiddle, width));
    y += title.height();
    painter.setFont(lineFont);
    const SpanFigures f = figuresOf(recording_, from_, to_);
    // Rounded outwards to whole seconds, so the two times enclose the span; the duration is that
    // of the exact span.
    QString span = QStringLiteral("Du %1 au %2 (%3)")
                       .arg(dateTimeText(qint64(std::floor(from_)), region_),
                            dateTimeText(qint64(std::ceil(to_)), region_), durationText(to_ - from_));
    span += QStringLiteral(" · %1 mesure%2").arg(f.count()).arg(f.count() == 1 ? QString() : QStringLiteral("s"));
    if (const int gaps = recording_.gapsIn(f.from, f.to); gaps > 0)
        span += QStringLiteral(" · %1 interruption%2").arg(gaps).arg(gaps == 1 ? QString() : QStringLiteral("s"));
    painter.drawText(QRectF(left, y, width, line.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                     line.elidedText(span, Qt::ElideRight, width));
    y += line.lineSpacing();
    painter.drawText(QRectF(left, y, width, line.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                     line.elidedText(figuresText(recording_, f, region_), Qt::ElideRight, width));
}

// Goes through the plot one device pixel column at a time and reduces the records of each to four
// points at most: first, lowest, highest, last. The points gather in `run`, which is drawn and
// emptied at each gap and at the end.
void PlotRenderer::paintTrace(QPainter &painter, const Layout &l, qreal deviceRatio) const
{
    if (recording_.isEmpty())
        return;
    const int columns = std::max(1, int(std::lround(l.plot.width() * deviceRatio)));
    const double perColumn = (l.to - l.from) / columns;
    painter.save();
    // The records just outside the span have positions beyond the plot; the clip cuts their lines
    // at its edge.
    painter.setClipRect(l.plot);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // One device pixel wide: the raster engine draws such a line directly,
    // where a wider pen goes through the stroker (ten times slower on a
    // week's zigzag).
    QPen pen(kTrace, 1);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(kTrace);

    QPolygonF run;
    // On a scaled screen, the line keeps its width in logical pixels: drawn
    // once more per extra device pixel, shifted by one.
    const int passes = std::max(1, int(std::lround(deviceRatio)));
    // A run of one record has no line to draw and would vanish, so it becomes a dot. The shift is
    // diagonal, to thicken flat and steep parts alike; at ratio 2 the second pass is half a
    // logical pixel off.
    auto flush = [&] {
        for (int k = 0; k < passes; ++k) {
            const QPointF shift(k / deviceRatio, k / deviceRatio);
            if (run.size() == 1)
                painter.drawEllipse(run.front() + shift, 1.2, 1.2);
            else if (run.size() > 1)
                painter.drawPolyline(run.translated(shift));
        }
        run.clear();
    };
    auto y = [&](int i) { return l.yOf(recording_.temperatureAt(i)); };

    int i = recording_.lowerBound(l.from);
    // The record before the span, where the line comes in from.
    if (i > 0 && !recording_.gapBefore(i))
        run << QPointF(l.xOf(double(recording_.timeAt(i - 1))), y(i - 1));
    for (int c = 0; c < columns && i < recording_.size(); ++c) {
        // A column takes the records before its end. The last one ends just past l.to, so that a
        // record exactly there is included, whatever the rounding of the multiplication.
        const double end = c + 1 == columns ? std::nextafter(l.to, l.to + 1) : l.from + (c + 1) * perColumn;
        int next = i;
        // Most columns hold few records: look a few ahead before searching.
        while (next < recording_.size() && next < i + 8 && double(recording_.timeAt(next)) < end)
            ++next;
        if (next < recording_.size() && double(recording_.timeAt(next)) < end)
            next = recording_.lowerBound(end);
        if (next == i)
            continue;
        const double x = l.plot.left() + (c + 0.5) / deviceRatio;
        // Testing the column's first record is enough: a gap between two records of one column is
        // narrower than a pixel.
        if (recording_.gapBefore(i))
            flush();
        const int last = next - 1;
        run << QPointF(x, y(i));
        // With one or two records, first and last say it all. Beyond that the extremes are added
        // in order of time: for records 40 to 59 with the lowest at 47 and the highest at 43, the
        // line goes 40, 43, 47, 59.
        if (next - i > 2) {
            const Recording::Extremes e = recording_.extremes(i, next);
            const int a = std::min(e.lowest, e.highest), b = std::max(e.lowest, e.highest);
            run << QPointF(x, y(a)) << QPointF(x, y(b));
        }
        // A lone record must not be added twice: flush knows a dot by its single point.
        if (last != i)
            run << QPointF(x, y(last));
        i = next;
    }
    // The record after the span, where the line goes out.
    if (i < recording_.size() && i > 0 && !recording_.gapBefore(i))
        run << QPointF(l.xOf(double(recording_.timeAt(i))), y(i));
    flush();
    painter.restore();
}
