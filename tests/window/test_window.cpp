// The main window: controls, texts, geometry, states, timers, focus.
#include "platform/serial/serialerror.h"
#include "platform/widgets/canvas.h"
#include "platform/widgets/fonts.h"
#include "platform/widgets/label.h"
#include "platform/widgets/notifier.h"
#include "simulatorprocess.h"
#include "testsupport.h"
#include "window/led.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QScrollArea>
#include <QApplication>
#include <QThread>
#include <QtTest/QTest>

namespace {
struct Placement {
    const char *name;
    int left, top, width, height; // width/height 0: sized by its text
    const char *text;
};

const Placement kPlacements[] = {
    {"chart", 72, 96, 481, 321, nullptr},
    {"temperatureAxisLabel8", 16, 88, 0, 0, "40,00°C"},
    {"temperatureAxisLabel7", 16, 128, 0, 0, "36,00°C"},
    {"temperatureAxisLabel4", 16, 248, 0, 0, "24,00°C"},
    {"temperatureAxisLabel0", 16, 408, 0, 0, "8,00°C"},
    {"timeAxisLabel0", 64, 424, 0, 0, "0"},
    {"timeAxisLabel1", 96, 424, 0, 0, "5,00"},
    {"timeAxisLabel6", 296, 424, 0, 0, "30,00"},
    {"timeAxisLabel12", 536, 424, 0, 0, "60,00"},
    {"addressLabel", 80, 440, 0, 0, "www.orvalle.example.org"},
    {"scaleBox", 560, 96, 89, 265, "Echelle"},
    {"tMaxLabel", 24, 16, 0, 0, "T max (°C)"},
    {"tMaxEdit", 16, 32, 57, 21, "40,00"},
    {"tMinLabel", 24, 56, 0, 0, "T min (°C)"},
    {"tMinEdit", 16, 72, 57, 21, "8,00"},
    {"periodLabel", 24, 112, 0, 0, "Période"},
    {"periodEdit", 16, 128, 57, 21, "60,00"},
    {"sweepInSeconds", 8, 152, 73, 17, "seconde(s)"},
    {"sweepInMinutes", 8, 168, 73, 17, "minute(s)"},
    {"sweepInHours", 8, 184, 65, 17, "heure(s)"},
    {"sweepInDays", 8, 200, 65, 17, "jour(s)"},
    {"validateButton", 8, 224, 73, 33, "Valider"},
    {"temperatureBox", 120, 8, 89, 81, "Température"},
    {"temperatureReadout", 8, 24, 0, 0, "0,0 °C"},
    {"serialBox", 216, 8, 337, 81, "RS232"},
    {"configureButton", 8, 16, 73, 57, "Configurer"},
    {"openPortButton", 88, 16, 105, 25, "Ouvrir Port COM"},
    {"closePortButton", 88, 48, 105, 25, "Fermer Port COM "},
    {"portOpenLed", 200, 16, 25, 25, nullptr},
    {"transmitLabel", 240, 24, 0, 0, "Transmission"},
    {"transmitLed", 304, 16, 25, 25, nullptr},
    {"receiveLabel", 248, 56, 0, 0, "Réception"},
    {"receiveLed", 304, 48, 25, 25, nullptr},
    {"samplingBox", 560, 368, 89, 49, "Echantillonnage"},
    {"samplingReadout", 16, 24, 0, 0, "0,125 s"},
    {"dateTimeBox", 8, 8, 105, 81, "Date / Heure"},
    {"dateReadout", 8, 24, 0, 0, "date"},
    {"timeReadout", 8, 48, 0, 0, "heure"},
    {"fileBox", 560, 8, 89, 81, "Fichier"},
    {"saveButton", 8, 16, 73, 57, "Sauvegarde"},
};

QString textOf(QWidget *w)
{
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    return {};
}

// Replaces the text of an edit as the user does: everything selected, then typed over.
void typeInto(QLineEdit *edit, const QString &text)
{
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);
}
} // namespace

