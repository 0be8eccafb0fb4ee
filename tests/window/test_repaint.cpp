// What the window repaints: only the part of the chart that was drawn on,
// LEDs that hold a flash on screen instead of repainting at every request,
// and, whatever it skips, a screen that shows the chart's bitmap and the
// LEDs' state.
#include "core/sweep.h"
#include "platform/widgets/canvas.h"
#include "platform/widgets/label.h"
#include "simulatorprocess.h"
#include "serialtesting.h"
#include "testsupport.h"
#include "window/led.h"
#include "window/sweepchart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHash>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <climits>
#include <functional>

namespace {

// Every pixel a stroke changes lies inside what the canvas reports as drawn.
struct Stroke {
    const char *what;
    std::function<void(Canvas &)> draw;
};

TEST(CanvasDirty, EveryChangedPixelIsReported)
{
    const Stroke strokes[] = {
        {"a sweep segment, 2 wide",
         [](Canvas &c) {
             c.penWidth = 2;
             c.moveTo(100, 150);
             c.lineTo(101, 170);
         }},
        {"a falling segment, 2 wide",
         [](Canvas &c) {
             c.penWidth = 2;
             c.moveTo(300, 200);
             c.lineTo(301, 20);
         }},
        {"a flat segment at the right edge",
         [](Canvas &c) {
             c.penWidth = 2;
             c.moveTo(479, 320);
             c.lineTo(480, 320);
         }},
        {"a dotted grid line",
         [](Canvas &c) {
             c.penStyle = PenStyle::Dot;
             c.moveTo(0, 40);
             c.lineTo(480, 40);
         }},
        {"a line from far above",
         [](Canvas &c) {
             c.penWidth = 2;
             c.moveTo(10, INT_MIN);
             c.lineTo(11, 5);
         }},
        {"a line to far below",
         [](Canvas &c) {
             c.penWidth = 2;
             c.moveTo(10, 5);
             c.lineTo(11, INT_MAX);
         }},
        {"a line leaving on the left",
         [](Canvas &c) {
             c.moveTo(5, 100);
             c.lineTo(-50, 120);
         }},
        {"a fill partly outside", [](Canvas &c) { c.fillRect(400, -10, 600, 30); }},
        {"the left half", [](Canvas &c) { c.fillRect(0, 0, 240, 320); }},
    };
    for (const Stroke &s : strokes) {
        SCOPED_TRACE(s.what);
        ChartImage image(481, 321);
        Canvas &c = image.canvas();
        c.brushColor = 0xFF00FF00; // differs from the white it starts with
        c.penColor = 0xFFFF0000;
        c.takeDirty();
        const QImage before = image.bitmap().copy();
        s.draw(c);
        const QRect dirty = c.takeDirty();
        QRect changed;
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x)
                if (before.pixel(x, y) != image.bitmap().pixel(x, y))
                    changed |= QRect(x, y, 1, 1);
        ASSERT_FALSE(changed.isEmpty()) << "the stroke drew nothing";
        EXPECT_TRUE(dirty.contains(changed))
            << "changed " << changed.x() << "," << changed.y() << " " << changed.width() << "x" << changed.height()
            << ", reported " << dirty.x() << "," << dirty.y() << " " << dirty.width() << "x" << dirty.height();
        EXPECT_TRUE(c.takeDirty().isNull()) << "taking it forgets it";
    }
}

