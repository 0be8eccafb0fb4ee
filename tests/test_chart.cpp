// Pixels of the grid and of the sweep on the chart's retained bitmap.
#include "platform/widgets/canvas.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <cfloat>
#include <climits>

namespace {
const QColor kWhite(255, 255, 255), kBlue(0, 0, 255), kRed(255, 0, 0);

class ChartTest : public FormTest {
protected:
    QColor px(int x, int y) const { return form->Image1->pixel(x, y); }
    Canvas &canvas() { return form->Image1->canvas(); }
    void fillRed()
    {
        canvas().brushColor = 0xFFFF0000;
        canvas().fillRect(0, 0, 481, 321);
    }
    // Red pixels in the rectangle from (x0, y0) to (x1, y1), both included.
    int redCount(int x0, int x1, int y0, int y1) const
    {
        int n = 0;
        for (int x = x0; x <= x1; ++x)
            for (int y = y0; y <= y1; ++y)
                n += px(x, y) == kRed;
        return n;
    }
    void tick() { form->Timer3Timer(form->Timer3); }
};
} // namespace

TEST_F(ChartTest, GridIsDottedBlueWithOpaqueWhiteGaps)
{
    const struct {
        int x, y;
        QColor c;
    } cases[] = {
        {0, 0, kBlue},      {1, 0, kWhite},     {2, 0, kBlue}, // horizontal line y = 0, dotted
        {0, 1, kWhite},     {0, 2, kBlue},                     // vertical line x = 0
        {40, 40, kBlue},    {80, 41, kWhite},   {80, 42, kBlue},    {478, 320, kBlue},
        {479, 320, kWhite}, // bottom line ends before column 480
        {480, 0, kBlue},    {480, 1, kWhite},   {480, 318, kBlue},  {480, 319, kWhite},
        {20, 20, kWhite},   {479, 319, kWhite}, {300, 300, kWhite},
    };
    for (const auto &c : cases)
        EXPECT_EQ(px(c.x, c.y), c.c) << c.x << "," << c.y;
    EXPECT_EQ(canvas().penX(), -100);
    EXPECT_EQ(canvas().penY(), 160);
    EXPECT_EQ(canvas().penStyle, PenStyle::Dot);
    EXPECT_EQ(canvas().penWidth, 1);
}

TEST_F(ChartTest, HalfErasureRepaintsTheGridOverTheOtherHalf)
{
    fillRed();
    form->paintGrid(GridArea::LeftHalf);
    EXPECT_EQ(px(100, 100), kWhite); // whitened
    EXPECT_EQ(px(300, 100), kRed);   // the other half keeps its trace...
    EXPECT_EQ(px(280, 0), kBlue);    // ...with the grid over it, dots
    EXPECT_EQ(px(281, 0), kWhite);   // and opaque white gaps
    EXPECT_EQ(px(480, 320), kRed);   // the grid never paints its last corner
    EXPECT_EQ(canvas().penX(), 480);
    EXPECT_EQ(canvas().penY(), 320);
    form->paintGrid(GridArea::RightHalf);
    EXPECT_EQ(px(300, 100), kWhite);
    EXPECT_EQ(px(479, 319), kWhite);
    EXPECT_EQ(px(480, 100), kBlue);  // column 480 comes from the line, not the fill
    EXPECT_EQ(px(480, 101), kWhite); // its gaps are painted too
    EXPECT_EQ(px(480, 320), kRed);
}

TEST_F(ChartTest, FirstStrokeStartsLeftOfTheChart)
{
    acq.temperature = 24.0; // mid-scale of 8..40: row 160
    tick();
    EXPECT_EQ(acq.sweepX, 1);
    EXPECT_DOUBLE_EQ(acq.plotY, 160.0);
    EXPECT_EQ(px(0, 160), kRed);
    EXPECT_EQ(px(1, 161), kRed); // 2 pixels wide
    EXPECT_NE(px(2, 160), kRed);
    EXPECT_EQ(redCount(0, 480, 0, 159), 0);
    EXPECT_EQ(canvas().penWidth, 2);
    EXPECT_EQ(canvas().penX(), 1);
}

TEST_F(ChartTest, RowsFollowTheScale)
{
    const struct {
        double t;
        double plotY;
        int row;
    } cases[] = {
        {40.0, 0.0, 0}, {8.0, 320.0, 320}, {24.0, 160.0, 160}, {40.05, -0.5, 0}, {41.0, -10.0, -10}, {0.0, 400.0, 400},
    };
    for (const auto &c : cases) {
        acq.temperature = c.t;
        tick();
        EXPECT_NEAR(acq.plotY, c.plotY, 1e-9) << c.t;
    }
}

