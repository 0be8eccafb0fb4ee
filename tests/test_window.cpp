// The main window: controls, texts, geometry, states, timers, focus.
#include "platform/widgets/canvas.h"
#include "platform/serial/comled.h"
#include "platform/widgets/errordisplay.h"
#include "platform/serial/comerror.h"
#include "platform/widgets/fonts.h"
#include "simulatorprocess.h"
#include "testsupport.h"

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
// Positions are relative to the parent widget, as QWidget::pos() gives them, so equal coordinates
// in different group boxes do not clash: Label6temp and Label7date both stand at 8, 24.
struct Placement {
    // The object name, by which the test looks the control up; renaming a control breaks its row.
    const char *name;
    int left, top, width, height; // width/height 0: sized by its text
    // Null where the control has no text to compare, as for the image and the LEDs.
    const char *text;
};

// The axis labels follow a 40 px grid. Labelx8 to Labelx0 go down from 88 to 408, 40 px and 4
// degrees a step, so Labelx4 is at 88 + 4 * 40 = 248 with 24,00. Labelt1 to Labelt12 stand at 56 +
// 40 * k, so Labelt6 is at 296; Labelt0 is the exception, at 64 instead of 56. Image1 measures 12
// * 40 + 1 by 8 * 40 + 1.
const Placement kPlacements[] = {
    {"Image1", 72, 96, 481, 321, nullptr},
    {"Labelx8", 16, 88, 0, 0, "40,00°C"},
    {"Labelx7", 16, 128, 0, 0, "36,00°C"},
    {"Labelx4", 16, 248, 0, 0, "24,00°C"},
    {"Labelx0", 16, 408, 0, 0, "8,00°C"},
    {"Labelt0", 64, 424, 0, 0, "0"},
    {"Labelt1", 96, 424, 0, 0, "5,00"},
    {"Labelt6", 296, 424, 0, 0, "30,00"},
    {"Labelt12", 536, 424, 0, 0, "60,00"},
    {"Label6", 80, 440, 0, 0, "www.orvalle.example.org"},
    {"GroupBox1", 560, 96, 89, 265, "Echelle"},
    {"Label1", 24, 16, 0, 0, "T max (°C)"},
    {"Edit1", 16, 32, 57, 21, "40,00"},
    {"Label2", 24, 56, 0, 0, "T min (°C)"},
    {"Edit2", 16, 72, 57, 21, "8,00"},
    {"Label3", 24, 112, 0, 0, "Période"},
    {"Edit3", 16, 128, 57, 21, "60,00"},
    {"RadioButton4", 8, 152, 73, 17, "seconde(s)"},
    {"RadioButton1", 8, 168, 73, 17, "minute(s)"},
    {"RadioButton2", 8, 184, 65, 17, "heure(s)"},
    {"RadioButton3", 8, 200, 65, 17, "jour(s)"},
    {"Button1", 8, 224, 73, 33, "Valider"},
    {"GroupBox4", 120, 8, 89, 81, "Température"},
    {"Label6temp", 8, 24, 0, 0, "0,0 °C"},
    {"GroupBox6", 216, 8, 337, 81, "RS232"},
    {"Button6", 8, 16, 73, 57, "Configurer"},
    {"Button7", 88, 16, 105, 25, "Ouvrir Port COM"},
    {"Button8", 88, 48, 105, 25, "Fermer Port COM "},
    {"ComLed1", 200, 16, 25, 25, nullptr},
    {"Label4", 240, 24, 0, 0, "Transmission"},
    {"ComLed2", 304, 16, 25, 25, nullptr},
    {"Label5", 248, 56, 0, 0, "Réception"},
    {"ComLed3", 304, 48, 25, 25, nullptr},
    {"GroupBox5", 560, 368, 89, 49, "Echantillonnage"},
    {"Labelsamplingperiod", 16, 24, 0, 0, "0,125 s"},
    {"GroupBox2", 8, 8, 105, 81, "Date / Heure"},
    {"Label7date", 8, 24, 0, 0, "date"},
    {"Label7time", 8, 48, 0, 0, "heure"},
    {"GroupBox3", 560, 8, 89, 81, "Fichier"},
    {"ButtonSauvegarde", 8, 16, 73, 57, "Sauvegarde"},
};

