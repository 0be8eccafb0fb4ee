// Opening, polling and closing the port from the window, end to end over a
// pseudo-terminal served by the instrument simulator.
#include "faultwatch.h"
#include "platform/widgets/canvas.h"
#include "savedialogdriver.h"
#include "simulatorprocess.h"
#include "serialtesting.h"
#include "settingsdialogdriver.h"
#include "testsupport.h"
#include "window/led.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace {
constexpr QRgb kRed = 0xFFFF0000, kWhite = 0xFFFFFFFF;

// Some of the red trace is on the chart.
bool traced(const ChartImage *chart)
{
    for (int y = 0; y <= 320; ++y)
        for (int x = 0; x <= 480; ++x)
            if (chart->pixel(x, y).rgba() == kRed)
                return true;
    return false;
}

// What the chart shows, pixel by pixel.
std::vector<QRgb> drawingOf(const ChartImage *chart)
{
    std::vector<QRgb> pixels;
    pixels.reserve(481 * 321);
    for (int y = 0; y <= 320; ++y)
        for (int x = 0; x <= 480; ++x)
            pixels.push_back(chart->pixel(x, y).rgba());
    return pixels;
}

struct Controls {
    bool configurer, ouvrir, fermer, sauvegarde, echelle;
    bool operator==(const Controls &o) const
    {
        return configurer == o.configurer && ouvrir == o.ouvrir && fermer == o.fermer && sauvegarde == o.sauvegarde
               && echelle == o.echelle;
    }
};
std::ostream &operator<<(std::ostream &os, const Controls &c)
{
    return os << "{Configurer " << c.configurer << ", Ouvrir " << c.ouvrir << ", Fermer " << c.fermer << ", Sauvegarde "
              << c.sauvegarde << ", Echelle " << c.echelle << "}";
}
const Controls kClosed{true, true, false, false, false};
const Controls kOpen{false, false, true, true, true};

// The descriptor this process holds on `path`; -1 when none.
int descriptorOn(const QString &path)
{
    const QByteArray target = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        char link[PATH_MAX];
        const QByteArray at = QFile::encodeName(fds.filePath(name));
        const ssize_t n = ::readlink(at.constData(), link, sizeof link);
        if (n > 0 && QByteArray(link, int(n)) == target)
            return name.toInt();
    }
    return -1;
}

class PortTest : public WindowTest {
protected:
    Controls controls()
    {
        return {button("configureButton")->isEnabled(), button("openPortButton")->isEnabled(),
                button("closePortButton")->isEnabled(), button("saveButton")->isEnabled(),
                control<QGroupBox>("scaleBox")->isEnabled()};
    }
    ChartImage *chart() { return control<ChartImage>("chart"); }
    QTimer *timer(const char *name) { return control<QTimer>(name); }
    Led *led(const char *name) { return control<Led>(name); }
    const InstrumentLink &link() { return window->session().link(); }
    const RunningMean &mean() { return window->session().mean(); }

