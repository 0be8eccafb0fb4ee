// The review window under the offscreen platform, worked as a user would:
// it opens on the whole recording, the wheel, a drag and the keys change the
// span in view and its figures, the cursor reads the nearest record, a
// recording still being written is followed, the view is exported through
// the export dialog, a file that is no recording gives one message box, and
// the controls are named for screen readers.
#include "core/recorder.h"
#include "platform/text/cp1252.h"
#include "platform/text/regional.h"
#include "review/recordingtexts.h"
#include "review/reviewwindow.h"
#include "savedialogdriver.h"
#include "reviewtesting.h"
#include "testsupport.h"

#include <QAccessible>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace {

// The region the recordings are written in, and the one the review is given.
const RegionalSettings kRegion = RegionalSettings::frenchLike();

QByteArray recordLine(qint64 at, double celsius)
{
    const std::time_t t = std::time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    return toCp1252(formatDate(tm, kRegion)) + '\t' + toCp1252(formatTime(tm, kRegion)) + '\t'
           + toCp1252(formatFixed(celsius, 2, kRegion.decimalSeparator)) + "\r\n";
}

// Half an hour from 10:00 at 20,00 °C (19,00 at 10:15:00), nothing for half
// an hour, half an hour from 11:00 at 22,50 °C (23,00 at 11:20:00).
const qint64 kFirst = instant("2026-12-15T10:00:00+01:00");
const qint64 kBeforeGap = instant("2026-12-15T10:29:59+01:00");
const qint64 kAfterGap = instant("2026-12-15T11:00:00+01:00");
const qint64 kLast = instant("2026-12-15T11:29:59+01:00");
const qint64 kLowest = instant("2026-12-15T10:15:00+01:00");
const qint64 kHighest = instant("2026-12-15T11:20:00+01:00");

QByteArray twoHalfHours()
{
    QByteArray b = Recorder::header();
    for (qint64 t = kFirst; t <= kBeforeGap; ++t)
        b += recordLine(t, t == kLowest ? 19.0 : 20.0);
    for (qint64 t = kAfterGap; t <= kLast; ++t)
        b += recordLine(t, t == kHighest ? 23.0 : 22.5);
    return b;
}

// The red trace, antialiased: a pixel it covers at least in part.
bool isTrace(QRgb p) { return qRed(p) > 150 && qRed(p) - std::max(qGreen(p), qBlue(p)) > 50; }

class ReviewWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("essai.txt"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(twoHalfHours());
        f.close();
        window = std::make_unique<ReviewWindow>(path, kRegion);
        ASSERT_TRUE(window->isOpen()) << window->error().toStdString();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        chart = findIn<ReviewChart>(window.get(), "reviewChart");
        ASSERT_NE(chart, nullptr);
    }
    void TearDown() override { window.reset(); }

    QString readout(const char *name) { return findIn<QLabel>(window.get(), name)->text(); }
    // Where the chart draws the records, as its renderer lays it out.
    PlotRenderer::Layout layout()
    {
        PlotRenderer r(window->recording(), kRegion);
        r.setSpan(chart->from(), chart->to());
        return r.layout(QRectF(chart->rect()));
    }
    void wheel(double x, int angle)
    {
        const QPointF at(x, chart->height() / 2.0);
        QWheelEvent e(at, chart->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(chart, &e);
    }
    QPoint pointAt(qint64 time) { return QPoint(int(std::lround(layout().xOf(double(time)))), chart->height() / 2); }

    ParisTime paris;
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ReviewWindow> window;
    ReviewChart *chart = nullptr;
};

