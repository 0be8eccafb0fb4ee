#include "platform/widgets/canvas.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
// The steps of a line from (x0, y0) to (x1, y1), start included, end
// excluded, on a grid of width x height: stamp(i, x, y) for step i at
// (x, y), the minor coordinate the nearest to the exact line, halves rounded
// up. Only steps whose major coordinate can touch the grid, widened by
// w - 1 to the left and top, are visited, so a row of two thousand million
// costs no more than one inside the grid. The ends must differ.
template <class Stamp>
void walkLine(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, std::int64_t width,
              std::int64_t height, int w, Stamp stamp)
{
    const std::int64_t dx = x1 - x0, dy = y1 - y0;
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const std::int64_t m0 = xMajor ? x0 : y0, n0 = xMajor ? y0 : x0;
    const std::int64_t dm = xMajor ? dx : dy, dn = xMajor ? dy : dx;
    const std::int64_t am = std::llabs(dm), an = std::llabs(dn);
    const int sm = dm > 0 ? 1 : -1, sn = dn >= 0 ? 1 : -1;
    const std::int64_t majorMax = (xMajor ? width : height) - 1;
    const std::int64_t majorMin = -(w - 1);
    std::int64_t iFrom, iTo; // steps 0 .. am-1; the end pixel is excluded
    if (sm > 0) {
        iFrom = std::max<std::int64_t>(0, majorMin - m0);
        iTo = std::min<std::int64_t>(am - 1, majorMax - m0);
    } else {
        iFrom = std::max<std::int64_t>(0, m0 - majorMax);
        iTo = std::min<std::int64_t>(am - 1, m0 - majorMin);
    }
    for (std::int64_t i = iFrom; i <= iTo; ++i) {
        const std::int64_t m = m0 + sm * i;
        // 128-bit so no product overflows.
        const __int128 num = static_cast<__int128>(2) * i * an + am;
        const std::int64_t off = static_cast<std::int64_t>(num / (static_cast<__int128>(2) * am));
        const std::int64_t n = n0 + sn * off;
        stamp(i, xMajor ? m : n, xMajor ? n : m);
    }
}

// A screen reader sees the image as a chart, with the name and description
// the window gives it.
QAccessibleInterface *imageAccessible(const QString &, QObject *object)
{
    if (auto *image = qobject_cast<ChartImage *>(object))
        return new QAccessibleWidget(image, QAccessible::Chart);
    return nullptr;
}
} // namespace

void Canvas::fillRect(int left, int top, int right, int bottom)
{
    if (ratio_ != 1) {
        const uchar index = indexOf(brushColor);
        const std::int64_t l = std::max(left, 0), t = std::max(top, 0);
        const std::int64_t r = std::min(right, size_.width()), b = std::min(bottom, size_.height());
        if (l >= r || t >= b)
            return;
        const int dl = int(toDevice(l)), dt = int(toDevice(t)), dr = int(rightEdge(r)), db = int(bottomEdge(b));
        for (int y = dt; y < db; ++y) {
            uchar *row = bitmap_.scanLine(y);
            std::fill(row + dl, row + dr, index);
        }
        addDirty(dl, dt, dr - 1, db - 1);
        return;
    }
    const int l = std::max(left, 0), t = std::max(top, 0);
    const int r = std::min(right, bitmap_.width()), b = std::min(bottom, bitmap_.height());
    const uchar index = indexOf(brushColor);
    for (int y = t; y < b; ++y) {
        uchar *row = bitmap_.scanLine(y);
        std::fill(row + l, row + std::max(l, r), index);
    }
    addDirty(l, t, r - 1, b - 1);
}

// Inclusive bounds, clipped to the bitmap.
void Canvas::addDirty(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom)
{
    left = std::max<std::int64_t>(left, 0);
    top = std::max<std::int64_t>(top, 0);
    right = std::min<std::int64_t>(right, bitmap_.width() - 1);
    bottom = std::min<std::int64_t>(bottom, bitmap_.height() - 1);
    if (left > right || top > bottom)
        return;
    dirty_ |= QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom)));
}

