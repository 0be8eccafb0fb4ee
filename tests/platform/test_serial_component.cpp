// The serial line on its own, over a pseudo-terminal: the reception event and
// the activity signals the LEDs follow.
#include "platform/serial/serialerror.h"
#include "platform/serial/serialline.h"
#include "simulatorprocess.h"
#include "serialtesting.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <vector>

namespace {
// A line on the simulator's pseudo-terminal, with the states its signals gave.
struct WatchedLine {
    SerialLine line;
    bool open = false, transmitting = false, receiving = false;
    explicit WatchedLine(const QString &path)
    {
        line.settings.port = path;
        QObject::connect(&line, &SerialLine::openChanged, &line, [this](bool on) { open = on; });
        QObject::connect(&line, &SerialLine::transmitting, &line, [this](bool on) { transmitting = on; });
        QObject::connect(&line, &SerialLine::receiving, &line, [this](bool on) { receiving = on; });
    }
};
} // namespace

TEST(SerialLine, ReceivingIsSignalledBeforeTheHandlerAndEndsWhenAReadEmptiesTheInput)
{
    Simulator sim({"--silent"});
    WatchedLine w(sim.path());
    ASSERT_NO_THROW(w.line.open());
    EXPECT_TRUE(w.open);
    EXPECT_FALSE(w.receiving);

    struct Call {
        int count;
        bool receivingOnEntry;
        QByteArray read;
        bool receivingAfterRead;
    };
    std::vector<Call> calls;
    QObject::connect(&w.line, &SerialLine::received, &w.line, [&](int count) {
        Call c{count, w.receiving, {}, false};
        // The first handler takes one byte and leaves the rest waiting.
        w.line.read(c.read, calls.empty() ? 1 : count);
        c.receivingAfterRead = w.receiving;
        calls.push_back(c);
    });
    sim.command("send 23,5");
    // Nothing more arrives: the bytes left behind raise the second event.
    ASSERT_TRUE(waitFor([&] { return calls.size() >= 2; }));
    EXPECT_EQ(calls[0].count, 4);
    EXPECT_TRUE(calls[0].receivingOnEntry);
    EXPECT_EQ(calls[0].read, QByteArray("2"));
    EXPECT_TRUE(calls[0].receivingAfterRead) << "bytes still wait";
    EXPECT_EQ(calls[1].count, 3);
    EXPECT_TRUE(calls[1].receivingOnEntry);
    EXPECT_EQ(calls[1].read, QByteArray("3,5"));
    EXPECT_FALSE(calls[1].receivingAfterRead);
    EXPECT_EQ(calls.size(), 2u);

    // Closing says the line closed, and nothing about activity.
    QSignalSpy receiving(&w.line, &SerialLine::receiving);
    QSignalSpy transmitting(&w.line, &SerialLine::transmitting);
    ASSERT_NO_THROW(w.line.close());
    EXPECT_FALSE(w.open);
    EXPECT_FALSE(w.line.isOpen());
    EXPECT_EQ(receiving.count(), 0);
    EXPECT_EQ(transmitting.count(), 0);
}

TEST(SerialLine, ReceptionEventIsNeverNestedInsideARunningHandler)
{
    Simulator sim({"--silent"});
    WatchedLine w(sim.path());
    ASSERT_NO_THROW(w.line.open());
    int depth = 0, deepest = 0, calls = 0;
    QByteArray all;
    QObject::connect(&w.line, &SerialLine::received, &w.line, [&](int count) {
        ++depth;
        ++calls;
        deepest = std::max(deepest, depth);
        QByteArray got;
        w.line.read(got, count);
        all += got;
        if (calls == 1) {
            // Serve the event loop, as a message box does, while more arrives.
            sim.command("send 24,5");
            EXPECT_TRUE(waitFor([&] { return w.line.inputWaiting(); }, 2000));
        }
        --depth;
    });
    sim.command("send 23,5");
    ASSERT_TRUE(waitFor([&] { return all.size() >= 8; }));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(all, QByteArray("23,524,5"));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(w.line.inputWaiting());
}

TEST(SerialLine, WriteIsSignalledAsTransmittingUntilSent)
{
    Simulator sim({"--silent"});
    WatchedLine w(sim.path());
    ASSERT_NO_THROW(w.line.open());
    std::vector<bool> states;
    QObject::connect(&w.line, &SerialLine::transmitting, &w.line, [&](bool on) { states.push_back(on); });
    const char t = 't';
    EXPECT_EQ(w.line.write(&t, 1), 1);
    // A line that takes the byte at once has sent it within the write.
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
    ASSERT_TRUE(waitFor([&] { return sim.received() == "t"; }));
    // Nothing was left queued: the next write goes out as well.
    EXPECT_EQ(w.line.write(&t, 1), 1);
    ASSERT_TRUE(waitFor([&] { return sim.received() == "tt"; }));
    EXPECT_EQ(states, (std::vector<bool>{true, false, true, false}));
}

TEST(SerialLine, WriteAndReadOnAClosedLineFailAndClosingItDoesNothing)
{
    SerialLine line;
    QSignalSpy opened(&line, &SerialLine::openChanged);
    const char t = 't';
    QByteArray s = "old";
    EXPECT_THROW(line.write(&t, 1), SerialLineError);
    EXPECT_THROW(line.read(s, 4), SerialLineError);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_FALSE(line.inputWaiting());
    EXPECT_NO_THROW(line.close());
    EXPECT_FALSE(line.isOpen());
    EXPECT_EQ(opened.count(), 0);
}