    // Waits until the mean covers 30 readings of `value`.
    ::testing::AssertionResult meanSettlesAt(double value)
    {
        if (waitFor([&] { return mean().isComplete() && std::abs(mean().value() - value) < 1e-9; }, kPatientMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the mean is " << mean().value() << ", not " << value;
    }

    // A session on the simulator until the mean is complete and the sweep has
    // drawn some of its trace; the instrument then falls silent and the port
    // is closed, the trace kept.
    void traceAndClose(Simulator &sim, double value)
    {
        ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
        ASSERT_TRUE(meanSettlesAt(value));
        button("validateButton")->click();
        ASSERT_TRUE(waitFor([&] { return traced(chart()); }, kPatientMs));
        // Replies to the last requests are read before the closing.
        sim.command("mode silent");
        ASSERT_TRUE(passTicks(timer("requestTimer"), 3));
        button("closePortButton")->click();
        ASSERT_FALSE(link().isOpen());
        ASSERT_TRUE(traced(chart())) << "closing kept no trace";
    }

    // Starts recording into `path` through "Sauvegarde".
    void record(const QString &path)
    {
        SaveDialogDriver driver(path);
        button("saveButton")->click();
        ASSERT_TRUE(driver.seen());
        ASSERT_TRUE(window->session().recorder().isRecording()) << "the recording did not start";
    }

    // Chooses a flow control in the settings dialog behind "Configurer".
    void chooseFlowControl(const QString &flow)
    {
        ASSERT_NO_FATAL_FAILURE(configureLine(button("configureButton"), {{"FlowControlCombo", flow}}));
        ASSERT_EQ(link().settings().flowControl, flow);
    }
};
} // namespace

TEST_F(PortTest, OpeningEnablesTheSessionClearsTheChartAndLightsTheGreenLed)
{
    Simulator sim({"--temp", "30"});
    BoxCloser boxes;
    const std::vector<QRgb> blank = drawingOf(chart()); // a new window's chart: white, the whole grid
    ASSERT_NO_FATAL_FAILURE(traceAndClose(sim, 30.0));
    ASSERT_GT(window->session().sweep().column(), 0);
    const double before = mean().value();

    button("openPortButton")->click();
    ASSERT_TRUE(link().isOpen());

    EXPECT_EQ(controls(), kOpen);
    EXPECT_TRUE(led("portOpenLed")->isLit());
    EXPECT_FALSE(traced(chart()));
    EXPECT_EQ(chart()->pixel(101, 101).rgba(), kWhite);
    EXPECT_TRUE(drawingOf(chart()) == blank) << "the chart is not blank";
    EXPECT_EQ(window->session().sweep().column(), 0);
    EXPECT_FALSE(window->session().recorder().isRecording());
    EXPECT_FALSE(timer("samplingTimer")->isActive()) << "only \"Valider\" starts the sweep";
    // The readings survive an opening: the mean is kept, and one reading of
    // 18 now makes the mean of 29 readings of 30 and that one.
    EXPECT_EQ(mean().value(), before);
    EXPECT_TRUE(mean().isComplete());
    std::vector<double> readings;
    QObject::connect(&link(), &InstrumentLink::readingTaken, window.get(), [&](double v) { readings.push_back(v); });
    sim.command("send 18,0\\r\\n");
    ASSERT_TRUE(waitFor([&] { return !readings.empty(); }, kPatientMs));
    EXPECT_EQ(readings, std::vector<double>{18.0});
    std::array<double, 30> history;
    history.fill(30.0);
    history[29] = 18.0;
    EXPECT_DOUBLE_EQ(mean().value(), meanOf(history));
    // A pseudo-terminal refuses DTR and RTS: that is not reported.
    ASSERT_TRUE(passTicks(timer("requestTimer"), 3));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes().front().text.toStdString();
}

TEST_F(PortTest, SendsOnlyTEvery30MsWhileOpenAndNothingWhileClosed)
{
    Simulator sim({"--temp", "21,7"});
    QTimer *requests = timer("requestTimer");
    ASSERT_EQ(requests->interval(), 30);
    EXPECT_FALSE(requests->isActive()) << "asks while closed";
    // Five request intervals closed.
    QTimer interval;
    interval.setInterval(requests->interval());
    interval.start();
    ASSERT_TRUE(passTicks(&interval, 5));
    EXPECT_TRUE(sim.received().isEmpty()) << "sent while closed: " << sim.received().toHex().toStdString();

    std::vector<double> readings;
    QObject::connect(&link(), &InstrumentLink::readingTaken, window.get(), [&](double v) { readings.push_back(v); });
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    // One request per tick while open, counted exactly: on a busy machine
    // the ticks come late, never more than one at a time.
    QSignalSpy ticks(requests, &QTimer::timeout);
    ASSERT_TRUE(waitFor([&] { return sim.requestTimesNs().size() >= 41; }, kPatientMs));
    // The replies come back as readings.
    EXPECT_TRUE(waitFor([&] { return std::count(readings.begin(), readings.end(), 21.7) > 0; }, kPatientMs));

    button("closePortButton")->click();
    ASSERT_FALSE(link().isOpen());
    EXPECT_FALSE(requests->isActive());
    const int sent = static_cast<int>(ticks.count());
    ASSERT_TRUE(passTicks(&interval, 10));
    // Every request written has reached the simulator by now.
    EXPECT_TRUE(waitFor([&] { return sim.requestTimesNs().size() >= size_t(sent); }));
    const QByteArray all = sim.received();
    EXPECT_EQ(all.size(), sent) << "one request per tick while open, none after the closing";
    EXPECT_EQ(all.count('t'), all.size()) << "sent something else than 't': " << all.toHex().toStdString();
    // Never faster than the timer (the simulator timestamps what it reads:
    // held up, it reads two requests at once, hence the median).
    const std::vector<qint64> t = sim.requestTimesNs();
    std::vector<qint64> gaps;
    for (size_t i = 1; i < t.size(); ++i)
        gaps.push_back(t[i] - t[i - 1]);
    ASSERT_FALSE(gaps.empty());
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_GE(gaps[gaps.size() / 2] / 1e6, 25.0);
}

TEST_F(PortTest, TransmitLedLightsAtEachRequestAndGoesDarkOnceItIsSent)
{
    Simulator sim({"--silent"});
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    Led *transmit = led("transmitLed");
    // Seen from just after each tick's handler: the request has been issued
    // and has lit the LED once (a line that takes it at once darkens it
    // again within the write).
    int ticks = 0, flashes = 0, litAfterTick = 0;
    QObject::connect(transmit, &Led::litChanged, window.get(), [&](bool lit) { flashes += lit; });
    QObject::connect(timer("requestTimer"), &QTimer::timeout, window.get(), [&] {
        ++ticks;
        litAfterTick += flashes == ticks;
    });
    bool darkBetweenTicks = false, shownWhileDark = false;
    ASSERT_TRUE(waitFor([&] {
        if (ticks > 0 && !transmit->isLit()) {
            darkBetweenTicks = true;
            // The screen holds each flash long enough to be seen.
            shownWhileDark = shownWhileDark || transmit->showsLit();
        }
        return ticks >= 10 && darkBetweenTicks;
    }));
    EXPECT_EQ(litAfterTick, ticks);
    EXPECT_TRUE(shownWhileDark) << "the flashes never showed";
    EXPECT_FALSE(led("receiveLed")->isLit()) << "nothing was received";
}

TEST_F(PortTest, OpeningAMissingPortReportsItAndChangesNothing)
{
    ASSERT_EQ(link().settings().port, QStringLiteral("COM1")); // the port at start-up
    Simulator sim({"--temp", "30"});
    ASSERT_NO_FATAL_FAILURE(traceAndClose(sim, 30.0));
    usePort(*window, QStringLiteral("COM1"));
    const int column = window->session().sweep().column();
    const std::vector<QRgb> drawing = drawingOf(chart());
    const double before = mean().value();

    BoxCloser boxes;
    button("openPortButton")->click();
    ASSERT_TRUE(waitFor([&] { return !boxes.boxes().empty(); }));
    const SeenBox &box = boxes.boxes().front();
    EXPECT_EQ(box.text, QStringLiteral("Unable to open com port (win error code: 2)."));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttonCount, 1);
    EXPECT_FALSE(link().isOpen());
    EXPECT_FALSE(timer("requestTimer")->isActive());
    EXPECT_EQ(controls(), kClosed);
    EXPECT_TRUE(drawingOf(chart()) == drawing) << "the chart changed";
    EXPECT_EQ(window->session().sweep().column(), column);
    EXPECT_EQ(mean().value(), before);
    EXPECT_FALSE(led("portOpenLed")->isLit());
    EXPECT_EQ(boxes.boxes().size(), 1u);
}