TEST_F(WindowTest, EveryControlHasItsPlaceSizeAndText)
{
    for (const auto &p : kPlacements) {
        SCOPED_TRACE(p.name);
        auto *w = window->findChild<QWidget *>(QLatin1String(p.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->pos(), QPoint(p.left, p.top));
        if (p.width) {
            EXPECT_EQ(w->size(), QSize(p.width, p.height));
        } else { // a label sizes itself to its text
            EXPECT_EQ(w->size(), w->sizeHint());
        }
        if (p.text) {
            EXPECT_EQ(textOf(w), QString::fromUtf8(p.text));
        }
    }
    // All 9 + 13 axis labels exist under their names.
    for (int k = 0; k <= 8; ++k)
        EXPECT_NE(window->findChild<QLabel *>(QStringLiteral("temperatureAxisLabel%1").arg(k)), nullptr);
    for (int k = 0; k <= 12; ++k)
        EXPECT_NE(window->findChild<QLabel *>(QStringLiteral("timeAxisLabel%1").arg(k)), nullptr);
}

// A longer text given by "Valider" (a sweep of 60000 s: a label every
// 5000 s) widens the label from its left edge.
TEST_F(WindowTest, LabelsResizeToNewTextAndKeepTheirCorner)
{
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    auto *label = control<QLabel>("timeAxisLabel3");
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(label->text(), QStringLiteral("15,00"));
    const int narrow = label->width();
    BoxCloser closer;
    typeInto(control<QLineEdit>("periodEdit"), QStringLiteral("60000"));
    button("validateButton")->click();
    ASSERT_TRUE(closer.boxes().empty());
    ASSERT_EQ(label->text(), QStringLiteral("15000,00"));
    EXPECT_EQ(label->pos(), QPoint(176, 424));
    EXPECT_EQ(label->size(), label->sizeHint());
    EXPECT_GT(label->width(), narrow);
}

TEST_F(WindowTest, StartsWithOnlyConfigurerAndOuvrirEnabled)
{
    EXPECT_TRUE(button("configureButton")->isEnabled());
    EXPECT_TRUE(button("openPortButton")->isEnabled());
    EXPECT_FALSE(button("closePortButton")->isEnabled());
    EXPECT_FALSE(button("saveButton")->isEnabled());
    EXPECT_FALSE(control<QGroupBox>("scaleBox")->isEnabled());
    EXPECT_FALSE(control<QLineEdit>("tMaxEdit")->isEnabled()); // blocked by its group
    EXPECT_FALSE(button("validateButton")->isEnabled());
    EXPECT_TRUE(control<QRadioButton>("sweepInSeconds")->isChecked());
    for (const char *name : {"portOpenLed", "transmitLed", "receiveLed"})
        EXPECT_FALSE(control<Led>(name)->isLit()) << name;
    EXPECT_EQ(control<Led>("portOpenLed")->kind(), LedKind::GreenLight);
    EXPECT_EQ(control<Led>("transmitLed")->kind(), LedKind::YellowLight);
    EXPECT_EQ(control<Led>("receiveLed")->kind(), LedKind::RedLight);
}

// The readouts every second from the start; the requests every 30 ms once
// the port is open; the sweep's samples once the scale is validated.
TEST_F(WindowTest, TimersHaveTheirIntervalsAndStartStates)
{
    auto timer = [&](const char *name) { return findIn<QTimer>(window.get(), name); };
    for (const char *name : {"readoutTimer", "requestTimer", "samplingTimer"}) {
        ASSERT_NE(timer(name), nullptr) << name;
        EXPECT_EQ(timer(name)->timerType(), Qt::PreciseTimer) << name;
    }
    EXPECT_TRUE(timer("readoutTimer")->isActive());
    EXPECT_EQ(timer("readoutTimer")->interval(), 1000);
    EXPECT_FALSE(timer("requestTimer")->isActive());
    EXPECT_FALSE(timer("samplingTimer")->isActive());

    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    EXPECT_TRUE(timer("requestTimer")->isActive());
    EXPECT_EQ(timer("requestTimer")->interval(), 30);
    EXPECT_FALSE(timer("samplingTimer")->isActive()) << "sampling before a scale was validated";
    button("validateButton")->click();
    EXPECT_TRUE(timer("samplingTimer")->isActive());
    EXPECT_EQ(timer("samplingTimer")->interval(), 125);
    EXPECT_TRUE(timer("readoutTimer")->isActive());
}

// Once the sweep runs, every eighth sampling tick falls with a readout tick,
// so the program wakes once for both; the readouts are shown at once, so the
// clock skips no second.
TEST_F(WindowTest, ReadoutsTickInStepWithTheSweep)
{
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    const QRegularExpression clock(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Validated at various points of the readouts' second; the first
        // time, most likely before the readouts' first tick.
        QTest::qWait(attempt * 310);
        const QString before = captionOf(window.get(), "timeReadout");
        button("validateButton")->click();
        if (before == QLatin1String("heure")) {
            EXPECT_TRUE(clock.match(captionOf(window.get(), "timeReadout")).hasMatch());
        }
        const int apart =
            control<QTimer>("readoutTimer")->remainingTime() - control<QTimer>("samplingTimer")->remainingTime();
        EXPECT_NEAR(apart, 875, 2) << attempt;
    }
}

TEST_F(WindowTest, WindowCaptionPlaceSizeAndButtons)
{
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvalle 1.2"));
    EXPECT_EQ(window->frameGeometry(), QRect(218, 110, 662, 494));
    const Qt::WindowFlags f = window->windowFlags();
    EXPECT_TRUE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(window->windowIcon().isNull());
    // Resizing moves nothing; a window smaller than its contents scrolls.
    window->resize(300, 200);
    ASSERT_TRUE(waitFor([&] { return window->width() == 300; }));
    EXPECT_EQ(control<QWidget>("chart")->pos(), QPoint(72, 96));
    EXPECT_EQ(control<QGroupBox>("scaleBox")->geometry(), QRect(560, 96, 89, 265));
    auto *scroll = window->findChild<QAbstractScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible() || scroll->horizontalScrollBar()->maximum() > 0);
}

