// The instrument simulator itself, as the other tests and the benchmarks
// rely on it: its replies, options and commands, seen through the serial
// line.
#include "platform/serial/serialline.h"
#include "simulatorprocess.h"
#include "simulatorlog.h"
#include "serialtesting.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <limits>

namespace {
// The serial line on the simulator's pseudo-terminal, collecting every
// reception event.
struct Line {
    // Opened by the constructor and also the context of its own reception handler, which captures
    // this; a Line therefore has to stay where it was built.
    SerialLine port;
    std::vector<QByteArray> events;
    explicit Line(const Simulator &sim)
    {
        port.settings.port = sim.path();
        port.open();
        // One element per signal, read with the count the signal carries, so events.size() tells
        // how many reception events there were and all() what they brought together.
        QObject::connect(&port, &SerialLine::received, &port, [this](int count) {
            QByteArray got;
            port.read(got, count);
            events.push_back(got);
        });
    }
    QByteArray all() const
    {
        QByteArray a;
        for (const QByteArray &e : events)
            a += e;
        return a;
    }
    void request()
    {
        const char t = 't';
        port.write(&t, 1);
    }
    // Counts from construction or from the last events.clear(), not from the call: after a first
    // six-byte reply, the second is awaited with 12. Extra bytes also satisfy it, so callers
    // compare all() afterwards.
    bool waitForBytes(int n, int ms = 3000)
    {
        return waitFor([&] { return all().size() >= n; }, ms);
    }
};

// expected holds the answers to all the requests joined together. Its size must divide evenly by
// requests, because the test waits for an equal share after each one.
struct SimCase {
    const char *name;
    QStringList args;
    int requests;
    QByteArray expected;
};
std::ostream &operator<<(std::ostream &os, const SimCase &c) { return os << c.name; }

// The temperature fills four characters before the line end: 8,1 gains a leading space, while
// -12,3 gives up its decimal. In the escapes case the literal is cut in two because \x01 followed
// directly by 23 would be read as one longer hex escape.
const SimCase kReplies[] = {
    {"default", {}, 1, "23,5\r\n"},
    {"temp_with_comma", {"--temp", "8,1"}, 1, " 8,1\r\n"},
    {"temp_with_point", {"--temp", "-5.2"}, 1, "-5,2\r\n"},
    {"temp_rounded", {"--temp", "19,96"}, 1, "20,0\r\n"},
    {"wide_temp_keeps_four_chars", {"--temp", "-12,3"}, 1, " -12\r\n"},
    {"reply_with_escapes",
     {"--reply", "23.5\\r\\x01"},
     2,
     "23.5\r\x01"
     "23.5\r\x01"},
    {"multi", {"--multi", "3"}, 1, "23,5\r\n23,5\r\n23,5\r\n"},
    {"split", {"--split", "2", "--temp", "7"}, 1, " 7,0\r\n"},
};

class SimulatorReplies : public ::testing::TestWithParam<SimCase> { };
} // namespace

TEST_P(SimulatorReplies, AnswerEachRequest)
{
    const SimCase &c = GetParam();
    Simulator sim(c.args);
    Line line(sim);
    ASSERT_TRUE(line.port.isOpen());
    for (int i = 0; i < c.requests; ++i) {
        // Waiting for one byte more than this proves that the new request was answered. For two
        // requests and 12 expected bytes, the wait after it then asks for 6 and 12.
        const int before = line.all().size();
        line.request();
        ASSERT_TRUE(line.waitForBytes(before + 1));
        // Let the whole of this answer in before the next request.
        ASSERT_TRUE(line.waitForBytes(static_cast<int>(c.expected.size()) * (i + 1) / c.requests));
    }
    ASSERT_TRUE(line.waitForBytes(static_cast<int>(c.expected.size())));
    EXPECT_EQ(line.all(), c.expected);
    EXPECT_EQ(sim.received(), QByteArray(c.requests, 't'));
}

INSTANTIATE_TEST_SUITE_P(Options, SimulatorReplies, ::testing::ValuesIn(kReplies),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Simulator, SplitRepliesAreWrittenInPieces)
{
    // Declared before the simulator, so destroyed after it: the directory outlives the process
    // that writes its log there.
    QTemporaryDir dir;
    const QString log = dir.path() + QStringLiteral("/writes");
    Simulator sim({"--split", "2", "--split-gap", "20", "--write-log", log});
    Line line(sim);
    line.request();
    ASSERT_TRUE(line.waitForBytes(6));
    EXPECT_EQ(line.all(), QByteArray("23,5\r\n"));
    // Counted in the simulator's writes: a reader held up by a busy machine
    // may take the pieces in one event.
    sim.command("flush");
    // An entry's value is the number of bytes in that write, so six bytes cut in twos give three
    // entries of 2.
    const std::vector<SimulatorLogEntry> writes = readSimulatorLog(log, 10);
    ASSERT_EQ(writes.size(), 3u);
    for (const SimulatorLogEntry &w : writes)
        EXPECT_EQ(w.value, 2);
}

