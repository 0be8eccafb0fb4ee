#pragma once
// The retained drawing surface of the chart: a bitmap with a canvas whose
// pen and brush state persist between handlers. Lines are rasterised here,
// not by QPainter, so every pixel is fixed: no antialiasing, a 1-pixel line
// includes its start and excludes its end, dotted lines are opaque, and
// coordinates far outside the bitmap are clipped arithmetically.
// The bitmap holds one byte a pixel with a table of the colours drawn (the
// chart uses three): a quarter of the memory of 32-bit pixels, for a bitmap
// kept for the whole run.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <cstdint>

enum class PenStyle { Solid, Dot };

class TCanvas {
public:
    explicit TCanvas(QImage &bitmap) : bitmap_(bitmap) {}

    QRgb brushColor = 0xFFFFFFFF;
    QRgb penColor = 0xFF000000;
    int penWidth = 1;
    PenStyle penStyle = PenStyle::Solid;

    // Fills (left, top) .. (right, bottom), right and bottom exclusive.
    void fillRect(int left, int top, int right, int bottom);
    void moveTo(int x, int y) { penPos_ = {x, y}; }
    // Draws from the pen position to (x, y) and moves the pen there.
    void lineTo(int x, int y);
    std::int32_t penX() const { return penPos_.x; }
    std::int32_t penY() const { return penPos_.y; }
    // The part of the bitmap drawn on since the last call, and forgets it.
    QRect takeDirty();

private:
    struct Pos { std::int32_t x, y; };
    // The table index of a colour, added to the table on first use; past
    // 256 colours, the nearest one already there.
    uchar indexOf(QRgb colour);
    void plot(std::int64_t x, std::int64_t y, uchar index);
    void addDirty(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom);
    QImage &bitmap_;
    Pos penPos_{0, 0};
    QRect dirty_;
};

// The image control: shows its bitmap, created white at 481 x 321 for the chart.
class TImage : public QWidget {
    Q_OBJECT
public:
    TImage(int width, int height, QWidget *parent = nullptr);
    TCanvas &canvas() { return canvas_; }
    // One byte a pixel (QImage::Format_Indexed8); pixel() gives the colour.
    const QImage &bitmap() const { return bitmap_; }
    QColor pixel(int x, int y) const { return QColor::fromRgb(bitmap_.pixel(x, y)); }
    // Schedules a repaint of what was drawn since the last call, and of
    // nothing else: a sweep step repaints a few columns, not the chart.
    void changed();

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QImage bitmap_;
    TCanvas canvas_;
};
