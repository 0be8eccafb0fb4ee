// Pixels of the grid and of the sweep on the chart's retained bitmap: what
// the chart draws for given steps of the sweep, and the canvas rules under it.
#include "core/sweep.h"
#include "platform/widgets/canvas.h"
#include "testsupport.h"
#include "window/sweepchart.h"

#include <QElapsedTimer>
#include <cfloat>
#include <climits>

namespace {
const QColor kWhite(255, 255, 255), kBlue(0, 0, 255), kRed(255, 0, 0);

SweepStep lineTo(int x, std::int32_t row)
{
    SweepStep s;
    s.x = x;
    s.row = row;
    return s;
}

SweepStep wipeThenLine(SweepStep::Wipe wipe, int penX, std::int32_t penRow, int x, std::int32_t row)
{
    SweepStep s = lineTo(x, row);
    s.wipe = wipe;
    s.penX = penX;
    s.penRow = penRow;
    return s;
}

// A blank chart, as the sweep leaves it on starting.
class ChartTest : public ::testing::Test {
protected:
    void SetUp() override { chart.clear(); }
    QColor px(int x, int y) const { return chart.pixel(x, y); }
    // A trace everywhere, to see what a wipe whitens.
    void fillRed()
    {
        chart.canvas().brushColor = 0xFFFF0000;
        chart.canvas().fillRect(0, 0, 481, 321);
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
    SweepChart chart;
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
}

// On a blank chart the pen waits left of it, at mid-height: the first
// stroke comes in from the left edge, 2 pixels wide, and the next ones go on
// from where it ended.
TEST_F(ChartTest, FirstStrokeComesInFromTheLeftAndTheNextOnesFollowOn)
{
    chart.draw(lineTo(1, 160));
    EXPECT_EQ(px(0, 160), kRed);
    EXPECT_EQ(px(1, 161), kRed); // 2 pixels wide
    EXPECT_NE(px(2, 160), kRed);
    EXPECT_EQ(redCount(0, 480, 0, 159), 0);
    EXPECT_EQ(redCount(0, 480, 163, 320), 0);

    chart.draw(lineTo(2, 100)); // from (1, 160), half its rows in each column
    EXPECT_EQ(px(1, 140), kRed);
    EXPECT_EQ(px(3, 110), kRed);
    EXPECT_EQ(redCount(0, 0, 0, 159), 0) << "the second stroke did not start where the first ended";
    EXPECT_EQ(redCount(4, 480, 0, 320), 0);
}

TEST_F(ChartTest, FirstStrokeToTheTopStartsFromMidHeightLeftOfTheChart)
{
    // From (-100, 160) to (1, 0): the line reaches column 0 near the top.
    chart.draw(lineTo(1, 0));
    EXPECT_GT(redCount(0, 0, 0, 5), 0);
    EXPECT_EQ(redCount(0, 480, 6, 320), 0) << "the stroke did not start left of the chart";
}

TEST_F(ChartTest, WipesRepaintTheGridOverTheirHalfOnly)
{
    fillRed();
    chart.draw(wipeThenLine(SweepStep::WipeLeftHalf, 0, 100, 1, 100));
    EXPECT_EQ(px(100, 100), kWhite); // whitened
    EXPECT_EQ(px(40, 40), kBlue);    // the grid over it
    EXPECT_EQ(px(300, 100), kRed);   // the other half keeps its trace...
    EXPECT_EQ(px(280, 0), kBlue);    // ...with the grid over it, dots
    EXPECT_EQ(px(281, 0), kWhite);   // and opaque white gaps
    EXPECT_EQ(px(480, 320), kRed);   // the grid never paints its last corner
    EXPECT_EQ(px(0, 100), kRed);     // the step's own line

    chart.draw(wipeThenLine(SweepStep::WipeRightHalf, 239, 100, 240, 100));
    EXPECT_EQ(px(300, 100), kWhite);
    EXPECT_EQ(px(479, 319), kWhite);
    EXPECT_EQ(px(480, 100), kBlue);  // column 480 comes from the line, not the fill
    EXPECT_EQ(px(480, 101), kWhite); // its gaps are painted too
    EXPECT_EQ(px(480, 320), kRed);
    EXPECT_EQ(px(239, 100), kRed);
}

TEST_F(ChartTest, AtTheMiddleTheRightHalfIsWipedAndTheLineStartsAtThePreviousRow)
{
    fillRed();
    chart.draw(wipeThenLine(SweepStep::WipeRightHalf, 239, 100, 240, 160));
    EXPECT_EQ(px(410, 50), kWhite); // old trace on the right is gone
    EXPECT_EQ(px(100, 50), kRed);   // the left half is untouched
    // The segment runs from (239, 100) to (240, 160).
    EXPECT_EQ(px(239, 100), kRed);
    EXPECT_EQ(px(240, 131), kRed);
    EXPECT_EQ(redCount(242, 480, 0, 319), 0); // (the grid never paints its last corner)

    // The next step goes on from (240, 160), down to the bottom.
    chart.draw(lineTo(241, 320));
    EXPECT_EQ(px(240, 200), kRed);
    EXPECT_EQ(px(241, 300), kRed);
    EXPECT_EQ(redCount(243, 480, 0, 319), 0);
    EXPECT_EQ(redCount(241, 241, 0, 125), 0) << "the line did not go on from the last step";
}

TEST_F(ChartTest, OnComingBackTheLeftHalfIsWipedAndTheLineStartsAtTheLeftEdge)
{
    fillRed();
    chart.draw(wipeThenLine(SweepStep::WipeLeftHalf, 0, 100, 1, 160));
    EXPECT_EQ(px(100, 50), kWhite); // left half erased
    EXPECT_EQ(px(410, 50), kRed);   // right half keeps the last sweep
    EXPECT_EQ(px(0, 100), kRed);    // restarts at (0, previous row)
    EXPECT_EQ(redCount(3, 239, 0, 319), 0);

    chart.draw(lineTo(2, 160)); // from (1, 160)
    EXPECT_EQ(px(1, 160), kRed);
    EXPECT_EQ(redCount(3, 239, 0, 319), 0);
}

TEST_F(ChartTest, SegmentAboveTheTopIsClipped)
{
    chart.draw(lineTo(5, 10));
    ASSERT_EQ(redCount(0, 480, 200, 320), 0);
    chart.draw(lineTo(6, -10));
    // From (5, 10) to (6, -10): the lower half of the steps in column 5, the rest in 6.
    EXPECT_EQ(px(5, 10), kRed);
    EXPECT_EQ(px(6, 0), kRed);
    EXPECT_EQ(redCount(0, 480, 200, 320), 0); // nothing wraps round to the bottom
    EXPECT_EQ(redCount(8, 480, 0, 320), 0);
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
        SCOPED_TRACE(c.t);
        chart.clear();
        const std::int32_t row = Sweep::rowOf(c.t, c.tMax, c.tMin);
        QElapsedTimer t;
        t.start();
        // From (5, 160) toward the far-off row.
        chart.draw(wipeThenLine(SweepStep::WipeLeftHalf, 5, 160, 6, row));
        EXPECT_LT(t.elapsed(), 1000) << "the segment must not be walked pixel by pixel";
        // A steep segment from (5, 160) toward the edge: only columns 5 and 6 may turn red.
        const bool up = c.t > c.tMax;
        EXPECT_EQ(px(5, up ? 0 : 320), kRed);
        EXPECT_EQ(px(5, 160), kRed);
        EXPECT_EQ(redCount(7, 480, 0, 320), 0);
        EXPECT_EQ(redCount(0, 4, 0, 320), 0);
    }
}

// The sweep wired to the chart as the window wires them: the trace follows
// the temperature row by row and, coming back past the last column, wipes
// the left half and carries on from the left edge.
TEST_F(ChartTest, SweepDrawsItsTraceAndWrapsOnTheChart)
{
    Sweep sweep;
    QObject::connect(&sweep, &Sweep::rewound, &chart, &SweepChart::clear);
    QObject::connect(&sweep, &Sweep::stepped, &chart, &SweepChart::draw);
    fillRed(); // an old trace, gone on starting
    sweep.start(Scale());
    sweep.stop(); // ticked by hand
    // All gone but the corner the grid never paints.
    EXPECT_EQ(redCount(0, 480, 0, 319), 0);
    EXPECT_EQ(redCount(0, 479, 320, 320), 0);

    // 30,0 °C on 8 to 40 °C lies on row 100, off every grid line.
    sweep.setTemperature(30.0);
    for (int i = 0; i < 12; ++i)
        sweep.advance();
    for (int x = 2; x <= 10; ++x) {
        EXPECT_EQ(px(x, 100), kRed) << "column " << x;
        EXPECT_EQ(px(x, 60), kWhite) << "column " << x;
        EXPECT_EQ(px(x, 140), kWhite) << "column " << x;
    }
    EXPECT_EQ(px(300, 100), kWhite); // nothing drawn ahead of the trace yet

    // A mark in the left half, off the trace and the grid: the wrap whitens it.
    while (sweep.column() != 470)
        sweep.advance();
    chart.canvas().brushColor = 0xFFFF0000;
    chart.canvas().fillRect(150, 250, 151, 251);
    ASSERT_EQ(px(150, 250), kRed);
    ASSERT_EQ(px(300, 100), kRed);
    while (sweep.column() != 3)
        sweep.advance();
    EXPECT_EQ(px(150, 250), kWhite);
    EXPECT_EQ(px(475, 100), kRed); // the right half keeps its trace
    EXPECT_EQ(px(1, 100), kRed);
    EXPECT_EQ(px(2, 100), kRed);
    EXPECT_EQ(redCount(4, 239, 0, 320), 0);
}

TEST(Canvas, LineRulesAtTheLayerLevel)
{
    // A 1-pixel line includes its start and excludes its end; a zero-length one draws nothing.
    ChartImage image(481, 321);
    Canvas &c = image.canvas();
    c.penColor = 0xFFFF0000;
    c.penWidth = 1;
    c.penStyle = PenStyle::Solid;
    c.moveTo(10, 50);
    c.lineTo(20, 50);
    EXPECT_EQ(image.pixel(10, 50), kRed);
    EXPECT_EQ(image.pixel(19, 50), kRed);
    EXPECT_EQ(image.pixel(20, 50), kWhite);
    c.moveTo(30, 50);
    c.lineTo(30, 50);
    EXPECT_EQ(image.pixel(30, 50), kWhite);
    // Fill: right and bottom exclusive, clipped.
    c.brushColor = 0xFFFF0000;
    c.fillRect(-5, -5, 3, 2);
    EXPECT_EQ(image.pixel(2, 1), kRed);
    EXPECT_NE(image.pixel(3, 1), kRed);
    EXPECT_NE(image.pixel(2, 2), kRed);
}

// Lines along a row or down a column (the grid's): the start in, the end out,
// a dot every other pixel counted from the start even where it begins off
// the image, nothing for a row or column off it.
TEST(Canvas, DottedLinesAlongARowOrAColumnKeepTheirDotsFromTheStart)
{
    const struct {
        int x0, y0, x1, y1;
    } lines[] = {
        {10, 5, 20, 5},   {20, 7, 10, 7},    {-3, 9, 6, 9},     {475, 11, 490, 11}, {490, 13, 470, 13},
        {7, -4, 7, 6},    {9, 330, 9, 315},  {11, 20, 11, 26},  {5, -1, 15, -1},    {-1, 3, -1, 9},
        {13, 321, 13, 330}, {481, 15, 481, 30},
    };
    for (const auto &l : lines) {
        SCOPED_TRACE(testing::Message() << l.x0 << "," << l.y0 << " -> " << l.x1 << "," << l.y1);
        ChartImage image(481, 321);
        Canvas &c = image.canvas();
        c.brushColor = 0xFFFF0000; // the gaps, told apart from the white around
        c.penColor = 0xFF0000FF;
        c.penWidth = 1;
        c.penStyle = PenStyle::Dot;
        c.moveTo(l.x0, l.y0);
        c.lineTo(l.x1, l.y1);
        const int dx = l.x1 > l.x0 ? 1 : l.x1 < l.x0 ? -1 : 0, dy = l.y1 > l.y0 ? 1 : l.y1 < l.y0 ? -1 : 0;
        const int steps = std::max(std::abs(l.x1 - l.x0), std::abs(l.y1 - l.y0));
        QHash<QPoint, QColor> expected;
        for (int i = 0; i < steps; ++i)
            expected.insert(QPoint(l.x0 + dx * i, l.y0 + dy * i), (i & 1) ? kRed : kBlue);
        for (int y = 0; y < 321; ++y)
            for (int x = 0; x < 481; ++x)
                ASSERT_EQ(image.pixel(x, y), expected.value(QPoint(x, y), kWhite)) << x << "," << y;
    }
}
