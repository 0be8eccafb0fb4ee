// The line comes back by itself: an instrument unplugged and plugged in
// again, here a pseudo-terminal behind a symbolic link that the test removes
// and points anew (a USB adapter's device node vanishing and coming back),
// is found again, the port reopens with the same settings and the requests
// and the recording go on, with no click.
#include "core/devicewatch.h"
#include "platform/widgets/canvas.h"
#include "window/led.h"
#include "logtesting.h"
#include "savedialogdriver.h"
#include "serialtesting.h"
#include "simulatorprocess.h"
#include "windowfixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 cpuTimeNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Times the window's thread went to sleep waiting for something: each is a
// wake-up.
long long mainThreadWakeups()
{
    std::ifstream status("/proc/self/task/" + std::to_string(::getpid()) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stoll(line.substr(line.find(':') + 1));
    return -1;
}

// The window against an instrument behind a link, as /dev/ttyUSB0 is for a
// USB adapter: plug() starts an instrument and points the link at it,
// unplug() pulls it out and takes the link away.
class Reconnect : public WindowFixture {
protected:
    QString device() const { return at(QStringLiteral("ttyUSB0")); }

    // Returns the moment the device appeared.
    qint64 plug()
    {
        sims.push_back(std::make_unique<Simulator>());
        QFile::remove(device());
        const qint64 at = monotonicNs();
        EXPECT_TRUE(QFile::link(sims.back()->path(), device()));
        return at;
    }
    void unplug()
    {
        QSignalSpy lost(&link(), &InstrumentLink::lineLost);
        sims.back()->command("unplug");
        QFile::remove(device());
        // Counted rather than looked at: it may be back already.
        ASSERT_TRUE(waitFor([&] { return lost.count() > 0; }, kPatientMs)) << "the line was not seen to go";
    }
    Simulator &instrument() { return *sims.back(); }

    void openPort()
    {
        usePort(*window, device());
        button("openPortButton")->click();
        ASSERT_TRUE(link().isOpen());
    }

    // Until the current instrument has been asked for a reading; the time
    // from `since` to that request, in ms.
    std::optional<double> firstRequestAfter(qint64 since, int timeoutMs = kPatientMs)
    {
        if (!waitFor([&] { return !instrument().requestTimesNs().empty(); }, timeoutMs))
            return std::nullopt;
        return (instrument().requestTimesNs().front() - since) / 1e6;
    }

    // The window's look while the line is away: the port still open in its
    // sense, the LEDs dark.
    void expectWaitingLook()
    {
        EXPECT_TRUE(button("closePortButton")->isEnabled()) << "\"Fermer Port COM \" must stay usable";
        EXPECT_FALSE(button("openPortButton")->isEnabled());
        EXPECT_FALSE(control<Led>("portOpenLed")->isLit());
        EXPECT_TRUE(link().isWaiting());
    }

    int lostBoxes() const
    {
        int n = 0;
        for (const SeenBox &b : boxes->boxes())
            n += b.text.startsWith(QStringLiteral("ReadFile function failed"));
        return n;
    }

    std::vector<std::unique_ptr<Simulator>> sims;
};

void report(const char *what, double ms)
{
    std::printf("[ figure ] %s: %.1f ms from return to first request\n", what, ms);
}

TEST_F(Reconnect, ComesBackUnderTheSamePathWithNoClick)
{
    plug();
    ASSERT_NO_FATAL_FAILURE(openPort());
    ASSERT_TRUE(firstRequestAfter(0));
    ASSERT_NO_FATAL_FAILURE(unplug());
    ASSERT_TRUE(waitFor([&] { return lostBoxes() == 1; }, kPatientMs)) << "the outage was not told";
    expectWaitingLook();

    const qint64 back = plug();
    const std::optional<double> ms = firstRequestAfter(back);
    ASSERT_TRUE(ms) << "no request after the instrument came back";
    report("same path", *ms);
    EXPECT_LT(*ms, 2000);
    ASSERT_TRUE(waitFor([&] { return control<Led>("portOpenLed")->isLit(); }, kPatientMs));
    // Readings flow again into the readout's mean.
    ASSERT_TRUE(waitFor([&] { return mean().value() > 23.4; }, kPatientMs));
    EXPECT_EQ(lostBoxes(), 1) << "one box per outage";
    EXPECT_FALSE(link().isWaiting());
}

// Waiting costs the program's own timers and nothing else: no request, no
// looking around, no busy loop. The scale is not validated, so the only
// timer that runs is the once-a-second readout.
TEST_F(Reconnect, WaitsThirtySecondsAtAlmostNoCostThenComesBack)
{
    plug();
    ASSERT_NO_FATAL_FAILURE(openPort());
    ASSERT_TRUE(firstRequestAfter(0));
    ASSERT_NO_FATAL_FAILURE(unplug());
    ASSERT_TRUE(waitFor([&] { return lostBoxes() == 1 && !QApplication::activeModalWidget(); }, kPatientMs));

    boxes.reset(); // its 20 ms polling would be counted
    const qint64 cpuBefore = cpuTimeNs();
    const long long wakeupsBefore = mainThreadWakeups();
    const qint64 start = monotonicNs();
    {
        // The outage, waited for in an event loop that sleeps until
        // something happens (waitFor would poll).
        QEventLoop outage;
        QTimer::singleShot(30000, &outage, &QEventLoop::quit);
        outage.exec();
    }
    const double seconds = (monotonicNs() - start) / 1e9;
    const double cpuMs = (cpuTimeNs() - cpuBefore) / 1e6;
    const long long wakeups = mainThreadWakeups() - wakeupsBefore;
    std::printf("[ figure ] waiting %.1f s: %.1f ms of CPU, %lld wake-ups of the window's thread (%.2f/s)\n", seconds,
                cpuMs, wakeups, wakeups / seconds);
    boxes = std::make_unique<BoxCloser>();
    expectWaitingLook();
    // A busy loop would take the whole 30 s of CPU; the readout's ticks
    // take well under a millisecond each.
    EXPECT_LT(cpuMs, 1500);
    // The readout ticks once a second and its LED-less repaint is all; the
    // bound leaves room for the window system's own odd event.
    EXPECT_LT(wakeups / seconds, 3);

    const qint64 back = plug();
    const std::optional<double> ms = firstRequestAfter(back);
    ASSERT_TRUE(ms);
    report("after 30 s", *ms);
    EXPECT_LT(*ms, 2000);
}

// The user is away and nobody closes the box: the line comes back all the
// same. While the box is open the test runs inside its event loop, so it
// acts from timers there.
TEST_F(Reconnect, ComesBackWhileTheBoxIsStillOpen)
{
    plug();
    ASSERT_NO_FATAL_FAILURE(openPort());
    ASSERT_TRUE(firstRequestAfter(0));

    std::optional<double> ms;
    bool lit = false, boxStillOpen = false;
    QTimer poll;
    qint64 back = 0;
    boxes = std::make_unique<BoxCloser>(24 * 3600 * 1000);
    boxes->onBox = [&](QMessageBox *box) {
        if (!box->text().startsWith(QStringLiteral("ReadFile function failed")))
            return;
        back = plug();
        QObject::connect(&poll, &QTimer::timeout, [&, box] {
            if (instrument().requestTimesNs().empty() || !control<Led>("portOpenLed")->isLit())
                return;
            poll.stop();
            ms = (instrument().requestTimesNs().front() - back) / 1e6;
            lit = true;
            boxStillOpen = box->isVisible();
            box->button(QMessageBox::Ok)->click();
        });
        poll.start(10);
    };
    ASSERT_NO_FATAL_FAILURE(unplug());
    ASSERT_TRUE(waitFor([&] { return ms.has_value(); }, kPatientMs)) << "the line waited for the box to close";
    report("box open", *ms);
    EXPECT_LT(*ms, 2000);
    EXPECT_TRUE(lit);
    EXPECT_TRUE(boxStillOpen);
}

TEST_F(Reconnect, ClosingThePortWhileWaitingEndsTheWait)
{
    plug();
    ASSERT_NO_FATAL_FAILURE(openPort());
    ASSERT_TRUE(firstRequestAfter(0));
    ASSERT_NO_FATAL_FAILURE(unplug());
    ASSERT_TRUE(waitFor([&] { return lostBoxes() == 1 && !QApplication::activeModalWidget(); }, kPatientMs));

    button("closePortButton")->click();
    EXPECT_TRUE(button("openPortButton")->isEnabled());
    EXPECT_FALSE(button("closePortButton")->isEnabled());
    EXPECT_FALSE(link().isStarted());

    plug();
    // Given the time it would take to come back, it does not.
    waitFor([] { return false; }, 1500);
    EXPECT_TRUE(instrument().requestTimesNs().empty()) << "a closed port was reopened";
    EXPECT_FALSE(link().isOpen());
}

TEST_F(Reconnect, UnplugDuringARecordingsStartThenTheRecordingGoesOn)
{
    plug();
    ASSERT_NO_FATAL_FAILURE(openPort());
    button("validateButton")->click();
    const QString log = at(QStringLiteral("mesures.txt"));
    bool pulled = false;
    SaveDialogDriver driver(log);
    // The adapter is pulled out while the save dialog is open.
    driver.holdWhile = [&] {
        if (!pulled) {
            pulled = true;
            unplug();
        }
        return false;
    };
    button("saveButton")->click();
    ASSERT_TRUE(driver.seen());
    ASSERT_TRUE(recorder().isRecording());
    ASSERT_TRUE(waitFor([&] { return lostBoxes() == 1 && !QApplication::activeModalWidget(); }, kPatientMs));
    EXPECT_EQ(logRecordsOf(readFileBytes(log)).size(), 0u) << "records with no reading";

    plug();
    ASSERT_TRUE(firstRequestAfter(0));
    // Records come again after the return (a new second with a reading).
    ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(log)).size() >= 2; }, kPatientMs));
    EXPECT_TRUE(readFileBytes(log).startsWith(kLogHeader));
    EXPECT_TRUE(recorder().isRecording());
}

