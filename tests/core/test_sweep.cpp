// The sweep's arithmetic: one column per sampling tick across 480 columns,
// the right half wiped on reaching column 240, the left half on coming back
// past 480, the pen then starting anew at the previous row; the row of a
// temperature on the scale. Driven tick by tick through advance(): no timer
// runs but in the one test that looks at it.
#include "core/sweep.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTimer>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <vector>

namespace {
constexpr std::int32_t kMaxRow = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMinRow = std::numeric_limits<std::int32_t>::min();

// A sweep on a given scale, stopped, with every step it takes recorded.
class SweepSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&sweep, &Sweep::stepped, [this](const SweepStep &s) { steps.push_back(s); });
        startOn(Scale());
    }
    // Back at the left edge on `scale`, the timer stopped: the test ticks.
    void startOn(const Scale &scale)
    {
        sweep.start(scale);
        sweep.stop();
        steps.clear();
    }
    const SweepStep &tick()
    {
        sweep.advance();
        return steps.back();
    }
    void tickUntilColumn(int x)
    {
        while (sweep.column() != x)
            sweep.advance();
    }

    Sweep sweep;
    std::vector<SweepStep> steps;
};

TEST_F(SweepSteps, EachTickMovesOneColumnRightAndComesBackAfter480)
{
    for (int i = 0; i < 2 * Sweep::kColumns + 10; ++i)
        sweep.advance();
    ASSERT_EQ(steps.size(), size_t(2 * Sweep::kColumns + 10));
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i].x, int(i % Sweep::kColumns) + 1) << "tick " << i;
    EXPECT_EQ(sweep.column(), 10);
}

TEST_F(SweepSteps, OnlyColumn240AndTheWrapWipe)
{
    for (int i = 0; i < 2 * Sweep::kColumns + 10; ++i)
        sweep.advance();
    for (size_t i = 0; i < steps.size(); ++i) {
        const SweepStep &s = steps[i];
        const SweepStep::Wipe expected = s.x == 240          ? SweepStep::WipeRightHalf
                                         : s.x == 1 && i > 0 ? SweepStep::WipeLeftHalf
                                                             : SweepStep::NoWipe;
        EXPECT_EQ(s.wipe, expected) << "tick " << i << " at column " << s.x;
    }
    // The first step after a start draws from where the blank chart left the
    // pen: no wipe.
    EXPECT_EQ(steps.front().wipe, SweepStep::NoWipe);
}

TEST_F(SweepSteps, RowIsTheMeanTemperatureOnTheScale)
{
    const struct {
        double temperature;
        double exactRow;
        std::int32_t row;
    } cases[] = {
        {40.0, 0.0, 0},     {8.0, 320.0, 320}, {24.0, 160.0, 160},
        {30.0, 100.0, 100}, {40.05, -0.5, 0},  // toward zero, not down
        {41.0, -10.0, -10}, {0.0, 400.0, 400}, // beyond the chart, the line clipping handles it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.temperature);
        double exact = 0;
        EXPECT_EQ(Sweep::rowOf(c.temperature, 40.0, 8.0, &exact), c.row);
        EXPECT_NEAR(exact, c.exactRow, 1e-9);
        sweep.setTemperature(c.temperature);
        EXPECT_EQ(tick().row, c.row);
    }
}

TEST_F(SweepSteps, RowsBeyondThe32BitRangeAreHeldAtItsEnds)
{
    const struct {
        double temperature, tMax, tMin;
        std::int32_t row;
        double exactRow;
    } cases[] = {
        {1e12, 40, 8, kMinRow, -1e13 + 400},
        {-1e12, 40, 8, kMaxRow, 1e13 + 400},
        {1e300, 1e-300, 0, kMinRow, -DBL_MAX}, // beyond the double's range too
        {-1e300, 1e-300, 0, kMaxRow, DBL_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.temperature);
        double exact = 0;
        EXPECT_EQ(Sweep::rowOf(c.temperature, c.tMax, c.tMin, &exact), c.row);
        EXPECT_DOUBLE_EQ(exact, c.exactRow);
        Scale s;
        s.tMax = c.tMax;
        s.tMin = c.tMin;
        startOn(s);
        sweep.setTemperature(c.temperature);
        EXPECT_EQ(tick().row, c.row);
    }
}

