// The running mean and the instrument link on their own, without a window:
// the mean as a table of readings and refused replies, and the link over the
// simulator's pseudo-terminal, seen through its signals.
#include "core/instrumentlink.h"
#include "core/runningmean.h"
#include "platform/serial/serialerror.h"
#include "simulatorprocess.h"
#include "serialtesting.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <cerrno>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {
// A refused reply in a table of replies.
constexpr double kRefused = std::numeric_limits<double>::quiet_NaN();

struct MeanCase {
    const char *name;
    std::vector<std::pair<int, double>> runs; // (how many, reading or kRefused), oldest first
    double mean;
    bool complete;
};
std::ostream &operator<<(std::ostream &os, const MeanCase &c) { return os << c.name; }

const MeanCase kMeans[] = {
    {"starts_at_zero", {}, 0.0, false},
    // Among 29 zeros; 0,9 / 30 would be 0.030000000000000002.
    {"sum_times_a_thirtieth", {{1, 0.9}}, 0.03, false},
    {"twenty_nine_readings_leave_it_incomplete", {{29, 23.5}}, 22.716666666666665, false},
    {"thirty_readings_complete_it", {{30, 23.5}}, 23.5, true},
    {"only_the_last_thirty_count", {{1, 5.0}, {30, 2.0}}, 2.0, true},
    // (29 × 20 + 21) / 30 would be 20.033333333333335.
    {"refused_reply_keeps_the_mean", {{30, 20.0}, {1, 21.0}, {1, kRefused}}, 20.03333333333333, true},
    // The oldest reading goes and the newest is held twice: 27 × 10, 20, 20,
    // 30. Without the ageing the mean would be 11.
    {"refused_reply_ages_the_history", {{30, 10.0}, {1, 20.0}, {1, kRefused}, {1, 30.0}}, 11.333333333333334, true},
    {"refused_replies_do_not_complete_it", {{29, 23.5}, {5, kRefused}}, 22.716666666666665, false},
    {"refused_reply_first", {{1, kRefused}}, 0.0, false},
    // Summed oldest first, as the program always has: the last decimal of a
    // record can depend on it (newest first gives 13.573333333333332).
    {"summed_oldest_first",
     {{1, -5.2}, {1, -0.7}, {1, 0.2},  {1, 23.5}, {1, 21.0}, {1, 0.3},  {1, 23.5}, {1, -5.2}, {1, 23.5}, {1, 21.0},
      {1, 0.2},  {1, 0.2},  {1, 99.9}, {1, 8.1},  {1, 99.9}, {1, 8.1},  {1, 0.3},  {1, 0.1},  {1, 21.0}, {1, -5.2},
      {1, 0.1},  {1, 21.5}, {1, 21.5}, {1, 21.5}, {1, 8.1},  {1, -0.7}, {1, 0.1},  {1, 0.3},  {1, 0.2},  {1, 0.1}},
     13.573333333333338,
     true},
};

class MeanTable : public ::testing::TestWithParam<MeanCase> { };
} // namespace

TEST_P(MeanTable, MeanOfTheLastThirtyReadings)
{
    const MeanCase &c = GetParam();
    RunningMean mean;
    QSignalSpy changed(&mean, &RunningMean::changed);
    int readings = 0;
    for (const auto &[count, value] : c.runs)
        for (int i = 0; i < count; ++i) {
            if (std::isnan(value)) {
                mean.age();
            } else {
                mean.add(value);
                ++readings;
            }
        }
    EXPECT_EQ(mean.value(), c.mean);
    EXPECT_EQ(mean.isComplete(), c.complete);
    // One change per reading, none per refused reply.
    ASSERT_EQ(changed.count(), readings);
    if (readings > 0) {
        EXPECT_EQ(changed.last().at(0).toDouble(), c.mean);
        EXPECT_EQ(changed.last().at(1).toBool(), c.complete);
    }
}