// The trace shows the outage as a gap: no red pixel in the columns swept
// while there was no reading.
TEST_F(Reconnect, TheTraceLeavesAGapAcrossTheOutage)
{
    plug();
    ASSERT_NO_FATAL_FAILURE(openPort());
    button("validateButton")->click(); // 0,125 s a column
    const Sweep &sweep = session().sweep();
    ASSERT_TRUE(waitFor([&] { return sweep.column() >= 20; }, kPatientMs));
    ASSERT_NO_FATAL_FAILURE(unplug());
    const int lostAt = sweep.column();
    ASSERT_TRUE(waitFor([&] { return sweep.column() >= lostAt + 12; }, kPatientMs));
    plug();
    ASSERT_TRUE(firstRequestAfter(0));
    const int backAt = sweep.column();
    ASSERT_TRUE(waitFor([&] { return sweep.column() >= backAt + 8; }, kPatientMs));
    ASSERT_LT(backAt + 8, 240) << "the sweep wiped what is looked at";

    auto *chart = control<ChartImage>("chart");
    auto redIn = [&](int column) {
        for (int y = 0; y < 321; ++y)
            if (chart->pixel(column, y) == QColor(255, 0, 0))
                return true;
        return false;
    };
    // A column or two on each side may hold the line's last and first ends.
    for (int x = lostAt + 2; x < backAt - 1; ++x)
        EXPECT_FALSE(redIn(x)) << "a trace in column " << x << ", swept with no reading";
    EXPECT_TRUE(redIn(lostAt - 5));
    EXPECT_TRUE(redIn(backAt + 5));
}