// Each kind of widget keeps its visible text under another property, so the actual type decides
// which is read. Any other widget gives an empty string, which fails against a row that expects
// text.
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
} // namespace

using WindowTest = FormTest;

TEST_F(WindowTest, EveryControlHasItsPlaceSizeAndText)
{
    for (const auto &p : kPlacements) {
        // Adds the control's name to any failure below, which would otherwise not tell which row
        // it came from.
        SCOPED_TRACE(p.name);
        auto *w = form->findChild<QWidget *>(QLatin1String(p.name));
        // Fatal, because the lines below dereference the pointer.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->pos(), QPoint(p.left, p.top));
        if (p.width) {
            EXPECT_EQ(w->size(), QSize(p.width, p.height));
        } else { // a label sizes itself to its text
            // The pixel size of a text depends on the font in use, so the label is held to its own
            // size hint rather than to fixed numbers.
            EXPECT_EQ(w->size(), w->sizeHint());
        }
        if (p.text) {
            // The table's texts are UTF-8 bytes; read as Latin-1, the "°" and "é" would not match.
            EXPECT_EQ(textOf(w), QString::fromUtf8(p.text));
        }
    }
    // All 9 + 13 axis labels exist under their names.
    for (int k = 0; k <= 8; ++k)
        EXPECT_NE(form->findChild<QLabel *>(QStringLiteral("Labelx%1").arg(k)), nullptr);
    for (int k = 0; k <= 12; ++k)
        EXPECT_NE(form->findChild<QLabel *>(QStringLiteral("Labelt%1").arg(k)), nullptr);
}

TEST_F(WindowTest, LabelsResizeToNewTextAndKeepTheirCorner)
{
    // Labelt[4] still has its short start text and serves as the measure: the longer caption must
    // make Labelt[3] the wider of the two. The left edge stays at 56 + 3 * 40 = 176.
    form->Labelt[3]->setCaption(QStringLiteral("12345,00"));
    EXPECT_EQ(form->Labelt[3]->pos(), QPoint(176, 424));
    EXPECT_EQ(form->Labelt[3]->size(), form->Labelt[3]->sizeHint());
    EXPECT_GT(form->Labelt[3]->width(), form->Labelt[4]->width());
}

TEST_F(WindowTest, StartsWithOnlyConfigurerAndOuvrirEnabled)
{
    EXPECT_TRUE(form->Button6->isEnabled());
    EXPECT_TRUE(form->Button7->isEnabled());
    EXPECT_FALSE(form->Button8->isEnabled());
    EXPECT_FALSE(form->ButtonSauvegarde->isEnabled());
    EXPECT_FALSE(form->GroupBox1->isEnabled());
    EXPECT_FALSE(form->Edit1->isEnabled()); // blocked by its group
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_TRUE(form->RadioButton4->isChecked());
    for (auto *led : {form->ComLed1, form->ComLed2, form->ComLed3})
        EXPECT_FALSE(led->isLit());
    EXPECT_EQ(form->ComLed1->kind(), LedKind::GreenLight);
    EXPECT_EQ(form->ComLed2->kind(), LedKind::YellowLight);
    EXPECT_EQ(form->ComLed3->kind(), LedKind::RedLight);
}

TEST_F(WindowTest, TimersHaveTheirIntervalsAndStartStates)
{
    struct {
        const char *name;
        int interval;
        bool active;
    } timers[] = {{"Timer1", 1000, true}, {"Timer2", 30, true}, {"Timer3", 125, false}};
    for (const auto &t : timers) {
        SCOPED_TRACE(t.name);
        auto *timer = form->findChild<QTimer *>(QLatin1String(t.name));
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->interval(), t.interval);
        EXPECT_EQ(timer->isActive(), t.active);
        // Qt's default coarse timers may be off by about 5 percent, some 50 ms on a 1000 ms
        // interval; precise ones aim at the millisecond. Timer3's 125 ms is also the "0,125 s"
        // shown at the start in Labelsamplingperiod.
        EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
    }
}

