// The window on a scaled screen. The suite runs this program at 100 % and
// with QT_SCALE_FACTOR 1.25, 1.5 and 2 set before the application object
// exists (tests/CMakeLists.txt), and on two screens of different scales;
// each test reads the scale from the window and expects what it calls for.
// At 100 % the captions keep the bitmap face and the chart its pixels.
#include "core/sweep.h"
#include "platform/widgets/canvas.h"
#include "platform/widgets/fonts.h"
#include "platform/widgets/label.h"
#include "serialtesting.h"
#include "settingsdialogdriver.h"
#include "simulatorprocess.h"
#include "testsupport.h"
#include "window/led.h"
#include "window/sweepchart.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QWindow>
#include <QtMath>
#include <set>
#include <vector>

namespace {
const QRgb kWhite = qRgb(255, 255, 255), kBlue = qRgb(0, 0, 255), kRed = qRgb(255, 0, 0);

// The dark pixels of a caption inside `area` (device pixels) of a picture.
struct Ink {
    int top = -1, bottom = -1, left = -1, right = -1;
    int widestGap = 0;          // widest run of columns without ink between the ends
    int firstLetterBottom = -1; // lowest ink row of the first run of inked columns
    int height() const { return top < 0 ? 0 : bottom - top + 1; }
};

Ink inkOf(const QImage &picture, const QRect &area)
{
    Ink ink;
    const QRect a = area & picture.rect();
    auto dark = [&](int x, int y) { return qGray(picture.pixel(x, y)) < 128; };
    std::vector<bool> column(picture.width(), false);
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x)
            if (dark(x, y)) {
                if (ink.top < 0)
                    ink.top = y;
                ink.bottom = y;
                ink.left = ink.left < 0 ? x : std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                column[x] = true;
            }
    if (ink.top < 0)
        return ink;
    int run = 0, firstEnd = -1;
    for (int x = ink.left; x <= ink.right; ++x) {
        if (column[x]) {
            ink.widestGap = std::max(ink.widestGap, run);
            run = 0;
        } else {
            ++run;
            if (firstEnd < 0)
                firstEnd = x;
        }
    }
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = ink.left; x < (firstEnd < 0 ? ink.right + 1 : firstEnd); ++x)
            if (dark(x, y))
                ink.firstLetterBottom = y;
    return ink;
}

// A caption in the face the window was laid out for, at 100 %.
Ink captionInk(const QString &text)
{
    QImage image(200, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(captionFont(11));
    p.setPen(Qt::black);
    p.drawText(4, 20, text);
    p.end();
    return inkOf(image, image.rect());
}

QRect toDevice(const QRect &r, qreal ratio)
{
    return QRect(qFloor(r.x() * ratio), qFloor(r.y() * ratio), qFloor(r.width() * ratio), qFloor(r.height() * ratio));
}

// A chart of its own, at the screen's scale as the window holds its chart,
// drawn by a sweep of its own: the sweep's steps are driven one tick at a
// time, without a timer.
struct SweptChart {
    explicit SweptChart(qreal ratio)
    {
        chart.setBitmapRatio(ratio);
        QObject::connect(&sweep, &Sweep::rewound, &chart, &SweepChart::clear);
        QObject::connect(&sweep, &Sweep::stepped, &chart, &SweepChart::draw);
        sweep.rewind();
    }
    // Ticks until the trace has reached `column`, at `temperature` (on the
    // default scale: 40 °C at the top, 8 °C at the bottom).
    void sweepTo(int column, double temperature)
    {
        sweep.setTemperature(temperature);
        while (sweep.column() != column)
            sweep.advance();
    }
    SweepChart chart;
    Sweep sweep;
};

class ScaledScreenTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ratio = window->devicePixelRatioF();
        ASSERT_EQ(ratio, QGuiApplication::primaryScreen()->devicePixelRatio());
        chart = control<ChartImage>("chart");
        ASSERT_NE(chart, nullptr);
    }
    std::int64_t dev(std::int64_t v) const { return chart->canvas().toDevice(v); }
    qreal ratio = 1;
    ChartImage *chart = nullptr;
};
} // namespace