TEST_F(WindowTest, AMaximiseOfferedByTheWindowManagerIsUndone)
{
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    const QSize before = window->size();
    for (const Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowFullScreen}) {
        window->setWindowState(state);
        EXPECT_TRUE(waitFor([&] { return !(window->windowState() & state) && window->size() == before; }))
            << "state " << state;
    }
}

TEST_F(WindowTest, FontsAndColoursOfWindowAndLabels)
{
    const QColor infoBk = QApplication::palette().color(QPalette::ToolTipBase);
    EXPECT_EQ(window->palette().color(QPalette::Window), infoBk);
    EXPECT_EQ(control<QWidget>("dateTimeBox")->palette().color(QPalette::Window), infoBk);
    EXPECT_EQ(window->font().family(), captionFontFamily());
    EXPECT_EQ(window->font().pixelSize(), 11);
    auto *address = control<QLabel>("addressLabel");
    EXPECT_EQ(address->font().pixelSize(), 13);
    EXPECT_TRUE(address->font().bold());
    EXPECT_TRUE(address->font().italic());
    EXPECT_EQ(address->palette().color(QPalette::WindowText), QColor(128, 0, 128));
    auto *temperature = control<QLabel>("temperatureReadout");
    EXPECT_EQ(temperature->font().family(), readoutFontFamily());
    EXPECT_TRUE(temperature->font().bold());
    EXPECT_EQ(temperature->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(control<QLabel>("timeReadout")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(control<QLabel>("dateReadout")->font().bold());
}

// Focus moved by real key presses on the window, as a user tabs through it.
class FocusTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        window->show();
        ASSERT_NO_FATAL_FAILURE(activate());
    }
    void activate()
    {
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(waitFor([&] {
            return QApplication::activeWindow() == window.get() && QApplication::focusWidget();
        })) << "the window did not become active";
    }
    QWidget *w(const char *name) { return control<QWidget>(name); }
    // Presses the key on whatever has the focus; returns what has it then.
    QWidget *press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        return QApplication::focusWidget();
    }
    // A click with the mouse: a control that takes the focus on a click takes it.
    void clickOn(const char *name)
    {
        QTest::mouseClick(w(name), Qt::LeftButton);
        ASSERT_EQ(nameOf(QApplication::focusWidget()), name);
    }
    static std::string nameOf(const QWidget *w) { return w ? w->objectName().toStdString() : "nothing"; }
    // Tab (or Shift+Tab) from the focus through `stops`, one press each.
    void expectTabs(std::initializer_list<const char *> stops, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        int i = 0;
        for (const char *expected : stops) {
            const QWidget *from = QApplication::focusWidget();
            EXPECT_EQ(nameOf(press(Qt::Key_Tab, modifiers)), expected) << "press " << i << " from " << nameOf(from);
            ++i;
        }
    }
};

TEST_F(FocusTest, AtStartConfigurerHasTheFocusAndTabAlternatesWithOuvrir)
{
    EXPECT_EQ(nameOf(QApplication::focusWidget()), "configureButton");
    expectTabs({"openPortButton", "configureButton", "openPortButton"});
    expectTabs({"configureButton", "openPortButton", "configureButton"}, Qt::ShiftModifier);
}

