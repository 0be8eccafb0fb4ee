/*
 * Shows a recording in a zoomable chart with its figures, follows the file as it grows and exports
 * the view. The window owns the reader and the renderer; the chart borrows the renderer, which
 * holds the span in view. Mouse, keys and buttons all end in setSpan() or showAll(), whose
 * spanChanged signal refreshes the figures, while cursorChanged refreshes the cursor readout. A
 * timer calls follow(), which reads new records and moves the view only if it showed the whole or
 * the end. runReview() opens the window and waits in its own event loop until it closes.
 */
#include "review/reviewwindow.h"

#include "platform/widgets/accessibletexts.h"
#include "platform/widgets/filelist.h"
#include "platform/widgets/fonts.h"
#include "platform/widgets/notifier.h"
#include "review/plotfile.h"
#include "review/recordingtexts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {
const QColor kCursor(40, 40, 40);

// The chart is read out as a chart whose value is what the cursor shows.
class ReviewChartAccessible : public QAccessibleWidget {
public:
    explicit ReviewChartAccessible(ReviewChart *chart) : QAccessibleWidget(chart, QAccessible::Chart) { }
    QString text(QAccessible::Text t) const override
    {
        // Only the value is answered here; the name and description set in nameControls() come
        // from the base class. The cast holds because the factory below makes this interface for
        // ReviewChart objects alone.
        if (t == QAccessible::Value)
            return static_cast<ReviewChart *>(widget())->valueText();
        return QAccessibleWidget::text(t);
    }
};

// Qt asks the factory about objects of other classes too; null leaves those to the other
// factories.
QAccessibleInterface *reviewChartAccessible(const QString &, QObject *object)
{
    if (auto *chart = qobject_cast<ReviewChart *>(object))
        return new ReviewChartAccessible(chart);
    return nullptr;
}

QLabel *readout(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    // Lets the user select a figure with the mouse and copy it.
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, const QString &tip)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    b->setToolTip(tip);
    return b;
}
} // namespace

ReviewChart::ReviewChart(QWidget *parent) : QWidget(parent)
{
    // A static initialiser runs once, so the factory is installed with the first chart and not
    // again for later ones.
    static const bool accessible = (QAccessible::installFactory(reviewChartAccessible), true);
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("reviewChart"));
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is held, and the cursor would not follow
    // a hovering pointer.
    setMouseTracking(true);
    // Qt no longer clears the background before a paint, so paintEvent() has to cover the whole
    // widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 200);
    setCursor(Qt::CrossCursor);
}

// The renderer is borrowed, not owned, and must outlive its use here. Setting one, even the same
// again, resets the view to the whole recording and emits spanChanged.
void ReviewChart::setRenderer(PlotRenderer *renderer)
{
    renderer_ = renderer;
    showAll();
}

// The chart keeps no copy of the span: the renderer's is the only one, and both ends read 0
// without a renderer.
double ReviewChart::from() const { return renderer_ ? renderer_->from() : 0; }
double ReviewChart::to() const { return renderer_ ? renderer_->to() : 0; }

void ReviewChart::setSpan(double from, double to)
{
    if (!renderer_)
        return;
    const Recording &r = renderer_->recording();
    // A recording no longer than kShortestSpan is shown whole. This also keeps the bounds of the
    // clamp below in order, which std::clamp requires.
    if (r.isEmpty() || double(r.lastTime() - r.firstTime()) <= kShortestSpan) {
        showAll();
        return;
    }
    const double first = double(r.firstTime()), last = double(r.lastTime());
    // The width is settled first, then the start is moved so that the span fits. For a recording
    // from 0 to 100, asking for 90 to 130 keeps the width of 40 and gives 60 to 100.
    const double width = std::clamp(to - from, kShortestSpan, last - first);
    from = std::clamp(from, first, last - width);
    // follow() reads this flag to decide whether the view grows with the file.
    showsAll_ = width >= last - first;
    renderer_->setSpan(from, from + width);
    update();
    emit spanChanged();
}

void ReviewChart::showAll()
{
    if (!renderer_)
        return;
    renderer_->showAll();
    showsAll_ = true;
    update();
    emit spanChanged();
}