// Ink height and letter spacing follow the scale; the baseline stays where
// the 100 % layout has it. Baselines are in pixels from the control's top.
TEST_F(ScaledScreenTest, CaptionsAreDrawnInAScalableFaceAtTheScaledSize)
{
    const QString family = QFontInfo(window->font()).family();
    if (ratio == 1) {
        EXPECT_EQ(family, captionFontFamily());
    } else {
        EXPECT_TRUE(QFontDatabase::isSmoothlyScalable(family, QFontInfo(window->font()).styleName()))
            << family.toStdString();
        EXPECT_EQ(window->font().pixelSize(), 11);
        EXPECT_EQ(QFontMetrics(window->font()).ascent(), 11) << "the bitmap face's line: baseline 11 px down";
        EXPECT_EQ(QFontMetrics(window->font()).height(), 13);
    }
    const struct {
        const char *control;
        const char *text;
        QRect area; // where the caption lies, in the control; empty: all of it
        int baseline;
    } cases[] = {
        {"configureButton", "Configurer", QRect(4, 4, 65, 49), 33},
        {"transmitLabel", "Transmission", QRect(), 11},
        {"receiveLabel", "Réception", QRect(), 11},
        {"samplingBox", "Echantillonnage", QRect(0, 0, 89, 16), 12},
        {"serialBox", "RS232", QRect(0, 0, 60, 16), 12},
        {"sweepInSeconds", "seconde(s)", QRect(16, 0, 57, 17), 13},
        {"temperatureAxisLabel8", "40,00°C", QRect(), 11},
        {"samplingReadout", "0,125", QRect(0, 0, 27, 13), 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        QWidget *w = control<QWidget>(c.control);
        ASSERT_NE(w, nullptr);
        const QImage picture = w->grab().toImage();
        ASSERT_EQ(picture.width(), qRound(w->width() * ratio));
        const QRect area = c.area.isEmpty() ? w->rect() : c.area;
        const Ink ink = inkOf(picture, toDevice(area, ratio));
        const Ink atOne = captionInk(QString::fromUtf8(c.text));
        ASSERT_GT(ink.height(), 0) << "no caption there";
        if (ratio == 1) {
            EXPECT_EQ(ink.height(), atOne.height());
            EXPECT_EQ(ink.widestGap, atOne.widestGap);
            EXPECT_EQ(ink.firstLetterBottom + 1, c.baseline);
        } else {
            // 11 rows of ink at 100 % are about 22 at 200 %, not 11 spread
            // wide; the faces' capitals differ by up to a pixel.
            EXPECT_NEAR(ink.height() / ratio, atOne.height(), 1.25) << ink.height() << " rows";
            EXPECT_LE(ink.widestGap, qCeil(atOne.widestGap * ratio) + 1) << "letters spread apart";
            EXPECT_NEAR((ink.firstLetterBottom + 1) / ratio, c.baseline, 1.0) << "baseline moved";
        }
    }
}

TEST_F(ScaledScreenTest, CaptionsFitTheirControlsAndLabelsOverlapNoControl)
{
    for (QPushButton *b : window->findChildren<QPushButton *>()) {
        SCOPED_TRACE(b->objectName().toStdString());
        const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
        EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()) + 2 * margin, b->width()) << "caption cut";
    }
    for (QRadioButton *r : window->findChildren<QRadioButton *>()) {
        SCOPED_TRACE(r->objectName().toStdString());
        QStyleOptionButton option;
        option.initFrom(r);
        option.text = r->text();
        const QRect text = r->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, r);
        EXPECT_LE(text.left() + QFontMetrics(r->font()).horizontalAdvance(r->text()), r->width()) << "caption cut";
    }
    for (QGroupBox *g : window->findChildren<QGroupBox *>()) {
        SCOPED_TRACE(g->objectName().toStdString());
        QStyleOptionGroupBox option;
        option.initFrom(g);
        option.text = g->title();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.textAlignment = g->alignment();
        option.lineWidth = 1;
        const QRect title = g->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, g);
        EXPECT_LE(title.right(), g->width() - 1) << "title cut";
    }
    const QList<CaptionLabel *> labels = window->findChildren<CaptionLabel *>();
    for (CaptionLabel *l : labels) {
        SCOPED_TRACE(l->objectName().toStdString());
        EXPECT_TRUE(l->parentWidget()->rect().contains(l->geometry())) << "past its box";
        if (l->usesWindowFont()) { // the bitmap face's line at every scale
            EXPECT_EQ(l->height(), 13);
            EXPECT_EQ(l->contentsRect().top() + QFontMetrics(l->font()).ascent(), 11);
        }
        for (QWidget *other : l->parentWidget()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            const bool control = qobject_cast<QLabel *>(other) || qobject_cast<QAbstractButton *>(other)
                                 || qobject_cast<QLineEdit *>(other) || qobject_cast<Led *>(other)
                                 || qobject_cast<ChartImage *>(other);
            if (other != l && control) {
                EXPECT_FALSE(l->geometry().intersects(other->geometry()))
                    << "over " << other->objectName().toStdString();
            }
        }
    }
}

