// The instrument behind a USB-serial adapter, end to end through the real
// window while it records: replies handed over whole, byte by byte at the
// baud rate's pace, or in chunks released by a latency timer of 1 or 16 ms.
// Then an instrument that falls silent, and reception held by a box: the
// log keeps a gap instead of repeating the last mean.
#include "test_faults_support.h"

#include <QSignalSpy>
#include <QTime>

namespace {

class AdapterDelivery : public FaultRun, public ::testing::WithParamInterface<const char *> {};

TEST_P(AdapterDelivery, EveryReplyIsOneRightReadingAndTheLogHoldsItsValue)
{
    Simulator sim({QStringLiteral("--temp"), QStringLiteral("21,5"), QStringLiteral("--deliver"),
                   QString::fromLatin1(GetParam())});
    std::vector<double> readings;
    QObject::connect(form.get(), &TForm1::replyHandled, form.get(), [&] { readings.push_back(acq.history[29]); });
    ASSERT_NO_FATAL_FAILURE(openValidateRecord(sim));
    ASSERT_TRUE(logHolds(2));
    form->Button8->click();
    const int requests = static_cast<int>(sim.received().count('t'));

    expectSound();
    EXPECT_TRUE(boxes->boxes().empty()) << boxes->boxes().front().title.toStdString();
    EXPECT_EQ(watch->refusals(), 0);
    // One reading per request: a reply still on its way at the closing is lost.
    EXPECT_GE(static_cast<int>(readings.size()), requests - 2) << requests << " requests";
    EXPECT_LE(static_cast<int>(readings.size()), requests);
    // A reply read in pieces would give 21,0 or 2,0 or 0,5.
    for (size_t i = 0; i < readings.size(); ++i)
        ASSERT_EQ(readings[i], 21.5) << "reading " << i;
    // Records only once the mean covers 30 readings: never a climbing mean.
    const auto records = logRecordsOf(readFileBytes(logPath()));
    ASSERT_GE(records.size(), 2u);
    for (const LogRecord &r : records)
        EXPECT_EQ(r.temperature, QByteArray("21,50")) << r.time.toStdString();
    expectLogWhole();
}

INSTANTIATE_TEST_SUITE_P(Adapters, AdapterDelivery,
                         ::testing::Values("whole", "bytes", "latency:1", "latency:16"),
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
    ASSERT_TRUE(passTicks(form->Timer1, 4));
    // The second in which the instrument fell silent may still get its record.
    EXPECT_LE(static_cast<int>(logRecordsOf(readFileBytes(logPath())).size()), before + 1)
        << "records went on while the instrument was silent";
    EXPECT_TRUE(boxes->boxes().empty());
    sim.command("silence off");
    ASSERT_TRUE(logHolds(before + 3));
    form->Button8->click();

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
    QObject::connect(form.get(), &TForm1::replyHandled, form.get(), [&] {
        if (recordsWhenOpened >= 0 && recordsWhenClosing < 0)
            recordsWhenClosing = static_cast<int>(logRecordsOf(readFileBytes(logPath())).size());
    });
    sim.command("reply 23.5\\r\\n");
    ASSERT_TRUE(waitFor([&] { return recordsWhenClosing >= 0; }, 10000));
    EXPECT_LE(recordsWhenClosing, recordsWhenOpened + 1) << "records went on while reception was held";
    ASSERT_TRUE(logHolds(recordsWhenClosing + 2));
    form->Button8->click();

    expectGapOfThreeSecondsAndNoRepeatedValue();
    EXPECT_EQ(boxesTitled(kReceptionCaption), 1);
    expectSound();
}

} // namespace
