// An instrument that misbehaves, end to end through the real window while it
// records: random bytes, bursts of kilobytes, silence, replies split at every
// position, an unplug. Whatever comes, the program neither crashes nor
// freezes, shows at most one box at a time, keeps its mean true to its
// history and its log file whole.
//
// These runs last a few seconds; the long versions are in test_faults_long.
#include "faultrun.h"

#include "core/replyassembler.h"
#include "platform/widgets/notifier.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <fcntl.h>
#include <optional>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

// The descriptors of this process open on the file at `path`.
std::vector<int> descriptorsOn(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    std::vector<int> fds;
    if (target.isEmpty())
        return fds;
    const QDir dir(QStringLiteral("/proc/self/fd"));
    for (const QString &entry : dir.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(dir.filePath(entry)).symLinkTarget() == target)
            fds.push_back(entry.toInt());
    }
    return fds;
}

// The window's serial line, read only (whether bytes wait unread).
SerialLine &lineOf(const InstrumentLink &link) { return *link.findChild<SerialLine *>(); }

QTimer *timerOf(MainWindow &window, const char *name) { return findIn<QTimer>(&window, name); }

TEST_F(FaultRun, RandomBytesAreRefusedOneBoxAtATimeAndReadingsResumeAfterward)
{
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openValidateRecord(sim));
    ASSERT_TRUE(passReceptions(5));
    sim.command("mode random 24");
    ASSERT_TRUE(passReceptions(60));

    ASSERT_TRUE(recovers(sim));
    const size_t seen = boxes->boxes().size();
    ASSERT_TRUE(passReceptions(20));
    EXPECT_EQ(boxes->boxes().size(), seen) << "boxes went on after the instrument came right";

    expectSound();
    EXPECT_GT(watch->refusals(), 0);
    EXPECT_GT(boxesTitled(kReceptionCaption), 0);
    EXPECT_EQ(boxesTitled(kReceptionCaption), static_cast<int>(boxes->boxes().size())) << "other boxes came too";
    EXPECT_TRUE(link().isOpen());
    EXPECT_TRUE(recorder().isRecording());
    EXPECT_TRUE(logHolds(1));
    button("closePortButton")->click();
    EXPECT_GE(expectLogWhole(), 1);
}

// The user at the bench facing a line that delivers nothing readable: reads
// each "Erreur 3" box until replies have piled up behind it (ten requests
// sent since it opened), closes it with a click on its OK button and, after
// the last of `boxesToClose`, goes straight for "Fermer Port COM " (the hand
// takes a third of a second) and clicks it whatever is on the screen; boxes
// after that are closed at once. Driven by a timer, as the boxes are modal.
class UserAtTheBench : public QObject {
public:
    struct Box {
        QString title;
        qint64 openedNs = 0, closedNs = 0;
    };

    UserAtTheBench(MainWindow &window, size_t boxesToClose) : window_(window), boxesToClose_(boxesToClose)
    {
        clock_.start();
        connect(timerOf(window, "requestTimer"), &QTimer::timeout, this, [this] { ++requests_; });
        connect(&timer_, &QTimer::timeout, this, &UserAtTheBench::look);
        timer_.start(10);
    }

    std::vector<Box> boxes;
    bool clickedFermer = false;

private:
    static constexpr int kPiledUp = 10;             // requests: ten replies waiting behind the box
    static constexpr qint64 kReachNs = 300'000'000; // the hand from OK to the button

