// What the line can do wrong, end to end over a pseudo-terminal: an adapter
// pulled out mid-run, a line that holds the requests back, settings the port
// refuses.
#include "simulatorprocess.h"
#include "serialtesting.h"
#include "settingsdialogdriver.h"
#include "testsupport.h"
#include "window/led.h"

#include <QGroupBox>
#include <QPushButton>
#include <QSignalSpy>
#include <chrono>

namespace {
// The simulator logs on CLOCK_MONOTONIC, the steady clock here.
qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class FaultTest : public WindowTest {
protected:
    QTimer *timer(const char *name) { return control<QTimer>(name); }
    const InstrumentLink &link() { return window->session().link(); }
};
} // namespace

TEST_F(FaultTest, UnpluggedAdapterIsReportedOnceAndClosingThenEndsTheSession)
{
    Simulator sim;
    BoxCloser boxes;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    ASSERT_TRUE(waitFor([&] { return sim.requestTimesNs().size() >= 5; }));
    button("validateButton")->click(); // a sweep running
    ASSERT_TRUE(timer("samplingTimer")->isActive());

    sim.command("unplug");
    ASSERT_TRUE(waitFor([&] { return !boxes.boxes().empty(); }));
    const SeenBox box = boxes.boxes().front();
    EXPECT_EQ(box.text, QStringLiteral("ReadFile function failed (win error code: 5)."));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_FALSE(link().isOpen()) << "left open, the port spins on its error";
    EXPECT_FALSE(control<Led>("portOpenLed")->isLit());
    EXPECT_FALSE(timer("requestTimer")->isActive()) << "requests to a line that has gone";

    // The window goes on: the sweep and the readouts keep ticking, and no
    // second report follows.
    ASSERT_TRUE(passTicks(timer("samplingTimer"), 4));
    ASSERT_TRUE(passTicks(timer("readoutTimer"), 1));
    EXPECT_EQ(boxes.boxes().size(), 1u);
    EXPECT_FALSE(button("openPortButton")->isEnabled()) << "the session is still the user's to end";
    EXPECT_TRUE(button("closePortButton")->isEnabled());

    button("closePortButton")->click();
    EXPECT_TRUE(button("openPortButton")->isEnabled());
    EXPECT_TRUE(button("configureButton")->isEnabled());
    EXPECT_FALSE(button("closePortButton")->isEnabled());
    EXPECT_FALSE(control<QGroupBox>("scaleBox")->isEnabled());
    EXPECT_FALSE(button("saveButton")->isEnabled());
    EXPECT_FALSE(timer("samplingTimer")->isActive());
    ASSERT_TRUE(passTicks(timer("readoutTimer"), 1));
    EXPECT_EQ(boxes.boxes().size(), 1u) << boxes.boxes().back().text.toStdString();
    // (The device node is gone; its number may already serve another
    // pseudo-terminal, so it is not opened again here.)
}

TEST_F(FaultTest, UnplugAfterOptionClosesTheLineAtTheNthRequest)
{
    Simulator sim({"--unplug-after", "12"});
    BoxCloser boxes;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    ASSERT_TRUE(waitFor([&] { return !boxes.boxes().empty(); }));
    EXPECT_FALSE(link().isOpen());
    EXPECT_EQ(sim.received().count('t'), 12);
    EXPECT_TRUE(waitFor([&] { return !sim.isRunning(); }));
}