TEST_F(ReviewWindowTest, OpensOnTheWholeRecordingWithItsFigures)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("essai.txt — Orvalle"));
    EXPECT_EQ(chart->from(), double(kFirst));
    EXPECT_EQ(chart->to(), double(kLast));
    EXPECT_EQ(readout("spanReadout"), QStringLiteral("Durée visible : 1 h 29 min 59 s"));
    EXPECT_EQ(readout("countReadout"), QStringLiteral("Mesures : 3600"));
    EXPECT_EQ(readout("minimumReadout"), QStringLiteral("Minimum : 19,00 °C le 15/12/2026 à 10:15:00"));
    EXPECT_EQ(readout("meanReadout"), QStringLiteral("Moyenne : 21,25 °C"));
    EXPECT_EQ(readout("maximumReadout"), QStringLiteral("Maximum : 23,00 °C le 15/12/2026 à 11:20:00"));
    EXPECT_FALSE(findIn<QLabel>(window.get(), "noticeLabel")->isVisible());

    // The trace on either side, none in the gap.
    const QImage image = chart->grab().toImage();
    const PlotRenderer::Layout l = layout();
    auto traceIn = [&](int x) {
        for (int y = int(l.plot.top()) + 1; y < int(l.plot.bottom()); ++y)
            if (isTrace(image.pixel(x, y)))
                return true;
        return false;
    };
    EXPECT_TRUE(traceIn(int(l.xOf(double(kFirst + 600)))));
    EXPECT_TRUE(traceIn(int(l.xOf(double(kAfterGap + 600)))));
    for (int x = int(l.xOf(double(kBeforeGap))) + 3; x < int(l.xOf(double(kAfterGap))) - 2; ++x)
        ASSERT_FALSE(traceIn(x)) << "trace in the gap at x = " << x;
}

TEST_F(ReviewWindowTest, TheWheelZoomsAroundThePointer)
{
    const QPoint at = pointAt(kFirst + 1200);
    const double timeThere = layout().timeAt(at.x());
    const double span = chart->to() - chart->from();
    wheel(at.x(), 120);
    EXPECT_NEAR(chart->to() - chart->from(), span / ReviewChart::kWheelStep, 1e-6);
    EXPECT_NEAR(layout().timeAt(at.x()), timeThere, 1e-6);
    wheel(at.x(), 3 * 120);
    EXPECT_NEAR(chart->to() - chart->from(), span / std::pow(ReviewChart::kWheelStep, 4), 1e-6);
    EXPECT_NEAR(layout().timeAt(at.x()), timeThere, 1e-6);
    // The figures are those of the span now in view: the gap's side only.
    EXPECT_EQ(readout("spanReadout"), QStringLiteral("Durée visible : %1").arg(durationText(span / std::pow(1.25, 4))));
    EXPECT_EQ(readout("maximumReadout"),
              QStringLiteral("Maximum : 20,00 °C %1").arg(whenText(qint64(std::ceil(chart->from())), kRegion)));
    // Out again, no further than the whole.
    wheel(at.x(), -20 * 120);
    EXPECT_EQ(chart->from(), double(kFirst));
    EXPECT_EQ(chart->to(), double(kLast));
}