// Both distances from `time` shrink by the same factor, so it keeps its relative place. From 0 to
// 100 around 25 with factor 1.25, the span becomes 5 to 85, with 25 still a quarter of the way in.
// At the recording's ends setSpan() may shift the result.
void ReviewChart::zoom(double factor, double time)
{
    const double f = from(), t = to();
    time = std::clamp(time, f, t);
    setSpan(time - (time - f) / factor, time + (t - time) / factor);
}

void ReviewChart::zoomAroundMiddle(double factor) { zoom(factor, (from() + to()) / 2); }

// Both ends move by the same amount, so setSpan() stops the span at the recording's end without
// narrowing it. A share of 0.1 on a 600 s view moves it 60 s later.
void ReviewChart::pan(double share)
{
    const double shift = share * (to() - from());
    setSpan(from() + shift, to() + shift);
}

PlotRenderer::Layout ReviewChart::currentLayout() const
{
    return renderer_ ? renderer_->layout(QRectF(rect())) : PlotRenderer::Layout{};
}

void ReviewChart::pointAt(double x)
{
    if (!renderer_)
        return;
    const PlotRenderer::Layout l = currentLayout();
    // Clamping x to the plot area makes a pointer over the margins read the record nearest that
    // edge of the view.
    setCursorRecord(renderer_->recording().nearest(l.timeAt(std::clamp(x, l.plot.left(), l.plot.right()))));
}

void ReviewChart::setCursorRecord(int index)
{
    // Mouse moves often land on the same record; returning here spares a repaint and a signal for
    // each.
    if (index == cursor_)
        return;
    cursor_ = index;
    update();
    emit cursorChanged();
}

// Serves both the cursor readout and the screen reader, so the two say the same. Empty while no
// record is pointed at.
QString ReviewChart::valueText() const
{
    if (!renderer_ || cursor_ < 0)
        return QString();
    const Recording &r = renderer_->recording();
    return QStringLiteral("%1 — %2").arg(dateTimeText(r.timeAt(cursor_), renderer_->region()),
                                         temperatureText(r.temperatureAt(cursor_), renderer_->region()));
}

void ReviewChart::paintEvent(QPaintEvent *)
{
    if (!renderer_)
        return;
    QPainter p(this);
    // The layout returned by the paint places the cursor too, which keeps the line and circle on
    // the curve just drawn.
    const PlotRenderer::Layout l = renderer_->paint(p, QRectF(rect()), devicePixelRatioF());
    const Recording &r = renderer_->recording();
    if (cursor_ >= 0 && cursor_ < r.size()) {
        const double time = double(r.timeAt(cursor_));
        // After a zoom or pan the cursor's record may lie outside the view. It stays selected but
        // is not drawn.
        if (time >= l.from && time <= l.to) {
            const double x = l.xOf(time), y = l.yOf(r.temperatureAt(cursor_));
            QPen pen(kCursor, 1, Qt::DashLine);
            // A cosmetic pen keeps its width whatever scale the painter has.
            pen.setCosmetic(true);
            p.setPen(pen);
            p.drawLine(QPointF(x, l.plot.top()), QPointF(x, l.plot.bottom()));
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(QPen(kCursor, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(x, y), 4, 4);
        }
    }
    if (hasFocus()) {
        // Where the keys go, for those who use them.
        QPen focus(palette().color(QPalette::Highlight), 1, Qt::DotLine);
        focus.setCosmetic(true);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(focus);
        p.setBrush(Qt::NoBrush);
        // Drawn slightly inside the edges, so that the right and bottom lines are not cut off.
        p.drawRect(QRectF(rect()).adjusted(1, 1, -2, -2));
    }
}

void ReviewChart::wheelEvent(QWheelEvent *event)
{
    // One notch of a usual wheel is 120 units; finer devices send fractions. Two notches forward
    // zoom by 1.25² = 1.5625, one notch back by 0.8.
    const double steps = event->angleDelta().y() / 120.0;
    // A purely horizontal scroll has no vertical part and is passed on to the parent.
    if (steps == 0 || !renderer_) {
        event->ignore();
        return;
    }
    const PlotRenderer::Layout l = currentLayout();
    zoom(std::pow(kWheelStep, steps), l.timeAt(event->position().x()));
    // The zoom changes which time lies under a still pointer near the recording's ends, and which
    // record is nearest, so the cursor is looked up again.
    pointAt(event->position().x());
    event->accept();
}

void ReviewChart::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Remembers the pointer and the span as they were at the press; mouseMoveEvent() works from
    // these for the whole drag.
    dragging_ = true;
    dragX_ = event->position().x();
    dragFrom_ = from();
    dragTo_ = to();
    setCursor(Qt::ClosedHandCursor);
}