QRect Canvas::takeDirty()
{
    const QRect r = dirty_;
    dirty_ = QRect();
    if (ratio_ == 1 || r.isNull())
        return r;
    // The drawing pixels that hold the first and last device pixels.
    auto fromDevice = [this](std::int64_t d, int size) {
        std::int64_t v = static_cast<std::int64_t>(std::floor(d / ratio_));
        while (toDevice(v + 1) <= d)
            ++v;
        while (v > 0 && toDevice(v) > d)
            --v;
        return int(std::min<std::int64_t>(v, size - 1));
    };
    const int w = size_.width(), h = size_.height();
    return QRect(QPoint(fromDevice(r.left(), w), fromDevice(r.top(), h)),
                 QPoint(fromDevice(r.right(), w), fromDevice(r.bottom(), h)));
}

void Canvas::setRatio(qreal ratio, QSize size)
{
    ratio_ = ratio;
    size_ = size;
    dirty_ = QRect();
}

// The last drawing pixel reaches the bitmap's edge: the screen shows that
// part of a device pixel too, and what is drawn there must be erased with it.
std::int64_t Canvas::rightEdge(std::int64_t x) const
{
    return x >= size_.width() ? bitmap_.width() : std::min<std::int64_t>(toDevice(x), bitmap_.width());
}

std::int64_t Canvas::bottomEdge(std::int64_t y) const
{
    return y >= size_.height() ? bitmap_.height() : std::min<std::int64_t>(toDevice(y), bitmap_.height());
}

std::int64_t Canvas::toDevice(std::int64_t v) const
{
    if (ratio_ == 1)
        return v;
    // A ratio such as 1.1 is not exact in binary: the nudge keeps 10 x 1.1 at 11.
    return static_cast<std::int64_t>(std::floor(static_cast<long double>(v) * ratio_ + 1e-9L));
}

uchar Canvas::indexOf(QRgb colour)
{
    const int count = bitmap_.colorCount();
    for (int i = 0; i < count; ++i)
        if (bitmap_.color(i) == colour)
            return static_cast<uchar>(i);
    if (count < 256) {
        bitmap_.setColorCount(count + 1);
        bitmap_.setColor(count, colour);
        return static_cast<uchar>(count);
    }
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < count; ++i) {
        const QRgb c = bitmap_.color(i);
        const long dr = qRed(c) - qRed(colour), dg = qGreen(c) - qGreen(colour), db = qBlue(c) - qBlue(colour);
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return static_cast<uchar>(best);
}

void Canvas::plot(std::int64_t x, std::int64_t y, uchar index)
{
    if (x < 0 || y < 0 || x >= bitmap_.width() || y >= bitmap_.height())
        return;
    bitmap_.scanLine(static_cast<int>(y))[x] = index;
}

void Canvas::lineTo(int x, int y)
{
    const std::int64_t x0 = penPos_.x, y0 = penPos_.y, x1 = x, y1 = y;
    penPos_ = {x, y};
    if (x0 == x1 && y0 == y1)
        return;
    if (ratio_ != 1) {
        lineToScaled(x0, y0, x1, y1);
        return;
    }
    const int w = penWidth > 1 ? 2 : 1; // the trace pen is 2 wide; wider is not used
    // Every pixel plotted lies within the two ends' box widened by the pen.
    addDirty(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + w - 1, std::max(y0, y1) + w - 1);
    const bool dotted = w == 1 && penStyle == PenStyle::Dot;
    const uchar penIndex = indexOf(penColor), gapIndex = dotted ? indexOf(brushColor) : penIndex;
    if (w == 1 && (x0 == x1 || y0 == y1)) {
        axisLine(x0, y0, x1, y1, penIndex, gapIndex);
        return;
    }
    walkLine(x0, y0, x1, y1, bitmap_.width(), bitmap_.height(), w,
             [&](std::int64_t i, std::int64_t px, std::int64_t py) {
                 const uchar index = (i & 1) ? gapIndex : penIndex;
                 for (int ox = 0; ox < w; ++ox)
                     for (int oy = 0; oy < w; ++oy)
                         plot(px + ox, py + oy, index);
             });
}

