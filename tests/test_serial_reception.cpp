// Replies of the instrument becoming readings and their mean, and the live
// readouts that show it, end to end over a pseudo-terminal. The simulator
// stays silent and each reception event is made by one "send".
#include "platform/serial/comport.h"
#include "simulatorprocess.h"
#include "serialtesting.h"
#include "testsupport.h"

#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <cmath>
#include <limits>

namespace {
constexpr double kUnchanged = std::numeric_limits<double>::quiet_NaN();
constexpr double kSentinel = 12.34; // a mean no case computes

// One simulator "send" line carrying exactly these bytes.
QByteArray sendCommand(const QByteArray &bytes)
{
    QByteArray line = "send ";
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u > 0x20 && u < 0x7F && c != '\\')
            line += c;
        else
            line += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
    }
    return line;
}

class ReceptionFixture : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        sim = std::make_unique<Simulator>(QStringList{"--silent"});
        ASSERT_NO_FATAL_FAILURE(openPortOn(*form, *sim));
        events = std::make_unique<QSignalSpy>(form->ComPort1, &TComPort::rxChar);
    }
    void TearDown() override
    {
        events.reset();
        sim.reset();
        FormTest::TearDown();
    }
    // Sends the bytes and waits until the reception handler has run on them.
    ::testing::AssertionResult deliver(const QByteArray &bytes)
    {
        const int before = events->count();
        sim->command(sendCommand(bytes));
        if (!waitFor([&] { return events->count() > before; }))
            return ::testing::AssertionFailure() << "no reception event for " << bytes.toHex().toStdString();
        return ::testing::AssertionSuccess();
    }
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<QSignalSpy> events;
};

struct ReceptionCase {
    const char *name;
    double older;                   // every reading before, but the newest
    double newest;                  // the newest reading before
    std::vector<QByteArray> events; // one reception event each
    std::vector<double> tail;       // the history's last entries afterwards, newest last
    double temperature;             // afterwards; kUnchanged: left as it was
    int errorBoxes;
    int replies; // complete replies taken (readings and refusals)
};

std::ostream &operator<<(std::ostream &os, const ReceptionCase &c) { return os << c.name; }

const ReceptionCase kCases[] = {
    {"plain", 23.5, 23.5, {"23,5"}, {23.5, 23.5}, 23.5, 0, 1},
    {"crlf_after", 0.0, 0.0, {"23,5\r\n"}, {0.0, 23.5}, 23.5 / 30, 0, 1},
    {"two_replies_one_event", 0.0, 0.0, {"23,5\r\n24,1\r\n"}, {0.0, 23.5}, 23.5 / 30, 0, 1},
    {"leading_space", 0.0, 0.0, {" 8,1\r\n"}, {0.0, 8.1}, 8.1 / 30, 0, 1},
    {"negative", 0.0, 0.0, {"-5,2\r\n"}, {0.0, -5.2}, -5.2 / 30, 0, 1},
    // No line end: complete once the line has been quiet a while.
    {"single_digit", 0.0, 0.0, {"7"}, {0.0, 7.0}, 7.0 / 30, 0, 1},
    {"first_reading_30", 0.0, 0.0, {"30,0\r\n"}, {0.0, 30.0}, 1.0, 0, 1},
    {"point_fails_shifted_mean_kept", 20.0, 21.0, {"23.5\r\n"}, {20.0, 21.0, 21.0}, kUnchanged, 1, 1},
    // As adapters hand a reply over: the pieces make one reading.
    {"split_gives_one_reading", 0.0, 0.0, {"23", ",5"}, {0.0, 23.5}, 23.5 / 30, 0, 1},
    {"split_tail_with_cr_reads", 0.0, 0.0, {"23", ",5\r"}, {0.0, 23.5}, 23.5 / 30, 0, 1},
    {"byte_by_byte", 0.0, 0.0, {"2", "1", ",", "5", "\r", "\n"}, {0.0, 21.5}, 21.5 / 30, 0, 1},
    {"line_end_in_its_own_event", 0.0, 0.0, {"21,5", "\r\n", "22,0\r\n"}, {0.0, 21.5, 22.0}, 43.5 / 30, 0, 2},
    {"lone_line_end_is_no_reply", 0.0, 9.0, {"\r"}, {0.0, 9.0}, kUnchanged, 0, 0},
    {"garbage_fails", 0.0, 18.0, {"\x01\xff"}, {0.0, 18.0, 18.0}, kUnchanged, 1, 1},
};