void ReviewChart::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging_) {
        const PlotRenderer::Layout l = currentLayout();
        // The shift is measured from the press, not from the last move, so rounding and stops at
        // the ends do not add up. With a plot 800 pixels wide showing 3600 s, dragging 80 pixels
        // to the right gives 360 s, and the span moves that much earlier.
        const double shift = (event->position().x() - dragX_) / l.plot.width() * (dragTo_ - dragFrom_);
        setSpan(dragFrom_ - shift, dragTo_ - shift);
    }
    // Comes after setSpan(), so that the record is looked up in the span now in view.
    pointAt(event->position().x());
}

void ReviewChart::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    setCursor(Qt::CrossCursor);
}

void ReviewChart::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Plus:
    // On many keyboards plus shares its key with the equals sign, so zooming in works without
    // Shift.
    case Qt::Key_Equal:
    case Qt::Key_Up: zoomAroundMiddle(kKeyZoom); break;
    case Qt::Key_Minus:
    case Qt::Key_Down: zoomAroundMiddle(1 / kKeyZoom); break;
    case Qt::Key_Left: pan(-kKeyPan); break;
    case Qt::Key_Right: pan(kKeyPan); break;
    case Qt::Key_Home: showAll(); break;
    // A start far past the recording lets setSpan() pull the view back to its end, with the width
    // unchanged.
    case Qt::Key_End: setSpan(to() + 1e12, to() + 1e12 + (to() - from())); break;
    // Returns before accept(), so an unused key can still reach the parent widget.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void ReviewChart::leaveEvent(QEvent *event)
{
    dragging_ = false;
    QWidget::leaveEvent(event);
}

// The order matters. The file is read before the renderer is built on its recording, and build()
// must have made the chart and labels before anything below uses them. A file that could not be
// read still gives a complete window, with the error as its first notice, but the timer stays off.
ReviewWindow::ReviewWindow(const QString &path, const RegionalSettings &region, QWidget *parent)
    : QWidget(parent), region_(region), reader_(path, region)
{
    setObjectName(QStringLiteral("reviewWindow"));
    setWindowFlag(Qt::Window);
    setWindowTitle(QStringLiteral("%1 — Orvalle").arg(QFileInfo(path).fileName()));
    reader_.read();
    renderer_ = std::make_unique<PlotRenderer>(reader_.recording(), region_);
    build();
    nameControls();
    resize(960, 620);
    followScreen();
    chart_->setRenderer(renderer_.get());
    chart_->setFocus();
    showNotices();
    showFigures();
    showCursor();
    if (isOpen())
        followTimer_->start();
}

ReviewWindow::~ReviewWindow() = default;

