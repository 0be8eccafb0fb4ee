#include "window/mainwindow.h"

#include "core/axislabels.h"
#include "core/version.h"
#include "live/livepublishing.h"
#include "messages/messages.h"
#include "platform/notify/desktopnotifications.h"
#include "platform/text/regional.h"
#include "platform/widgets/accessibletexts.h"
#include "platform/widgets/canvas.h"
#include "platform/widgets/fonts.h"
#include "platform/widgets/label.h"
#include "platform/widgets/notifier.h"
#include "window/alarmdialog.h"
#include "window/led.h"
#include "window/linesettingsdialog.h"
#include "window/sweepchart.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QMouseEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <ctime>

namespace {
constexpr int kFont8 = 11, kFont10 = 13, kFont12 = 16; // pixel heights at 96 dpi

template <class W> W *place(W *w, const char *name, int left, int top, int width, int height)
{
    w->setObjectName(QLatin1String(name));
    w->setGeometry(left, top, width, height);
    return w;
}

CaptionLabel *label(QWidget *parent, const char *name, const QString &text, int left, int top)
{
    auto *l = new CaptionLabel(QString(), parent);
    l->setObjectName(QLatin1String(name));
    l->move(left, top);
    l->setCaption(text);
    return l;
}

// A label with its own font and colour; it re-sizes itself to the new font.
// `pixelSize` is the layout's character height; its line keeps the layout's
// height and baseline whatever face draws it.
void styleLabel(CaptionLabel *l, int pixelSize, bool bold, bool italic, const QColor &colour)
{
    l->setFont(captionFont(pixelSize, bold, italic));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    const CaptionLine line = captionLine(pixelSize);
    l->setLine(line.height, line.ascent);
}

QGroupBox *groupBox(QWidget *parent, const char *name, const QString &caption, int l, int t, int w, int h)
{
    auto *g = place(new QGroupBox(caption, parent), name, l, t, w, h);
    return g;
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, int l, int t, int w, int h)
{
    auto *b = place(new QPushButton(text, parent), name, l, t, w, h);
    b->setAutoDefault(false);
    return b;
}

// The mean temperature as the readout shows it.
QString temperatureText(double mean, QChar separator)
{
    return formatFixed(mean, 1, separator) + QStringLiteral(" °C");
}

// How long the transmit and receive LEDs keep showing a flash.
constexpr int kActivityLedHoldMs = 100;

// The temperature readout's colours: as designed, during an alarm, and once
// an alarm has ended until the user acknowledges it.
const QColor kReadoutColour(0, 0, 255);
const QColor kAlarmColour(255, 0, 0);
const QColor kPastAlarmColour(128, 0, 0);
const char *const kTemperatureReadoutDescription = "Température moyenne";

} // namespace

MainWindow::MainWindow(Session *session, QWidget *parent) : QMainWindow(parent), session_(session)
{
    saveDialog_.setFolder(session_->rememberedSaveFolder());

    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Orvalle " ORVALLE_VERSION));
    setWindowIcon(orvalleIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    buildControls();
    nameControls();
    move(kLeft, kTop);
    resize(kWidth, kHeight);
    followScreen();
    chart_->clear();
}

MainWindow::~MainWindow()
{
    // However the run ends (window closed, a termination signal), a
    // recording ends as closing the port ends it; the line closes with it.
    session_->stopRecording();
}

// The controls in their creation order, which is their painting and focus
// order: the chart, then the group boxes.
void MainWindow::buildControls()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QApplication::palette().color(QPalette::ToolTipBase));
    pal.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::WindowText));
    QWidget *w = buildClientArea(pal);
    buildChart(w);
    buildScaleBox(w);
    buildTemperatureBox(w);
    buildSerialBox(w);
    buildSamplingBox(w);
    buildDateTimeBox(w, pal);

    // The readouts' texts follow the region and may outgrow their boxes:
    // they stop short of the box's right border.
    for (CaptionLabel *l : {temperatureReadout_, dateReadout_, timeReadout_}) {
        l->setFitWidth(l->parentWidget()->width() - l->x() - 3);
        // Set every second: a new text repaints the label, not its box.
        l->setPaintsBackdrop(true);
    }

    buildFileBox(w);
    orderTabStops();
    wire();
}

