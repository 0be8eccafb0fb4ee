#include "window/sweepchart.h"

namespace {
constexpr QRgb kWhite = 0xFFFFFFFF, kBlue = 0xFF0000FF, kRed = 0xFFFF0000;
} // namespace

SweepChart::SweepChart(QWidget *parent) : ChartImage(481, 321, parent) { }

void SweepChart::clear() { paintGrid(Area::Full); }

// Whitens the area and repaints the whole dotted grid over it.
void SweepChart::paintGrid(Area area)
{
    Canvas &c = canvas();
    c.brushColor = kWhite;
    switch (area) {
    case Area::Full: c.fillRect(0, 0, 480, 320); break;
    case Area::LeftHalf: c.fillRect(0, 0, 240, 320); break;
    case Area::RightHalf: c.fillRect(240, 0, 480, 320); break;
    }
    c.penColor = kBlue;
    c.penWidth = 1;
    c.penStyle = PenStyle::Dot;
    for (int i = 0; i <= 8; ++i) {
        c.moveTo(0, 40 * i);
        c.lineTo(480, 40 * i);
    }
    for (int j = 0; j <= 12; ++j) {
        c.moveTo(40 * j, 0);
        c.lineTo(40 * j, 320);
    }
    if (area == Area::Full)
        c.moveTo(-100, 160);
    changed();
}

void SweepChart::draw(const SweepStep &step)
{
    Canvas &c = canvas();
    if (step.wipe != SweepStep::NoWipe) {
        paintGrid(step.wipe == SweepStep::WipeLeftHalf ? Area::LeftHalf : Area::RightHalf);
        c.moveTo(step.penX, step.penRow);
    }
    if (!step.drawn) {
        changed();
        return;
    }
    if (!step.joined)
        c.moveTo(step.x, step.row);
    c.penColor = kRed;
    c.penWidth = 2; // 2 pixels wide draws solid whatever the style
    c.lineTo(step.x, step.row);
    changed();
}