// Creates the widgets and connects them. The timer is only prepared here; the constructor starts
// it if the file was read.
void ReviewWindow::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(6);
    fileLabel_ = readout(this, "fileLabel");
    QFont bold = fileLabel_->font();
    bold.setBold(true);
    fileLabel_->setFont(bold);
    fileLabel_->setText(QDir::toNativeSeparators(QFileInfo(reader_.path()).absoluteFilePath()));
    layout->addWidget(fileLabel_);
    noticeLabel_ = readout(this, "noticeLabel");
    noticeLabel_->setWordWrap(true);
    layout->addWidget(noticeLabel_);

    chart_ = new ReviewChart(this);
    layout->addWidget(chart_, 1);

    cursorReadout_ = readout(this, "cursorReadout");
    layout->addWidget(cursorReadout_);
    auto *figures = new QGridLayout;
    figures->setHorizontalSpacing(18);
    spanReadout_ = readout(this, "spanReadout");
    countReadout_ = readout(this, "countReadout");
    minimumReadout_ = readout(this, "minimumReadout");
    meanReadout_ = readout(this, "meanReadout");
    maximumReadout_ = readout(this, "maximumReadout");
    figures->addWidget(spanReadout_, 0, 0);
    figures->addWidget(countReadout_, 0, 1);
    figures->addWidget(meanReadout_, 0, 2);
    figures->addWidget(minimumReadout_, 1, 0);
    figures->addWidget(maximumReadout_, 1, 1, 1, 2);
    figures->setColumnStretch(2, 1);
    layout->addLayout(figures);

    auto *buttons = new QHBoxLayout;
    fitButton_ =
        button(this, "fitButton", QStringLiteral("Tout voir"), QStringLiteral("Tout l'enregistrement (Début)"));
    zoomInButton_ = button(this, "zoomInButton", QStringLiteral("Zoom +"), QStringLiteral("Rapprocher (+)"));
    zoomOutButton_ = button(this, "zoomOutButton", QStringLiteral("Zoom −"), QStringLiteral("Éloigner (-)"));
    exportButton_ = button(this, "exportButton", QStringLiteral("Exporter…"),
                           QStringLiteral("Enregistrer la vue en PNG, SVG ou PDF"));
    buttons->addWidget(fitButton_);
    buttons->addWidget(zoomInButton_);
    buttons->addWidget(zoomOutButton_);
    buttons->addStretch(1);
    buttons->addWidget(exportButton_);
    layout->addLayout(buttons);

    followTimer_ = new QTimer(this);
    followTimer_->setObjectName(QStringLiteral("followTimer"));
    followTimer_->setInterval(kFollowIntervalMs);

    connect(fitButton_, &QPushButton::clicked, chart_, &ReviewChart::showAll);
    // The button's clicked signal carries a bool, so a lambda passes the factor instead. The chart
    // as context ends the connection when the chart goes.
    connect(zoomInButton_, &QPushButton::clicked, chart_, [this] { chart_->zoomAroundMiddle(ReviewChart::kKeyZoom); });
    connect(zoomOutButton_, &QPushButton::clicked, chart_,
            [this] { chart_->zoomAroundMiddle(1 / ReviewChart::kKeyZoom); });
    connect(exportButton_, &QPushButton::clicked, this, &ReviewWindow::exportView);
    connect(chart_, &ReviewChart::spanChanged, this, &ReviewWindow::showFigures);
    connect(chart_, &ReviewChart::cursorChanged, this, &ReviewWindow::showCursor);
    connect(followTimer_, &QTimer::timeout, this, &ReviewWindow::follow);
    // Each call puts the second widget right after the first, so the calls must follow the wanted
    // order: chart, then the buttons from left to right.
    setTabOrder(chart_, fitButton_);
    setTabOrder(fitButton_, zoomInButton_);
    setTabOrder(zoomInButton_, zoomOutButton_);
    setTabOrder(zoomOutButton_, exportButton_);
}

// Gives the controls their spoken texts. Buttons whose caption is partly a sign get a word
// instead, such as "Rapprocher" for "Zoom +". The window's title must be set before this runs,
// since it becomes the accessible name.
void ReviewWindow::nameControls()
{
    setAccessibleTexts({
        {chart_, "Graphique de l'enregistrement",
         "Courbe rouge de la température enregistrée en fonction de l'heure ; températures à gauche, heures en "
         "dessous. Molette ou touches plus et moins : zoom ; glisser ou flèches gauche et droite : déplacer ; "
         "Début : tout l'enregistrement. La valeur est la mesure sous le curseur."},
        {fileLabel_, nullptr, "Fichier de l'enregistrement"},
        {noticeLabel_, nullptr, "Remarques sur la lecture du fichier"},
        {cursorReadout_, nullptr, "Mesure sous le curseur : date, heure et température"},
        {spanReadout_, nullptr, "Durée de l'intervalle affiché"},
        {countReadout_, nullptr, "Nombre de mesures dans l'intervalle affiché"},
        {minimumReadout_, nullptr, "Température minimale de l'intervalle affiché"},
        {meanReadout_, nullptr, "Température moyenne de l'intervalle affiché"},
        {maximumReadout_, nullptr, "Température maximale de l'intervalle affiché"},
        {fitButton_, "Tout voir", "Affiche tout l'enregistrement (touche Début)"},
        {zoomInButton_, "Rapprocher", "Zoom avant autour du milieu (touche plus)"},
        {zoomOutButton_, "Éloigner", "Zoom arrière autour du milieu (touche moins)"},
        {exportButton_, "Exporter", "Enregistre la vue en image PNG, dessin SVG ou document PDF"},
    });
    setAccessibleName(windowTitle());
    setAccessibleDescription(QStringLiteral("Relecture d'un enregistrement de température"));
}