TEST_F(PortTest, OpeningAPortInUseReportsIt)
{
    Simulator sim({"--silent"});
    SerialLine other;
    other.settings.port = sim.path();
    ASSERT_NO_THROW(other.open());
    BoxCloser boxes;
    usePort(*window, sim.path());
    button("openPortButton")->click();
    ASSERT_TRUE(waitFor([&] { return !boxes.boxes().empty(); }));
    EXPECT_EQ(boxes.boxes().front().text, QStringLiteral("Unable to open com port (win error code: 16)."));
    EXPECT_FALSE(link().isOpen());
    EXPECT_EQ(controls(), kClosed);
    other.close();
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim)); // free again
}

TEST_F(PortTest, ClosingEndsTheSessionTheRecordingAndOnlyTheGreenLed)
{
    Simulator sim;
    BoxCloser boxes; // a request held back past its time-out is reported
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString logPath = dir.filePath(QStringLiteral("mesures.txt"));
    // Software flow control, so the instrument can hold a request back and
    // keep the transmit LED lit.
    ASSERT_NO_FATAL_FAILURE(chooseFlowControl(QStringLiteral("Software")));
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    ASSERT_TRUE(meanSettlesAt(23.5));
    button("validateButton")->click();
    ASSERT_TRUE(timer("samplingTimer")->isActive());
    ASSERT_NO_FATAL_FAILURE(record(logPath));
    ASSERT_GE(descriptorOn(logPath), 0);

    // The transmit and receive LEDs keep whatever they showed: transmit lit
    // by a request the line holds back (XOFF), receive dark. The instrument
    // falls silent first: with software flow control any byte received
    // after the XOFF lets the output go again.
    sim.command("mode silent");
    sim.command("send \\x13");
    Led *transmit = led("transmitLed"), *receive = led("receiveLed");
    ASSERT_TRUE(waitFor([&] { return transmit->isLit() && !receive->isLit(); }, kPatientMs));
    button("closePortButton")->click();

    EXPECT_FALSE(link().isOpen());
    EXPECT_EQ(controls(), kClosed);
    EXPECT_FALSE(timer("samplingTimer")->isActive());
    EXPECT_FALSE(timer("requestTimer")->isActive());
    EXPECT_FALSE(window->session().recorder().isRecording());
    EXPECT_FALSE(led("portOpenLed")->isLit());
    EXPECT_TRUE(transmit->isLit());
    EXPECT_FALSE(receive->isLit());
    // The log's own thread closes the file.
    EXPECT_TRUE(
        waitFor([&] { return !window->session().recorder().syncing() && descriptorOn(logPath) < 0; }, kPatientMs))
        << "the log file is still open";
}

