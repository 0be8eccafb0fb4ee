// The fault runs of test_faults made long: minutes of bad input instead of
// seconds. Out of CI; they run with ORVALLE_LONG_TESTS=1 (about four minutes):
//   ORVALLE_LONG_TESTS=1 build-test/tests/test_faults_long
#include "faultrun.h"

#include <QElapsedTimer>

namespace {

constexpr int kPhaseMs = 45000;

#define SKIP_UNLESS_LONG()                                                                                             \
    if (!longTestsWanted())                                                                                            \
    GTEST_SKIP() << "long fault run: set ORVALLE_LONG_TESTS=1 to run it"

using LongFaultRun = FaultRun;

// Whether bytes wait on the window's line that no reception has read.
bool inputWaiting(const InstrumentLink &link) { return link.findChild<SerialLine *>()->inputWaiting(); }

// Runs the event loop for ms, failing early if the window stops being sound.
bool runFor(int ms, const std::function<bool()> &stillSound)
{
    QElapsedTimer clock;
    clock.start();
    waitFor([&] { return clock.elapsed() >= ms || !stillSound(); }, ms + 5000);
    return stillSound();
}

TEST_F(LongFaultRun, RandomBytesOfEveryLength)
{
    SKIP_UNLESS_LONG();
    Simulator sim({QStringLiteral("--wave"), QStringLiteral("5,20")});
    ASSERT_NO_FATAL_FAILURE(openValidateRecord(sim));
    // The instrument works first, so a refusal (the newest reading repeated,
    // the mean kept) can be told from a reading.
    ASSERT_TRUE(logHolds(2));
    auto sound = [&] { return watch->inconsistency().isEmpty() && watch->mostBoxesOpen() <= 1; };
    for (const char *mode : {"mode random 1", "mode random 4", "mode random 24", "mode random 300"}) {
        sim.command(mode);
        ASSERT_TRUE(runFor(kPhaseMs / 4, sound)) << mode;
        ASSERT_TRUE(link().isOpen()) << mode;
    }
    // What piled up behind the boxes is read, then the readings follow the wave.
    sim.command("mode normal");
    ASSERT_TRUE(waitFor([&] { return !inputWaiting(link()) && std::abs(mean().value() - 23.5) < 6; }, 30000));
    expectSound();
    EXPECT_GT(watch->refusals(), 100);
    // Records come again once readings do.
    const int records = static_cast<int>(logRecordsOf(readFileBytes(logPath())).size());
    ASSERT_TRUE(logHolds(records + 2));
    button("closePortButton")->click();
    EXPECT_GE(expectLogWhole(), 4);
}

TEST_F(LongFaultRun, BurstsBetweenGoodReplies)
{
    SKIP_UNLESS_LONG();
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openValidateRecord(sim));
    QElapsedTimer clock;
    clock.start();
    int n = 0;
    while (clock.elapsed() < kPhaseMs) {
        // 1 to 8 kilobytes of replies, now and then cut mid-reply.
        QByteArray burst = "send ";
        const int replies = 170 * (1 + n % 8);
        for (int i = 0; i < replies; ++i)
            burst += (i % 97 == 13) ? "2" : "23,5\\r\\n";
        sim.command(burst);
        ASSERT_TRUE(passReceptions(40, 20000)) << "burst " << n;
        ASSERT_TRUE(watch->inconsistency().isEmpty()) << watch->inconsistency().toStdString();
        ++n;
    }
    ASSERT_TRUE(waitFor([&] { return !inputWaiting(link()); }));
    ASSERT_TRUE(recovers(sim));
    expectSound();
    button("closePortButton")->click();
    EXPECT_GE(expectLogWhole(), kPhaseMs / 1000 - 2);
}

TEST_F(LongFaultRun, RepliesSplitInPiecesOfEverySize)
{
    SKIP_UNLESS_LONG();
    Simulator sim({QStringLiteral("--ramp"), QStringLiteral("0,05")});
    ASSERT_NO_FATAL_FAILURE(openValidateRecord(sim));
    auto sound = [&] { return watch->inconsistency().isEmpty() && watch->mostBoxesOpen() <= 1; };
    for (int piece = 1; piece <= 5; ++piece) {
        sim.command("mode split " + QByteArray::number(piece));
        ASSERT_TRUE(runFor(kPhaseMs / 5, sound)) << "pieces of " << piece;
    }
    expectSound();
    EXPECT_GT(watch->readings(), 100);
    button("closePortButton")->click();
    EXPECT_GE(expectLogWhole(), kPhaseMs / 1000 - 2);
}

TEST_F(LongFaultRun, UnplugAgainAndAgain)
{
    SKIP_UNLESS_LONG();
    for (int round = 0; round < 20; ++round) {
        Simulator sim;
        ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
        button("validateButton")->click();
        const QString log = at(QStringLiteral("tour%1.txt").arg(round));
        SaveDialogDriver driver(log);
        button("saveButton")->click();
        ASSERT_TRUE(recorder().isRecording()) << "round " << round;
        ASSERT_TRUE(passReceptions(10 + round * 3)) << "round " << round;
        // (A recording begun in the second of the previous one's last record
        // writes its first in the next second.)
        ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(log)).size() >= 1; })) << "round " << round;
        if (round % 2)
            sim.command("mode random 24");
        ASSERT_TRUE(passReceptions(5)) << "round " << round;
        const size_t critical = boxes->boxes().size();
        sim.command("unplug");
        ASSERT_TRUE(waitFor([&] {
            const auto b = boxes->boxes();
            return std::any_of(b.begin() + critical, b.end(), [](const SeenBox &x) { return x.text == kLineLost; });
        })) << "round "
            << round;
        button("closePortButton")->click();
        ASSERT_FALSE(recorder().isRecording());
        const QByteArray content = readFileBytes(log);
        EXPECT_TRUE(content.endsWith("\r\n")) << "round " << round;
        EXPECT_GE(logRecordsOf(content).size(), 1u) << "round " << round;
    }
    const auto b = boxes->boxes();
    EXPECT_EQ(std::count_if(b.begin(), b.end(), [](const SeenBox &x) { return x.text == kLineLost; }), 20);
    expectSound();
}

} // namespace