TEST_F(ReviewWindowTest, DraggingPansAndTheFiguresFollow)
{
    // Close on the first half hour, its lowest in view.
    wheel(pointAt(kLowest).x(), 6 * 120);
    const double from = chart->from(), to = chart->to();
    ASSERT_LT(from, double(kLowest));
    ASSERT_GT(to, double(kLowest));
    EXPECT_EQ(readout("minimumReadout"), QStringLiteral("Minimum : 19,00 °C le 15/12/2026 à 10:15:00"));
    // Dragged to the left by half the plot: later records come in view.
    const PlotRenderer::Layout l = layout();
    const QPoint start(int(l.plot.center().x()), chart->height() / 2);
    const QPoint end = start - QPoint(int(l.plot.width() / 2), 0);
    QTest::mousePress(chart, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(chart, start - QPoint(10, 0));
    QTest::mouseMove(chart, end);
    QTest::mouseRelease(chart, Qt::LeftButton, Qt::NoModifier, end);
    const double shift = (start.x() - end.x()) / l.plot.width() * (to - from);
    EXPECT_NEAR(chart->from(), from + shift, 1e-6);
    EXPECT_NEAR(chart->to(), to + shift, 1e-6);
    EXPECT_GT(chart->from(), double(kLowest));
    EXPECT_EQ(readout("minimumReadout"),
              QStringLiteral("Minimum : 20,00 °C %1").arg(whenText(qint64(std::ceil(chart->from())), kRegion)));
}

TEST_F(ReviewWindowTest, KeysZoomPanAndComeBackToTheWhole)
{
    chart->setFocus();
    const double whole = chart->to() - chart->from();
    QTest::keyClick(chart, Qt::Key_Plus);
    EXPECT_NEAR(chart->to() - chart->from(), whole / ReviewChart::kKeyZoom, 1e-6);
    const double middle = (chart->from() + chart->to()) / 2;
    EXPECT_NEAR(middle, (kFirst + kLast) / 2.0, 1e-6);
    QTest::keyClick(chart, Qt::Key_Plus);
    const double span = chart->to() - chart->from(), from = chart->from();
    QTest::keyClick(chart, Qt::Key_Right);
    EXPECT_NEAR(chart->from(), from + span * ReviewChart::kKeyPan, 1e-6);
    QTest::keyClick(chart, Qt::Key_Left);
    QTest::keyClick(chart, Qt::Key_Left);
    EXPECT_NEAR(chart->from(), from - span * ReviewChart::kKeyPan, 1e-6);
    EXPECT_NE(readout("countReadout"), QStringLiteral("Mesures : 3600"));
    QTest::keyClick(chart, Qt::Key_Minus);
    EXPECT_NEAR(chart->to() - chart->from(), span * ReviewChart::kKeyZoom, 1e-6);
    // Panning stops at the recording's ends.
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(chart, Qt::Key_Left);
    EXPECT_EQ(chart->from(), double(kFirst));
    QTest::keyClick(chart, Qt::Key_Home);
    EXPECT_EQ(chart->from(), double(kFirst));
    EXPECT_EQ(chart->to(), double(kLast));
    EXPECT_EQ(readout("countReadout"), QStringLiteral("Mesures : 3600"));
    // The buttons do the same.
    findIn<QPushButton>(window.get(), "zoomInButton")->click();
    EXPECT_NEAR(chart->to() - chart->from(), whole / ReviewChart::kKeyZoom, 1e-6);
    findIn<QPushButton>(window.get(), "fitButton")->click();
    EXPECT_EQ(chart->to() - chart->from(), whole);
}

TEST_F(ReviewWindowTest, TheCursorReadsTheNearestRecord)
{
    EXPECT_EQ(readout("cursorReadout"), QStringLiteral("Curseur : pointer la courbe pour lire une mesure"));
    // In the gap, the record on the nearer side of it.
    const PlotRenderer::Layout l = layout();
    const double quarter = (kAfterGap - kBeforeGap) / 4.0;
    QTest::mouseMove(chart, QPoint(int(l.xOf(kBeforeGap + quarter)), chart->height() / 2));
    EXPECT_EQ(readout("cursorReadout"), QStringLiteral("Curseur : 15/12/2026 10:29:59 — 20,00 °C"));
    QTest::mouseMove(chart, QPoint(int(l.xOf(kAfterGap - quarter)), chart->height() / 2));
    EXPECT_EQ(readout("cursorReadout"), QStringLiteral("Curseur : 15/12/2026 11:00:00 — 22,50 °C"));
    // Close enough for a second to be several pixels: the highest itself.
    wheel(pointAt(kHighest).x(), 25 * 120);
    ASSERT_LT(chart->to() - chart->from(), 60);
    QTest::mouseMove(chart, pointAt(kHighest));
    EXPECT_EQ(readout("cursorReadout"), QStringLiteral("Curseur : 15/12/2026 11:20:00 — 23,00 °C"));
    QTest::mouseMove(chart, pointAt(kHighest + 1));
    EXPECT_EQ(readout("cursorReadout"), QStringLiteral("Curseur : 15/12/2026 11:20:01 — 22,50 °C"));
}

TEST_F(ReviewWindowTest, ARecordingStillBeingWrittenIsFollowedWithinTwoSeconds)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append | QIODevice::Unbuffered));
    QElapsedTimer clock;
    clock.start();
    for (qint64 t = kLast + 1; t <= kLast + 5; ++t)
        f.write(recordLine(t, 24.0));
    ASSERT_TRUE(waitFor([&] { return readout("countReadout") == QStringLiteral("Mesures : 3605"); }, 4000))
        << readout("countReadout").toStdString();
    EXPECT_LE(clock.elapsed(), 2000);
    // The whole was in view: it still is, new records included.
    EXPECT_EQ(chart->to(), double(kLast + 5));
    EXPECT_EQ(readout("maximumReadout").toStdString(), "Maximum : 24,00 °C le 15/12/2026 à 11:30:00");

    // Closer in, on the end: the view moves along with the new records.
    chart->setFocus();
    QTest::keyClick(chart, Qt::Key_Plus);
    QTest::keyClick(chart, Qt::Key_End);
    const double span = chart->to() - chart->from();
    ASSERT_EQ(chart->to(), double(kLast + 5));
    f.write(recordLine(kLast + 6, 24.5));
    ASSERT_TRUE(waitFor([&] { return chart->to() == double(kLast + 6); }, 4000));
    EXPECT_NEAR(chart->to() - chart->from(), span, 1e-6);
    EXPECT_EQ(readout("maximumReadout").toStdString(), "Maximum : 24,50 °C le 15/12/2026 à 11:30:05");
}