TEST_F(FocusTest, WithThePortOpenTabGoesThroughScaleUnitGroupAndButtons)
{
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    ASSERT_NO_FATAL_FAILURE(clickOn("tMaxEdit"));
    // The unit group is one stop: its selected button, "seconde(s)".
    expectTabs(
        {"tMinEdit", "periodEdit", "validateButton", "sweepInSeconds", "closePortButton", "saveButton", "tMaxEdit"});
    expectTabs({"saveButton", "closePortButton", "sweepInSeconds", "validateButton", "periodEdit"}, Qt::ShiftModifier);

    // Another unit selected: Tab enters the group on it, both ways.
    ASSERT_NO_FATAL_FAILURE(clickOn("sweepInHours"));
    ASSERT_TRUE(control<QRadioButton>("sweepInHours")->isChecked());
    expectTabs({"closePortButton"});
    expectTabs({"sweepInHours", "validateButton"}, Qt::ShiftModifier);
    expectTabs({"sweepInHours", "closePortButton"});

    // Selected by the program, not by a click, it is the stop too: a refused
    // entry puts back the unit in force, seconds.
    BoxCloser closer;
    typeInto(control<QLineEdit>("periodEdit"), QStringLiteral("x"));
    button("validateButton")->click();
    ASSERT_EQ(closer.boxes().size(), 1u);
    ASSERT_TRUE(control<QRadioButton>("sweepInSeconds")->isChecked());
    ASSERT_NO_FATAL_FAILURE(activate()); // the box took the activation away
    ASSERT_NO_FATAL_FAILURE(clickOn("periodEdit"));
    expectTabs({"validateButton", "sweepInSeconds", "closePortButton"});
    expectTabs({"sweepInSeconds"}, Qt::ShiftModifier);

    // Arrow keys move the selection inside the group; Tab then leaves it.
    ASSERT_NO_FATAL_FAILURE(clickOn("sweepInDays"));
    EXPECT_EQ(nameOf(press(Qt::Key_Up)), "sweepInHours");
    EXPECT_TRUE(control<QRadioButton>("sweepInHours")->isChecked());
    expectTabs({"closePortButton"});
    expectTabs({"sweepInHours"}, Qt::ShiftModifier);
}

// The mean, as the instrument's replies make it, shown at the readouts'
// tick with one decimal (halves away from zero, no sign on a zero), with the
// time and the date.
TEST_F(WindowTest, ReadoutTickWritesTemperatureTimeAndDate)
{
    Simulator sim({QStringLiteral("--silent")});
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    auto *temperature = control<QLabel>("temperatureReadout");
    // One reading of 7,5 among 29 zeros: a mean of 0,25.
    sim.command("send 7,5\\r\\n");
    ASSERT_TRUE(waitFor([&] { return window->session().mean().value() == 0.25; }, 10000));
    EXPECT_TRUE(waitFor([&] { return temperature->text() == QStringLiteral("0,3 °C"); }, 5000))
        << temperature->text().toStdString();
    // Then -8,7: a mean of -0,04.
    sim.command("send -8,7\\r\\n");
    ASSERT_TRUE(waitFor([&] { return window->session().mean().value() < 0; }, 10000));
    EXPECT_TRUE(waitFor([&] { return temperature->text() == QStringLiteral("0,0 °C"); }, 5000))
        << temperature->text().toStdString();
    const QString time = captionOf(window.get(), "timeReadout");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(time).hasMatch())
        << time.toStdString();
    const QString date = captionOf(window.get(), "dateReadout");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4}$")).match(date).hasMatch())
        << date.toStdString();
}

// The bold readouts stand on a 20 px line with the baseline 16 px down, as
// the web address does on a 16 px line with it 13 px down, whatever face
// draws them; their widths follow their texts.
TEST_F(WindowTest, LargeLabelsKeepTheirLineHeightAndBaseline)
{
    const struct {
        const char *name;
        int width, height, baseline;
    } cases[] = {{"temperatureReadout", 49, 20, 16},
                 {"dateReadout", 37, 20, 16},
                 {"timeReadout", 47, 20, 16},
                 {"addressLabel", 0, 16, 13}};
    for (const auto &c : cases) {
        auto *label = control<QLabel>(c.name);
        ASSERT_NE(label, nullptr);
        SCOPED_TRACE(std::string(c.name) + " " + label->text().toStdString());
        EXPECT_EQ(label->height(), c.height);
        EXPECT_EQ(label->contentsRect().top() + QFontMetrics(label->font()).ascent(), c.baseline);
        if (c.width) {
            EXPECT_NEAR(label->width(), c.width, 2); // another face than the one laid out for
        }
    }
}

