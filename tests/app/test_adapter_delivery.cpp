// The instrument behind a USB-serial adapter, end to end through the real
// window while it records: replies handed over whole, byte by byte at the
// baud rate's pace, or in chunks released by a latency timer of 1 or 16 ms.
// Then an instrument that falls silent, and reception held by a box: the
// log keeps a gap instead of repeating the last mean.
//
// The counts hold on a busy machine (CI's two cores loaded): what the
// program was handed is counted exactly from the simulator's own logs and
// from the reception events, and only the program's rules explain a
// difference (one reading per reception event; what was still on its way
// at the closing is never read).
#include "faultrun.h"

#include "platform/text/cp1252.h"
#include "simulatorlog.h"

#include <QSignalSpy>
#include <QTime>
#include <chrono>
#include <set>

namespace {

const QByteArray kReply = "21,5\r\n";
constexpr int kReplyBytes = 6;
constexpr double kValue = 21.5;
constexpr int kCounted = ReplyAssembler::kReplyLength;
// The quiet time within which the pieces of a reply must be joined: longer
// than the 16 ms an adapter's latency timer leaves inside a reply, with room
// for scheduling. (The test's own figure, so a shorter one in the program
// shows as misreads.)
constexpr qint64 kQuietNs = 22'000'000;

// The simulator logs on CLOCK_MONOTONIC, the steady clock here.
qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The mean of 30 readings from `first` on, formed as the program forms it.
double meanFrom(const std::vector<double> &readings, size_t first)
{
    std::array<double, 30> h;
    std::copy_n(readings.begin() + static_cast<std::ptrdiff_t>(first), 30, h.begin());
    return meanOf(h);
}

// The time the simulator handed each byte of the line over, in order.
std::vector<qint64> byteWriteTimes(const std::vector<SimulatorLogEntry> &writes)
{
    std::vector<qint64> out;
    for (const SimulatorLogEntry &w : writes)
        out.insert(out.end(), static_cast<size_t>(w.value), w.ns);
    return out;
}

// The characters that count of a reply (its first four), in the pieces the
// simulator wrote more than the quiet time apart. More than one piece only
// when the simulator was itself held up that long: the program, seeing a
// quiet line, may then rightly take a piece for a reply of its own.
std::vector<QByteArray> piecesOf(const QByteArray &counted, const qint64 *writeNs)
{
    std::vector<QByteArray> pieces{QByteArray(1, counted[0])};
    for (int i = 1; i < counted.size(); ++i) {
        if (writeNs[i] - writeNs[i - 1] > kQuietNs)
            pieces.emplace_back();
        pieces.back() += counted[i];
    }
    return pieces;
}

class AdapterDelivery : public FaultRun, public ::testing::WithParamInterface<const char *> { };

TEST_P(AdapterDelivery, EveryReplyIsOneRightReadingAndTheLogHoldsItsValue)
{
    const QString writeLog = at(QStringLiteral("writes"));
    Simulator sim({QStringLiteral("--reply"), QString::fromLatin1(kReply), QStringLiteral("--deliver"),
                   QString::fromLatin1(GetParam()), QStringLiteral("--write-log"), writeLog});
    std::vector<double> readings;
    QObject::connect(&link(), &InstrumentLink::readingTaken, window.get(), [&](double v) { readings.push_back(v); });
    // Bytes each reception event read (connected after the link's handler).
    std::vector<int> events;
    QObject::connect(link().findChild<SerialLine *>(), &SerialLine::received, window.get(),
                     [&](int count) { events.push_back(count); });
    ASSERT_NO_FATAL_FAILURE(openValidateRecord(sim));
    ASSERT_TRUE(logHolds(2));
    const qint64 closedNs = monotonicNs();
    button("closePortButton")->click();

    // Every request the simulator received got its reply written, some of
    // them after the closing: the line then holds whole replies only.
    int requests = 0;
    std::vector<SimulatorLogEntry> writes;
    qint64 written = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            sim.command("flush");
            requests = static_cast<int>(sim.received().count('t'));
            writes = readSimulatorLog(writeLog, 10);
            written = 0;
            for (const SimulatorLogEntry &w : writes)
                written += w.value;
            return written == qint64(kReplyBytes) * requests;
        },
        kPatientMs))
        << written << " bytes written for " << requests << " requests";
    const std::vector<qint64> writeNs = byteWriteTimes(writes);
    const QByteArray line = kReply.repeated(requests);

    // What the program read: the first `read` bytes of the line, event by event.
    qint64 read = 0;
    int completing = 0; // events that read the fourth character of a reply
    for (const int n : events) {
        const qint64 from = read;
        read += n;
        const qint64 firstFourth = (from + kReplyBytes - kCounted) / kReplyBytes * kReplyBytes + kCounted - 1;
        completing += firstFourth < read;
    }
    ASSERT_LE(read, written);
    // Never read: only what came in the last moments before the closing (a
    // second: the event loop never stops answering for longer, see below).
    const qint64 writtenLongBefore =
        std::count_if(writeNs.begin(), writeNs.end(), [&](qint64 ns) { return ns < closedNs - 1'000'000'000; });
    EXPECT_GE(read, writtenLongBefore) << "bytes waited unread for over a second";

    // Replies the simulator wrote in pieces too far apart, among those read,
    // and the readings their pieces can rightly give.
    int cutReplies = 0, extraPieces = 0;
    std::multiset<double> pieceReadings;
    for (qint64 at = 0; at + kCounted <= read; at += kReplyBytes) {
        const std::vector<QByteArray> pieces = piecesOf(line.mid(at, kCounted), &writeNs[size_t(at)]);
        if (pieces.size() == 1)
            continue;
        ++cutReplies;
        extraPieces += static_cast<int>(pieces.size()) - 1;
        for (size_t first = 0; first < pieces.size(); ++first) {
            QByteArray run;
            for (size_t last = first; last < pieces.size(); ++last) {
                run += pieces[last];
                if (first == 0 && last + 1 == pieces.size())
                    continue; // the whole reply
                if (const auto v = parseNumber(fromCp1252(run), QLatin1Char(',')))
                    pieceReadings.insert(*v);
            }
        }
    }
    if (cutReplies)
        std::fprintf(stderr, "the simulator, held up, wrote %d replies in pieces more than the quiet time apart\n",
                     cutReplies);
    if (qEnvironmentVariableIsSet("ORVALLE_FAULT_STATS"))
        std::fprintf(
            stderr, "%s: requests %d, events %zu, events completing a reply %d, readings %zu, bytes unread %lld\n",
            GetParam(), requests, events.size(), completing, readings.size(), static_cast<long long>(written - read));

    expectSound();
    EXPECT_TRUE(boxes->boxes().empty()) << boxes->boxes().front().title.toStdString();
    EXPECT_EQ(watch->refusals(), 0);
    // One reading per reception event that read a reply's fourth character:
    // replies read together in one event give one reading.
    const int count = static_cast<int>(readings.size());
    EXPECT_GE(count, completing - cutReplies) << requests << " requests, " << events.size() << " events";
    EXPECT_LE(count, completing + extraPieces) << requests << " requests, " << events.size() << " events";
    // A reply read in pieces would give 21,0 or 2,0 or 0,5: only a reply the
    // simulator itself cut may.
    int misread = 0;
    for (size_t i = 0; i < readings.size(); ++i) {
        if (readings[i] == kValue)
            continue;
        ++misread;
        const auto it = pieceReadings.find(readings[i]);
        EXPECT_TRUE(it != pieceReadings.end()) << "reading " << i << ": " << readings[i];
        if (it != pieceReadings.end())
            pieceReadings.erase(it);
    }
    EXPECT_LE(misread, cutReplies + extraPieces);
    // Records only once the mean covers 30 readings: never a climbing mean.
    // Each holds the mean of the last 30 readings; 21,50 unless the
    // simulator cut a reply.
    const auto records = logRecordsOf(readFileBytes(logPath()));
    ASSERT_GE(records.size(), 2u);
    for (const LogRecord &r : records) {
        if (misread == 0) {
            EXPECT_EQ(r.temperature, QByteArray("21,50")) << r.time.toStdString();
            continue;
        }
        const double v = parseNumber(fromCp1252(r.temperature), QLatin1Char(',')).value_or(-1000);
        bool some = false;
        for (size_t i = 0; i + 30 <= readings.size() && !some; ++i)
            some = std::abs(meanFrom(readings, i) - v) <= 0.005 + 1e-9;
        EXPECT_TRUE(some) << r.time.toStdString() << " " << r.temperature.toStdString();
    }
    expectLogWhole();
}
INSTANTIATE_TEST_SUITE_P(Adapters, AdapterDelivery, ::testing::Values("whole", "bytes", "latency:1", "latency:16"),
                         [](const auto &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (c == ':')
                                     c = '_';
                             return n;
                         });

// Seconds of the day of each record (the test region writes hh:mm:ss).
std::vector<int> recordSeconds(const QByteArray &content)
{
    std::vector<int> out;
    for (const LogRecord &r : logRecordsOf(content)) {
        const QTime t = QTime::fromString(QString::fromLatin1(r.time), QStringLiteral("HH:mm:ss"));
        EXPECT_TRUE(t.isValid()) << r.time.toStdString();
        out.push_back(t.msecsSinceStartOfDay() / 1000);
    }
    return out;
}

// The longest time between two records that follow one another, in seconds.
int longestGap(const std::vector<int> &s)
{
    int gap = 0;
    for (size_t i = 1; i < s.size(); ++i)
        gap = std::max(gap, (s[i] - s[i - 1] + 86400) % 86400);
    return gap;
}

class MeasuredLog : public FaultRun {
protected:
    // The instrument's temperature climbs all along: a record written while
    // nothing was measured would repeat the value before it.
    void expectGapOfThreeSecondsAndNoRepeatedValue() const
    {
        const QByteArray content = readFileBytes(logPath());
        EXPECT_GE(longestGap(recordSeconds(content)), 3);
        const auto records = logRecordsOf(content);
        for (size_t i = 1; i < records.size(); ++i)
            EXPECT_NE(records[i].temperature, records[i - 1].temperature) << records[i].time.toStdString();
        expectLogWhole();
    }
};

TEST_F(MeasuredLog, SilenceLeavesAGapAndRecordsResumeWhenTheInstrumentSpeaks)
{
    Simulator sim({QStringLiteral("--temp"), QStringLiteral("22,0"), QStringLiteral("--ramp"), QStringLiteral("0,5")});
    ASSERT_NO_FATAL_FAILURE(openValidateRecord(sim));
    ASSERT_TRUE(logHolds(2));
    sim.command("silence on");
    const int before = static_cast<int>(logRecordsOf(readFileBytes(logPath())).size());
    // Four readout ticks: at least three whole seconds of silence.
    ASSERT_TRUE(passTicks(control<QTimer>("readoutTimer"), 4));
    // The second in which the instrument fell silent may still get its record.
    EXPECT_LE(static_cast<int>(logRecordsOf(readFileBytes(logPath())).size()), before + 1)
        << "records went on while the instrument was silent";
    EXPECT_TRUE(boxes->boxes().empty());
    sim.command("silence off");
    ASSERT_TRUE(logHolds(before + 3));
    button("closePortButton")->click();

    expectGapOfThreeSecondsAndNoRepeatedValue();
    expectSound();
}

TEST_F(MeasuredLog, ReceptionHeldByAnOpenBoxLeavesAGapAndRecordsResumeAfterIt)
{
    Simulator sim({QStringLiteral("--temp"), QStringLiteral("22,0"), QStringLiteral("--ramp"), QStringLiteral("0,5")});
    ASSERT_NO_FATAL_FAILURE(openValidateRecord(sim));
    ASSERT_TRUE(logHolds(2));
    boxes = std::make_unique<BoxCloser>(3600);
    int recordsWhenOpened = -1, recordsWhenClosing = -1;
    boxes->onBox = [&](QMessageBox *) {
        recordsWhenOpened = static_cast<int>(logRecordsOf(readFileBytes(logPath())).size());
    };
    // The first reply handled once the box is up: the refused one itself,
    // whose handling ends when the box closes (connected after the window).
    auto afterBox = [&] {
        if (recordsWhenOpened >= 0 && recordsWhenClosing < 0)
            recordsWhenClosing = static_cast<int>(logRecordsOf(readFileBytes(logPath())).size());
    };
    QObject::connect(&link(), &InstrumentLink::readingTaken, window.get(), afterBox);
    QObject::connect(&link(), &InstrumentLink::replyRefused, window.get(), afterBox);
    sim.command("reply 23.5\\r\\n");
    ASSERT_TRUE(waitFor([&] { return recordsWhenClosing >= 0; }, kPatientMs));
    EXPECT_LE(recordsWhenClosing, recordsWhenOpened + 1) << "records went on while reception was held";
    ASSERT_TRUE(logHolds(recordsWhenClosing + 2));
    button("closePortButton")->click();

    expectGapOfThreeSecondsAndNoRepeatedValue();
    EXPECT_EQ(boxesTitled(kReceptionCaption), 1);
    expectSound();
}

} // namespace