TEST_F(WindowTest, WindowCaptionPlaceSizeAndButtons)
{
    form->show();
    ASSERT_TRUE(waitFor([&] { return form->isVisible(); }));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Orvalle 1.2"));
    // frameGeometry() includes the title bar and borders where there are any, unlike geometry(),
    // so the position and size are those of the whole window.
    EXPECT_EQ(form->frameGeometry(), QRect(218, 110, 662, 494));
    const Qt::WindowFlags f = form->windowFlags();
    EXPECT_TRUE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(form->windowIcon().isNull());
    // Resizing moves nothing; a window smaller than its contents scrolls.
    form->resize(300, 200);
    ASSERT_TRUE(waitFor([&] { return form->width() == 300; }));
    EXPECT_EQ(form->Image1->pos(), QPoint(72, 96));
    EXPECT_EQ(form->GroupBox1->geometry(), QRect(560, 96, 89, 265));
    auto *scroll = form->findChild<QAbstractScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    // GroupBox1 ends at 560 + 89 = 649 px, far beyond a width of 300, so there must be something
    // to scroll to. A range above zero counts as well, in case the bar itself is not drawn.
    EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible() || scroll->horizontalScrollBar()->maximum() > 0);
}

TEST_F(WindowTest, AMaximiseOfferedByTheWindowManagerIsUndone)
{
    form->show();
    ASSERT_TRUE(waitFor([&] { return form->isVisible(); }));
    const QSize before = form->size();
    // The same `before` serves both states, so the second pass also shows that undoing the first
    // left the size unchanged.
    for (const Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowFullScreen}) {
        form->setWindowState(state);
        // The state bit and the size are awaited together, since the window may drop the state
        // before it has its old size back.
        EXPECT_TRUE(waitFor([&] { return !(form->windowState() & state) && form->size() == before; }))
            << "state " << state;
    }
}

TEST_F(WindowTest, FontsAndColoursOfWindowAndLabels)
{
    // Taken from the palette in use instead of a fixed colour, so the test holds under any desktop
    // theme.
    const QColor infoBk = QApplication::palette().color(QPalette::ToolTipBase);
    EXPECT_EQ(form->palette().color(QPalette::Window), infoBk);
    EXPECT_EQ(form->GroupBox2->palette().color(QPalette::Window), infoBk);
    EXPECT_EQ(form->font().family(), captionFontFamily());
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(form->Label6->font().pixelSize(), 13);
    EXPECT_TRUE(form->Label6->font().bold());
    EXPECT_TRUE(form->Label6->font().italic());
    EXPECT_EQ(form->Label6->palette().color(QPalette::WindowText), QColor(128, 0, 128));
    EXPECT_EQ(form->Label6temp->font().family(), readoutFontFamily());
    EXPECT_TRUE(form->Label6temp->font().bold());
    EXPECT_EQ(form->Label6temp->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(form->Label7time->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(form->Label7date->font().bold());
}

// Focus moved by real key presses on the window, as a user tabs through it.
class FocusTest : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        form->show();
        // Qt gives the keyboard focus only to a widget of the active window; without this,
        // focusWidget() could be null.
        QApplication::setActiveWindow(form.get());
        // press() hands focusWidget() straight to keyClick(), so a focused widget must exist
        // before a test body starts. A fatal failure in SetUp() keeps the body from running.
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == form.get() && QApplication::focusWidget(); }))
            << "the window did not become active";
    }
    // Presses the key on whatever has the focus; returns what has it then.
    QWidget *press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        return QApplication::focusWidget();
    }
    // Comparing names instead of pointers makes failures readable, and a lost focus appears as
    // "nothing".
    static std::string nameOf(const QWidget *w) { return w ? w->objectName().toStdString() : "nothing"; }
    // Tab (or Shift+Tab) from the focus through `stops`, one press each.
    void expectTabs(std::initializer_list<QWidget *> stops, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        int i = 0;
        for (QWidget *expected : stops) {
            // Read before the press, since the message below is put together after the focus has
            // moved.
            const QWidget *from = QApplication::focusWidget();
            // Each press starts from where the focus really is, not from the expected stop, so
            // after one wrong stop the later ones may fail too; the first failure is the one to
            // look at. With Shift, Qt takes Tab as a step backwards.
            EXPECT_EQ(nameOf(press(Qt::Key_Tab, modifiers)), nameOf(expected))
                << "press " << i << " from " << nameOf(from);
            ++i;
        }
    }
};

