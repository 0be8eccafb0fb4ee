// Replies of the instrument becoming readings and their mean, end to end over
// a pseudo-terminal: first the acquisition core on its own (the link and the
// mean), then the window's error box and readouts. The simulator stays
// silent and each reception event is made by one "send".
#include "core/instrumentlink.h"
#include "core/runningmean.h"
#include "faultwatch.h"
#include "simulatorprocess.h"
#include "serialtesting.h"
#include "testsupport.h"
#include "window/led.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <cmath>
#include <limits>

namespace {
constexpr double kUnchanged = std::numeric_limits<double>::quiet_NaN();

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

// Bytes sent to a line as reception events of their own, counted.
class Deliveries {
public:
    Deliveries(Simulator &sim, SerialLine *line) : sim_(sim), events(line, &SerialLine::received) { }
    // Sends the bytes and waits until the reception handler has run on them.
    ::testing::AssertionResult operator()(const QByteArray &bytes)
    {
        const int before = static_cast<int>(events.count());
        sim_.command(sendCommand(bytes));
        if (!waitFor([&] { return events.count() > before; }, kPatientMs))
            return ::testing::AssertionFailure() << "no reception event for " << bytes.toHex().toStdString();
        return ::testing::AssertionSuccess();
    }

private:
    Simulator &sim_;

public:
    QSignalSpy events;
};

// The link and the mean on the simulator's line, without a window.
class CoreReception : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = std::make_unique<Simulator>(QStringList{"--silent"});
        // Wired as the session wires them: a reading moves the mean, a
        // refused reply ages it.
        QObject::connect(&link, &InstrumentLink::readingTaken, &mean, &RunningMean::add);
        QObject::connect(&link, &InstrumentLink::replyRefused, &mean, &RunningMean::age);
        LineSettings s = link.settings();
        s.port = sim->path();
        link.setSettings(s);
        ASSERT_NO_THROW(link.open());
        deliver = std::make_unique<Deliveries>(*sim, link.findChild<SerialLine *>());
        readings = std::make_unique<QSignalSpy>(&link, &InstrumentLink::readingTaken);
        refusals = std::make_unique<QSignalSpy>(&link, &InstrumentLink::replyRefused);
    }
    int replies() const { return static_cast<int>(readings->count() + refusals->count()); }

    std::unique_ptr<Simulator> sim;
    InstrumentLink link;
    RunningMean mean;
    std::unique_ptr<Deliveries> deliver;
    std::unique_ptr<QSignalSpy> readings, refusals;
};

struct ReceptionCase {
    const char *name;
    double older;                   // every reading before, but the newest
    double newest;                  // the newest reading before
    std::vector<QByteArray> events; // one reception event each
    std::vector<double> tail;       // the history's last entries afterwards, newest last
    double mean;                    // afterwards; kUnchanged: left as it was
    int refusals;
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

class ReceptionTable : public CoreReception, public ::testing::WithParamInterface<ReceptionCase> { };
} // namespace

TEST_P(ReceptionTable, ReplyBecomesReadingAndMean)
{
    const ReceptionCase &c = GetParam();
    // The history before: 29 readings of `older`, then `newest`.
    for (int i = 0; i < 29; ++i)
        mean.add(c.older);
    mean.add(c.newest);
    const double before = mean.value();
    for (const QByteArray &e : c.events)
        ASSERT_TRUE((*deliver)(e));
    // A reply without line end completes only after the quiet time; wait a
    // quiet time more in every case, so a reply taken too many shows.
    const qint64 settleNs = 2 * ReplyAssembler::kQuietNs;
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(waitFor([&] { return replies() >= c.replies && since.nsecsElapsed() > settleNs; }, kPatientMs));
    EXPECT_EQ(replies(), c.replies);
    EXPECT_EQ(static_cast<int>(refusals->count()), c.refusals);
    for (const QList<QVariant> &r : *refusals)
        EXPECT_FALSE(r.at(0).toByteArray().isEmpty()) << "a reply was refused as unreadable";
    EXPECT_EQ(deliver->events.count(), static_cast<int>(c.events.size()));
    if (std::isnan(c.mean))
        EXPECT_EQ(mean.value(), before);
    else
        EXPECT_DOUBLE_EQ(mean.value(), c.mean);

    // The history now: one more reading of 5 (after a line end, so it stands
    // on its own) makes the mean of its last 29 entries and that one.
    std::array<double, 30> history;
    history.fill(c.older);
    std::copy(c.tail.begin(), c.tail.end(), history.end() - c.tail.size());
    std::rotate(history.begin(), history.begin() + 1, history.end());
    history[29] = 5.0;
    const int readingsBefore = static_cast<int>(readings->count());
    ASSERT_TRUE((*deliver)("\r\n5,0\r\n"));
    ASSERT_TRUE(waitFor([&] { return readings->count() > readingsBefore; }, kPatientMs));
    EXPECT_EQ(readings->last().at(0).toDouble(), 5.0);
    EXPECT_DOUBLE_EQ(mean.value(), meanOf(history));
}