// Region-dependent readouts that outgrow their group box are drawn in the
// largest whole pixel size that fits, glyphs spaced as the face spaces them,
// on the same line; texts that fit keep the readout size. The texts come
// from where they come from in use: the clock under the region, and the
// instrument's readings.
class ReadoutFit : public WindowTest {
protected:
    // Checks the readout as it stands; `shrinks` says whether its text is
    // one that outgrows the box.
    void expectFitted(const char *name, int top, bool shrinks)
    {
        auto *label = control<QLabel>(name);
        ASSERT_NE(label, nullptr);
        const QString text = label->text();
        SCOPED_TRACE(std::string(name) + " \"" + text.toStdString() + "\"");
        const int room = label->parentWidget()->width() - 3 - label->x();
        const QFont f = label->font();
        EXPECT_EQ(label->geometry().topLeft(), QPoint(8, top));
        EXPECT_LE(label->width(), room) << "cut by the box's border";
        EXPECT_EQ(label->height(), 20);
        EXPECT_EQ(label->contentsRect().top() + QFontMetrics(f).ascent(), 16) << "baseline moved";
        EXPECT_TRUE(f.bold());
        EXPECT_EQ(f.family(), readoutFontFamily());
        EXPECT_TRUE(f.stretch() == QFont::AnyStretch || f.stretch() == QFont::Unstretched) << f.stretch();
        EXPECT_EQ(f.letterSpacing(), 0.0);
        if (shrinks) {
            EXPECT_LT(f.pixelSize(), readoutSize);
            QFont larger = f;
            larger.setPixelSize(f.pixelSize() + 1);
            EXPECT_GT(QFontMetrics(larger).horizontalAdvance(text), room) << "a larger size would have fitted";
        } else {
            EXPECT_EQ(f.pixelSize(), readoutSize);
        }
    }
    // The next readouts' tick, after which the readouts show `done`.
    bool readoutsShow(const std::function<bool()> &done) { return waitFor(done, 10000); }
    int readoutSize = 0;
};

TEST_F(ReadoutFit, LongReadoutsShrinkByWholePixelSizesToStayInsideTheirBoxes)
{
    readoutSize = control<QLabel>("temperatureReadout")->font().pixelSize();
    ASSERT_NO_FATAL_FAILURE(expectFitted("dateReadout", 24, false));        // "date"
    ASSERT_NO_FATAL_FAILURE(expectFitted("temperatureReadout", 24, false)); // "0,0 °C"

    // A four-digit year and a 24-hour clock fit.
    const QRegularExpression frenchDate(QStringLiteral("^\\d\\d/\\d\\d/\\d{4}$"));
    ASSERT_TRUE(readoutsShow([&] { return frenchDate.match(captionOf(window.get(), "dateReadout")).hasMatch(); }));
    expectFitted("dateReadout", 24, false);
    expectFitted("timeReadout", 48, false);

    // A 12-hour clock outgrows the box; a year first fits.
    RegionalSettings region = RegionalSettings::englishLike();
    region.shortDateFormat = "%Y-%m-%d";
    window->session().setRegion(region);
    const QRegularExpression isoDate(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d$"));
    ASSERT_TRUE(readoutsShow([&] {
        return captionOf(window.get(), "timeReadout").endsWith(QLatin1String("M"))
               && isoDate.match(captionOf(window.get(), "dateReadout")).hasMatch();
    }));
    expectFitted("timeReadout", 48, true);
    expectFitted("dateReadout", 24, false);

    // And back: the clock fits again, at the readout size.
    window->session().setRegion(RegionalSettings::frenchLike());
    ASSERT_TRUE(readoutsShow([&] { return frenchDate.match(captionOf(window.get(), "dateReadout")).hasMatch(); }));
    expectFitted("timeReadout", 48, false);
}

// The widest mean of the instrument's own replies fits; a reply written
// with an exponent, which the program reads too, makes a mean that does not.
TEST_F(ReadoutFit, AMeanTooWideForItsBoxShrinksToStayInsideIt)
{
    readoutSize = control<QLabel>("temperatureReadout")->font().pixelSize();
    const struct {
        const char *reply, *readout;
        bool shrinks;
    } cases[] = {{"-999\\r\\n", "-999,0 °C", false}, {"-1e4\\r\\n", "-10000,0 °C", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.readout);
        Simulator sim({QStringLiteral("--reply"), QString::fromLatin1(c.reply)});
        ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
        const QString readout = QString::fromUtf8(c.readout);
        ASSERT_TRUE(readoutsShow([&] { return captionOf(window.get(), "temperatureReadout") == readout; }));
        expectFitted("temperatureReadout", 24, c.shrinks);
        button("closePortButton")->click();
        ASSERT_TRUE(button("openPortButton")->isEnabled());
    }
}

TEST_F(WindowTest, PointRegionStartTextsUseThePoint)
{
    window.reset();
    window = std::make_unique<ProgramWindow>(RegionalSettings::englishLike());
    EXPECT_EQ(control<QLineEdit>("tMaxEdit")->text(), QStringLiteral("40.00"));
    EXPECT_EQ(captionOf(window.get(), "samplingReadout"), QStringLiteral("0.125 s"));
    EXPECT_EQ(captionOf(window.get(), "temperatureAxisLabel8"), QStringLiteral("40.00°C"));
    EXPECT_EQ(captionOf(window.get(), "timeAxisLabel1"), QStringLiteral("5.00"));
    EXPECT_EQ(captionOf(window.get(), "temperatureReadout"), QStringLiteral("0.0 °C"));
}

TEST(Program, ClosesWithExitCodeZero)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ORVALLE_EXE_PATH), {});
    ASSERT_TRUE(p.waitForStarted(5000));
    // Let it build and show its window, then end it the way a session logout does.
    ASSERT_FALSE(p.waitForFinished(1500)) << "the program ended on its own";
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