class RepaintTest : public WindowTest {
protected:
    void showWindow()
    {
        window->show();
        ASSERT_TRUE(waitFor([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        QApplication::processEvents();
    }
    Led *led(const char *name) { return control<Led>(name); }
};

// What the window system has been given for a widget, not a fresh rendering.
QImage onScreen(QWidget *w)
{
    QApplication::processEvents();
    QWidget *top = w->window();
    const QPoint at = w->mapTo(top, QPoint(0, 0));
    const QImage shot = top->screen()->grabWindow(top->winId()).toImage();
    return shot.copy(QRect(at, w->size())).convertToFormat(QImage::Format_RGB32);
}

// Pixels on screen that differ from the chart's bitmap.
int pixelsOffTheBitmap(ChartImage *chart)
{
    const QImage screen = onScreen(chart);
    const QImage &bitmap = chart->bitmap();
    if (screen.size() != bitmap.size())
        return -1;
    int wrong = 0;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            wrong += screen.pixel(x, y) != bitmap.pixel(x, y);
    return wrong;
}

// The chart on screen, driven by a sweep as the window drives it: past the
// middle wipe, the wrap and on, the reading moving all the while.
TEST(ChartRepaint, ScreenShowsTheChartThroughSweepsAndWipes)
{
    QWidget top;
    top.resize(500, 340);
    auto *chart = new SweepChart(&top);
    chart->move(10, 10);
    Sweep sweep;
    QObject::connect(&sweep, &Sweep::rewound, chart, &SweepChart::clear);
    QObject::connect(&sweep, &Sweep::stepped, chart, &SweepChart::draw);
    top.show();
    ASSERT_TRUE(waitFor([&] { return top.windowHandle() && top.windowHandle()->isExposed(); }));
    sweep.start(Scale());
    sweep.stop(); // ticked by hand
    // A first look: the offscreen screen must show this window at all.
    ASSERT_EQ(onScreen(chart).size(), QSize(481, 321));
    for (int i = 0; i < 600; ++i) {
        sweep.setTemperature(8.0 + (i * 7 % 33));
        sweep.advance();
        if (i % 5 == 0)
            QApplication::processEvents(); // some ticks reach the screen one by one, some together
        if (i == 230 || i == 245 || i == 475 || i == 485 || i == 599) {
            SCOPED_TRACE(i);
            ASSERT_EQ(pixelsOffTheBitmap(chart), 0) << "pixels on screen that differ from the chart's bitmap";
        }
    }
}

// In the window too, inside its scroll area: once "Valider" has started the
// sweep, what the screen shows of the chart catches up with its bitmap.
TEST_F(RepaintTest, TheWindowShowsTheChartTheSweepDraws)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    button("validateButton")->click();
    auto *chart = control<ChartImage>("chart");
    ASSERT_NE(chart, nullptr);
    ASSERT_TRUE(waitFor([&] { return window->session().sweep().column() >= 5; }, kPatientMs));
    int wrong = -1;
    EXPECT_TRUE(waitFor([&] { return (wrong = pixelsOffTheBitmap(chart)) == 0; }, 10000))
        << wrong << " pixels on screen differ from the chart's bitmap";
}

TEST_F(RepaintTest, ActivityLedsHoldAFlashAndDoNotRepaintWhilePolling)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    Led *transmit = led("transmitLed");
    Led *receive = led("receiveLed");
    ASSERT_TRUE(transmit && receive);

    struct PaintCounter : QObject {
        int paints = 0;
        int paintedLit = 0; // LEDs painted while showing lit
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Paint) {
                ++paints;
                if (static_cast<Led *>(o)->showsLit())
                    paintedLit |= o->objectName() == QLatin1String("transmitLed") ? 1 : 2;
            }
            return false;
        }
    } counter;
    transmit->installEventFilter(&counter);
    receive->installEventFilter(&counter);
    // Lighting up is painted once, later under load (a paint is asked for in
    // case it came before the counter): count from after it.
    transmit->update();
    receive->update();
    ASSERT_TRUE(waitFor([&] { return transmit->showsLit() && receive->showsLit() && counter.paintedLit == 3; }));
    counter.paints = 0;
    // The signals flash at every request and reply; the screen shows them lit.
    int darkSignals = 0, darkShown = 0;
    auto *requests = findIn<QTimer>(window.get(), "requestTimer");
    ASSERT_NE(requests, nullptr);
    QSignalSpy ticks(requests, &QTimer::timeout);
    ASSERT_TRUE(waitFor(
        [&] {
            darkSignals += !transmit->isLit() + !receive->isLit();
            darkShown += !transmit->showsLit() + !receive->showsLit();
            return ticks.count() >= 20;
        },
        10000));
    EXPECT_GT(darkSignals, 0) << "the signals did flash";
    EXPECT_EQ(darkShown, 0) << "a flash every 30 ms shows as a steady light";
    EXPECT_EQ(counter.paints, 0) << "LED repaints while the line was busy";

    // The instrument falls silent: the receive LED shows dark soon after,
    // requests go on and keep the transmit LED lit.
    sim.command("mode silent");
    ASSERT_TRUE(waitFor([&] { return !receive->showsLit(); }, 2000));
    EXPECT_FALSE(receive->isLit());
    EXPECT_TRUE(transmit->showsLit());
    // The repaint follows through the event loop, later under load.
    EXPECT_TRUE(waitFor([&] { return counter.paints > 0; }, 2000)) << "going dark is painted";

    // The connection LED holds nothing: dark on screen as soon as the port closes.
    button("closePortButton")->click();
    EXPECT_FALSE(led("portOpenLed")->isLit());
    EXPECT_FALSE(led("portOpenLed")->showsLit());
}