QWidget *MainWindow::buildClientArea(const QPalette &pal)
{
    setPalette(pal);
    setFont(captionFont(kFont8));

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(false);
    scroll->setBackgroundRole(QPalette::Window);
    auto *client = new QWidget;
    client->setObjectName(QStringLiteral("clientArea"));
    client->setAutoFillBackground(true);
    // Client area of the 662 x 494 window; smaller windows scroll.
    client->setFixedSize(654, 460);
    scroll->setWidget(client);
    setCentralWidget(scroll);
    return client;
}

void MainWindow::buildChart(QWidget *w)
{
    chart_ = place(new SweepChart(w), "chart", 72, 96, 481, 321);

    for (int k = 8; k >= 0; --k)
        temperatureAxis_[k] =
            label(w, qPrintable(QStringLiteral("temperatureAxisLabel%1").arg(k)), QString(), 16, 408 - 40 * k);
    timeAxis_[0] = label(w, "timeAxisLabel0", QStringLiteral("0"), 64, 424);
    for (int k = 1; k <= 12; ++k)
        timeAxis_[k] = label(w, qPrintable(QStringLiteral("timeAxisLabel%1").arg(k)), QString(), 56 + 40 * k, 424);
    showAxes(session_->scale());

    addressLabel_ = label(w, "addressLabel", QStringLiteral("www.orvalle.example.org"), 80, 440);
    styleLabel(addressLabel_, kFont10, true, true, QColor(128, 0, 128));
}

void MainWindow::buildScaleBox(QWidget *w)
{
    scaleBox_ = groupBox(w, "scaleBox", QStringLiteral("Echelle"), 560, 96, 89, 265);
    tMaxLabel_ = label(scaleBox_, "tMaxLabel", QStringLiteral("T max (°C)"), 24, 16);
    tMaxEdit_ = place(new QLineEdit(scaleBox_), "tMaxEdit", 16, 32, 57, 21);
    tMinLabel_ = label(scaleBox_, "tMinLabel", QStringLiteral("T min (°C)"), 24, 56);
    tMinEdit_ = place(new QLineEdit(scaleBox_), "tMinEdit", 16, 72, 57, 21);
    periodLabel_ = label(scaleBox_, "periodLabel", QStringLiteral("Période"), 24, 112);
    periodEdit_ = place(new QLineEdit(scaleBox_), "periodEdit", 16, 128, 57, 21);
    sweepInSeconds_ =
        place(new QRadioButton(QStringLiteral("seconde(s)"), scaleBox_), "sweepInSeconds", 8, 152, 73, 17);
    sweepInMinutes_ = place(new QRadioButton(QStringLiteral("minute(s)"), scaleBox_), "sweepInMinutes", 8, 168, 73, 17);
    sweepInHours_ = place(new QRadioButton(QStringLiteral("heure(s)"), scaleBox_), "sweepInHours", 8, 184, 65, 17);
    sweepInDays_ = place(new QRadioButton(QStringLiteral("jour(s)"), scaleBox_), "sweepInDays", 8, 200, 65, 17);
    showScale(session_->scale());
    validateButton_ = button(scaleBox_, "validateButton", QStringLiteral("Valider"), 8, 224, 73, 33);
    scaleBox_->setEnabled(false);
}

void MainWindow::buildTemperatureBox(QWidget *w)
{
    temperatureBox_ = groupBox(w, "temperatureBox", QStringLiteral("Température"), 120, 8, 89, 81);
    temperatureReadout_ =
        label(temperatureBox_, "temperatureReadout",
              temperatureText(session_->mean().value(), session_->region().decimalSeparator), 8, 24);
    styleLabel(temperatureReadout_, kFont12, true, false, kReadoutColour);
}