INSTANTIATE_TEST_SUITE_P(Readings, MeanTable, ::testing::ValuesIn(kMeans),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {
QTimer *requestTimerOf(InstrumentLink &link) { return link.findChild<QTimer *>(QStringLiteral("requestTimer")); }

void usePath(InstrumentLink &link, const QString &path)
{
    LineSettings s = link.settings();
    s.port = path;
    link.setSettings(s);
}
} // namespace

TEST(InstrumentLink, AsksEvery30MsWithTheByteTOnlyWhileOpen)
{
    Simulator sim({"--silent"});
    InstrumentLink link;
    QTimer *requests = requestTimerOf(link);
    ASSERT_NE(requests, nullptr);
    EXPECT_EQ(requests->interval(), 30);
    EXPECT_FALSE(requests->isActive()) << "nothing to ask while closed";
    QSignalSpy opened(&link, &InstrumentLink::openChanged);
    usePath(link, sim.path());

    ASSERT_NO_THROW(link.open());
    EXPECT_TRUE(link.isOpen());
    EXPECT_TRUE(requests->isActive());
    ASSERT_EQ(opened.count(), 1);
    EXPECT_TRUE(opened.at(0).at(0).toBool());
    ASSERT_TRUE(waitFor([&] { return sim.requestTimesNs().size() >= 3; }, kPatientMs));

    ASSERT_NO_THROW(link.close());
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(requests->isActive());
    ASSERT_EQ(opened.count(), 2);
    EXPECT_FALSE(opened.at(1).at(0).toBool());
    const QByteArray sent = sim.received();
    EXPECT_EQ(sent, QByteArray(sent.size(), 't'));
}

TEST(InstrumentLink, OpeningAMissingPortThrowsAndLeavesItClosed)
{
    InstrumentLink link;
    usePath(link, QStringLiteral("/dev/orvalle-no-such-port"));
    QSignalSpy opened(&link, &InstrumentLink::openChanged);
    try {
        link.open();
        ADD_FAILURE() << "opened a missing port";
    } catch (const SerialLineError &e) {
        EXPECT_EQ(e.errorCode(), ENOENT);
        EXPECT_EQ(e.message(), QStringLiteral("Unable to open com port (win error code: 2)"));
    }
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(requestTimerOf(link)->isActive());
    EXPECT_EQ(opened.count(), 0);
    EXPECT_NO_THROW(link.close()) << "closing a closed link does nothing";
    EXPECT_EQ(opened.count(), 0);
}

TEST(InstrumentLink, LostLineIsReportedOnceClosedAndNoLongerAsked)
{
    Simulator sim;
    InstrumentLink link;
    usePath(link, sim.path());
    QSignalSpy failed(&link, &InstrumentLink::lineFailed);
    QSignalSpy opened(&link, &InstrumentLink::openChanged);
    QSignalSpy readings(&link, &InstrumentLink::readingTaken);
    ASSERT_NO_THROW(link.open());
    ASSERT_TRUE(waitFor([&] { return readings.count() >= 3; }, kPatientMs));
    EXPECT_EQ(readings.last().at(0).toDouble(), 23.5);

    sim.command("unplug");
    ASSERT_TRUE(waitFor([&] { return failed.count() >= 1 && !sim.isRunning(); }, kPatientMs));
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("ReadFile function failed (win error code: 5)"));
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(requestTimerOf(link)->isActive());
    ASSERT_EQ(opened.count(), 2);
    EXPECT_FALSE(opened.at(1).at(0).toBool());
    // Once per opening: the lost line's later errors say nothing more.
    QCoreApplication::processEvents();
    EXPECT_EQ(failed.count(), 1);
}

TEST(InstrumentLink, ReceptionThatCannotBeReadIsRefusedWithoutText)
{
    // The line is closed between the bytes' arrival and their reading (a
    // handler of the receive signal closes it): the read fails.
    Simulator sim({"--silent"});
    InstrumentLink link;
    usePath(link, sim.path());
    ASSERT_NO_THROW(link.open());
    QSignalSpy readings(&link, &InstrumentLink::readingTaken);
    QSignalSpy refused(&link, &InstrumentLink::replyRefused);
    QSignalSpy failed(&link, &InstrumentLink::lineFailed);
    QObject::connect(&link, &InstrumentLink::receiving, &link, [&](bool busy) {
        if (busy)
            link.close();
    });
    sim.command("send 23,5\\r\\n");
    ASSERT_TRUE(waitFor([&] { return refused.count() >= 1; }, kPatientMs));
    EXPECT_EQ(refused.at(0).at(0).toByteArray(), QByteArray());
    EXPECT_EQ(readings.count(), 0);
    EXPECT_EQ(failed.count(), 0) << "a reception that cannot be read is no line failure";
    EXPECT_FALSE(link.isOpen());
}