    void look()
    {
        // Whatever the screen shows then: a box in the way takes the click.
        if (lastOkNs_ >= 0 && !clickedFermer && clock_.nsecsElapsed() >= lastOkNs_ + kReachNs) {
            clickedFermer = true;
            clickAsTheUser(window_.findChild<QPushButton *>(QStringLiteral("closePortButton")));
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (box != current_) {
            current_ = box;
            requestsAtOpen_ = requests_;
            boxes.push_back({box->windowTitle(), clock_.nsecsElapsed(), 0});
        }
        const bool reading = boxes.size() <= boxesToClose_ && requests_ - requestsAtOpen_ < kPiledUp;
        const bool reaching = lastOkNs_ >= 0 && !clickedFermer;
        if (reading || reaching)
            return;
        boxes.back().closedNs = clock_.nsecsElapsed();
        current_ = nullptr;
        clickAsTheUser(box->button(QMessageBox::Ok));
        if (boxes.size() == boxesToClose_)
            lastOkNs_ = clock_.nsecsElapsed();
    }

    MainWindow &window_;
    size_t boxesToClose_;
    QTimer timer_;
    QElapsedTimer clock_;
    QMessageBox *current_ = nullptr;
    int requests_ = 0, requestsAtOpen_ = 0;
    qint64 lastOkNs_ = -1;
};

// An instrument at another baud rate than the port: every reply arrives
// garbled. Boxes come one at a time with a rest between them, the history
// keeps shifting, and one OK then one click close the port.
TEST_F(FaultRun, GarbledLineIsClosedWithOneOkAndOneClickOnFermer)
{
    boxes.reset(); // the user closes them
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Readings from before, all different (a ramp), so a refusal shows in
    // the history: the reading after the garbled ones must find it shifted.
    Simulator good({QStringLiteral("--ramp"), QStringLiteral("5")});
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, good));
    ASSERT_TRUE(waitFor([&] { return watch->readings() >= 35; }, kPatientMs));
    button("closePortButton")->click();
    ASSERT_FALSE(link().isOpen());
    const int readingsBefore = watch->readings();
    const int refusalsBefore = watch->refusals();

    Simulator sim({QStringLiteral("--reply"), QStringLiteral("\\xf8\\x80\\xfe\\x1e\\x98\\xe6")});
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    UserAtTheBench user(*window, 2);
    ASSERT_TRUE(waitFor([&] { return user.clickedFermer; }, kPatientMs));
    EXPECT_FALSE(link().isOpen()) << "the click on \"Fermer Port COM \" did not reach it";
    EXPECT_TRUE(button("openPortButton")->isEnabled());

    // Polling stops: nothing reaches the instrument any more (a request
    // already on its way may still land).
    QTimer pace; // the requests' pace, now that theirs is stopped
    pace.start(InstrumentLink::kRequestIntervalMs);
    ASSERT_TRUE(passTicks(&pace, 2));
    const int requests = static_cast<int>(sim.received().count('t'));
    ASSERT_TRUE(passTicks(&pace, 10));
    EXPECT_EQ(sim.received().count('t'), requests) << "requests went on after the closing";

    ASSERT_EQ(user.boxes.size(), 2u) << "a box came between OK and the click";
    for (const auto &b : user.boxes)
        EXPECT_EQ(b.title, kReceptionCaption);
    EXPECT_GE(user.boxes[1].openedNs - user.boxes[0].closedNs, Notifier::kRefusalRestNs)
        << "the second box came before the rest was over";
    // Every garbled reply was refused, with or without a box: the replies
    // that waited behind a box at least.
    EXPECT_GT(watch->refusals() - refusalsBefore, static_cast<int>(user.boxes.size()));
    EXPECT_EQ(watch->readings(), readingsBefore);

    // The history shifted at each refusal: the next reading's mean says so
    // (the watch checks it against the history it kept).
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, good));
    EXPECT_TRUE(waitFor([&] { return watch->readings() > readingsBefore; }, kPatientMs));
    expectSound();
}

// The other side of the rest: a bad reply among good ones gets its box, and
// so does one that comes after the rest.
TEST_F(FaultRun, EachBadReplyAmongGoodOnesGetsOneBox)
{
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openValidateRecord(sim));
    ASSERT_TRUE(passReceptions(5));
    double lastReading = 0;
    QObject::connect(&link(), &InstrumentLink::readingTaken, window.get(), [&](double v) { lastReading = v; });
    for (int bad = 1; bad <= 2; ++bad) {
        // The bad reply alone on the line: read together with a good one
        // (a busy machine), it would give no reading, as the first counts.
        sim.command("mode silent");
        const int requests = static_cast<int>(sim.received().count('t'));
        ASSERT_TRUE(waitFor([&] { return sim.received().count('t') >= requests + 3 && !lineOf(link()).inputWaiting(); },
                            kPatientMs));
        sim.command("send 23.5\\r\\n");
        ASSERT_TRUE(waitFor([&] { return boxesTitled(kReceptionCaption) == bad && !aBoxIsOpen(); }, kPatientMs));
        sim.command("mode normal");
        lastReading = 0;
        ASSERT_TRUE(passReceptions(10));
        EXPECT_EQ(lastReading, 23.5);
        // Past the rest that follows a box.
        ASSERT_TRUE(passTicks(timerOf(*window, "readoutTimer"), 3));
        EXPECT_EQ(boxesTitled(kReceptionCaption), bad);
    }
    EXPECT_EQ(static_cast<int>(boxes->boxes().size()), 2);
    expectSound();
    button("closePortButton")->click();
    expectLogWhole();
}

