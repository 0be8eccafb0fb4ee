#pragma once
// The retained drawing surface of the chart: a bitmap with a canvas whose
// pen and brush state persist between handlers. Lines are rasterised here,
// not by QPainter, so every pixel is fixed: no antialiasing, a 1-pixel line
// includes its start and excludes its end, dotted lines are opaque, and
// coordinates far outside the bitmap are clipped arithmetically.
// The bitmap holds one byte a pixel with a table of the colours drawn (the
// chart uses three): a quarter of the memory of 32-bit pixels, for a bitmap
// kept for the whole run.
// On a scaled screen the bitmap is held at the screen's resolution while the
// drawing coordinates stay the chart's own (see Canvas::setRatio).
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <cstdint>

enum class PenStyle { Solid, Dot };

class Canvas {
public:
    explicit Canvas(QImage &bitmap) : bitmap_(bitmap), size_(bitmap.size()) { }

    QRgb brushColor = 0xFFFFFFFF;
    QRgb penColor = 0xFF000000;
    int penWidth = 1;
    PenStyle penStyle = PenStyle::Solid;

    // Fills (left, top) .. (right, bottom), right and bottom exclusive.
    void fillRect(int left, int top, int right, int bottom);
    void moveTo(int x, int y) { penPos_ = {x, y}; }
    // Draws from the pen position to (x, y) and moves the pen there.
    void lineTo(int x, int y);
    // The part of the bitmap drawn on since the last call, in drawing
    // coordinates, and forgets it.
    QRect takeDirty();

    // The bitmap holds `ratio` device pixels per drawing pixel over a drawing
    // area of `size`. Pixel x of the drawing covers the device pixels from
    // toDevice(x) to toDevice(x + 1) - 1. At a ratio other than 1:
    // - fills cover whole drawing pixels;
    // - a 1-pixel line covers whole drawing pixels too, so it paints over
    //   what lay under it as at 100 %; each of its dots is the one device
    //   pixel at the dot's scaled place, the rest is gap (dotted) or pen
    //   (solid);
    // - a wider pen is rasterised in device pixels from the scaled ends,
    //   its width scaled (rounded down): steps of one device pixel, not of
    //   one drawing pixel.
    void setRatio(qreal ratio, QSize size);
    qreal ratio() const { return ratio_; }
    std::int64_t toDevice(std::int64_t v) const;

private:
    struct Pos {
        std::int32_t x, y;
    };
    // The table index of a colour, added to the table on first use; past
    // 256 colours, the nearest one already there.
    uchar indexOf(QRgb colour);
    void plot(std::int64_t x, std::int64_t y, uchar index);
    void axisLine(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, uchar penIndex, uchar gapIndex);
    // Device pixels, inclusive bounds.
    void addDirty(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom);
    void lineToScaled(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1);
    // Paints drawing pixel (x, y) on a scaled bitmap: `dotIndex` on its first
    // device pixel, `restIndex` on the others.
    void paintBlock(std::int64_t x, std::int64_t y, uchar dotIndex, uchar restIndex);
    // The device column (row) where drawing pixel x (y) begins, clipped to
    // the bitmap.
    std::int64_t rightEdge(std::int64_t x) const;
    std::int64_t bottomEdge(std::int64_t y) const;
    QImage &bitmap_;
    Pos penPos_{0, 0};
    QRect dirty_;
    qreal ratio_ = 1;
    QSize size_;
};

// The image control: shows its bitmap, created white at 481 x 321 for the chart.
class ChartImage : public QWidget {
    Q_OBJECT
public:
    ChartImage(int width, int height, QWidget *parent = nullptr);
    Canvas &canvas() { return canvas_; }
    // One byte a pixel (QImage::Format_Indexed8), in device pixels;
    // pixel() gives the colour of drawing pixel (x, y) (its first device pixel).
    const QImage &bitmap() const { return bitmap_; }
    QColor pixel(int x, int y) const;
    // Schedules a repaint of what was drawn since the last call, and of
    // nothing else: a sweep step repaints a few columns, not the chart.
    void changed();
    // Holds the bitmap at `ratio` device pixels per pixel, the screen's
    // scale, so dots and the trace are drawn at the screen's resolution.
    // What is drawn is carried over, enlarged or reduced, until the sweep
    // erases it.
    void setBitmapRatio(qreal ratio);
    qreal bitmapRatio() const { return canvas_.ratio(); }

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QImage bitmap_;
    Canvas canvas_;
};