class ReceptionTable : public ReceptionFixture, public ::testing::WithParamInterface<ReceptionCase> { };
} // namespace

TEST_P(ReceptionTable, ReplyBecomesReadingAndMean)
{
    const ReceptionCase &c = GetParam();
    acq.history.fill(c.older);
    acq.history[29] = c.newest;
    acq.temperature = kSentinel;
    BoxCloser boxes;
    QSignalSpy replies(form.get(), &TForm1::replyHandled);
    for (const QByteArray &e : c.events)
        ASSERT_TRUE(deliver(e));
    // A reply without line end completes only after the quiet time; wait a
    // quiet time more in every case, so a reply taken too many shows.
    const qint64 settleNs = 2 * ReplyAssembler::kQuietNs;
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(waitFor([&] { return replies.count() >= c.replies && since.nsecsElapsed() > settleNs; }));
    EXPECT_EQ(replies.count(), c.replies);

    std::array<double, 30> expected;
    expected.fill(c.older);
    std::copy(c.tail.begin(), c.tail.end(), expected.end() - c.tail.size());
    EXPECT_EQ(acq.history, expected);
    if (std::isnan(c.temperature))
        EXPECT_EQ(acq.temperature, kSentinel);
    else
        EXPECT_DOUBLE_EQ(acq.temperature, c.temperature);
    EXPECT_EQ(events->count(), static_cast<int>(c.events.size()));
    EXPECT_EQ(static_cast<int>(boxes.boxes().size()), c.errorBoxes);
    for (const SeenBox &b : boxes.boxes()) {
        EXPECT_EQ(b.title, QStringLiteral("Erreur 3"));
        EXPECT_EQ(b.text, QStringLiteral("Erreur de format de réception !"));
        EXPECT_EQ(b.icon, QMessageBox::NoIcon);
        EXPECT_EQ(b.buttonCount, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, ReceptionTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

using ReceptionTest = ReceptionFixture;

TEST_F(ReceptionTest, BytesArrivingDuringTheErrorBoxWaitAndAreReadOnceItCloses)
{
    BoxCloser boxes(300);
    int openBoxesSeen = 0, waitingDuringBox = -1;
    boxes.onBox = [&](QMessageBox *) {
        for (QWidget *w : QApplication::topLevelWidgets())
            openBoxesSeen += qobject_cast<QMessageBox *>(w) && w->isVisible();
        if (boxes.boxes().size() == 1) {
            sim->command("send 24,5\\r\\n"); // the instrument then goes quiet
            QTimer::singleShot(200, [&] { waitingDuringBox = form->ComPort1->InputCount(); });
        }
    };
    ASSERT_TRUE(deliver("23.5\r\n"));
    EXPECT_EQ(acq.history[29], 0.0);
    ASSERT_TRUE(waitFor([&] { return acq.history[29] == 24.5; }, kPatientMs))
        << "the bytes that waited raised no reception event";
    EXPECT_EQ(waitingDuringBox, 6) << "no handler may take them while the box is open";
    EXPECT_EQ(openBoxesSeen, 1) << "a reception handler ran inside the open box";
    EXPECT_EQ(events->count(), 2);
    EXPECT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(acq.history[28], 0.0); // the failed reply shifted the history
}

TEST_F(ReceptionTest, InputWaitingBehindTheBoxIsBoundedTo1024AndNothingIsLost)
{
    BoxCloser boxes(400);
    int waitingDuringBox = -1;
    boxes.onBox = [&](QMessageBox *) {
        if (boxes.boxes().size() == 1) {
            sim->command(sendCommand(QByteArray(3000, '1')));
            QTimer::singleShot(300, [&] { waitingDuringBox = form->ComPort1->InputCount(); });
        }
    };
    ASSERT_TRUE(deliver("bad!\r\n"));
    long total = 0;
    int largest = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            total = 0;
            largest = 0;
            for (int i = 1; i < events->count(); ++i) {
                const int n = events->at(i).at(0).toInt();
                total += n;
                largest = std::max(largest, n);
            }
            return total >= 3000;
        },
        kPatientMs))
        << "received " << total;
    EXPECT_EQ(waitingDuringBox, 1024);
    EXPECT_EQ(total, 3000);
    EXPECT_LE(largest, 1024);
    EXPECT_EQ(acq.history[29], 1111.0);
    EXPECT_EQ(boxes.boxes().size(), 1u);
}