TEST_F(FocusTest, AtStartConfigurerHasTheFocusAndTabAlternatesWithOuvrir)
{
    EXPECT_EQ(nameOf(QApplication::focusWidget()), "Button6");
    expectTabs({form->Button7, form->Button6, form->Button7});
    // Carries on from Button7, where the first run ended. With two stops in the cycle, going
    // backwards alternates just as going forwards does.
    expectTabs({form->Button6, form->Button7, form->Button6}, Qt::ShiftModifier);
}

TEST_F(FocusTest, WithThePortOpenTabGoesThroughScaleUnitGroupAndButtons)
{
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));
    form->Edit1->setFocus(Qt::TabFocusReason);
    // A disabled widget does not take the focus, so this also confirms that opening the port
    // enabled the scale group.
    ASSERT_EQ(QApplication::focusWidget(), form->Edit1);
    // The unit group is one stop: its selected button, "seconde(s)".
    expectTabs({form->Edit2, form->Edit3, form->Button1, form->RadioButton4, form->Button8, form->ButtonSauvegarde,
                form->Edit1});
    // Back from Edit1 through the same cycle. Button6 and Button7 appear in neither direction:
    // while the port is open they are not tab stops.
    expectTabs({form->ButtonSauvegarde, form->Button8, form->RadioButton4, form->Button1, form->Edit3},
               Qt::ShiftModifier);

    // Another unit selected: Tab enters the group on it, both ways.
    QTest::mouseClick(form->RadioButton2, Qt::LeftButton);
    ASSERT_TRUE(form->RadioButton2->isChecked());
    // Button1 comes just before the unit group, so the next Tab has to enter the group; the
    // Shift+Tab from Button8 then enters it from the other side.
    form->Button1->setFocus(Qt::TabFocusReason);
    expectTabs({form->RadioButton2, form->Button8});
    expectTabs({form->RadioButton2, form->Button1}, Qt::ShiftModifier);
    // Selected by the program, not by a click, it is the stop too.
    form->RadioButton3->setChecked(true);
    // Starts on Button1, where the backward run above ended.
    expectTabs({form->RadioButton3, form->Button8});
    // Arrow keys move the selection inside the group; Tab then leaves it.
    form->RadioButton3->setFocus(Qt::TabFocusReason);
    // RadioButton2 stands directly above RadioButton3, at 184 against 200 px, and the arrow key
    // selects it as well as focusing it.
    EXPECT_EQ(nameOf(press(Qt::Key_Up)), "RadioButton2");
    EXPECT_TRUE(form->RadioButton2->isChecked());
    expectTabs({form->Button8});
    // Coming back from Button8 lands on the button the arrow key selected, so the group's stop
    // follows a choice made by keyboard too.
    expectTabs({form->RadioButton2}, Qt::ShiftModifier);
}