// The device enumeration as a seam: which adapter counts as the one that
// went away.
struct AdapterCase {
    const char *name;
    SerialDevice gone;
    std::vector<SerialDevice> present;
    const char *expected; // nullptr: none is taken
};

SerialDevice adapter(const char *path, const char *serial, quint16 vendor, quint16 product, const char *port)
{
    SerialDevice d;
    d.path = QString::fromLatin1(path);
    d.serialNumber = QString::fromLatin1(serial);
    d.usb = true;
    d.vendorId = vendor;
    d.productId = product;
    d.usbPort = QString::fromLatin1(port);
    return d;
}

class AdapterMatch : public ::testing::TestWithParam<AdapterCase> { };

TEST_P(AdapterMatch, TakesTheSameAdapterOnlyWhateverItsName)
{
    const AdapterCase &c = GetParam();
    QTemporaryDir dir;
    // Every device of the case is a file in the folder, so it "exists".
    auto placed = [&](SerialDevice d) {
        d.path = dir.filePath(d.path);
        QFile f(d.path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return d;
    };
    SerialDevice gone = c.gone;
    gone.path = dir.filePath(gone.path); // its node is gone: never created
    std::vector<SerialDevice> present;
    for (const SerialDevice &d : c.present)
        present.push_back(placed(d));
    const DeviceIdentity identity = identify(gone.path, {gone});
    ASSERT_TRUE(identity.adapter);
    const std::optional<QString> found = whereIsBack(identity, present);
    if (!c.expected)
        EXPECT_FALSE(found) << found->toStdString();
    else
        EXPECT_EQ(found.value_or(QString()), dir.filePath(QString::fromLatin1(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(Cases, AdapterMatch,
                         ::testing::Values(AdapterCase{"same serial number under a new name",
                                                       adapter("ttyUSB0", "A1B2", 0x0403, 0x6001, "1-1.2"),
                                                       {adapter("ttyUSB1", "A1B2", 0x0403, 0x6001, "1-1.3")},
                                                       "ttyUSB1"},
                                           AdapterCase{"another adapter of the same make",
                                                       adapter("ttyUSB0", "A1B2", 0x0403, 0x6001, "1-1.2"),
                                                       {adapter("ttyUSB1", "Z9Y8", 0x0403, 0x6001, "1-1.2")},
                                                       nullptr},
                                           AdapterCase{"the same serial number on another make",
                                                       adapter("ttyUSB0", "A1B2", 0x0403, 0x6001, "1-1.2"),
                                                       {adapter("ttyUSB1", "A1B2", 0x067b, 0x2303, "1-1.2")},
                                                       nullptr},
                                           AdapterCase{"no serial number, same USB port",
                                                       adapter("ttyUSB0", "", 0x1a86, 0x7523, "1-1.2"),
                                                       {adapter("ttyUSB3", "", 0x1a86, 0x7523, "1-1.4"),
                                                        adapter("ttyUSB1", "", 0x1a86, 0x7523, "1-1.2")},
                                                       "ttyUSB1"},
                                           AdapterCase{"no serial number, another USB port",
                                                       adapter("ttyUSB0", "", 0x1a86, 0x7523, "1-1.2"),
                                                       {adapter("ttyUSB1", "", 0x1a86, 0x7523, "1-1.4")},
                                                       nullptr},
                                           AdapterCase{"the old name back, another adapter behind it",
                                                       adapter("ttyUSB0", "A1B2", 0x0403, 0x6001, "1-1.2"),
                                                       {adapter("ttyUSB1", "Z9Y8", 0x0403, 0x6001, "1-1.2")},
                                                       nullptr}),
                         [](const ::testing::TestParamInfo<AdapterCase> &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// End to end through the seam: the adapter comes back under a new name in
// the same folder, beside another adapter, and the link takes it.
TEST_F(Reconnect, TheSameAdapterUnderANewNameIsTaken)
{
    const QString renamed = at(QStringLiteral("ttyUSB1"));
    const QString other = at(QStringLiteral("ttyUSB2"));
    std::vector<SerialDevice> present;
    session().setDeviceEnumeration([&] { return present; });

    plug();
    present = {adapter("", "A1B2", 0x0403, 0x6001, "1-1.2"), adapter("", "Z9Y8", 0x0403, 0x6001, "1-1.3")};
    present[0].path = device();
    Simulator stranger;
    ASSERT_TRUE(QFile::link(stranger.path(), other));
    present[1].path = other;
    ASSERT_NO_FATAL_FAILURE(openPort());
    ASSERT_TRUE(firstRequestAfter(0));
    ASSERT_NO_FATAL_FAILURE(unplug());
    present.erase(present.begin());

    // Back as ttyUSB1: the old name stays free.
    sims.push_back(std::make_unique<Simulator>());
    const qint64 back = monotonicNs();
    ASSERT_TRUE(QFile::link(instrument().path(), renamed));
    present.push_back(adapter("", "A1B2", 0x0403, 0x6001, "1-1.2"));
    present.back().path = renamed;
    const std::optional<double> ms = firstRequestAfter(back);
    ASSERT_TRUE(ms) << "the adapter under its new name was not taken";
    report("new name", *ms);
    EXPECT_TRUE(stranger.requestTimesNs().empty()) << "another adapter was taken";
}
} // namespace

// `--record` at start-up with the instrument not there yet (an adapter that
// enumerates late after a reboot): the window waits as the headless run
// does, with no box; the polling and the recording start by themselves once
// the device appears.
TEST_F(Reconnect, RecordingAtStartWaitsForAnAbsentInstrumentWithNoBox)
{
    usePort(*window, device()); // nothing behind it yet
    const QString log = at(QStringLiteral("nuit.txt"));
    window->startRecordingAtStart(log);

    expectWaitingLook();
    EXPECT_EQ(session().state(), SessionState::RecordingWithoutInstrument);
    EXPECT_FALSE(control<Led>("receiveLed")->isLit());
    EXPECT_TRUE(control<Led>("portOpenLed")->accessibleDescription().contains(QStringLiteral("attente")))
        << control<Led>("portOpenLed")->accessibleDescription().toStdString();
    EXPECT_FALSE(button("saveButton")->isEnabled()) << "a recording runs already";
    EXPECT_TRUE(readFileBytes(log).startsWith(kLogHeader)) << "the recording waits for readings";

    const qint64 at = plug();
    const std::optional<double> ms = firstRequestAfter(at);
    ASSERT_TRUE(ms) << "no request after the instrument arrived";
    report("absent at start", *ms);
    EXPECT_LT(*ms, 2000);
    ASSERT_TRUE(waitFor([&] { return !logRecordsOf(readFileBytes(log)).empty(); }, kPatientMs))
        << "nothing recorded after the instrument arrived";
    EXPECT_EQ(session().state(), SessionState::Recording);
    EXPECT_TRUE(control<Led>("portOpenLed")->accessibleDescription().isEmpty());
    EXPECT_TRUE(boxes->boxes().empty()) << boxes->boxes().front().text.toStdString();
}