// Paint events each watched widget receives.
struct PaintCounts : QObject {
    QHash<QObject *, int> paints;
    void watch(QObject *o) { o->installEventFilter(this); }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints[o];
        return false;
    }
};

// The readouts change every second: a new text repaints the label alone,
// over its own fill of the box's colour, and the screen shows the same
// pixels as a transparent label over the box drawn whole.
TEST_F(RepaintTest, ReadoutsRepaintAloneAndLookAsOverTheirBox)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    auto *readouts = window->findChild<QTimer *>(QStringLiteral("readoutTimer"));
    ASSERT_NE(readouts, nullptr);
    readouts->stop(); // the texts set here stay while the screen is compared
    const struct {
        const char *label, *box;
        QString text;
    } cases[] = {
        {"temperatureReadout", "temperatureBox", QStringLiteral("-88,8 °C")},
        {"dateReadout", "dateTimeBox", QStringLiteral("28/02/2027")},
        {"timeReadout", "dateTimeBox", QStringLiteral("23:58:47")},
    };
    PaintCounts counts;
    for (const auto &c : cases) {
        auto *label = control<CaptionLabel>(c.label);
        ASSERT_NE(label, nullptr) << c.label;
        EXPECT_TRUE(label->backdrop().isValid()) << c.label << ": nothing plain found behind it";
        counts.watch(label);
        counts.watch(control<QGroupBox>(c.box));
    }
    for (const auto &c : cases)
        control<CaptionLabel>(c.label)->setCaption(c.text);
    ASSERT_TRUE(waitFor([&] {
        for (const auto &c : cases)
            if (counts.paints.value(control<CaptionLabel>(c.label)) == 0)
                return false;
        return true;
    })) << "a new text is painted";
    QImage opaque[3];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_EQ(counts.paints.value(control<QGroupBox>(cases[i].box)), 0) << "the box behind was repainted";
        opaque[i] = onScreen(control<QGroupBox>(cases[i].box));
    }

    // The same texts, the labels transparent and their boxes drawn whole.
    for (const auto &c : cases)
        control<CaptionLabel>(c.label)->setPaintsBackdrop(false);
    for (const auto &c : cases) {
        auto *box = control<QGroupBox>(c.box);
        const int before = counts.paints.value(box);
        box->update();
        ASSERT_TRUE(waitFor([&] { return counts.paints.value(box) > before; }));
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_FALSE(control<CaptionLabel>(cases[i].label)->backdrop().isValid());
        EXPECT_EQ(onScreen(control<QGroupBox>(cases[i].box)), opaque[i]) << "the pixels differ";
    }
}