// The grid's lines, 22 of them at each half-wipe: the same pixels and dots
// as the walk (the start in, the end out, a dot every other pixel counted
// from the start), written along the row or down the column directly.
void Canvas::axisLine(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, uchar penIndex,
                      uchar gapIndex)
{
    const bool horizontal = y0 == y1;
    const std::int64_t across = horizontal ? y0 : x0, from = horizontal ? x0 : y0;
    const std::int64_t to = horizontal ? x1 : y1;
    const std::int64_t length = horizontal ? bitmap_.width() : bitmap_.height();
    if (across < 0 || across >= (horizontal ? bitmap_.height() : bitmap_.width()))
        return;
    const int step = to > from ? 1 : -1;
    const std::int64_t steps = to > from ? to - from : from - to; // the end excluded
    // The steps that land on the image: from + step * i within [0, length).
    const std::int64_t iFrom = step > 0 ? std::max<std::int64_t>(0, -from) : std::max<std::int64_t>(0, from - (length - 1));
    const std::int64_t iTo = step > 0 ? std::min(steps - 1, length - 1 - from) : std::min(steps - 1, from);
    uchar *bits = bitmap_.bits();
    const qsizetype rowBytes = bitmap_.bytesPerLine();
    for (std::int64_t i = iFrom; i <= iTo; ++i) {
        const std::int64_t along = from + step * i;
        const uchar index = (i & 1) ? gapIndex : penIndex;
        if (horizontal)
            bits[across * rowBytes + along] = index;
        else
            bits[along * rowBytes + across] = index;
    }
}

void Canvas::lineToScaled(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1)
{
    const uchar penIndex = indexOf(penColor);
    if (penWidth > 1) {
        // The trace: from the scaled ends in device pixels, its 2 pixels
        // scaled, rounded down so that it reaches no further past its end
        // than at 100 %.
        const int w = std::max(2, int(std::floor(2 * ratio_ + 1e-9)));
        const std::int64_t dx0 = toDevice(x0), dy0 = toDevice(y0), dx1 = toDevice(x1), dy1 = toDevice(y1);
        addDirty(std::min(dx0, dx1), std::min(dy0, dy1), std::max(dx0, dx1) + w - 1, std::max(dy0, dy1) + w - 1);
        walkLine(dx0, dy0, dx1, dy1, bitmap_.width(), bitmap_.height(), w,
                 [&](std::int64_t, std::int64_t px, std::int64_t py) {
                     for (int ox = 0; ox < w; ++ox)
                         for (int oy = 0; oy < w; ++oy)
                             plot(px + ox, py + oy, penIndex);
                 });
        return;
    }
    // The grid: the steps of 100 %, each drawing pixel painted whole.
    const bool dotted = penStyle == PenStyle::Dot;
    const uchar gapIndex = dotted ? indexOf(brushColor) : penIndex;
    addDirty(toDevice(std::min(x0, x1)), toDevice(std::min(y0, y1)), rightEdge(std::max(x0, x1) + 1) - 1,
             bottomEdge(std::max(y0, y1) + 1) - 1);
    walkLine(x0, y0, x1, y1, size_.width(), size_.height(), 1, [&](std::int64_t i, std::int64_t px, std::int64_t py) {
        paintBlock(px, py, (i & 1) ? gapIndex : penIndex, gapIndex);
    });
}

void Canvas::paintBlock(std::int64_t x, std::int64_t y, uchar dotIndex, uchar restIndex)
{
    if (x < 0 || y < 0 || x >= size_.width() || y >= size_.height())
        return;
    const int l = int(toDevice(x)), t = int(toDevice(y)), r = int(rightEdge(x + 1)), b = int(bottomEdge(y + 1));
    for (int row = t; row < b; ++row) {
        uchar *line = bitmap_.scanLine(row);
        std::fill(line + l, line + r, restIndex);
    }
    bitmap_.scanLine(t)[l] = dotIndex;
}