TEST(Simulator, MultiRepliesArriveInOneWrite)
{
    Simulator sim({"--multi", "2"});
    Line line(sim);
    line.request();
    ASSERT_TRUE(line.waitForBytes(12));
    // Two replies of six bytes in a single event: written separately, they could have come as two.
    EXPECT_EQ(line.events.size(), 1u);
}

TEST(Simulator, SilentRandomAndDelayedAnswers)
{
    Simulator sim({"--silent"});
    Line line(sim);
    line.request();
    sim.command("send mark"); // the only bytes: the request went unanswered
    ASSERT_TRUE(line.waitForBytes(4));
    ASSERT_TRUE(waitFor([&] { return sim.received() == "t"; }));
    EXPECT_EQ(line.all(), QByteArray("mark"));

    // The content can't be foretold, so the size alone is checked.
    sim.command("mode random 7");
    line.events.clear();
    line.request();
    ASSERT_TRUE(line.waitForBytes(7));
    EXPECT_EQ(line.all().size(), 7);

    sim.command("mode normal");
    sim.command("delay 150");
    // Without this the seven random bytes would still count, and the wait for 6 would end at once.
    line.events.clear();
    QElapsedTimer clock;
    // Started before the request goes out, so the whole delay falls inside the measured time; the
    // bound below leaves 10 ms of slack.
    clock.start();
    line.request();
    ASSERT_TRUE(line.waitForBytes(6));
    EXPECT_GE(clock.elapsed(), 140);
    EXPECT_EQ(line.all(), QByteArray("23,5\r\n"));
}

TEST(Simulator, CommandsChangeTheNextReplies)
{
    Simulator sim;
    Line line(sim);
    // Both commands come before the first request: the one-off reply goes first, and the
    // temperature shows from the second request on, with 18,26 rounded to 18,3.
    sim.command("reply 23.5\\r\\n"); // the next reply only
    sim.command("temp 18,26");
    line.request();
    ASSERT_TRUE(line.waitForBytes(6));
    line.request();
    ASSERT_TRUE(line.waitForBytes(12));
    sim.command("mode multi 2");
    line.request();
    ASSERT_TRUE(line.waitForBytes(24));
    EXPECT_EQ(line.all(), QByteArray("23.5\r\n18,3\r\n18,3\r\n18,3\r\n"));
}

TEST(Simulator, RampMovesTheTemperature)
{
    // At this rate the shown tenth changes about every millisecond, so a later request soon reads
    // differently.
    Simulator sim({"--temp", "10", "--ramp", "100"}); // 100 degrees a second
    Line line(sim);
    line.request();
    ASSERT_TRUE(line.waitForBytes(6));
    const QByteArray first = line.all().left(4);
    ASSERT_TRUE(waitFor(
        [&] {
            // The condition sends a request of its own at every try. Clearing first makes left(4)
            // the newest temperature and not that of an earlier answer.
            line.events.clear();
            line.request();
            return line.waitForBytes(6, 1000) && line.all().left(4) != first;
        },
        3000));
}

TEST(Simulator, LogsEveryReceivedByteWithItsTime)
{
    Simulator sim({"--silent"});
    Line line(sim);
    const char bytes[] = "tXt";
    line.port.write(bytes, 3);
    ASSERT_TRUE(waitFor([&] { return sim.received() == "tXt"; }));
    const std::vector<qint64> t = sim.requestTimesNs();
    // The X is in received() but has no time here: requestTimesNs() covers the t bytes. Bytes read
    // together may share one time, hence the comparison that allows equality.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_LE(t[0], t[1]);
    EXPECT_GT(t[0], 0);
}

TEST(Simulator, UnplugClosesTheLineAndEnds)
{
    Simulator sim;
    EXPECT_TRUE(sim.isRunning());
    EXPECT_TRUE(sim.path().startsWith(QStringLiteral("/dev/pts/")));
    Line line(sim);
    ASSERT_TRUE(line.port.isOpen());
    // Watching starts before the unplug, so the signal can't slip by while the test waits for the
    // process to end.
    QSignalSpy lost(&line.port, &SerialLine::lost);
    sim.command("unplug");
    ASSERT_TRUE(waitFor([&] { return !sim.isRunning(); }));
    // Seen from the line: it is gone. (Its /dev/pts number may already serve
    // another terminal of this busy machine, so the path proves nothing.)
    EXPECT_TRUE(waitFor([&] { return lost.count() >= 1; })) << "the line is still there";
    // Nothing here calls close(): the line closes itself when it is lost.
    EXPECT_FALSE(line.port.isOpen());
}