TEST_F(FaultRun, BurstsOfKilobytesAreAllReadAndTheProgramKeepsUp)
{
    Simulator sim({QStringLiteral("--silent")});
    ASSERT_NO_FATAL_FAILURE(openValidateRecord(sim));
    // Three bursts of 6000 bytes back to back: far more than the 1024 bytes
    // the port holds for the handler, so they come in many receptions.
    QByteArray burst = "send ";
    for (int i = 0; i < 1000; ++i)
        burst += "23,5\\r\\n";
    for (int i = 0; i < 3; ++i)
        sim.command(burst);
    ASSERT_TRUE(waitFor([&] { return watch->bytes() == 18000; }, kPatientMs)) << watch->bytes() << " bytes read";
    EXPECT_GE(watch->receptions(), 18) << "a reception read more than the port holds";
    EXPECT_FALSE(lineOf(link()).inputWaiting());

    ASSERT_TRUE(recovers(sim));
    expectSound();
    EXPECT_TRUE(link().isOpen());
    EXPECT_TRUE(logHolds(1));
    button("closePortButton")->click();
    EXPECT_GE(expectLogWhole(), 1);
}

TEST_F(FaultRun, SilenceKeepsTheLastMeanAndPollingGoesOnWithoutABox)
{
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openValidateRecord(sim));
    ASSERT_TRUE(waitFor([&] { return std::abs(mean().value() - 23.5) < 1e-9; }));
    sim.command("mode silent");
    // Three requests on, a reply that was already on its way has come.
    const int requests = sim.received().count('t');
    ASSERT_TRUE(waitFor([&] { return sim.received().count('t') >= requests + 3; }));
    const int receptions = watch->receptions();
    const int before = static_cast<int>(sim.received().count('t'));
    QSignalSpy ticks(timerOf(*window, "requestTimer"), &QTimer::timeout);
    ASSERT_TRUE(passTicks(timerOf(*window, "readoutTimer"), 2));
    EXPECT_EQ(watch->receptions(), receptions);
    // Polling goes on: every tick sends its request (counted exactly, as a
    // busy machine makes the ticks late), none left waiting to be sent.
    const int polled = static_cast<int>(ticks.count());
    EXPECT_GE(polled, 2);
    EXPECT_TRUE(waitFor([&] { return sim.received().count('t') >= before + polled; }))
        << sim.received().count('t') - before << " requests for " << polled << " ticks";
    EXPECT_NEAR(mean().value(), 23.5, 1e-9);
    EXPECT_TRUE(boxes->boxes().empty());

    sim.command("temp 30,0");
    ASSERT_TRUE(recovers(sim, 30.0));
    expectSound();
    EXPECT_TRUE(logHolds(2));
    button("closePortButton")->click();
    EXPECT_GE(expectLogWhole(), 2);
}

// A reply cut in two, each part a reception of its own, as adapters hand
// replies over: the parts are gathered into the one reading of the whole
// reply, with no box, and nothing of it is carried to the next reply.
struct Split {
    const char *reply; // as the simulator's "send" takes it
    int at;
    double reading;
};

void PrintTo(const Split &s, std::ostream *os) { *os << '"' << s.reply << "\" at " << s.at; }

class SplitReply : public FaultRun, public ::testing::WithParamInterface<Split> { };

// The unescaped bytes of a "send" argument, and the argument for a part.
QByteArray unescaped(const char *s) { return QByteArray(s).replace("\\r", "\r").replace("\\n", "\n"); }
QByteArray escaped(const QByteArray &b) { return QByteArray(b).replace("\r", "\\r").replace("\n", "\\n"); }