// Each dot of the grid is the one device pixel at the scaled place of a
// 100 % dot: one pixel of the screen every 2 pixels of the chart, evenly
// spaced at 150 % and 200 % (3 and 4 device pixels), nothing else blue.
TEST_F(ScaledScreenTest, GridDotsAreSingleDevicePixelsAtTheScaledPlaces)
{
    const QImage &bitmap = chart->bitmap();
    ASSERT_EQ(bitmap.size(), QSize(qCeil(481 * ratio - 1e-9), qCeil(321 * ratio - 1e-9)));
    std::set<std::pair<int, int>> dots;
    for (int i = 0; i <= 8; ++i)
        for (int k = 0; k < 240; ++k)
            dots.insert({int(dev(2 * k)), int(dev(40 * i))});
    for (int j = 0; j <= 12; ++j)
        for (int k = 0; k < 160; ++k)
            dots.insert({int(dev(40 * j)), int(dev(2 * k))});
    int wrong = 0;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            wrong += bitmap.pixel(x, y) != (dots.count({x, y}) ? kBlue : kWhite);
    EXPECT_EQ(wrong, 0);
    // Even spacing where a chart pixel is a whole number of device pixels
    // wide (and where 2 of them are: 150 %).
    if (2 * ratio == qFloor(2 * ratio)) {
        for (int k = 0; k < 239; ++k)
            ASSERT_EQ(dev(2 * k + 2) - dev(2 * k), qRound(2 * ratio)) << k;
    }
    // The rules read at the chart's own pixels hold at every scale.
    EXPECT_EQ(chart->pixel(0, 0), QColor(kBlue));
    EXPECT_EQ(chart->pixel(1, 0), QColor(kWhite));
    EXPECT_EQ(chart->pixel(480, 318), QColor(kBlue));
    EXPECT_EQ(chart->pixel(480, 319), QColor(kWhite));
    EXPECT_EQ(chart->pixel(479, 320), QColor(kWhite));
}

// The trace is rasterised at the screen's resolution: its edge moves one
// device pixel at a time, and it is 2 chart pixels wide as at 100 % (the
// nearest whole number of device pixels below). The segments are drawn as
// the chart draws the sweep's steps: the pen set at a wipe, then the trace.
TEST_F(ScaledScreenTest, TraceIsDrawnInDevicePixelsAsWideAsAt100Percent)
{
    SweepChart own;
    own.setBitmapRatio(ratio);
    own.clear();
    const int width = std::max(2, qFloor(2 * ratio));
    // A steep segment: every device column between its ends starts a row.
    // (The wiped right half lies clear of both segments.)
    SweepStep steep;
    steep.wipe = SweepStep::WipeRightHalf;
    steep.penX = 100;
    steep.penRow = 40;
    steep.x = 103;
    steep.row = 200;
    own.draw(steep);
    const QImage &bitmap = own.bitmap();
    std::set<int> starts;
    for (int y = int(dev(40)); y < int(dev(200)); ++y) {
        int start = -1, length = 0;
        for (int x = 0; x < bitmap.width(); ++x)
            if (bitmap.pixel(x, y) == kRed) {
                if (start < 0)
                    start = x;
                ++length;
            }
        ASSERT_GE(start, 0) << "row " << y;
        EXPECT_GE(length, width) << "row " << y;
        EXPECT_LE(length, width + 1) << "row " << y;
        starts.insert(start);
    }
    for (std::int64_t x = dev(100); x < dev(103); ++x)
        EXPECT_TRUE(starts.count(int(x))) << "no row starts at device column " << x;
    // A flat segment is `width` device rows thick.
    SweepStep flat = steep;
    flat.penX = 10;
    flat.penRow = 100;
    flat.x = 60;
    flat.row = 100;
    own.draw(flat);
    for (std::int64_t x = dev(10); x < dev(60); ++x) {
        int rows = 0;
        for (int y = int(dev(90)); y < int(dev(110)); ++y)
            rows += bitmap.pixel(int(x), y) == kRed;
        ASSERT_EQ(rows, width) << "column " << x;
    }
}

