// Opening, polling and closing the port, end to end over a pseudo-terminal
// served by the instrument simulator.
#include "platform/widgets/canvas.h"
#include "platform/serial/comled.h"
#include "platform/serial/comport.h"
#include "simulatorprocess.h"
#include "serialtesting.h"
#include "testsupport.h"

#include <QGroupBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr QRgb kRed = 0xFFFF0000, kWhite = 0xFFFFFFFF;

// A red stroke across the chart, away from the grid lines.
void scribble(TForm1 &form)
{
    Canvas &c = form.Image1->canvas();
    c.penColor = kRed;
    c.penWidth = 2;
    c.moveTo(50, 50);
    c.lineTo(150, 150);
}

bool scribbled(TForm1 &form) { return form.Image1->bitmap().pixel(101, 101) == kRed; }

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
Controls controlsOf(TForm1 &f)
{
    return {f.Button6->isEnabled(), f.Button7->isEnabled(), f.Button8->isEnabled(), f.ButtonSauvegarde->isEnabled(),
            f.GroupBox1->isEnabled()};
}
const Controls kClosed{true, true, false, false, false};
const Controls kOpen{false, false, true, true, true};
} // namespace

using PortTest = FormTest;

TEST_F(PortTest, OpeningEnablesTheSessionClearsTheChartAndLightsTheGreenLed)
{
    Simulator sim({"--silent"});
    BoxCloser boxes;
    scribble(*form);
    acq.sweepX = 77;
    acq.history.fill(12.5);
    acq.history[29] = 30.0;
    acq.temperature = 13.0;
    ASSERT_TRUE(scribbled(*form));

    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));

    EXPECT_EQ(controlsOf(*form), kOpen);
    EXPECT_TRUE(form->ComLed1->isLit());
    EXPECT_FALSE(scribbled(*form));
    EXPECT_EQ(form->Image1->bitmap().pixel(101, 101), kWhite);
    EXPECT_EQ(form->Image1->canvas().penX(), -100); // the full-clear form of the grid painting
    EXPECT_EQ(form->Image1->canvas().penY(), 160);
    EXPECT_EQ(acq.sweepX, 0);
    EXPECT_FALSE(acq.logging);
    EXPECT_FALSE(form->Timer3->isActive()) << "only \"Valider\" starts the sweep";
    // The readings survive an opening.
    EXPECT_EQ(acq.history[0], 12.5);
    EXPECT_EQ(acq.history[29], 30.0);
    EXPECT_EQ(acq.temperature, 13.0);
    // A pseudo-terminal refuses DTR and RTS: that is not reported.
    ASSERT_TRUE(passTicks(form->Timer2, 3));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes().front().text.toStdString();
}

TEST_F(PortTest, SendsOnlyTEvery30MsWhileOpenAndNothingWhileClosed)
{
    Simulator sim({"--temp", "21,7"});
    ASSERT_TRUE(passTicks(form->Timer2, 5));
    EXPECT_TRUE(sim.received().isEmpty()) << "sent while closed: " << sim.received().toHex().toStdString();

    ASSERT_EQ(form->Timer2->interval(), 30);
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));
    // One request per tick while open, counted exactly: on a busy machine
    // the ticks come late, never more than one at a time.
    QSignalSpy ticks(form->Timer2, &QTimer::timeout);
    ASSERT_TRUE(waitFor([&] { return sim.requestTimesNs().size() >= 41; }, kPatientMs));
    // The replies come back as readings.
    EXPECT_TRUE(waitFor([&] { return acq.history[29] == 21.7; }));

    form->Button8->click();
    ASSERT_FALSE(form->ComPort1->Connected());
    const int sent = static_cast<int>(ticks.count());
    ASSERT_TRUE(passTicks(form->Timer2, 10));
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
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_GE(gaps[gaps.size() / 2] / 1e6, 25.0);
}

TEST_F(PortTest, TransmitLedLightsAtEachRequestAndGoesDarkOnceItIsSent)
{
    Simulator sim({"--silent"});
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));
    // Seen from just after each tick's handler: the request has been issued
    // and has lit the LED once (a line that takes it at once darkens it
    // again within the write).
    int ticks = 0, flashes = 0, litAfterTick = 0;
    QObject::connect(form->ComLed2, &Led::litChanged, form.get(), [&](bool lit) { flashes += lit; });
    QObject::connect(form->Timer2, &QTimer::timeout, form.get(), [&] {
        ++ticks;
        litAfterTick += flashes == ticks;
    });
    bool darkBetweenTicks = false;
    ASSERT_TRUE(waitFor([&] {
        darkBetweenTicks = darkBetweenTicks || (ticks > 0 && !form->ComLed2->isLit());
        return ticks >= 10 && darkBetweenTicks;
    }));
    EXPECT_EQ(litAfterTick, ticks);
    EXPECT_FALSE(form->ComLed3->isLit()) << "nothing was received";
}