TEST_F(ReviewWindowTest, TheViewIsExportedThroughTheExportDialog)
{
    chart->setFocus();
    QTest::keyClick(chart, Qt::Key_Plus);
    const QString out = dir.filePath(QStringLiteral("vue.svg"));
    SaveDialogDriver driver(out);
    findIn<QPushButton>(window.get(), "exportButton")->click();
    EXPECT_TRUE(driver.seen());
    ASSERT_TRUE(QFile::exists(out));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QSvgRenderer svg(bytes);
    EXPECT_TRUE(svg.isValid());
    // The caption is that of the span in view.
    const QString text = QString::fromUtf8(bytes);
    EXPECT_TRUE(text.contains(
        QStringLiteral("Du %1 au %2")
            .arg(dateTimeText(qint64(std::floor(chart->from())), kRegion),
                 dateTimeText(qint64(std::ceil(chart->to())), kRegion))))
        << text.left(4000).toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("3600 mesures")));

    // A name without an extension takes the chosen type's (PNG, the first).
    SaveDialogDriver again(dir.filePath(QStringLiteral("sans-extension")));
    findIn<QPushButton>(window.get(), "exportButton")->click();
    EXPECT_FALSE(QImage(dir.filePath(QStringLiteral("sans-extension.png"))).isNull());
}

TEST_F(ReviewWindowTest, TheWindowIsNamedForScreenReaders)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(chart);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Chart);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Graphique de l'enregistrement"));
    EXPECT_FALSE(a->text(QAccessible::Description).isEmpty());
    QTest::mouseMove(chart, pointAt(kAfterGap + 10));
    EXPECT_EQ(QStringLiteral("Curseur : ") + a->text(QAccessible::Value), readout("cursorReadout"));
    for (const char *name : {"fitButton", "zoomInButton", "zoomOutButton", "exportButton"}) {
        QAccessibleInterface *b = QAccessible::queryAccessibleInterface(findIn<QPushButton>(window.get(), name));
        EXPECT_FALSE(b->text(QAccessible::Name).isEmpty()) << name;
        EXPECT_FALSE(b->text(QAccessible::Description).isEmpty()) << name;
    }
    for (const char *name :
         {"cursorReadout", "spanReadout", "countReadout", "minimumReadout", "meanReadout", "maximumReadout"})
        EXPECT_FALSE(findIn<QLabel>(window.get(), name)->accessibleDescription().isEmpty()) << name;
    EXPECT_EQ(chart->focusPolicy(), Qt::StrongFocus);
}

// runReview as `orvalle --view` calls it.
class RunReview : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    ParisTime paris;
    QTemporaryDir dir;
};

TEST_F(RunReview, AFileThatIsNoRecordingGivesOneMessageBox)
{
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Liste des courses\r\n");
    f.close();
    BoxCloser boxes;
    EXPECT_EQ(runReview(path, kRegion), 2);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              QStringLiteral("%1 n'est pas un enregistrement d'Orvalle (ligne 1 : « Liste des courses »).").arg(path));
}

TEST_F(RunReview, WithoutAFileTheDialogAsksForOneAndTheWindowOpensOnIt)
{
    const QString path = dir.filePath(QStringLiteral("essai.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(twoHalfHours());
    f.close();
    SaveDialogDriver driver(path);
    // Once the window is up, read it and close it as the user would.
    QString title, count;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *review = qobject_cast<ReviewWindow *>(w); review && review->isVisible()) {
                title = review->windowTitle();
                count = findIn<QLabel>(review, "countReadout")->text();
                review->close();
            }
    });
    closer.start(20);
    EXPECT_EQ(runReview(QString(), kRegion), 0);
    EXPECT_TRUE(driver.seen());
    EXPECT_EQ(title, QStringLiteral("essai.txt — Orvalle"));
    EXPECT_EQ(count, QStringLiteral("Mesures : 3600"));

    // Cancelled: nothing opens.
    SaveDialogDriver cancel{QString()};
    EXPECT_EQ(runReview(QString(), kRegion), 0);
    EXPECT_TRUE(cancel.seen());
}
} // namespace