TEST_F(ReceptionTest, ReplyIsReadWithItsDecimalCommaInAPointRegion)
{
    RegionalSettings::setCurrent(RegionalSettings::englishLike());
    BoxCloser boxes;
    ASSERT_TRUE(deliver("23,5\r\n"));
    EXPECT_EQ(acq.history[29], 23.5);
    EXPECT_TRUE(boxes.boxes().empty());
    ASSERT_TRUE(deliver("23.5\r\n"));
    EXPECT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(acq.history[28], 23.5);
}

TEST_F(ReceptionTest, FailedReadShowsTheBoxAndLeavesHistoryAndMean)
{
    form->Button8->click(); // a read on a closed port fails
    acq.history.fill(5.0);
    acq.temperature = kSentinel;
    BoxCloser boxes;
    form->ComPort1RxChar(form->ComPort1, 4);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes().front().title, QStringLiteral("Erreur 3"));
    std::array<double, 30> fives;
    fives.fill(5.0);
    EXPECT_EQ(acq.history, fives);
    EXPECT_EQ(acq.temperature, kSentinel);
}

TEST_F(ReceptionTest, ReadoutsShowTheMeanWithOneDecimalTheTimeAndTheDate)
{
    // One reading of -1,2 among 29 zeros: a mean of -0.04, shown unsigned.
    ASSERT_TRUE(deliver("-1,2\r\n"));
    EXPECT_NEAR(acq.temperature, -0.04, 1e-12);
    {
        QSignalSpy tick(form->Timer1, &QTimer::timeout);
        ASSERT_TRUE(waitFor([&] { return tick.count() >= 1; }, kPatientMs));
    }
    EXPECT_EQ(form->Label6temp->text(), QStringLiteral("0,0 °C"));

    // 15 readings of 21,5 and 15 of 21,0: a mean of 21.25, rounded away from zero.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(deliver(i % 2 ? "21,5\r\n" : "21,0\r\n"));
    ASSERT_EQ(acq.temperature, 21.25);
    {
        QSignalSpy tick(form->Timer1, &QTimer::timeout);
        ASSERT_TRUE(waitFor([&] { return tick.count() >= 1; }, kPatientMs));
    }
    EXPECT_EQ(form->Label6temp->text(), QStringLiteral("21,3 °C"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(form->Label7time->text()).hasMatch())
        << form->Label7time->text().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4}$")).match(form->Label7date->text()).hasMatch())
        << form->Label7date->text().toStdString();
}

TEST_F(ReceptionTest, SteadyInstrumentBringsTheMeanToItsValueAfterThirtyReplies)
{
    sim->command("temp 23,5");
    sim->command("mode normal");
    ASSERT_TRUE(waitFor([&] { return acq.history[0] == 23.5; }, kPatientMs));
    EXPECT_DOUBLE_EQ(acq.temperature, 23.5);
    EXPECT_TRUE(form->ComLed1->isLit());
}