TEST_F(ChartTest, ErasesTheRightHalfAtTheMiddle)
{
    fillRed();
    acq.sweepX = 239;
    acq.plotY = 100.0;
    acq.temperature = 24.0;
    tick();
    EXPECT_EQ(acq.sweepX, 240);
    EXPECT_EQ(px(410, 50), kWhite); // old trace on the right is gone
    EXPECT_EQ(px(100, 50), kRed);   // the left half is untouched
    // The segment runs from (239, 100) to (240, 160).
    EXPECT_EQ(px(239, 100), kRed);
    EXPECT_EQ(px(240, 131), kRed);
    EXPECT_EQ(canvas().penX(), 240);
    EXPECT_EQ(canvas().penY(), 160);
}

TEST_F(ChartTest, WrapsToTheLeftEdgeAtTheLastRow)
{
    fillRed();
    acq.sweepX = 480;
    acq.plotY = 100.7; // truncated to row 100
    acq.temperature = 24.0;
    tick();
    EXPECT_EQ(acq.sweepX, 1);
    EXPECT_EQ(px(100, 50), kWhite); // left half erased
    EXPECT_EQ(px(410, 50), kRed);   // right half keeps the last sweep
    EXPECT_EQ(px(0, 100), kRed);    // restarts at (0, previous row)
    EXPECT_EQ(canvas().penX(), 1);
    EXPECT_EQ(canvas().penY(), 160);
    EXPECT_EQ(redCount(3, 239, 0, 319), 0);
}

TEST_F(ChartTest, SegmentAboveTheTopIsClipped)
{
    canvas().moveTo(5, 10);
    acq.sweepX = 5;
    acq.temperature = 41.0; // row -10
    tick();
    // From (5, 10) to (6, -10): the lower half of the steps in column 5, the rest in 6.
    EXPECT_EQ(px(5, 10), kRed);
    EXPECT_EQ(px(6, 0), kRed);
    EXPECT_EQ(redCount(0, 480, 200, 320), 0); // nothing wraps round to the bottom
}

TEST_F(ChartTest, HugeRowsAreClippedNotWalked)
{
    const struct {
        double t, tMin, tMax;
    } cases[] = {
        {1e12, 8, 40}, // beyond the 32-bit range
        {-1e12, 8, 40},
        {1e300, 0, 1e-300}, // beyond the double's range
        {-1e300, 0, 1e-300},
    };
    for (const auto &c : cases) {
        form->paintGrid(GridArea::Full);
        acq.tMin = c.tMin;
        acq.tMax = c.tMax;
        acq.sweepX = 5;
        canvas().moveTo(5, 160);
        acq.temperature = c.t;
        QElapsedTimer t;
        t.start();
        tick();
        EXPECT_LT(t.elapsed(), 1000) << "the segment must not be walked pixel by pixel";
        // A steep segment from (5, 160) toward the edge: only columns 5 and 6 may turn red.
        const bool up = c.t > c.tMax;
        EXPECT_EQ(px(5, up ? 0 : 320), kRed) << c.t;
        EXPECT_EQ(redCount(7, 480, 0, 320), 0) << c.t;
        EXPECT_EQ(redCount(0, 4, 0, 320), 0) << c.t;
    }
}

TEST_F(ChartTest, CanvasLineRulesAtTheLayerLevel)
{
    // A 1-pixel line includes its start and excludes its end; a zero-length one draws nothing.
    Canvas &c = canvas();
    c.penColor = 0xFFFF0000;
    c.penWidth = 1;
    c.penStyle = PenStyle::Solid;
    c.moveTo(10, 50);
    c.lineTo(20, 50);
    EXPECT_EQ(px(10, 50), kRed);
    EXPECT_EQ(px(19, 50), kRed);
    EXPECT_EQ(px(20, 50), kWhite);
    c.moveTo(30, 50);
    c.lineTo(30, 50);
    EXPECT_EQ(px(30, 50), kWhite);
    // Fill: right and bottom exclusive, clipped.
    c.brushColor = 0xFFFF0000;
    c.fillRect(-5, -5, 3, 2);
    EXPECT_EQ(px(2, 1), kRed);
    EXPECT_NE(px(3, 1), kRed);
    EXPECT_NE(px(2, 2), kRed);
}
