/*
 * Rasterises fills and lines into an indexed bitmap and repaints only what they touched. Drawing
 * calls turn a colour into a table index, write bytes and widen one dirty rectangle;
 * TImage::changed() takes that rectangle and schedules its repaint, and paintEvent copies the
 * exposed part of the bitmap to the screen. Drawing alone therefore shows nothing until changed()
 * is called.
 */
#include "platform/canvas.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

void TCanvas::fillRect(int left, int top, int right, int bottom)
{
    const int l = std::max(left, 0), t = std::max(top, 0);
    const int r = std::min(right, bitmap_.width()), b = std::min(bottom, bitmap_.height());
    const uchar index = indexOf(brushColor);
    for (int y = t; y < b; ++y) {
        uchar *row = bitmap_.scanLine(y);
        // When the clipped range is empty, r can be less than l; the max keeps the end from
        // preceding the start.
        std::fill(row + l, row + std::max(l, r), index);
    }
    // The exclusive edges become inclusive here: a fill from 0 to 10 marks columns 0 to 9.
    addDirty(l, t, r - 1, b - 1);
}

// Inclusive bounds, clipped to the bitmap.
void TCanvas::addDirty(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom)
{
    left = std::max<std::int64_t>(left, 0);
    top = std::max<std::int64_t>(top, 0);
    right = std::min<std::int64_t>(right, bitmap_.width() - 1);
    bottom = std::min<std::int64_t>(bottom, bitmap_.height() - 1);
    if (left > right || top > bottom)
        return;
    // The union is one bounding box, so two distant strokes also mark the area between them.
    dirty_ |= QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom)));
}

QRect TCanvas::takeDirty()
{
    const QRect r = dirty_;
    dirty_ = QRect();
    return r;
}

// The match covers the alpha bits too, so the same RGB with another alpha takes its own entry. In
// a full table the smallest squared RGB distance wins, the first entry on a tie.
uchar TCanvas::indexOf(QRgb colour)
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

void TCanvas::plot(std::int64_t x, std::int64_t y, uchar index)
{
    if (x < 0 || y < 0 || x >= bitmap_.width() || y >= bitmap_.height())
        return;
    bitmap_.scanLine(static_cast<int>(y))[x] = index;
}

void TCanvas::lineTo(int x, int y)
{
    // 64 bits, since the difference of two int coordinates can overflow an int.
    const std::int64_t x0 = penPos_.x, y0 = penPos_.y, x1 = x, y1 = y;
    penPos_ = {x, y};
    const std::int64_t dx = x1 - x0, dy = y1 - y0;
    if (dx == 0 && dy == 0)
        return;
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const std::int64_t m0 = xMajor ? x0 : y0, n0 = xMajor ? y0 : x0;
    const std::int64_t dm = xMajor ? dx : dy, dn = xMajor ? dy : dx;
    const std::int64_t am = std::llabs(dm), an = std::llabs(dn);
    const int sm = dm > 0 ? 1 : -1, sn = dn >= 0 ? 1 : -1;
    const int w = penWidth > 1 ? 2 : 1; // the trace pen is 2 wide; wider is not used
    const std::int64_t majorMax = (xMajor ? bitmap_.width() : bitmap_.height()) - 1;
    // A 2-wide pen starting at -1 still covers coordinate 0.
    const std::int64_t majorMin = -(w - 1);
    // Only steps whose major coordinate can touch the bitmap are visited, so
    // a row of two thousand million costs no more than one inside the chart.
    std::int64_t iFrom, iTo; // steps 0 .. am-1; the end pixel is excluded
    if (sm > 0) {
        iFrom = std::max<std::int64_t>(0, majorMin - m0);
        iTo = std::min<std::int64_t>(am - 1, majorMax - m0);
    } else {
        iFrom = std::max<std::int64_t>(0, m0 - majorMax);
        iTo = std::min<std::int64_t>(am - 1, m0 - majorMin);
    }
    // Every pixel plotted lies within the two ends' box widened by the pen.
    addDirty(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + w - 1, std::max(y0, y1) + w - 1);
    const bool dotted = w == 1 && penStyle == PenStyle::Dot;
    const uchar penIndex = indexOf(penColor), gapIndex = dotted ? indexOf(brushColor) : penIndex;
    for (std::int64_t i = iFrom; i <= iTo; ++i) {
        const std::int64_t m = m0 + sm * i;
        // Nearest minor coordinate, halves rounded up; 128-bit so no product overflows.
        const __int128 num = static_cast<__int128>(2) * i * an + am;
        const std::int64_t off = static_cast<std::int64_t>(num / (static_cast<__int128>(2) * am));
        const std::int64_t n = n0 + sn * off;
        const std::int64_t px = xMajor ? m : n, py = xMajor ? n : m;
        // Odd steps take the gap colour. The step counts from the true start, even when clipped,
        // so clipping does not shift the dots.
        const uchar index = (i & 1) ? gapIndex : penIndex;
        for (int ox = 0; ox < w; ++ox)
            for (int oy = 0; oy < w; ++oy)
                plot(px + ox, py + oy, index);
    }
}

TImage::TImage(int width, int height, QWidget *parent)
    : QWidget(parent), bitmap_(width, height, QImage::Format_Indexed8), canvas_(bitmap_)
{
    // Entry 0 must be white before the fill, which writes index 0 everywhere.
    bitmap_.setColorTable({qRgb(255, 255, 255)});
    bitmap_.fill(0u);
    setFixedSize(width, height);
    // Qt then skips erasing the background, which holds because the bitmap covers the whole
    // fixed-size widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImage::changed()
{
    const QRect r = canvas_.takeDirty();
    if (!r.isEmpty())
        update(r);
}

void TImage::paintEvent(QPaintEvent *e)
{
    QPainter p(this);
    const QRect r = e->rect() & bitmap_.rect();
    p.drawImage(r.topLeft(), bitmap_, r);
}