INSTANTIATE_TEST_SUITE_P(Replies, ReceptionTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

using CoreReceptionTest = CoreReception;

// The instrument writes a decimal comma whatever the user's region: a
// session in a point region reads it, and refuses a point.
TEST(SessionReception, ReplyIsReadWithItsDecimalCommaInAPointRegion)
{
    Simulator sim(QStringList{"--silent"});
    Session session;
    session.setRegion(RegionalSettings::englishLike());
    session.setPort(sim.path());
    ASSERT_NO_THROW(session.start(Session::Start::OpenNow));
    Deliveries deliver(sim, session.link().findChild<SerialLine *>());
    QSignalSpy readings(&session.link(), &InstrumentLink::readingTaken);
    QSignalSpy refusals(&session, &Session::replyRefused);
    ASSERT_TRUE(deliver("23,5\r\n"));
    ASSERT_EQ(readings.count(), 1);
    EXPECT_EQ(readings.at(0).at(0).toDouble(), 23.5);
    EXPECT_EQ(refusals.count(), 0);
    ASSERT_TRUE(deliver("23.5\r\n"));
    ASSERT_EQ(refusals.count(), 1);
    EXPECT_EQ(refusals.at(0).at(0).toByteArray(), QByteArray("23.5"));
    EXPECT_EQ(readings.count(), 1);
    EXPECT_DOUBLE_EQ(session.mean().value(), 23.5 / 30);
}

TEST_F(CoreReceptionTest, FailedReadIsRefusedAndLeavesTheMean)
{
    for (int i = 0; i < 30; ++i)
        mean.add(5.0);
    // The line closes between the bytes' arrival and their reading.
    QObject::connect(&link, &InstrumentLink::receiving, &link, [&](bool busy) {
        if (busy)
            link.close();
    });
    sim->command("send 23,5\\r\\n");
    ASSERT_TRUE(waitFor([&] { return refusals->count() >= 1; }, kPatientMs));
    EXPECT_EQ(refusals->count(), 1);
    EXPECT_EQ(refusals->at(0).at(0).toByteArray(), QByteArray());
    EXPECT_EQ(readings->count(), 0);
    EXPECT_EQ(mean.value(), 5.0);
    EXPECT_TRUE(mean.isComplete());
}

namespace {
// The window on the simulator's line, the port open.
class WindowReception : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        sim = std::make_unique<Simulator>(QStringList{"--silent"});
        ASSERT_NO_FATAL_FAILURE(openPortOn(*window, *sim));
        deliver = std::make_unique<Deliveries>(*sim, window->session().link().findChild<SerialLine *>());
        readings = std::make_unique<QSignalSpy>(&window->session().link(), &InstrumentLink::readingTaken);
    }
    void TearDown() override
    {
        readings.reset();
        deliver.reset();
        sim.reset();
        WindowTest::TearDown();
    }
    const RunningMean &mean() { return window->session().mean(); }
    // Lets the readouts' next refresh pass.
    bool passReadoutTick() { return passTicks(control<QTimer>("readoutTimer"), 1); }

    std::unique_ptr<Simulator> sim;
    std::unique_ptr<Deliveries> deliver;
    std::unique_ptr<QSignalSpy> readings;
};
} // namespace

TEST_F(WindowReception, RefusedReplyShowsTheReceptionErrorBox)
{
    BoxCloser boxes;
    ASSERT_TRUE((*deliver)("23.5\r\n"));
    ASSERT_TRUE(waitFor([&] { return !boxes.boxes().empty(); }, kPatientMs));
    const SeenBox &b = boxes.boxes().front();
    EXPECT_EQ(b.title, QStringLiteral("Erreur 3"));
    EXPECT_EQ(b.text, QStringLiteral("Erreur de format de réception !"));
    EXPECT_EQ(b.icon, QMessageBox::NoIcon);
    EXPECT_EQ(b.buttonCount, 1);
    EXPECT_EQ(mean().value(), 0.0);
}

