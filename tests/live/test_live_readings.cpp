// What the lab is told of a session: the temperature once a second while the
// instrument answers, whether it answers, and the run's counters. The
// session's signals are played by the test, with the clock in its hands.
#include "core/session.h"
#include "live/livereadings.h"

#include "eventwait.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

struct LiveReadingsTest : ::testing::Test {
    LiveReadingsTest()
    {
        readings.setClock([this] { return now; });
    }
    void reading(qint64 at, double mean, bool complete = true)
    {
        now = at;
        emit session.meanChanged(mean, complete);
    }
    Session session;
    qint64 now = 1'700'000'000'000;
    LiveReadings readings{session};
};

// The first complete mean of each second is the second's temperature, as a
// record would take it; a mean over fewer readings is never published.
TEST_F(LiveReadingsTest, OneTemperaturePerSecondOfTheClockFromCompleteMeansOnly)
{
    QSignalSpy temperatures(&readings, &LiveReadings::temperature);
    emit session.stateChanged(SessionState::Acquiring);
    const qint64 t0 = 1'700'000'000'000; // a second's start
    reading(t0 + 10, 19.0, false);
    reading(t0 + 40, 20.0);
    reading(t0 + 70, 20.5);
    reading(t0 + 990, 20.7);
    reading(t0 + 1020, 21.0);
    reading(t0 + 1050, 21.5);
    reading(t0 + 3000, 22.0); // a second without readings publishes nothing for it
    ASSERT_EQ(temperatures.size(), 3);
    EXPECT_EQ(temperatures.at(0).at(0).toDouble(), 20.0);
    EXPECT_EQ(temperatures.at(0).at(1).toLongLong(), t0 + 40);
    EXPECT_EQ(temperatures.at(1).at(0).toDouble(), 21.0);
    EXPECT_EQ(temperatures.at(2).at(0).toDouble(), 22.0);
    EXPECT_TRUE(readings.snapshot().hasTemperature);
    EXPECT_EQ(readings.snapshot().temperature, 22.0);
    EXPECT_EQ(readings.snapshot().lastReadingMs, t0 + 3000);
}

// An outage (the session waits for the instrument) takes the temperature
// away at once: no value from before it is shown as current; the time of
// the last reading stays.
TEST_F(LiveReadingsTest, AnOutageTakesTheTemperatureAwayAndKeepsTheLastReadingsTime)
{
    QSignalSpy up(&readings, &LiveReadings::instrumentChanged);
    emit session.stateChanged(SessionState::Recording);
    reading(now, 20.0);
    ASSERT_EQ(up.size(), 1);
    EXPECT_TRUE(up.at(0).at(0).toBool());
    const qint64 last = now;

    emit session.stateChanged(SessionState::RecordingWithoutInstrument);
    ASSERT_EQ(up.size(), 2);
    EXPECT_FALSE(up.at(1).at(0).toBool());
    EXPECT_FALSE(readings.snapshot().instrumentUp);
    EXPECT_FALSE(readings.snapshot().hasTemperature);
    EXPECT_TRUE(readings.snapshot().recording) << "the recording goes on across the outage";
    EXPECT_EQ(readings.snapshot().lastReadingMs, last);

    // Back: up again at its first complete reading, with a fresh value.
    QSignalSpy temperatures(&readings, &LiveReadings::temperature);
    emit session.stateChanged(SessionState::Recording);
    EXPECT_EQ(up.size(), 2) << "up only once a reading comes";
    reading(last + 60'000, 23.0);
    EXPECT_EQ(up.size(), 3);
    ASSERT_EQ(temperatures.size(), 1);
    EXPECT_EQ(temperatures.at(0).at(0).toDouble(), 23.0);
}

// An instrument that falls silent with the port open (a cut cable, a wrong
// baud rate) is away once the silence lasts: the session still acquires.
TEST_F(LiveReadingsTest, ASilentInstrumentIsAwayAfterTheSilence)
{
    readings.setSilence(200);
    emit session.stateChanged(SessionState::Acquiring);
    reading(now, 20.0);
    ASSERT_TRUE(readings.snapshot().instrumentUp);
    // The test's clock moves on while the timer runs in real time.
    now += 250;
    EXPECT_TRUE(waitFor([&] { return !readings.snapshot().instrumentUp; }, 5000));
    EXPECT_FALSE(readings.snapshot().hasTemperature);
}

// Readings that keep coming keep it up, whatever the timer's moments.
TEST_F(LiveReadingsTest, ReadingsThatKeepComingKeepTheInstrumentUp)
{
    readings.setSilence(200);
    QSignalSpy up(&readings, &LiveReadings::instrumentChanged);
    emit session.stateChanged(SessionState::Acquiring);
    QTimer feed;
    int fed = 0;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        reading(now + 30, 20.0);
        ++fed;
    });
    feed.start(30);
    // The silence timer fires several times meanwhile; the test's clock
    // moves only with the readings.
    ASSERT_TRUE(waitFor([&] { return fed >= 40; }, 20000));
    feed.stop();
    EXPECT_EQ(up.size(), 1) << "up once, never down while readings come";
    EXPECT_TRUE(readings.snapshot().instrumentUp);
}

TEST_F(LiveReadingsTest, CountersFollowTheSessionsEvents)
{
    emit session.stateChanged(SessionState::Recording);
    EXPECT_TRUE(readings.snapshot().recording);
    for (int i = 0; i < 3; ++i)
        emit session.recordWritten();
    emit session.replyRefused(QByteArray("ab"));
    emit session.lineLost();
    emit session.lineLost();
    emit session.stateChanged(SessionState::Idle);
    EXPECT_EQ(readings.snapshot().recordsWritten, 3u);
    EXPECT_EQ(readings.snapshot().repliesRefused, 1u);
    EXPECT_EQ(readings.snapshot().lineOutages, 2u);
    EXPECT_FALSE(readings.snapshot().recording);
    EXPECT_FALSE(readings.snapshot().instrumentUp);
}

} // namespace