// The base class handles the event first; the font is then checked when the window is shown or
// moves to another screen.
bool ReviewWindow::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::Show)
        followScreen();
    return handled;
}

// The timer stops before closed() is emitted, so no further read is started by it; runReview()
// leaves its loop on that signal.
void ReviewWindow::closeEvent(QCloseEvent *event)
{
    followTimer_->stop();
    QWidget::closeEvent(event);
    emit closed();
}

void ReviewWindow::followScreen()
{
    // The window's face for the screen's scale, as the main window does; the
    // chart draws for the device's pixels at each paint.
    const qreal ratio = devicePixelRatioF();
    // screenScale_ starts at 0, which no screen has, so the first call sets the fonts. Later calls
    // do nothing until the scale changes.
    if (ratio == screenScale_)
        return;
    screenScale_ = ratio;
    setFont(windowFont(ratio));
    // The file label carries a font of its own, so its bold one is made again from the window's
    // new font.
    QFont bold = font();
    bold.setBold(true);
    fileLabel_->setFont(bold);
    chart_->update();
}

void ReviewWindow::follow()
{
    const Recording &r = reader_.recording();
    // Where the view stands must be noted before reading: readMore() can move lastTime(), and
    // setRenderer() resets the span. Half a second of tolerance absorbs rounding in the span's
    // end.
    const bool atEnd = r.isEmpty() || chart_->to() >= double(r.lastTime()) - 0.5;
    const bool all = chart_->showsAll();
    const double width = chart_->to() - chart_->from();
    int added = reader_.readMore();
    if (added < 0) {
        // Replaced by another file (a new recording under the same name), or
        // gone for now: read again what is there, keep what is shown if nothing.
        RecordingReader fresh(reader_.path(), region_);
        if (!fresh.read())
            return;
        reader_ = fresh;
        // Hands over the same renderer again, which puts the view on the whole of the new
        // recording. Setting `added` to 1 then takes the path for new records below.
        chart_->setRenderer(renderer_.get());
        added = 1;
    }
    // Refreshed even when no record came, since the reading may have found a skipped or cut line.
    showNotices();
    if (added == 0)
        return;
    // A view of the whole grows with the file. A view at the end slides along at its old width:
    // 600 s wide with the last record at 10000, it shows 9400 to 10000. Otherwise the span is left
    // alone, and as no spanChanged comes, the figures are refreshed directly.
    if (all)
        chart_->showAll();
    else if (atEnd)
        chart_->setSpan(double(r.lastTime()) - width, double(r.lastTime()));
    else
        showFigures();
}

void ReviewWindow::showNotices()
{
    QStringList notices = readingNotices(reader_.notes(), reader_.recording().size());
    // The error, or the remark that nothing is recorded yet, goes ahead of the reader's notes.
    if (!isOpen())
        notices.prepend(reader_.error());
    else if (reader_.recording().isEmpty())
        notices.prepend(QStringLiteral("Cet enregistrement ne contient encore aucune mesure."));
    noticeLabel_->setText(notices.join(QLatin1Char('\n')));
    // Hidden when there is nothing to say, which leaves its room to the chart.
    noticeLabel_->setVisible(!notices.isEmpty());
}