void MainWindow::buildSerialBox(QWidget *w)
{
    serialBox_ = groupBox(w, "serialBox", QStringLiteral("RS232"), 216, 8, 337, 81);
    configureButton_ = button(serialBox_, "configureButton", QStringLiteral("Configurer"), 8, 16, 73, 57);
    openPortButton_ = button(serialBox_, "openPortButton", QStringLiteral("Ouvrir Port COM"), 88, 16, 105, 25);
    closePortButton_ = button(serialBox_, "closePortButton", QStringLiteral("Fermer Port COM "), 88, 48, 105, 25);
    closePortButton_->setEnabled(false);
    portOpenLed_ = place(new Led(LedKind::GreenLight, serialBox_), "portOpenLed", 200, 16, 25, 25);
    transmitLabel_ = label(serialBox_, "transmitLabel", QStringLiteral("Transmission"), 240, 24);
    transmitLed_ = place(new Led(LedKind::YellowLight, serialBox_), "transmitLed", 304, 16, 25, 25);
    receiveLabel_ = label(serialBox_, "receiveLabel", QStringLiteral("Réception"), 248, 56);
    receiveLed_ = place(new Led(LedKind::RedLight, serialBox_), "receiveLed", 304, 48, 25, 25);
    // Transmit and receive flash for well under a millisecond per request:
    // held on screen long enough to be seen.
    transmitLed_->setHoldMs(kActivityLedHoldMs);
    receiveLed_->setHoldMs(kActivityLedHoldMs);
}

void MainWindow::buildSamplingBox(QWidget *w)
{
    samplingBox_ = groupBox(w, "samplingBox", QStringLiteral("Echantillonnage"), 560, 368, 89, 49);
    samplingReadout_ = label(samplingBox_, "samplingReadout",
                             samplingPeriodText(session_->scale().samplePeriod, session_->region().decimalSeparator),
                             16, 24);
}

void MainWindow::buildDateTimeBox(QWidget *w, const QPalette &pal)
{
    dateTimeBox_ = groupBox(w, "dateTimeBox", QStringLiteral("Date / Heure"), 8, 8, 105, 81);
    dateTimeBox_->setAutoFillBackground(true);
    dateTimeBox_->setPalette(pal);
    dateReadout_ = label(dateTimeBox_, "dateReadout", QStringLiteral("date"), 8, 24);
    styleLabel(dateReadout_, kFont12, true, false, pal.color(QPalette::WindowText));
    timeReadout_ = label(dateTimeBox_, "timeReadout", QStringLiteral("heure"), 8, 48);
    styleLabel(timeReadout_, kFont12, true, false, QColor(255, 0, 0));
}

void MainWindow::buildFileBox(QWidget *w)
{
    fileBox_ = groupBox(w, "fileBox", QStringLiteral("Fichier"), 560, 8, 89, 81);
    saveButton_ = button(fileBox_, "saveButton", QStringLiteral("Sauvegarde"), 8, 16, 73, 57);
    saveButton_->setEnabled(false);
}