TEST_F(FaultTest, RequestHeldBackByTheLineIsDroppedAndReportedOnceUntilClosed)
{
    Simulator sim({"--silent"});
    BoxCloser boxes;
    ASSERT_NO_FATAL_FAILURE(
        configureLine(button("configureButton"), {{"FlowControlCombo", QStringLiteral("Software")}}));
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    ASSERT_TRUE(waitFor([&] { return sim.received().size() >= 3; }));
    // A request queued while the one before it still waits would show as a
    // second "on its way" with no "done" between them.
    std::vector<bool> transmitting;
    QObject::connect(&link(), &InstrumentLink::transmitting, window.get(),
                     [&](bool busy) { transmitting.push_back(busy); });
    std::vector<qint64> tickNs;
    QObject::connect(timer("requestTimer"), &QTimer::timeout, window.get(), [&] { tickNs.push_back(monotonicNs()); });

    sim.command("send \\x13"); // XOFF: the line stops our output
    // Held back: seen from the event loop, the transmit LED stays lit.
    Led *transmit = control<Led>("transmitLed");
    ASSERT_TRUE(waitFor([&] { return transmit->isLit(); }, kPatientMs));
    const int sentBeforeStop = sim.received().size();
    ASSERT_TRUE(waitFor([&] { return !boxes.boxes().empty(); }, kPatientMs));
    EXPECT_EQ(boxes.boxes().front().text, QStringLiteral("WriteFile function failed (win error code: 110)."));
    EXPECT_EQ(boxes.boxes().front().icon, QMessageBox::Critical);
    EXPECT_TRUE(link().isOpen());
    EXPECT_LE(sim.received().size(), sentBeforeStop + 1);

    // Still held: later drops are counted but not shown again.
    ASSERT_TRUE(passTicks(timer("requestTimer"), 60)); // well past another write time-out
    EXPECT_EQ(boxes.boxes().size(), 1u);
    EXPECT_LE(sim.received().size(), sentBeforeStop + 1);
    for (size_t i = 1; i < transmitting.size(); ++i)
        EXPECT_NE(transmitting[i], transmitting[i - 1]) << "signal " << i << ": more than one request waited";

    const qint64 resumedNs = monotonicNs();
    const int atResume = sim.received().size();
    sim.command("send \\x11"); // XON: the line takes our output again
    ASSERT_TRUE(waitFor([&] { return sim.received().size() >= atResume + 5; }, kPatientMs));
    EXPECT_EQ(boxes.boxes().size(), 1u);
    // What waited went out at once: the one request held back, and those of
    // the ticks since the XON that the simulator had not read yet.
    const std::vector<qint64> arrivals = sim.requestTimesNs();
    ASSERT_GT(arrivals.size(), size_t(atResume));
    const qint64 firstNs = arrivals[size_t(atResume)];
    const long together = std::count(arrivals.begin() + atResume, arrivals.end(), firstNs);
    const long ticksBefore =
        std::count_if(tickNs.begin(), tickNs.end(), [&](qint64 ns) { return ns >= resumedNs && ns <= firstNs; });
    EXPECT_LE(together, 1 + ticksBefore) << "more than one request waited behind the XOFF";

    // A new session reports a new failure.
    button("closePortButton")->click();
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    sim.command("send \\x13");
    ASSERT_TRUE(waitFor([&] { return boxes.boxes().size() == 2; }, kPatientMs));
    EXPECT_EQ(boxes.boxes().back().text, QStringLiteral("WriteFile function failed (win error code: 110)."));
    sim.command("send \\x11");
}

TEST_F(FaultTest, RefusedLineSettingsCloseThePortAgain)
{
    Simulator sim({"--silent"});
    BoxCloser boxes;
    // A pseudo-terminal takes no 7 data bits: the line refuses the setting.
    ASSERT_NO_FATAL_FAILURE(
        configureLine(button("configureButton"), {{"PortCombo", sim.path()}, {"DataBitsCombo", QStringLiteral("7")}}));
    button("openPortButton")->click();
    ASSERT_TRUE(waitFor([&] { return !boxes.boxes().empty(); }));
    EXPECT_EQ(boxes.boxes().front().text, QStringLiteral("SetCommState function failed (win error code: 22)."));
    EXPECT_FALSE(link().isOpen());
    EXPECT_TRUE(button("openPortButton")->isEnabled());
    EXPECT_FALSE(control<Led>("portOpenLed")->isLit());
    EXPECT_FALSE(timer("requestTimer")->isActive());
    // Closed for real: another opening of the same line succeeds.
    SerialLine other;
    other.settings.port = sim.path();
    EXPECT_NO_THROW(other.open());
}
