#include "app/acquisitionstate.h"
#include "app/form1.h"
#include "platform/widgets/canvas.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {
constexpr QRgb kWhite = 0xFFFFFFFF, kBlue = 0xFF0000FF, kRed = 0xFFFF0000;

// trunc toward zero into 32 bits; rows beyond that range are held at its
// ends, which the line clipping handles like any far-off row.
std::int32_t truncRow(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}
} // namespace

void TForm1::paintGrid(GridArea area)
{
    TCanvas &c = Image1->canvas();
    c.brushColor = kWhite;
    switch (area) {
    case GridArea::Full: c.fillRect(0, 0, 480, 320); break;
    case GridArea::LeftHalf: c.fillRect(0, 0, 240, 320); break;
    case GridArea::RightHalf: c.fillRect(240, 0, 480, 320); break;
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
    if (area == GridArea::Full)
        c.moveTo(-100, 160);
    Image1->changed();
}

void TForm1::Timer3Timer(QObject *)
{
    TCanvas &c = Image1->canvas();
    acq.sweepX += 1;
    if (acq.sweepX > 480) {
        paintGrid(GridArea::LeftHalf);
        acq.sweepX = 1;
        c.moveTo(0, truncRow(acq.plotY));
    }
    if (acq.sweepX == 240) {
        paintGrid(GridArea::RightHalf);
        c.moveTo(239, truncRow(acq.plotY));
    }
    c.penColor = kRed;
    c.penWidth = 2; // 2 pixels wide draws solid whatever the style
    const long double row = ((static_cast<long double>(acq.temperature) - acq.tMax) * -320.0L)
                            / (static_cast<long double>(acq.tMax) - acq.tMin);
    // Stored as a double; a row beyond the double's range is held at its end.
    acq.plotY = row > DBL_MAX ? DBL_MAX : row < -DBL_MAX ? -DBL_MAX : static_cast<double>(row);
    c.lineTo(acq.sweepX, truncRow(acq.plotY));
    Image1->changed();
    if (acq.logging)
        recordStep();
}