void MainWindow::orderTabStops()
{
    // The group boxes in their order, then their controls in theirs.
    QWidget *const order[] = {tMaxEdit_,        tMinEdit_,       periodEdit_,      validateButton_,
                              sweepInMinutes_,  sweepInHours_,   sweepInDays_,     sweepInSeconds_,
                              configureButton_, openPortButton_, closePortButton_, saveButton_};
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    // The scroll area only carries the controls: it is no tab stop.
    centralWidget()->setFocusPolicy(Qt::NoFocus);
    // Tab enters the unit group on its selected button only, as a group of
    // option buttons does; arrow keys move within it.
    QRadioButton *const units[] = {sweepInMinutes_, sweepInHours_, sweepInDays_, sweepInSeconds_};
    auto tabStopOnSelected = [units] {
        for (QRadioButton *r : units)
            r->setFocusPolicy(r->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    for (QRadioButton *r : units)
        connect(r, &QRadioButton::toggled, this, tabStopOnSelected);
    tabStopOnSelected();
    // The first enabled tab stop has the focus when the window comes up.
    configureButton_->setFocus();
}

void MainWindow::wire()
{
    // Every handler runs under the one guard: a failure is shown, the program goes on.
    auto guarded = [this](void (MainWindow::*handler)()) {
        return [this, handler] { runGuarded([this, handler] { (this->*handler)(); }); };
    };
    connect(configureButton_, &QPushButton::clicked, this, guarded(&MainWindow::configureLine));
    connect(openPortButton_, &QPushButton::clicked, this, guarded(&MainWindow::openPort));
    connect(closePortButton_, &QPushButton::clicked, this, guarded(&MainWindow::closePort));
    connect(validateButton_, &QPushButton::clicked, this, guarded(&MainWindow::validateScale));
    connect(saveButton_, &QPushButton::clicked, this, guarded(&MainWindow::startRecording));

    readoutTimer_ = new QTimer(this);
    readoutTimer_->setObjectName(QStringLiteral("readoutTimer"));
    readoutTimer_->setTimerType(Qt::PreciseTimer);
    readoutTimer_->setInterval(1000);
    connect(readoutTimer_, &QTimer::timeout, this, guarded(&MainWindow::showReadouts));
    readoutTimer_->start();

    Session *session = session_;
    connect(session, &Session::openChanged, portOpenLed_, &Led::setLit);
    connect(session, &Session::transmitting, transmitLed_, &Led::setLit);
    connect(session, &Session::receiving, receiveLed_, &Led::setLit);
    connect(session, &Session::replyRefused, this, [this] { runGuarded([this] { showRefusedReply(); }); });
    connect(session, &Session::lineFailed, this,
            [this](const QString &message) { runGuarded([this, message] { reportLineFailure(message); }); });
    connect(session, &Session::rewound, chart_, &SweepChart::clear);
    connect(session, &Session::stepped, chart_, &SweepChart::draw);
    connect(session, &Session::recordingStoppedOnError, this,
            [this](const RecordingStop &stop) { runGuarded([this, stop] { recordingStopped(stop); }); });
    connect(session, &Session::stateChanged, this, &MainWindow::showState);
    connect(session, &Session::profileChanged, this, &MainWindow::describePortLed);
    showState(session->state());
}

void MainWindow::configureLine()
{
    LineSettingsDialog dialog(session_->lineSettings(), session_->profile(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    session_->setLineSettings(dialog.chosenSettings());
    // Another instrument starts the mean afresh; the same built-in kept
    // keeps it (reopening keeps the readings), a file picked again is read
    // again (the user may have changed it).
    const std::optional<InstrumentProfile> &picked = dialog.chosenProfile();
    const InstrumentProfile &inForce = session_->profile();
    if (picked && (!picked->file.isEmpty() || picked->name != inForce.name || !inForce.file.isEmpty()))
        session_->chooseProfile(*picked);
}

void MainWindow::openPort()
{
    session_->start(Session::Start::OpenNow); // a failure leaves everything as it was
    Notifier::instance().newPortSession();
}

void MainWindow::closePort()
{
    session_->stop(); // a failure leaves everything as it was
    Notifier::instance().newPortSession();
}

// The buttons follow the session: while it runs (the instrument there or
// waited for) the port's settings are fixed, the scale may change, and a
// recording may start unless one runs.
void MainWindow::showState(SessionState state)
{
    const bool started = isStarted(state);
    openPortButton_->setEnabled(!started);
    closePortButton_->setEnabled(started);
    configureButton_->setEnabled(!started);
    scaleBox_->setEnabled(started);
    saveButton_->setEnabled(started && !isRecording(state));
    describePortLed();
}

// The "Port ouvert" light names the instrument in its tool tip. A screen
// reader hears it for any instrument but the bench's own, whose light reads
// as it always has; and while the instrument is waited for (no box: the
// LEDs are dark), why.
void MainWindow::describePortLed()
{
    const InstrumentProfile &profile = session_->profile();
    const QString instrument = QDir::toNativeSeparators(profile.shownName());
    portOpenLed_->setToolTip(QStringLiteral("Port ouvert — instrument : %1").arg(instrument));
    const SessionState state = session_->state();
    QStringList description;
    if (state == SessionState::WaitingForInstrument || state == SessionState::RecordingWithoutInstrument)
        description << QStringLiteral("En attente de l'instrument sur %1")
                           .arg(QDir::toNativeSeparators(session_->lineSettings().port));
    if (!profile.isDefault())
        description << QStringLiteral("instrument : %1").arg(instrument);
    QString text = description.join(QStringLiteral(" ; "));
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    portOpenLed_->setAccessibleDescription(text);
}

ScaleEntry MainWindow::scaleEntry() const
{
    ScaleEntry e;
    e.tMax = tMaxEdit_->text();
    e.tMin = tMinEdit_->text();
    e.period = periodEdit_->text();
    e.unit = sweepInMinutes_->isChecked() ? SweepUnit::Minutes
             : sweepInHours_->isChecked() ? SweepUnit::Hours
             : sweepInDays_->isChecked()  ? SweepUnit::Days
                                          : SweepUnit::Seconds;
    return e;
}

void MainWindow::validateScale()
{
    // No sampling tick sees the scale before it is validated, not even
    // while one of the boxes below runs its own event loop.
    const ScaleValidation v = session_->checkScale(scaleEntry());
    for (const ScaleProblem problem : v.problems) {
        const MessageText m = scaleProblemText(problem);
        Notifier::instance().showMessage(this, m.text, m.caption);
    }
    const Scale &scale = v.scale;
    const QChar separator = session_->region().decimalSeparator;
    samplingReadout_->setCaption(samplingPeriodText(scale.samplePeriod, separator));
    showScale(scale);
    showAxes(scale);
    session_->applyScale(v); // the chart is cleared and the sweep starts
    // The readouts in step with the sweep: where its period divides the
    // second (0,125 s), every eighth sampling tick falls with a readout tick
    // and the program wakes once for both. Shown now, so no second is skipped.
    readoutTimer_->start();
    showReadouts();
}

void MainWindow::showScale(const Scale &scale)
{
    const QChar separator = session_->region().decimalSeparator;
    tMaxEdit_->setText(formatFixed(scale.tMax, 2, separator));
    tMinEdit_->setText(formatFixed(scale.tMin, 2, separator));
    periodEdit_->setText(formatFixed(scale.period, 2, separator));
    // Checking one clears the others.
    sweepInSeconds_->setChecked(scale.unit == SweepUnit::Seconds);
    sweepInMinutes_->setChecked(scale.unit == SweepUnit::Minutes);
    sweepInHours_->setChecked(scale.unit == SweepUnit::Hours);
    sweepInDays_->setChecked(scale.unit == SweepUnit::Days);
}

void MainWindow::showAxes(const Scale &scale)
{
    const QChar separator = session_->region().decimalSeparator;
    const double tempStep = scale.temperatureStep();
    const double timeStep = scale.timeStep();
    for (int k = 0; k <= 8; ++k)
        temperatureAxis_[k]->setCaption(temperatureAxisLabel(scale.tMin, tempStep, k, separator));
    for (int k = 1; k <= 12; ++k)
        timeAxis_[k]->setCaption(timeAxisLabel(timeStep, k, separator));
}

void MainWindow::startRecording()
{
    if (isRecording(session_->state()))
        return;
    // Sampling ticks go on while the dialog is open; nothing is recorded
    // until the whole header is in the file.
    if (!saveDialog_.execute(this))
        return;
    const QString path = saveDialog_.fileName();
    if (const std::optional<LogStart> refused = session_->startRecording(path, true))
        showRefusal(path, *refused);
}

void MainWindow::startRecordingAtStart(const QString &path)
{
    runGuarded([this, path] {
        Notifier::instance().newPortSession();
        if (const std::optional<LogStart> refused = session_->startRecordingAtStart(path))
            showRefusal(path, *refused);
    });
}

void MainWindow::showRefusal(const QString &path, const LogStart &outcome)
{
    const MessageText m = logStartRefusalText(path, outcome);
    Notifier::instance().showMessage(this, m.text, m.caption);
}

void MainWindow::recordingStopped(const RecordingStop &stop)
{
    const MessageText m = recordingStopText(stop);
    Notifier::instance().showMessage(this, m.text, m.caption);
}

// "Erreur 3", unless a box for an earlier refusal is up or has only just
// closed (the notifier paces refusals).
void MainWindow::showRefusedReply()
{
    Notifier::instance().showRefusal(this, QStringLiteral("Erreur de format de réception !"),
                                     QStringLiteral("Erreur 3"));
}

// Never lost to another box: it waits its turn.
void MainWindow::reportLineFailure(const QString &message)
{
    Notifier::instance().showFailure(message, Notifier::Failure::OfTheLine);
}

void MainWindow::showReadouts()
{
    const RegionalSettings &region = session_->region();
    temperatureReadout_->setCaption(temperatureText(session_->mean().value(), region.decimalSeparator));
    timeReadout_->setCaption(currentTimeText(region)); // the time first, then the date: two reads
    dateReadout_->setCaption(currentDateText(region));
}

bool MainWindow::event(QEvent *e)
{
    // The readouts follow at their next tick; the records, from the next one.
    if (e->type() == QEvent::LocaleChange)
        session_->setRegion(RegionalSettings::fromCLocale());
    const bool handled = QMainWindow::event(e);
    // A reparenting window manager frames the window after it is first shown;
    // the window system then reports a move (and the frame with it).
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize: fitFrame(); break;
    case QEvent::ScreenChangeInternal: followScreen(); break;
    case QEvent::WindowStateChange:
        // Some window managers (openbox) offer maximising whatever the
        // window asks for: the window cannot be maximised, so it goes back.
        if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
            QMetaObject::invokeMethod(
                this, [this] { setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen)); },
                Qt::QueuedConnection);
        break;
    default: break;
    }
    return handled;
}

void MainWindow::fitFrame()
{
    if (framed_ || !isVisible())
        return;
    const QRect outer = frameGeometry(), client = geometry();
    if (outer == client)
        return;
    framed_ = true;
    resize(QSize(kWidth, kHeight) - (outer.size() - client.size()));
    move(kLeft, kTop);
}

void MainWindow::followScreen()
{
    const qreal ratio = devicePixelRatioF();
    if (ratio == screenScale_)
        return;
    screenScale_ = ratio;
    setFont(windowFont(ratio));
    // The outline face has a shorter line than the bitmap face: labels keep
    // the bitmap face's line and baseline (at 100 % the face's own line is it).
    const CaptionLine line = captionLine(kFont8);
    for (CaptionLabel *l : findChildren<CaptionLabel *>())
        if (l->usesWindowFont())
            l->setLine(ratio == 1 ? 0 : line.height, ratio == 1 ? 0 : line.ascent);
    chart_->setBitmapRatio(ratio);
}

void MainWindow::nameControls()
{
    setAccessibleTexts({
        {tMaxEdit_, "T max (°C)", nullptr},
        {tMinEdit_, "T min (°C)", nullptr},
        {periodEdit_, "Période", nullptr},
        {sweepInSeconds_, "Période en secondes", nullptr},
        {sweepInMinutes_, "Période en minutes", nullptr},
        {sweepInHours_, "Période en heures", nullptr},
        {sweepInDays_, "Période en jours", nullptr},
        {validateButton_, "Valider", nullptr},
        {configureButton_, "Configurer", nullptr},
        {openPortButton_, "Ouvrir Port COM", nullptr},
        {closePortButton_, "Fermer Port COM", nullptr},
        {saveButton_, "Sauvegarde", nullptr},
        {portOpenLed_, "Port ouvert", nullptr},
        {transmitLed_, "Transmission", nullptr},
        {receiveLed_, "Réception", nullptr},
        {chart_, "Graphique de température",
         "Courbe rouge de la température moyenne, tracée de gauche à droite sur une grille "
         "pointillée ; températures à gauche, temps en dessous"},
        {temperatureReadout_, nullptr, kTemperatureReadoutDescription},
        {dateReadout_, nullptr, "Date"},
        {timeReadout_, nullptr, "Heure"},
        {samplingReadout_, nullptr, "Période d'échantillonnage"},
    });
    tMaxLabel_->setBuddy(tMaxEdit_);
    tMinLabel_->setBuddy(tMinEdit_);
    periodLabel_->setBuddy(periodEdit_);
}

void MainWindow::attachLive(LivePublishing *live)
{
    if (!live || live_)
        return;
    live_ = live;
    connect(live, &QObject::destroyed, this, [this] { live_ = nullptr; });
    desktopNotifications_ = new DesktopNotifications(this);
    connect(live, &LivePublishing::alarmChanged, this,
            [this](const AlarmChange &change) { runGuarded([=] { showAlarm(change); }); });

    // The limits, from the readout's context menu or the keyboard anywhere
    // in the window.
    auto *limits = new QAction(QStringLiteral("Alarmes…"), this);
    limits->setObjectName(QStringLiteral("alarmLimitsAction"));
    limits->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    limits->setShortcutContext(Qt::WindowShortcut);
    connect(limits, &QAction::triggered, this, [this] { runGuarded([this] { openAlarmDialog(); }); });
    addAction(limits);
    temperatureReadout_->addAction(limits);
    temperatureReadout_->setContextMenuPolicy(Qt::ActionsContextMenu);
    // A click on the readout acknowledges an alarm that has ended.
    temperatureReadout_->installEventFilter(this);
}

void MainWindow::showAlarm(const AlarmChange &change)
{
    const AlarmState state = change.state;
    const qint64 atMs = change.atMs;
    if (state == AlarmState::Ok) {
        if (activeAlarm_) {
            pastAlarm_ = AlarmSpan{activeAlarm_->state, activeAlarm_->sinceMs, atMs};
            activeAlarm_.reset();
        }
    } else if (!activeAlarm_ || activeAlarm_->state != state) {
        activeAlarm_ = AlarmSpan{state, atMs, 0};
        // Told to the desktop, never in a box: nobody may be at the bench
        // to close one, and the acquisition must not wait for it.
        QString body = QStringLiteral("Depuis %1").arg(clockText(atMs));
        if (change.temperature)
            body = QStringLiteral("%1 °C depuis %2")
                       .arg(formatFixed(*change.temperature, 2, session_->region().decimalSeparator), clockText(atMs));
        desktopNotifications_->notifyCritical(QStringLiteral("Orvalle : %1").arg(alarmText(state)), body);
    }
    markReadout();
}

// The readout keeps its place, face and size: only its colour, its tooltip
// and what a screen reader says of it tell the alarm.
void MainWindow::markReadout()
{
    QColor colour = kReadoutColour;
    QString description = QString::fromUtf8(kTemperatureReadoutDescription);
    QString tip;
    if (activeAlarm_) {
        colour = kAlarmColour;
        description = QStringLiteral("Alarme : %1 depuis %2").arg(alarmText(activeAlarm_->state), clockText(activeAlarm_->sinceMs));
        tip = description;
    } else if (pastAlarm_) {
        colour = kPastAlarmColour;
        tip = QStringLiteral("Alarme passée : %1, de %2 à %3")
                  .arg(alarmText(pastAlarm_->state), clockText(pastAlarm_->sinceMs), clockText(pastAlarm_->untilMs));
        description = tip + QStringLiteral(" ; cliquer pour l'acquitter");
    }
    QPalette p = temperatureReadout_->palette();
    p.setColor(QPalette::WindowText, colour);
    temperatureReadout_->setPalette(p);
    temperatureReadout_->setAccessibleDescription(description);
    temperatureReadout_->setToolTip(tip);
    if (pastAlarm_ && !activeAlarm_)
        temperatureReadout_->setCursor(Qt::PointingHandCursor);
    else
        temperatureReadout_->unsetCursor();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == temperatureReadout_ && e->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(e)->button() == Qt::LeftButton && pastAlarm_ && !activeAlarm_) {
        pastAlarm_.reset();
        markReadout();
        return true;
    }
    return QMainWindow::eventFilter(watched, e);
}

// One dialog at a time; it is window-modal without an event loop of its own.
void MainWindow::openAlarmDialog()
{
    if (!live_)
        return;
    if (alarmDialog_) {
        alarmDialog_->raise();
        alarmDialog_->activateWindow();
        return;
    }
    alarmDialog_ = new AlarmDialog(
        live_->alarmLimits(), session_->region().decimalSeparator,
        [this](const AlarmLimits &limits) {
            return live_ ? live_->setAlarmLimits(limits) : QStringLiteral("les alarmes ne sont plus disponibles");
        },
        this);
    alarmDialog_->setAttribute(Qt::WA_DeleteOnClose);
    alarmDialog_->open();
}

QString MainWindow::clockText(qint64 msSinceEpoch) const
{
    return formatTime(localTimeAtMs(msSinceEpoch), session_->region());
}