// Erasing half the chart and repainting the grid work on whole chart
// pixels: what the sweep erases at 100 % is erased at every scale, and
// trace pixels under a grid line give way to its dots and gaps.
TEST_F(ScaledScreenTest, ErasureAndGridRulesHoldInDevicePixels)
{
    SweptChart own(ratio);
    Canvas &c = own.chart.canvas();
    const QImage &bitmap = own.chart.bitmap();
    // The chart column (row) holding each device column (row), and whether
    // it is its first; the last one reaches the bitmap's edge.
    struct Axis {
        std::vector<int> chart;
        std::vector<bool> first;
    };
    auto axis = [&](int chartSize, int deviceSize) {
        Axis a{std::vector<int>(deviceSize), std::vector<bool>(deviceSize)};
        for (int v = 0; v < chartSize; ++v)
            for (std::int64_t d = dev(v); d < (v == chartSize - 1 ? deviceSize : dev(v + 1)); ++d) {
                a.chart[d] = v;
                a.first[d] = d == dev(v);
            }
        return a;
    };
    const Axis columns = axis(481, bitmap.width()), rows = axis(321, bitmap.height());
    // The sweep comes back to the left edge: the left half goes. Its trace
    // runs far above the chart, so the wipe alone shows.
    own.sweepTo(Sweep::kColumns, 1000.0);
    c.brushColor = kRed;
    c.fillRect(0, 0, 481, 321);
    own.sweep.advance();
    ASSERT_EQ(own.sweep.column(), 1);
    int wrong = 0;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x) {
            const int cx = columns.chart[x], cy = rows.chart[y];
            const bool dot = columns.first[x] && rows.first[y];
            const bool onH = cy % 40 == 0 && cy <= 320 && cx < 480, onV = cx % 40 == 0 && cy < 320;
            QRgb expected = kRed;
            if (onV)
                expected = dot && cy % 2 == 0 ? kBlue : kWhite;
            else if (onH)
                expected = dot && cx % 2 == 0 ? kBlue : kWhite;
            else if (cx < 240 && cy < 320)
                expected = kWhite;
            wrong += bitmap.pixel(x, y) != expected;
        }
    EXPECT_EQ(wrong, 0) << "pixels against the erasure and grid rules";

    // Red in chart columns [from, to) above the bottom line.
    auto redBeyond = [&](int fromColumn, int toColumn) {
        int n = 0;
        for (int y = 0; y < int(dev(320)); ++y)
            for (int x = int(dev(fromColumn)); x < int(dev(toColumn)); ++x)
                n += bitmap.pixel(x, y) == kRed;
        return n;
    };
    // The middle: the right half goes, the new segment starts at (239, row)
    // (30 °C is row 100).
    own.sweepTo(239, 30.0);
    c.brushColor = kRed;
    c.fillRect(0, 0, 481, 321);
    own.sweep.setTemperature(24.0);
    own.sweep.advance();
    EXPECT_EQ(redBeyond(242, 481), 0) << "old trace left ahead of the sweep";
    EXPECT_GT(redBeyond(239, 241), 0) << "no segment from (239, 100)";
    EXPECT_EQ(own.chart.pixel(100, 50), QColor(kRed)) << "the left half goes with the next wrap only";
    // The wrap: the left half goes, the trace restarts at the left edge.
    own.sweepTo(Sweep::kColumns, 24.0);
    own.sweep.advance();
    EXPECT_EQ(redBeyond(3, 240), 0) << "old trace left ahead of the sweep";
    EXPECT_GT(redBeyond(0, 2), 0) << "no segment from the left edge";
    EXPECT_GT(redBeyond(241, 242), 0) << "the right half keeps its trace (column 240 is a grid line)";
}

// The port dialog's field shows a whole device path or network address,
// not its tail: the text fits in the field with the cursor after its last
// character, and the field shows it from its first.
TEST_F(ScaledScreenTest, PortFieldShowsAWholeDevicePathOrAddress)
{
    // Texts only, never opened: a short path, the longest usual device
    // path, and a network address.
    const QString texts[] = {QStringLiteral("/tmp/instr"), QString::fromLatin1(LineSettingsDialog::kLongestUsualPort),
                             QStringLiteral("tcp://127.0.0.1:40001")};
    SettingsDialogDriver driver([&](LineSettingsDialog *d) {
        QComboBox *port = findIn<QComboBox>(d, "PortCombo");
        if (!port)
            return QStringLiteral("Cancel");
        QLineEdit *edit = port->lineEdit();
        for (const QString &text : texts) {
            SCOPED_TRACE(text.toStdString());
            chooseSetting(d, "PortCombo", text);
            edit->setCursorPosition(int(text.size()));
            edit->grab(); // lays the text out as a paint does: scrolled or not
            const QRect area = edit->contentsRect().marginsRemoved(edit->textMargins());
            EXPECT_LE(edit->fontMetrics().horizontalAdvance(text), area.width());
            EXPECT_EQ(edit->cursorPositionAt(QPoint(area.left() + 3, area.center().y())), 0)
                << "the field shows the text's tail";
        }
        return QStringLiteral("Cancel");
    });
    button("configureButton")->click();
    ASSERT_EQ(driver.answered(), 1);
}

