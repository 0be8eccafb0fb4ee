// What the line can do wrong, end to end over a pseudo-terminal: an adapter
// pulled out mid-run, a line that holds the requests back, settings the port
// refuses.
#include "platform/serial/comled.h"
#include "platform/serial/comport.h"
#include "simulatorprocess.h"
#include "serialtesting.h"
#include "testsupport.h"

#include <QGroupBox>
#include <QPushButton>
#include <QSignalSpy>

using FaultTest = FormTest;

TEST_F(FaultTest, UnpluggedAdapterIsReportedOnceAndClosingThenEndsTheSession)
{
    Simulator sim;
    BoxCloser boxes;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));
    ASSERT_TRUE(waitFor([&] { return sim.requestTimesNs().size() >= 5; }));
    form->Timer3->start(); // a sweep running, as after "Valider"

    sim.command("unplug");
    ASSERT_TRUE(waitFor([&] { return !boxes.boxes().empty(); }));
    const SeenBox box = boxes.boxes().front();
    EXPECT_EQ(box.text, QStringLiteral("ReadFile function failed (win error code: 5)."));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_FALSE(form->ComPort1->Connected()) << "left open, the port spins on its error";
    EXPECT_FALSE(form->ComLed1->isLit());

    // The window goes on: ticks keep coming, and no second report follows.
    ASSERT_TRUE(passTicks(form->Timer2, 15));
    ASSERT_TRUE(passTicks(form->Timer1, 1));
    EXPECT_EQ(boxes.boxes().size(), 1u);
    EXPECT_FALSE(form->Button7->isEnabled()) << "the session is still the user's to end";
    EXPECT_TRUE(form->Button8->isEnabled());

    form->Button8->click();
    EXPECT_TRUE(form->Button7->isEnabled());
    EXPECT_TRUE(form->Button6->isEnabled());
    EXPECT_FALSE(form->Button8->isEnabled());
    EXPECT_FALSE(form->GroupBox1->isEnabled());
    EXPECT_FALSE(form->ButtonSauvegarde->isEnabled());
    EXPECT_FALSE(form->Timer3->isActive());
    ASSERT_TRUE(passTicks(form->Timer2, 3));
    EXPECT_EQ(boxes.boxes().size(), 1u) << boxes.boxes().back().text.toStdString();
    // (The device node is gone; its number may already serve another
    // pseudo-terminal, so it is not opened again here.)
}

TEST_F(FaultTest, UnplugAfterOptionClosesTheLineAtTheNthRequest)
{
    Simulator sim({"--unplug-after", "12"});
    BoxCloser boxes;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));
    ASSERT_TRUE(waitFor([&] { return !boxes.boxes().empty(); }));
    EXPECT_FALSE(form->ComPort1->Connected());
    EXPECT_EQ(sim.received().count('t'), 12);
    EXPECT_TRUE(waitFor([&] { return !sim.isRunning(); }));
}

TEST_F(FaultTest, RequestHeldBackByTheLineIsDroppedAndReportedOnceUntilClosed)
{
    Simulator sim({"--silent"});
    BoxCloser boxes;
    form->ComPort1->settings.flowControl = QStringLiteral("Software");
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));
    ASSERT_TRUE(waitFor([&] { return sim.received().size() >= 3; }));

    sim.command("send \\x13"); // XOFF: the line stops our output
    ASSERT_TRUE(waitFor([&] { return form->ComPort1->OutputCount() > 0; }));
    const int sentBeforeStop = sim.received().size();
    // Held back: the ticks go on, but never more than the one request waits.
    int most = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            most = std::max(most, form->ComPort1->OutputCount());
            return !boxes.boxes().empty();
        },
        kPatientMs));
    EXPECT_EQ(most, 1);
    EXPECT_EQ(boxes.boxes().front().text, QStringLiteral("WriteFile function failed (win error code: 110)."));
    EXPECT_EQ(boxes.boxes().front().icon, QMessageBox::Critical);
    EXPECT_TRUE(form->ComPort1->Connected());
    EXPECT_LE(sim.received().size(), sentBeforeStop + 1);

    // Still held: later drops are counted but not shown again.
    ASSERT_TRUE(passTicks(form->Timer2, 60)); // well past another write time-out
    EXPECT_EQ(boxes.boxes().size(), 1u);

    sim.command("send \\x11"); // XON: the line takes our output again
    const int atResume = sim.received().size();
    ASSERT_TRUE(waitFor([&] { return sim.received().size() >= atResume + 5; }));
    EXPECT_EQ(boxes.boxes().size(), 1u);

    // A new session reports a new failure.
    form->Button8->click();
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));
    sim.command("send \\x13");
    ASSERT_TRUE(waitFor([&] { return boxes.boxes().size() == 2; }, kPatientMs));
    EXPECT_EQ(boxes.boxes().back().text, QStringLiteral("WriteFile function failed (win error code: 110)."));
    sim.command("send \\x11");
}

TEST_F(FaultTest, RefusedLineSettingsCloseThePortAgain)
{
    Simulator sim({"--silent"});
    BoxCloser boxes;
    form->ComPort1->settings.port = sim.path();
    form->ComPort1->settings.dataBits = QStringLiteral("9");
    form->Button7->click();
    ASSERT_TRUE(waitFor([&] { return !boxes.boxes().empty(); }));
    EXPECT_EQ(boxes.boxes().front().text, QStringLiteral("SetCommState function failed (win error code: 22)."));
    EXPECT_FALSE(form->ComPort1->Connected());
    EXPECT_TRUE(form->Button7->isEnabled());
    EXPECT_FALSE(form->ComLed1->isLit());
    // Closed for real: another opening of the same line succeeds.
    TComPort other;
    other.settings.port = sim.path();
    EXPECT_NO_THROW(other.setConnected(true));
}