TEST_P(SplitReply, PartsMakeOneReadingOfTheWholeReply)
{
    const Split s = GetParam();
    Simulator sim({QStringLiteral("--silent")});
    ASSERT_NO_FATAL_FAILURE(openValidateRecord(sim));
    const QByteArray reply = unescaped(s.reply);
    ASSERT_LT(s.at, reply.size());

    std::vector<double> readings; // as the link takes them
    QObject::connect(&link(), &InstrumentLink::readingTaken, window.get(), [&](double v) { readings.push_back(v); });
    sim.command("send " + escaped(reply.left(s.at)));
    ASSERT_TRUE(passReceptions(1));
    sim.command("send " + escaped(reply.mid(s.at)));
    ASSERT_TRUE(passReceptions(1));
    ASSERT_TRUE(waitFor([&] { return !readings.empty(); }));
    EXPECT_EQ(readings, std::vector<double>{s.reading}) << "a part made a reading of its own";
    EXPECT_TRUE(boxes->boxes().empty());

    // The next whole reply stands on its own; after a reply without line end
    // it comes, as from the instrument, once the line has been quiet, and
    // once the program has had its turn to see the quiet: held up by a busy
    // machine past it, it would take the new bytes for the rest of the reply
    // it is dropping (and lose them rather than misread them).
    if (!reply.endsWith('\n')) {
        QElapsedTimer quiet;
        quiet.start();
        ASSERT_TRUE(waitFor([&] { return quiet.nsecsElapsed() > 2 * ReplyAssembler::kQuietNs; }));
        QCoreApplication::processEvents();
    }
    sim.command("send 21,5\\r\\n");
    ASSERT_TRUE(waitFor([&] { return readings.size() >= 2; }));
    EXPECT_EQ(readings, (std::vector<double>{s.reading, 21.5}));
    expectSound();
    button("closePortButton")->click();
    expectLogWhole();
}

INSTANTIATE_TEST_SUITE_P(
    EveryPosition, SplitReply,
    ::testing::Values(Split{"23,5\\r\\n", 1, 23.5}, Split{"23,5\\r\\n", 2, 23.5}, Split{"23,5\\r\\n", 3, 23.5},
                      Split{"23,5\\r\\n", 4, 23.5}, Split{"23,5\\r\\n", 5, 23.5}, Split{" 8,1\\r\\n", 1, 8.1},
                      Split{" 8,1\\r\\n", 2, 8.1}, Split{" 8,1\\r\\n", 3, 8.1}, Split{" 8,1\\r\\n", 4, 8.1},
                      Split{" 8,1\\r\\n", 5, 8.1}, Split{"-5,2\\r\\n", 1, -5.2}, Split{"-5,2\\r\\n", 2, -5.2},
                      Split{"-5,2\\r\\n", 3, -5.2}, Split{"-5,2\\r\\n", 4, -5.2}, Split{"-5,2\\r\\n", 5, -5.2},
                      // Without a line end, the fourth character completes it.
                      Split{"23,5", 2, 23.5}, Split{"23,5", 3, 23.5}));

// Unplugged while recording, with good replies, and with bad ones while a
// reception box is open: the loss is reported once, on its own.
struct Unplug {
    const char *mode;
    bool insideReceptionBox;
};

void PrintTo(const Unplug &u, std::ostream *os)
{
    *os << u.mode << (u.insideReceptionBox ? ", inside a reception box" : "");
}

class UnplugWhileRecording : public FaultRun, public ::testing::WithParamInterface<Unplug> { };