TEST_F(PortTest, OpeningAMissingPortReportsItAndChangesNothing)
{
    BoxCloser boxes;
    scribble(*form);
    acq.sweepX = 33;
    acq.logging = false;
    ASSERT_EQ(form->ComPort1->settings.port, QStringLiteral("COM1")); // the port at start-up
    form->Button7->click();
    ASSERT_TRUE(waitFor([&] { return !boxes.boxes().empty(); }));
    const SeenBox &box = boxes.boxes().front();
    EXPECT_EQ(box.text, QStringLiteral("Unable to open com port (win error code: 2)."));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttonCount, 1);
    EXPECT_FALSE(form->ComPort1->Connected());
    EXPECT_EQ(controlsOf(*form), kClosed);
    EXPECT_TRUE(scribbled(*form)) << "the chart was cleared";
    EXPECT_EQ(acq.sweepX, 33);
    EXPECT_FALSE(form->ComLed1->isLit());
    EXPECT_EQ(boxes.boxes().size(), 1u);
}

TEST_F(PortTest, OpeningAPortInUseReportsIt)
{
    Simulator sim({"--silent"});
    TComPort other;
    other.settings.port = sim.path();
    ASSERT_NO_THROW(other.setConnected(true));
    BoxCloser boxes;
    form->ComPort1->settings.port = sim.path();
    form->Button7->click();
    ASSERT_TRUE(waitFor([&] { return !boxes.boxes().empty(); }));
    EXPECT_EQ(boxes.boxes().front().text, QStringLiteral("Unable to open com port (win error code: 16)."));
    EXPECT_EQ(controlsOf(*form), kClosed);
    other.setConnected(false);
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim)); // free again
}

TEST_F(PortTest, ClosingEndsTheSessionTheRecordingAndOnlyTheGreenLed)
{
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));
    ASSERT_TRUE(waitFor([&] { return acq.history[29] == 23.5; }));
    form->Timer3->start(); // as "Valider" would
    QTemporaryFile logFile;
    ASSERT_TRUE(logFile.open());
    acq.logFile = ::open(logFile.fileName().toLocal8Bit().constData(), O_WRONLY);
    ASSERT_NE(acq.logFile, kNoFile);
    acq.logging = true;
    form->ButtonSauvegarde->setEnabled(false); // as a recording does

    // The transmit and receive LEDs keep whatever they showed.
    form->ComLed2->setLit(true);
    form->ComLed3->setLit(false);
    form->Button8->click();

    EXPECT_FALSE(form->ComPort1->Connected());
    EXPECT_EQ(controlsOf(*form), kClosed);
    EXPECT_FALSE(form->Timer3->isActive());
    EXPECT_FALSE(acq.logging);
    EXPECT_EQ(::fcntl(acq.logFile, F_GETFD), -1) << "the log file is still open";
    EXPECT_FALSE(form->ComLed1->isLit());
    EXPECT_TRUE(form->ComLed2->isLit());
    EXPECT_FALSE(form->ComLed3->isLit());
}

TEST_F(PortTest, ClosingWithoutRecordingTouchesNoFileAndReopeningKeepsTheReadings)
{
    Simulator sim({"--temp", "19,5"});
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));
    ASSERT_TRUE(waitFor([&] { return acq.history[0] == 19.5; }, kPatientMs)); // 30 readings in
    const int unrelated = ::dup(STDERR_FILENO);
    acq.logFile = unrelated; // a stale handle from an earlier recording
    acq.logging = false;
    form->Button8->click();
    EXPECT_NE(::fcntl(unrelated, F_GETFD), -1) << "a file was closed while not recording";
    ::close(unrelated);
    acq.logFile = kNoFile;
    const auto history = acq.history;
    const double temperature = acq.temperature;

    sim.command("mode silent");
    scribble(*form);
    acq.sweepX = 120;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));
    EXPECT_EQ(acq.history, history);
    EXPECT_EQ(acq.temperature, temperature);
    EXPECT_EQ(acq.sweepX, 0);
    EXPECT_FALSE(scribbled(*form));
    EXPECT_FALSE(form->Timer3->isActive());
}

TEST_F(PortTest, ClosingAClosedPortDoesNothing)
{
    TComPort port;
    EXPECT_NO_THROW(port.setConnected(false));
    EXPECT_FALSE(port.Connected());
}