TEST_F(ScaledScreenTest, ChartBitmapKeepsOneBytePerDevicePixel)
{
    const QImage &bitmap = chart->bitmap();
    EXPECT_EQ(bitmap.format(), QImage::Format_Indexed8);
    EXPECT_LE(bitmap.sizeInBytes(), qint64((bitmap.width() + 3) / 4 * 4) * bitmap.height());
    EXPECT_EQ(bitmap.devicePixelRatio(), ratio);
    EXPECT_EQ(chart->bitmapRatio(), ratio);
}

// What the image control paints is its bitmap, one device pixel for one:
// no pixel doubled, no dot merged into a dash.
TEST_F(ScaledScreenTest, ImagePaintsItsBitmapDevicePixelForDevicePixel)
{
    SweptChart own(ratio);
    for (int i = 0; i < 300; ++i) {
        own.sweep.setTemperature(8.0 + (i * 7 % 33));
        own.sweep.advance();
    }
    ASSERT_EQ(own.chart.devicePixelRatioF(), ratio);
    const QImage shown = own.chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage &bitmap = own.chart.bitmap();
    ASSERT_GE(shown.width(), qFloor(481 * ratio));
    int wrong = 0;
    for (int y = 0; y < std::min(shown.height(), bitmap.height()); ++y)
        for (int x = 0; x < std::min(shown.width(), bitmap.width()); ++x)
            wrong += (shown.pixel(x, y) & 0xFFFFFF) != (bitmap.pixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(wrong, 0);
}

// A window dragged to a screen of another scale takes its captions' face and
// its chart's resolution along; the picture drawn so far goes with it.
// Runs where the suite sets up two screens (1 and 2 device pixels a pixel).
using ScreenMove = WindowTest;

TEST_F(ScreenMove, CaptionsAndChartFollowTheScreensScale)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.size() < 2 || screens[0]->devicePixelRatio() == screens[1]->devicePixelRatio())
        GTEST_SKIP() << "needs two screens of different scales";
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    ChartImage *chart = control<ChartImage>("chart");
    ASSERT_NE(chart, nullptr);
    // A trace drawn before the moves: the instrument at 23,5 °C, the mean
    // settled on it, the sweep started by "Valider".
    Simulator sim({QStringLiteral("--temp"), QStringLiteral("23,5")});
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    ASSERT_TRUE(waitFor([&] { return window->session().mean().isComplete(); }, kPatientMs));
    button("validateButton")->click();
    ASSERT_TRUE(waitFor([&] { return window->session().sweep().column() >= 12; }, kPatientMs));
    const int row = Sweep::rowOf(23.5, 40.0, 8.0);
    ASSERT_EQ(chart->pixel(10, row), QColor(kRed)) << "no trace at row " << row;
    for (QScreen *screen : {screens[1], screens[0]}) {
        SCOPED_TRACE(screen->name().toStdString());
        const qreal ratio = screen->devicePixelRatio();
        window->windowHandle()->setScreen(screen);
        ASSERT_TRUE(waitFor([&] { return window->devicePixelRatioF() == ratio; }));
        EXPECT_EQ(chart->bitmapRatio(), ratio);
        EXPECT_EQ(chart->bitmap().width(), qCeil(481 * ratio));
        EXPECT_EQ(chart->pixel(10, row), QColor(kRed)) << "the trace went missing";
        EXPECT_EQ(chart->pixel(10, row + 10), QColor(kWhite));
        EXPECT_EQ(QFontInfo(window->font()).family() == captionFontFamily(), ratio == 1);
        EXPECT_EQ(control<CaptionLabel>("transmitLabel")->height(), 13);
        // The next erasure ("Valider" starts the sweep again on a blank
        // chart) draws the grid at the new resolution.
        button("validateButton")->click();
        const std::int64_t dot = chart->canvas().toDevice(2);
        EXPECT_EQ(chart->bitmap().pixel(int(dot), 0), kBlue);
        EXPECT_EQ(chart->bitmap().pixel(int(dot) - 1, 0), kWhite);
        // And the trace goes on from the left edge at the new resolution.
        ASSERT_TRUE(waitFor([&] { return window->session().sweep().column() >= 12; }, kPatientMs));
        EXPECT_EQ(chart->pixel(10, row), QColor(kRed)) << "no trace after the move";
    }
}