TEST_F(WindowTest, ReadoutTickWritesTemperatureTimeAndDate)
{
    // 21.25 has an exact binary form, so it is a true tie at one decimal: the expected 21,3 shows
    // rounding away from zero, where rounding half to even would give 21,2.
    acq.temperature = 21.25;
    // The handler is called directly, which spares the test a wait of up to 1000 ms for a real
    // tick.
    form->Timer1Timer(form->Timer1);
    EXPECT_EQ(form->Label6temp->text(), QStringLiteral("21,3 °C"));
    // Rounds to zero from below; plain number formatting would print "-0,0", so this checks that
    // the sign is dropped.
    acq.temperature = -0.04;
    form->Timer1Timer(form->Timer1);
    EXPECT_EQ(form->Label6temp->text(), QStringLiteral("0,0 °C"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(form->Label7time->text()).hasMatch())
        << form->Label7time->text().toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4}$")).match(form->Label7date->text()).hasMatch());
}

// The bold readouts stand on a 20 px line with the baseline 16 px down, as
// the web address does on a 16 px line with it 13 px down, whatever face
// draws them; their widths follow their texts.
TEST_F(WindowTest, LargeLabelsKeepTheirLineHeightAndBaseline)
{
    // A width of 0 means that the width is not checked.
    const struct {
        CaptionLabel *label;
        int width, height, baseline;
    } cases[] = {{form->Label6temp, 49, 20, 16},
                 {form->Label7date, 37, 20, 16},
                 {form->Label7time, 47, 20, 16},
                 {form->Label6, 0, 16, 13}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label->objectName().toStdString() + " " + c.label->text().toStdString());
        EXPECT_EQ(c.label->height(), c.height);
        // The baseline lies one font ascent below the top of the contents, so the label's top
        // margin has to make up for the face: with an ascent of 14, the contents must start at 2
        // to reach 16.
        EXPECT_EQ(c.label->contentsRect().top() + QFontMetrics(c.label->font()).ascent(), c.baseline);
        if (c.width) {
            EXPECT_NEAR(c.label->width(), c.width, 2); // another face than the one laid out for
        }
    }
}

// Region-dependent readouts that outgrow their group box are drawn in the
// largest whole pixel size that fits, glyphs spaced as the face spaces them,
// on the same line; texts that fit keep the readout size.
TEST_F(WindowTest, LongReadoutsShrinkByWholePixelSizesToStayInsideTheirBoxes)
{
    // Read while the label still has its short start text, so this is the full readout size the
    // cases are measured against.
    const int readoutSize = form->Label6temp->font().pixelSize();
    // The order matters: for Label7time and Label6temp a long text comes first and a short one
    // after it, so the second case also shows that a shrunken font returns to its full size.
    const struct {
        CaptionLabel *label;
        const char *text;
        bool shrinks;
    } cases[] = {{form->Label7date, "15/12/2026", false}, {form->Label7date, "2026-12-31", false},
                 {form->Label7time, "04:03:27 PM", true}, {form->Label7time, "16:03:27", false},
                 {form->Label6temp, "-1234,5 °C", true},  {form->Label6temp, "21,3 °C", false},
                 {form->Label7date, "date", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        const int top = c.label == form->Label7time ? 48 : 24;
        // What is left of the box to the right of the label's corner, less 3 px for the border. In
        // the 105 px date and time box that is 105 - 3 - 8 = 94; in the 89 px temperature box it
        // is 78.
        const int room = c.label->parentWidget()->width() - 3 - c.label->x();
        c.label->setCaption(text);
        // Read after setCaption(), which chooses the font size for the new text.
        const QFont f = c.label->font();
        EXPECT_EQ(c.label->geometry().topLeft(), QPoint(8, top));
        EXPECT_LE(c.label->width(), room) << "cut by the box's border";
        EXPECT_EQ(c.label->height(), 20);
        EXPECT_EQ(c.label->contentsRect().top() + QFontMetrics(f).ascent(), 16) << "baseline moved";
        EXPECT_TRUE(f.bold());
        EXPECT_EQ(f.family(), readoutFontFamily());
        // Both values stand for a face at its natural width, so a text squeezed sideways to fit
        // fails here.
        EXPECT_TRUE(f.stretch() == QFont::AnyStretch || f.stretch() == QFont::Unstretched) << f.stretch();
        EXPECT_EQ(f.letterSpacing(), 0.0);
        if (c.shrinks) {
            EXPECT_LT(f.pixelSize(), readoutSize);
            // Proves that the size is the largest that fits and not just a smaller one: one pixel
            // more must make the text wider than the room.
            QFont larger = f;
            larger.setPixelSize(f.pixelSize() + 1);
            EXPECT_GT(QFontMetrics(larger).horizontalAdvance(text), room) << "a larger size would have fitted";
        } else {
            EXPECT_EQ(f.pixelSize(), readoutSize);
        }
    }
}

TEST_F(WindowTest, PointRegionStartTextsUseThePoint)
{
    // The start texts are written while the form is built, so the region has to change before a
    // new one is made. Destroying the old form first also keeps two from existing at once, as the
    // assignment alone would build the new one before deleting the old.
    form.reset();
    RegionalSettings::setCurrent(RegionalSettings::englishLike());
    form = std::make_unique<TForm1>();
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("40.00"));
    EXPECT_EQ(form->Labelsamplingperiod->text(), QStringLiteral("0.125 s"));
    EXPECT_EQ(form->Labelx[8]->text(), QStringLiteral("40.00°C"));
}