TEST_F(SweepSteps, RowFollowsTheScaleGivenAtStart)
{
    Scale s;
    s.tMax = 10.0;
    s.tMin = -10.0;
    startOn(s);
    sweep.setTemperature(5.0); // a quarter down
    EXPECT_EQ(tick().row, 80);
    sweep.setTemperature(-10.0);
    EXPECT_EQ(tick().row, 320);
}

TEST_F(SweepSteps, RightHalfIsWipedAtColumn240AndThePenStartsOnThePreviousRow)
{
    sweep.setTemperature(29.93); // row 100,7
    tickUntilColumn(239);
    sweep.setTemperature(24.0);
    const SweepStep s = tick();
    EXPECT_EQ(s.wipe, SweepStep::WipeRightHalf);
    EXPECT_EQ(s.penX, 239);
    EXPECT_EQ(s.penRow, 100) << "the previous row, truncated";
    EXPECT_EQ(s.x, 240);
    EXPECT_EQ(s.row, 160);
}

TEST_F(SweepSteps, LeftHalfIsWipedOnComingBackAndThePenStartsAtTheLeftEdge)
{
    sweep.setTemperature(24.0);
    tickUntilColumn(479);
    sweep.setTemperature(29.93); // row 100,7 at the last column
    EXPECT_EQ(tick().x, 480);
    sweep.setTemperature(24.0);
    const SweepStep s = tick();
    EXPECT_EQ(s.wipe, SweepStep::WipeLeftHalf);
    EXPECT_EQ(s.penX, 0);
    EXPECT_EQ(s.penRow, 100);
    EXPECT_EQ(s.x, 1);
    EXPECT_EQ(s.row, 160);
    EXPECT_EQ(sweep.column(), 1);
}

TEST_F(SweepSteps, APreviousRowFarOffIsHeldAtThe32BitEnds)
{
    sweep.setTemperature(-1e12);
    tickUntilColumn(239);
    sweep.setTemperature(24.0);
    EXPECT_EQ(tick().penRow, kMaxRow);
    sweep.setTemperature(1e12);
    tickUntilColumn(480);
    sweep.setTemperature(24.0);
    EXPECT_EQ(tick().penRow, kMinRow);
}

TEST_F(SweepSteps, RewindGoesBackToTheLeftEdgeOnABlankChart)
{
    QSignalSpy rewound(&sweep, &Sweep::rewound);
    tickUntilColumn(300);
    sweep.rewind();
    EXPECT_EQ(rewound.count(), 1);
    EXPECT_EQ(sweep.column(), 0);
    const SweepStep s = tick();
    EXPECT_EQ(s.x, 1);
    EXPECT_EQ(s.wipe, SweepStep::NoWipe);
}

TEST_F(SweepSteps, EachTickSamplesAfterItsStep)
{
    std::vector<char> order;
    QObject::connect(&sweep, &Sweep::stepped, [&] { order.push_back('s'); });
    QObject::connect(&sweep, &Sweep::sampled, [&] { order.push_back('p'); });
    tick();
    tick();
    EXPECT_EQ(order, (std::vector<char>{'s', 'p', 's', 'p'}));
}

// Starting takes the scale's interval, rewinds and runs the timer; the
// timer's ticks are steps.
TEST(SweepTimer, StartRewindsAndTicksAtTheScalesInterval)
{
    Sweep sweep;
    auto *timer = sweep.findChild<QTimer *>(QStringLiteral("samplingTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(sweep.isRunning());
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);

    QSignalSpy rewound(&sweep, &Sweep::rewound);
    QSignalSpy stepped(&sweep, &Sweep::stepped);
    Scale s;
    s.samplePeriod = 0.3; // 299 ms
    sweep.start(s);
    EXPECT_EQ(rewound.count(), 1);
    EXPECT_EQ(sweep.column(), 0);
    EXPECT_TRUE(sweep.isRunning());
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 299);
    ASSERT_TRUE(waitFor([&] { return stepped.count() >= 1; }, 10000));
    EXPECT_GE(sweep.column(), 1);

    sweep.stop();
    EXPECT_FALSE(sweep.isRunning());
    const int column = sweep.column();
    sweep.start(Scale());
    EXPECT_EQ(timer->interval(), 125);
    EXPECT_EQ(sweep.column(), 0) << "from column " << column;
}

} // namespace
