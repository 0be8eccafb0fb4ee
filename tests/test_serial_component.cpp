// The serial component on its own, over a pseudo-terminal: the reception
// event and the LEDs bound to it.
#include "platform/serial/comled.h"
#include "platform/serial/comport.h"
#include "platform/serial/comerror.h"
#include "simulatorprocess.h"
#include "serialtesting.h"
#include "testsupport.h"

#include <QEventLoop>
#include <vector>

namespace {
struct BoundPort {
    TComPort port;
    Led conn{LedKind::GreenLight}, tx{LedKind::YellowLight}, rx{LedKind::RedLight};
    explicit BoundPort(const QString &path)
    {
        port.settings.port = path;
        port.bindLed(&conn, LedSignal::Conn);
        port.bindLed(&tx, LedSignal::Tx);
        port.bindLed(&rx, LedSignal::Rx);
    }
};
} // namespace

TEST(ComPort, ReceiveLedLightsBeforeTheHandlerAndDarkensWhenAReadEmptiesTheInput)
{
    Simulator sim({"--silent"});
    BoundPort b(sim.path());
    ASSERT_NO_THROW(b.port.setConnected(true));
    EXPECT_TRUE(b.conn.isLit());
    EXPECT_FALSE(b.rx.isLit());

    struct Call {
        int count;
        bool litOnEntry;
        QByteArray read;
        bool litAfterRead;
    };
    std::vector<Call> calls;
    QObject::connect(&b.port, &TComPort::rxChar, &b.port, [&](int count) {
        Call c{count, b.rx.isLit(), {}, false};
        // The first handler takes one byte and leaves the rest waiting.
        b.port.ReadStr(c.read, calls.empty() ? 1 : count);
        c.litAfterRead = b.rx.isLit();
        calls.push_back(c);
    });
    sim.command("send 23,5");
    // Nothing more arrives: the bytes left behind raise the second event.
    ASSERT_TRUE(waitFor([&] { return calls.size() >= 2; }));
    EXPECT_EQ(calls[0].count, 4);
    EXPECT_TRUE(calls[0].litOnEntry);
    EXPECT_EQ(calls[0].read, QByteArray("2"));
    EXPECT_TRUE(calls[0].litAfterRead) << "bytes still wait";
    EXPECT_EQ(calls[1].count, 3);
    EXPECT_TRUE(calls[1].litOnEntry);
    EXPECT_EQ(calls[1].read, QByteArray("3,5"));
    EXPECT_FALSE(calls[1].litAfterRead);
    EXPECT_EQ(calls.size(), 2u);

    // Closing darkens the connection LED only.
    b.rx.setLit(true);
    b.port.setConnected(false);
    EXPECT_FALSE(b.conn.isLit());
    EXPECT_TRUE(b.rx.isLit());
}

TEST(ComPort, ReceptionEventIsNeverNestedInsideARunningHandler)
{
    Simulator sim({"--silent"});
    BoundPort b(sim.path());
    ASSERT_NO_THROW(b.port.setConnected(true));
    int depth = 0, deepest = 0, calls = 0;
    QByteArray all;
    QObject::connect(&b.port, &TComPort::rxChar, &b.port, [&](int count) {
        ++depth;
        ++calls;
        deepest = std::max(deepest, depth);
        QByteArray got;
        b.port.ReadStr(got, count);
        all += got;
        if (calls == 1) {
            // Serve the event loop, as a message box does, while more arrives.
            sim.command("send 24,5");
            waitFor([&] { return b.port.InputCount() >= 4; }, 2000);
        }
        --depth;
    });
    sim.command("send 23,5");
    ASSERT_TRUE(waitFor([&] { return all.size() >= 8; }));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(all, QByteArray("23,524,5"));
    EXPECT_EQ(calls, 2);
}

TEST(ComPort, WritesLightTheTransmitLedUntilSent)
{
    Simulator sim({"--silent"});
    BoundPort b(sim.path());
    ASSERT_NO_THROW(b.port.setConnected(true));
    std::vector<bool> states;
    QObject::connect(&b.tx, &Led::litChanged, &b.tx, [&](bool lit) { states.push_back(lit); });
    const char t = 't';
    EXPECT_EQ(b.port.Write(&t, 1), 1);
    // A line that takes the byte at once empties the queue within the write.
    ASSERT_TRUE(waitFor([&] { return !b.tx.isLit(); }));
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
    EXPECT_TRUE(b.tx.showsLit()) << "the flash is held on screen";
    EXPECT_EQ(b.port.OutputCount(), 0);
    ASSERT_TRUE(waitFor([&] { return sim.received() == "t"; }));
}

TEST(ComPort, WriteAndReadOnAClosedPortFail)
{
    TComPort port;
    const char t = 't';
    QByteArray s = "old";
    EXPECT_THROW(port.Write(&t, 1), EComPort);
    EXPECT_THROW(port.ReadStr(s, 4), EComPort);
    EXPECT_TRUE(s.isEmpty());
}