TEST(LedHold, AFlashShowsForTheHoldAfterTheLastOneEnds)
{
    Led led(LedKind::RedLight);
    led.setHoldMs(100);
    led.setLit(true);
    EXPECT_TRUE(led.showsLit()) << "lighting shows at once";
    led.setLit(false);
    QElapsedTimer since;
    since.start();
    EXPECT_FALSE(led.isLit());
    EXPECT_TRUE(led.showsLit());
    // A second flash inside the hold starts it again from its own end.
    ASSERT_TRUE(waitFor([&] { return since.elapsed() >= 50; }));
    led.setLit(true);
    led.setLit(false);
    since.restart();
    ASSERT_TRUE(waitFor([&] { return !led.showsLit(); }, 2000));
    EXPECT_GE(since.elapsed(), 90) << "shown dark before the hold had passed";

    // While the signal stays lit the hold never darkens it.
    led.setLit(true);
    ASSERT_TRUE(waitFor([&] { return since.elapsed() >= 400; }));
    EXPECT_TRUE(led.showsLit());

    // Without a hold the screen follows the signal at once.
    Led plain(LedKind::GreenLight);
    plain.setLit(true);
    plain.setLit(false);
    EXPECT_FALSE(plain.showsLit());
}

// Flashes every 30 ms, as the requests and replies come: the hold's timer
// never fires while they keep coming (a firing is a wake-up of its own),
// except after a gap between two flashes longer than half the hold, which a
// busy machine may cause; and the last one still shows for the whole hold.
TEST(LedHold, FlashesKeptComingNeverWakeTheHoldsTimer)
{
    Led led(LedKind::YellowLight);
    led.setHoldMs(100);
    auto *hold = led.findChild<QTimer *>();
    ASSERT_NE(hold, nullptr);
    QSignalSpy fired(hold, &QTimer::timeout);
    QTimer flashes;
    flashes.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock, sinceLast;
    int longGaps = 0, count = 0;
    QObject::connect(&flashes, &QTimer::timeout, &led, [&] {
        if (sinceLast.isValid() && sinceLast.elapsed() > 50)
            ++longGaps;
        sinceLast.start();
        led.setLit(true);
        led.setLit(false);
        ++count;
    });
    clock.start();
    flashes.start(30);
    ASSERT_TRUE(waitFor([&] { return clock.elapsed() >= 1500; }, 5000));
    flashes.stop();
    EXPECT_GE(count, 10);
    EXPECT_LE(fired.count(), longGaps) << count << " flashes";
    if (sinceLast.elapsed() < 90) { // no event runs between the two reads
        EXPECT_TRUE(led.showsLit());
    }

    ASSERT_TRUE(waitFor([&] { return !led.showsLit(); }, 2000));
    EXPECT_GE(sinceLast.elapsed(), 90) << "dark before the last flash's hold had passed";
}

// A readout's new text takes the place a label laid out anew for it would:
// texts as wide as the last one keep its size without laying it out again,
// others (wider, narrower, too wide for the fit) are laid out whole.
TEST(CaptionLabelSize, ANewTextTakesThePlaceOfOneLaidOutAnew)
{
    QWidget box;
    const auto made = [&box](const QString &text) {
        auto *label = new CaptionLabel(text, &box);
        QFont f = label->font();
        f.setPixelSize(24);
        label->setFont(f);
        label->setFitWidth(150);
        label->setLine(40, 30);
        return label;
    };
    CaptionLabel *shown = made(QStringLiteral("00:00:00"));
    for (const char *text : {"12:34:56", "11:11:11", "12:34:56", "9:05:01", "12:34:56 après-midi", "23:59:59",
                             "88/88/8888", "1/1/2026", "23:59:59"}) {
        SCOPED_TRACE(text);
        shown->setCaption(QString::fromUtf8(text));
        const CaptionLabel *fresh = made(QString::fromUtf8(text));
        EXPECT_EQ(shown->geometry(), fresh->geometry());
        EXPECT_EQ(shown->font(), fresh->font());
        EXPECT_EQ(shown->contentsMargins(), fresh->contentsMargins());
    }
}

} // namespace