TEST(Program, ClosesWithExitCodeZero)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets the program run on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ORVALLE_EXE_PATH), {});
    ASSERT_TRUE(p.waitForStarted(5000));
    // Let it build and show its window, then end it the way a session logout does.
    ASSERT_FALSE(p.waitForFinished(1500)) << "the program ended on its own";
    // On Unix this sends SIGTERM, which by default kills a process. NormalExit below therefore
    // shows that the program handled the request and left by itself; a process killed by the
    // signal would report CrashExit.
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

TEST(HandlerGuard, EscapedFailureIsShownOnceAndTheProgramGoesOn)
{
    BoxCloser closer;
    bool after = false;
    // The expected text is built from both arguments: the message, then the code 2 in brackets,
    // then a full stop.
    runGuarded([] { throw EComPort(QStringLiteral("Unable to open com port"), 2); });
    // Reached only if runGuarded() returns normally, so `after` shows that the exception went no
    // further.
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
    // An int has no message and no exception base class, so only a catch-all can take it. The
    // wording is left open and the text merely must not be empty.
    runGuarded([] { throw 42; });
    // `closer` keeps what it has seen: one box from the first call and one from each of the two
    // above.
    ASSERT_EQ(closer.boxes().size(), 3u);
    EXPECT_EQ(closer.boxes()[1].text, QStringLiteral("Déjà fini."));
    EXPECT_FALSE(closer.boxes()[2].text.isEmpty());
}

TEST_F(WindowTest, LocaleChangeRereadsTheRegion)
{
    // Start from the region the machine does not have, so that a change that
    // is not acted on leaves it visibly stale.
    const RegionalSettings machine = RegionalSettings::fromCLocale();
    // A machine with a decimal comma starts from the English-like region, any other from the
    // French-like one.
    RegionalSettings::setCurrent(machine.decimalSeparator == QLatin1Char(',') ? RegionalSettings::englishLike()
                                                                              : RegionalSettings::frenchLike());
    // Makes sure that the start really differs from the machine's region; if they were equal, the
    // checks below would pass even with the event ignored.
    ASSERT_NE(RegionalSettings::current().decimalSeparator, machine.decimalSeparator);
    QEvent e(QEvent::LocaleChange);
    // sendEvent() returns after the form has handled the event, so the results can be checked at
    // once, and it does not take ownership, so the event may live on the stack.
    QApplication::sendEvent(form.get(), &e);
    EXPECT_EQ(RegionalSettings::current().decimalSeparator, machine.decimalSeparator);
    EXPECT_EQ(RegionalSettings::current().shortDateFormat, machine.shortDateFormat);
    EXPECT_EQ(RegionalSettings::current().longTimeFormat, machine.longTimeFormat);
    // The current region is shared by the whole process, so it is set back here for the tests that
    // expect decimal commas.
    RegionalSettings::setCurrent(RegionalSettings::frenchLike());
}