TEST_F(WindowReception, BytesArrivingDuringTheErrorBoxWaitAndAreReadOnceItCloses)
{
    BoxCloser boxes(300);
    int openBoxesSeen = 0;
    bool waitingDuringBox = false;
    int readingsDuringBox = -1;
    boxes.onBox = [&](QMessageBox *) {
        for (QWidget *w : QApplication::topLevelWidgets())
            openBoxesSeen += qobject_cast<QMessageBox *>(w) && w->isVisible();
        if (boxes.boxes().size() == 1) {
            sim->command("send 24,5\\r\\n"); // the instrument then goes quiet
            QTimer::singleShot(200, [&] {
                waitingDuringBox = window->session().link().findChild<SerialLine *>()->inputWaiting();
                readingsDuringBox = static_cast<int>(readings->count());
            });
        }
    };
    ASSERT_TRUE((*deliver)("23.5\r\n"));
    EXPECT_EQ(mean().value(), 0.0);
    ASSERT_TRUE(waitFor([&] { return readings->count() >= 1; }, kPatientMs))
        << "the bytes that waited raised no reception event";
    EXPECT_EQ(readings->at(0).at(0).toDouble(), 24.5);
    EXPECT_TRUE(waitingDuringBox) << "the bytes did not wait while the box was open";
    EXPECT_EQ(readingsDuringBox, 0) << "no handler may take them while the box is open";
    EXPECT_EQ(openBoxesSeen, 1) << "a reception handler ran inside the open box";
    ASSERT_EQ(deliver->events.count(), 2);
    EXPECT_EQ(deliver->events.at(1).at(0).toInt(), 6) << "the waiting bytes came in one event";
    EXPECT_EQ(boxes.boxes().size(), 1u);
    EXPECT_DOUBLE_EQ(mean().value(), 24.5 / 30);
}

TEST_F(WindowReception, InputWaitingBehindTheBoxIsBoundedTo1024AndNothingIsLost)
{
    BoxCloser boxes(400);
    boxes.onBox = [&](QMessageBox *) {
        if (boxes.boxes().size() == 1)
            sim->command(sendCommand(QByteArray(3000, '1')));
    };
    ASSERT_TRUE((*deliver)("bad!\r\n"));
    long total = 0;
    int largest = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            total = 0;
            largest = 0;
            for (int i = 1; i < deliver->events.count(); ++i) {
                const int n = deliver->events.at(i).at(0).toInt();
                total += n;
                largest = std::max(largest, n);
            }
            return total >= 3000;
        },
        kPatientMs))
        << "received " << total;
    // What waited behind the box came in the first event after it, held to
    // the 1024 bytes the line keeps.
    ASSERT_GE(deliver->events.count(), 2);
    EXPECT_EQ(deliver->events.at(1).at(0).toInt(), 1024);
    EXPECT_EQ(total, 3000);
    EXPECT_LE(largest, 1024);
    ASSERT_TRUE(waitFor([&] { return readings->count() >= 1; }, kPatientMs));
    EXPECT_EQ(readings->at(0).at(0).toDouble(), 1111.0);
    EXPECT_EQ(boxes.boxes().size(), 1u);
}

TEST_F(WindowReception, ReadoutsShowTheMeanWithOneDecimalTheTimeAndTheDate)
{
    // One reading of -1,2 among 29 zeros: a mean of -0.04, shown unsigned.
    ASSERT_TRUE((*deliver)("-1,2\r\n"));
    EXPECT_NEAR(mean().value(), -0.04, 1e-12);
    ASSERT_TRUE(passReadoutTick());
    EXPECT_EQ(captionOf(window.get(), "temperatureReadout"), QStringLiteral("0,0 °C"));

    // 15 readings of 21,5 and 15 of 21,0: a mean of 21.25, rounded away from zero.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE((*deliver)(i % 2 ? "21,5\r\n" : "21,0\r\n"));
    ASSERT_EQ(readings->count(), 31);
    ASSERT_EQ(mean().value(), 21.25);
    ASSERT_TRUE(passReadoutTick());
    EXPECT_EQ(captionOf(window.get(), "temperatureReadout"), QStringLiteral("21,3 °C"));
    const QString time = captionOf(window.get(), "timeReadout"), date = captionOf(window.get(), "dateReadout");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(time).hasMatch())
        << time.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4}$")).match(date).hasMatch())
        << date.toStdString();
}

TEST_F(WindowReception, SteadyInstrumentBringsTheMeanToItsValueAfterThirtyReplies)
{
    int inARow = 0;
    QObject::connect(&window->session().link(), &InstrumentLink::readingTaken, window.get(),
                     [&](double v) { inARow = v == 23.5 ? inARow + 1 : 0; });
    sim->command("temp 23,5");
    sim->command("mode normal");
    ASSERT_TRUE(waitFor([&] { return inARow >= 30; }, kPatientMs));
    EXPECT_DOUBLE_EQ(mean().value(), 23.5);
    EXPECT_TRUE(mean().isComplete());
    EXPECT_TRUE(control<Led>("portOpenLed")->isLit());
}