TEST_P(UnplugWhileRecording, IsReportedOnceAndTheLogStaysWhole)
{
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openValidateRecord(sim));
    ASSERT_TRUE(passReceptions(10));
    ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(logPath())).size() >= 1; }));
    if (GetParam().insideReceptionBox) {
        // Boxes held open a while; the line goes while the first is up.
        boxes = std::make_unique<BoxCloser>(300);
        boxes->onBox = [&](QMessageBox *box) {
            if (box->windowTitle() == kReceptionCaption && sim.isRunning())
                sim.command("unplug");
        };
    }
    sim.command(GetParam().mode);
    if (!GetParam().insideReceptionBox) {
        ASSERT_TRUE(passReceptions(10));
        sim.command("unplug");
    }
    const auto critical = [&] {
        const auto b = boxes->boxes();
        return std::count_if(b.begin(), b.end(), [](const SeenBox &x) { return x.icon == QMessageBox::Critical; });
    };
    ASSERT_TRUE(waitFor([&] { return critical() == 1; }, kPatientMs));
    EXPECT_FALSE(link().isOpen());
    ASSERT_TRUE(passTicks(timerOf(*window, "readoutTimer"), 1));
    EXPECT_EQ(critical(), 1);
    const auto b = boxes->boxes();
    EXPECT_EQ(std::find_if(b.begin(), b.end(), [](const SeenBox &x) { return x.icon == QMessageBox::Critical; })->text,
              kLineLost);

    button("closePortButton")->click();
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_FALSE(button("saveButton")->isEnabled());
    EXPECT_TRUE(waitFor([&] { return descriptorsOn(logPath()).empty(); })) << "the log file was left open";
    expectSound();
    EXPECT_GE(expectLogWhole(), 1);
}

INSTANTIATE_TEST_SUITE_P(Replies, UnplugWhileRecording,
                         ::testing::Values(Unplug{"mode normal", false}, Unplug{"mode random 24", false},
                                           Unplug{"mode random 24", true}));

TEST_F(FaultRun, DiskFullBehindAReceptionBoxIsShownAfterItNotOverIt)
{
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openValidateRecord(sim));
    ASSERT_TRUE(logHolds(1));
    const QByteArray before = readFileBytes(logPath());
    // The box is held open past a second of the clock; the disk fills up as
    // it opens, so the record of the readings taken before it fails behind it.
    boxes = std::make_unique<BoxCloser>(1300);
    bool filled = false;
    boxes->onBox = [&](QMessageBox *box) {
        if (filled || box->windowTitle() != kReceptionCaption)
            return;
        filled = true;
        const std::vector<int> log = descriptorsOn(logPath());
        ASSERT_FALSE(log.empty()) << "the log file is not open";
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        for (int fd : log)
            ASSERT_GE(::dup3(full, fd, O_CLOEXEC), 0);
        ::close(full);
    };
    sim.command("reply 23.5\\r\\n");
    ASSERT_TRUE(waitFor([&] { return boxesTitled(QStringLiteral("Erreur 8")) == 1; }, kPatientMs));
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_TRUE(button("saveButton")->isEnabled());
    ASSERT_TRUE(recovers(sim));
    EXPECT_EQ(boxesTitled(QStringLiteral("Erreur 8")), 1);
    EXPECT_EQ(boxesTitled(kReceptionCaption), 1);
    expectSound();
    EXPECT_EQ(readFileBytes(logPath()), before);
}

// The rule behind the two tests above, on its own: a box raised while
// another is open waits for it, once.
TEST(OneBoxAtATime, BoxesRaisedWhileOneIsOpenFollowItOnceEach)
{
    BoxCloser closer(100);
    int mostOpen = 0;
    bool raised = false;
    closer.onBox = [&](QMessageBox *box) {
        int open = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            open += qobject_cast<QMessageBox *>(w) && w->isVisible();
        mostOpen = std::max(mostOpen, open);
        if (box->windowTitle() == QStringLiteral("A") && !std::exchange(raised, true))
            QTimer::singleShot(0, [] { // a handler running inside A's event loop
                Notifier &notifier = Notifier::instance();
                notifier.showMessage(nullptr, QStringLiteral("b"), QStringLiteral("B"));
                notifier.showMessage(nullptr, QStringLiteral("b"), QStringLiteral("B"));
                notifier.showFailure(QStringLiteral("c"), Notifier::Failure::Escaped);
            });
    };
    Notifier::instance().showMessage(nullptr, QStringLiteral("a"), QStringLiteral("A"));
    ASSERT_TRUE(waitFor([&] { return closer.boxes().size() >= 3 && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(mostOpen, 1);
    const auto b = closer.boxes();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[1].title, QStringLiteral("B"));
    EXPECT_EQ(b[2].text, QStringLiteral("c."));
    EXPECT_EQ(b[2].icon, QMessageBox::Critical);
}

} // namespace
