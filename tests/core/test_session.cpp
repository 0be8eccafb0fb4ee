// The session's states over a real pseudo-terminal (the instrument
// simulator behind a device link the test removes and points anew): idle,
// waiting for the instrument, acquiring, recording, and recording across an
// outage, each reached by the move the views make, and each told once.
#include "core/session.h"

#include "platform/serial/serialerror.h"
#include "serialtesting.h"
#include "simulatorprocess.h"
#include "testsupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using S = SessionState;

class SessionStates : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        session.setRegion(RegionalSettings::frenchLike());
        session.setPort(device());
        QObject::connect(&session, &Session::stateChanged, [this](S state) { told.push_back(state); });
    }
    void TearDown() override
    {
        if (isStarted(session.state()))
            session.stop();
    }
    QString device() const { return dir.filePath(QStringLiteral("ttyUSB0")); }
    // A new simulator behind device().
    void plug()
    {
        sims.push_back(std::make_unique<Simulator>());
        QFile::remove(device());
        ASSERT_TRUE(QFile::link(sims.back()->path(), device()));
    }
    void unplug()
    {
        sims.back()->command("unplug");
        QFile::remove(device());
    }
    bool reaches(S state) { return waitFor([&] { return session.state() == state; }, kPatientMs); }

    QTemporaryDir dir;
    Session session;
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<S> told;
};

TEST_F(SessionStates, GoesThroughEveryStateAsTheInstrumentComesAndGoes)
{
    EXPECT_EQ(session.state(), S::Idle);
    ASSERT_NO_THROW(session.start(Session::Start::OpenOrWait));
    EXPECT_EQ(session.state(), S::WaitingForInstrument) << "no device at the port yet";

    ASSERT_NO_FATAL_FAILURE(plug());
    ASSERT_TRUE(reaches(S::Acquiring));

    session.applyScale(ScaleValidation{session.scale(), {}});
    ASSERT_FALSE(session.startRecording(dir.filePath(QStringLiteral("mesures.txt"))));
    EXPECT_EQ(session.state(), S::Recording);

    unplug();
    ASSERT_TRUE(reaches(S::RecordingWithoutInstrument));
    ASSERT_NO_FATAL_FAILURE(plug());
    ASSERT_TRUE(reaches(S::Recording));

    session.stopRecording();
    EXPECT_EQ(session.state(), S::Acquiring);
    const std::vector<S> expected{S::WaitingForInstrument, S::Acquiring, S::Recording, S::RecordingWithoutInstrument,
                                  S::Recording, S::Acquiring};
    EXPECT_EQ(told, expected) << "each change told once, in order";

    told.clear();
    ASSERT_NO_THROW(session.stop());
    EXPECT_EQ(session.state(), S::Idle);
    EXPECT_EQ(told, std::vector<S>{S::Idle}) << "a stop goes to Idle at once, through no other state";
}

// Without an instrument that stays: the outage while acquiring is waiting,
// and a recording started then waits with it.
TEST_F(SessionStates, AnOutageWhileAcquiringWaitsAndARecordingWaitsWithIt)
{
    ASSERT_NO_FATAL_FAILURE(plug());
    ASSERT_NO_THROW(session.start(Session::Start::OpenNow));
    EXPECT_EQ(session.state(), S::Acquiring);
    unplug();
    ASSERT_TRUE(reaches(S::WaitingForInstrument));
    session.applyScale(ScaleValidation{session.scale(), {}});
    ASSERT_FALSE(session.startRecording(dir.filePath(QStringLiteral("mesures.txt"))));
    EXPECT_EQ(session.state(), S::RecordingWithoutInstrument);
    told.clear();
    ASSERT_NO_THROW(session.stop());
    EXPECT_EQ(session.state(), S::Idle);
    EXPECT_EQ(told, std::vector<S>{S::Idle}) << "a stop goes to Idle at once, through no other state";
    EXPECT_FALSE(session.recorder().isRecording()) << "stopping the session ends its recording";
}

// Opening now a port with nothing behind it fails and changes nothing.
TEST_F(SessionStates, OpeningAnAbsentPortNowStaysIdle)
{
    EXPECT_THROW(session.start(Session::Start::OpenNow), SerialLineError);
    EXPECT_EQ(session.state(), S::Idle);
    EXPECT_TRUE(told.empty());
}

} // namespace