// Runs on each spanChanged and from follow(). The figures cover the records inside the visible
// span, both edges included, not the whole recording.
void ReviewWindow::showFigures()
{
    const Recording &r = reader_.recording();
    const double from = chart_->from(), to = chart_->to();
    const SpanFigures f = figuresOf(r, from, to);
    spanReadout_->setText(QStringLiteral("Durée visible : %1").arg(durationText(to - from)));
    countReadout_->setText(QStringLiteral("Mesures : %1").arg(f.count()));
    // Without records the extremes point at nothing usable, so dashes are shown and the lookups
    // below are not reached.
    if (f.count() == 0) {
        const QString none = QStringLiteral("—");
        minimumReadout_->setText(QStringLiteral("Minimum : %1").arg(none));
        meanReadout_->setText(QStringLiteral("Moyenne : %1").arg(none));
        maximumReadout_->setText(QStringLiteral("Maximum : %1").arg(none));
        return;
    }
    auto extreme = [&](const char *what, int i) {
        return QStringLiteral("%1 : %2 %3")
            .arg(QLatin1String(what), temperatureText(r.temperatureAt(i), region_), whenText(r.timeAt(i), region_));
    };
    minimumReadout_->setText(extreme("Minimum", f.extremes.lowest));
    meanReadout_->setText(QStringLiteral("Moyenne : %1").arg(temperatureText(f.mean, region_)));
    maximumReadout_->setText(extreme("Maximum", f.extremes.highest));
}

void ReviewWindow::showCursor()
{
    const QString value = chart_->valueText();
    cursorReadout_->setText(value.isEmpty() ? QStringLiteral("Curseur : pointer la courbe pour lire une mesure")
                                            : QStringLiteral("Curseur : %1").arg(value));
}

void ReviewWindow::exportView()
{
    QFileDialog dialog(this, QStringLiteral("Exporter la vue"));
    dialog.setObjectName(QStringLiteral("exportDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    showFileListInFrench(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QStringList filters{QStringLiteral("Image PNG (*.png)"), QStringLiteral("Dessin SVG (*.svg)"),
                              QStringLiteral("Document PDF (*.pdf)")};
    dialog.setNameFilters(filters);
    dialog.selectFile(lastExport_.isEmpty() ? defaultPlotPath(reader_.path()) : lastExport_);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString path = dialog.selectedFiles().first();
    if (!plotFormatOf(path)) {
        // A name without one of the three extensions takes the chosen type's.
        static const char *const suffixes[] = {".png", ".svg", ".pdf"};
        // The suffixes must stay in the order of the filters. "vue" with the SVG type has index 1
        // and becomes "vue.svg"; a type not found gives -1, raised to 0, so PNG.
        path += QLatin1String(suffixes[std::max<qsizetype>(0, filters.indexOf(dialog.selectedNameFilter()))]);
    }
    // A renderer of its own lets the export carry a caption without changing the chart's. The span
    // is read after the dialog closes, so it includes any move follow() made while the dialog was
    // open.
    PlotRenderer renderer(reader_.recording(), region_);
    renderer.setCaption(QFileInfo(reader_.path()).fileName());
    renderer.setSpan(chart_->from(), chart_->to());
    QString error;
    if (!writePlot(renderer, path, &error)) {
        Notifier::instance().showMessage(this, QStringLiteral("La vue n'a pas été exportée : %1.").arg(error),
                                         QStringLiteral("Exporter"));
        return;
    }
    // Reached only after a successful write, so a failed export does not change the name proposed
    // next time.
    lastExport_ = path;
}

int runReview(const QString &file, const RegionalSettings &region)
{
    QString path = file;
    if (path.isEmpty()) {
        QFileDialog dialog(nullptr, QStringLiteral("Ouvrir un enregistrement"));
        dialog.setObjectName(QStringLiteral("openDialog"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        showFileListInFrench(dialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setNameFilters({QStringLiteral("Tous les fichiers (*)")});
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return 0;
        path = dialog.selectedFiles().first();
    }
    ReviewWindow window(path, region);
    // The constructor has already read the file, so a failure is known before any window appears.
    if (!window.isOpen()) {
        Notifier::instance().showMessage(nullptr, window.error(), QStringLiteral("Orvalle"));
        return 2;
    }
    // The window lives on the stack, so the function must wait here until it closes. closed() is
    // connected before show(), so the signal cannot be missed.
    QEventLoop loop;
    QObject::connect(&window, &ReviewWindow::closed, &loop, &QEventLoop::quit);
    window.show();
    loop.exec();
    return 0;
}