ChartImage::ChartImage(int width, int height, QWidget *parent)
    : QWidget(parent), bitmap_(width, height, QImage::Format_Indexed8), canvas_(bitmap_)
{
    bitmap_.setColorTable({qRgb(255, 255, 255)});
    bitmap_.fill(0u);
    setFixedSize(width, height);
    setAttribute(Qt::WA_OpaquePaintEvent);
    static const bool accessible = (QAccessible::installFactory(imageAccessible), true);
    Q_UNUSED(accessible);
}

QColor ChartImage::pixel(int x, int y) const
{
    return QColor::fromRgb(bitmap_.pixel(int(canvas_.toDevice(x)), int(canvas_.toDevice(y))));
}

void ChartImage::changed()
{
    QRect r = canvas_.takeDirty();
    if (r.isEmpty())
        return;
    // Between whole device pixels the window system rounds the area to
    // repaint; a pixel more on each side keeps the edges of what was drawn.
    if (canvas_.ratio() != std::floor(canvas_.ratio()))
        r.adjust(-1, -1, 1, 1);
    update(r);
}

void ChartImage::setBitmapRatio(qreal ratio)
{
    const qreal old = canvas_.ratio();
    if (!(ratio > 0) || ratio == old)
        return;
    const QSize size = this->size();
    QImage scaled(qCeil(size.width() * ratio - 1e-9), qCeil(size.height() * ratio - 1e-9), QImage::Format_Indexed8);
    scaled.setColorTable(bitmap_.colorTable());
    // Nearest device pixel of the old bitmap: a picture for the time being,
    // until the sweep erases it.
    const qreal k = old / ratio;
    for (int y = 0; y < scaled.height(); ++y) {
        const uchar *from = bitmap_.constScanLine(std::min(bitmap_.height() - 1, int((y + 0.5) * k)));
        uchar *to = scaled.scanLine(y);
        for (int x = 0; x < scaled.width(); ++x)
            to[x] = from[std::min(bitmap_.width() - 1, int((x + 0.5) * k))];
    }
    if (ratio != 1)
        scaled.setDevicePixelRatio(ratio);
    bitmap_ = std::move(scaled);
    canvas_.setRatio(ratio, size);
    update();
}

void ChartImage::paintEvent(QPaintEvent *e)
{
    QPainter p(this);
    if (canvas_.ratio() != 1) {
        // Device pixel for device pixel; the painter keeps to the area to repaint.
        p.drawImage(QPointF(0, 0), bitmap_);
        return;
    }
    // One byte a pixel goes through Qt's generic drawing, which spreads an
    // area as large as half the chart (a wipe) over its thread pool. A few
    // rows at a time in 32 bits are a straight copy, and the full-colour
    // copy never holds more than those rows.
    constexpr int kStripRows = 32;
    const QList<QRgb> colours = bitmap_.colorTable();
    QImage strip;
    for (const QRect &area : e->region()) {
        const QRect r = area & bitmap_.rect();
        if (r.isEmpty())
            continue;
        if (strip.width() < r.width() || strip.height() < std::min(kStripRows, r.height()))
            strip = QImage(std::max(strip.width(), r.width()), std::max(strip.height(), std::min(kStripRows, r.height())),
                           QImage::Format_RGB32);
        for (int top = r.top(); top <= r.bottom(); top += strip.height()) {
            const int rows = std::min(strip.height(), r.bottom() + 1 - top);
            for (int y = 0; y < rows; ++y) {
                const uchar *from = bitmap_.constScanLine(top + y) + r.left();
                auto *to = reinterpret_cast<QRgb *>(strip.scanLine(y));
                for (int x = 0; x < r.width(); ++x)
                    to[x] = colours[from[x]];
            }
            p.drawImage(QPoint(r.left(), top), strip, QRect(0, 0, r.width(), rows));
        }
    }
}