TEST_F(PortTest, ClosingWithoutRecordingTouchesNoFileAndReopeningKeepsTheReadings)
{
    Simulator sim({"--temp", "19,5"});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString logPath = dir.filePath(QStringLiteral("mesures.txt"));
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    button("validateButton")->click();
    ASSERT_NO_FATAL_FAILURE(record(logPath));
    const int logFile = descriptorOn(logPath);
    ASSERT_GE(logFile, 0);
    ASSERT_TRUE(meanSettlesAt(19.5));
    sim.command("mode silent");
    ASSERT_TRUE(passTicks(timer("requestTimer"), 3));
    button("closePortButton")->click();
    ASSERT_FALSE(window->session().recorder().isRecording());
    ASSERT_TRUE(
        waitFor([&] { return !window->session().recorder().syncing() && descriptorOn(logPath) < 0; }, kPatientMs));
    // An unrelated file now holds the number the log had: a stale handle
    // closed by a later closing would close it.
    const int unrelated = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, logFile);
    ASSERT_GE(unrelated, 0);
    const double before = mean().value();

    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    EXPECT_EQ(mean().value(), before);
    EXPECT_TRUE(mean().isComplete());
    EXPECT_EQ(window->session().sweep().column(), 0);
    EXPECT_FALSE(traced(chart()));
    EXPECT_FALSE(timer("samplingTimer")->isActive());
    button("closePortButton")->click();
    ASSERT_FALSE(link().isOpen());
    EXPECT_NE(::fcntl(unrelated, F_GETFD), -1)
        << "a file was closed while not recording (descriptor " << unrelated << ", the log's was " << logFile << ")";
    ::close(unrelated);
    EXPECT_EQ(mean().value(), before);
}