namespace {
struct DeliveryCase {
    const char *how;
    int fewest, most; // writes of one 6-byte reply
    qint64 lastNs;    // the last byte is on its way no sooner than this after the request
};
std::ostream &operator<<(std::ostream &os, const DeliveryCase &c) { return os << c.how; }

// 9600 baud, 10 bits a byte: 1.04 ms each.
constexpr qint64 kByteNs = 1'041'666;
// The bound on the last byte is the line time of the full reply, 6 x 1.04 = 6.25 ms. Grouping
// bytes into ticks changes the number of writes but can't bring the last byte forward.
const DeliveryCase kDeliveries[] = {
    {"whole", 1, 1, 0},
    {"bytes", 6, 6, 6 * kByteNs},
    {"latency:1", 1, 6, 6 * kByteNs},
    // 6.25 ms of bytes fall into one or two 16 ms ticks.
    {"latency:16", 1, 2, 6 * kByteNs},
};
class SimulatorDelivery : public ::testing::TestWithParam<DeliveryCase> { };
} // namespace

TEST_P(SimulatorDelivery, HandsRepliesOverAsAdaptersDo)
{
    const DeliveryCase &c = GetParam();
    QTemporaryDir dir;
    const QString log = dir.path() + QStringLiteral("/writes");
    Simulator sim({"--deliver", QString::fromLatin1(c.how), "--write-log", log});
    Line line(sim);
    for (int i = 0; i < 3; ++i) {
        const int before = line.all().size();
        line.request();
        // The full reply is in before the next request leaves, so the writes of one answer can't
        // fall into the next one's time span below.
        ASSERT_TRUE(line.waitForBytes(before + 6));
    }
    EXPECT_EQ(line.all(), QByteArray("23,5\r\n23,5\r\n23,5\r\n"));
    const std::vector<qint64> requests = sim.requestTimesNs();
    ASSERT_EQ(requests.size(), 3u);
    sim.command("flush");
    const std::vector<SimulatorLogEntry> writes = readSimulatorLog(log, 10);
    for (size_t r = 0; r < requests.size(); ++r) {
        SCOPED_TRACE(r);
        // A write belongs to the latest request at or before it; the last request has no
        // successor, so its span is open-ended.
        const qint64 end = r + 1 < requests.size() ? requests[r + 1] : std::numeric_limits<qint64>::max();
        int count = 0, bytes = 0;
        qint64 last = 0;
        for (const SimulatorLogEntry &w : writes)
            if (w.ns >= requests[r] && w.ns < end) {
                ++count;
                bytes += static_cast<int>(w.value);
                last = w.ns;
            }
        // Six bytes in the span show that no write was missed or credited to a neighbouring
        // request, which the two counts below rely on.
        EXPECT_EQ(bytes, 6);
        EXPECT_GE(count, c.fewest);
        EXPECT_LE(count, c.most);
        EXPECT_GE(last - requests[r], c.lastNs);
    }
}

// GoogleTest takes letters, digits and underscores in these names, so latency:16 becomes
// latency_16.
INSTANTIATE_TEST_SUITE_P(Modes, SimulatorDelivery, ::testing::ValuesIn(kDeliveries), [](const auto &info) {
    std::string n = info.param.how;
    for (char &ch : n)
        if (ch == ':')
            ch = '_';
    return n;
});

TEST(Simulator, SilenceSwitchStopsAndResumesTheRepliesAlone)
{
    Simulator sim;
    Line line(sim);
    sim.command("silence on");
    line.request();
    // The request must have reached the simulator before the mark is sent; otherwise the mark
    // could come first even with replies on.
    ASSERT_TRUE(waitFor([&] { return sim.received() == "t"; }));
    sim.command("send mark"); // after the request: had it been answered, the reply came first
    ASSERT_TRUE(line.waitForBytes(4));
    EXPECT_EQ(line.all(), QByteArray("mark"));
    sim.command("silence off");
    line.request();
    // Four bytes of mark and six of one reply. The request made during the silence stays
    // unanswered: a belated reply to it would show as a second 23,5.
    ASSERT_TRUE(line.waitForBytes(10));
    EXPECT_EQ(line.all(), QByteArray("mark23,5\r\n"));
}