TEST(HandlerGuard, EscapedFailureIsShownOnceAndTheProgramGoesOn)
{
    BoxCloser closer;
    bool after = false;
    runGuarded([] { throw SerialLineError(QStringLiteral("Unable to open com port"), 2); });
    after = true;
    ASSERT_EQ(closer.boxes().size(), 1u);
    const SeenBox &b = closer.boxes().front();
    EXPECT_EQ(b.text, QStringLiteral("Unable to open com port (win error code: 2)."));
    EXPECT_EQ(b.icon, QMessageBox::Critical);
    EXPECT_EQ(b.title, QGuiApplication::applicationDisplayName());
    EXPECT_EQ(b.buttonCount, 1);
    EXPECT_TRUE(after);
    // A message that already ends with a full stop gets no second one; unknown failures are named.
    runGuarded([] { throw Exception(QStringLiteral("Déjà fini.")); });
    runGuarded([] { throw 42; });
    ASSERT_EQ(closer.boxes().size(), 3u);
    EXPECT_EQ(closer.boxes()[1].text, QStringLiteral("Déjà fini."));
    EXPECT_FALSE(closer.boxes()[2].text.isEmpty());
}

TEST_F(WindowTest, LocaleChangeRereadsTheRegion)
{
    // Start from the region the machine does not have, so that a change that
    // is not acted on leaves it visibly stale.
    const RegionalSettings machine = RegionalSettings::fromCLocale();
    Session &session = window->session();
    session.setRegion(machine.decimalSeparator == QLatin1Char(',') ? RegionalSettings::englishLike()
                                                                   : RegionalSettings::frenchLike());
    ASSERT_NE(session.region().decimalSeparator, machine.decimalSeparator);
    QEvent e(QEvent::LocaleChange);
    QApplication::sendEvent(window.get(), &e);
    EXPECT_EQ(session.region().decimalSeparator, machine.decimalSeparator);
    EXPECT_EQ(session.region().shortDateFormat, machine.shortDateFormat);
    EXPECT_EQ(session.region().longTimeFormat, machine.longTimeFormat);
    // The records follow the same region as the window.
    EXPECT_EQ(session.recorder().region().decimalSeparator, machine.decimalSeparator);
    EXPECT_EQ(session.recorder().region().shortDateFormat, machine.shortDateFormat);
    EXPECT_EQ(session.recorder().region().longTimeFormat, machine.longTimeFormat);
    // And the readouts show it from their next tick.
    const QString readout = QStringLiteral("0") + machine.decimalSeparator + QStringLiteral("0 °C");
    EXPECT_TRUE(waitFor([&] { return captionOf(window.get(), "temperatureReadout") == readout; }, 10000))
        << captionOf(window.get(), "temperatureReadout").toStdString();
}
