#include "app/form1.h"

#include "app/acquisitionstate.h"
#include "app/version.h"
#include "chart/axislabels.h"
#include "platform/widgets/canvas.h"
#include "platform/serial/comled.h"
#include "platform/serial/comport.h"
#include "platform/widgets/errordisplay.h"
#include "platform/widgets/fonts.h"
#include "platform/text/regional.h"
#include "platform/widgets/savedialog.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int kFont8 = 11, kFont10 = 13, kFont12 = 16; // pixel heights at 96 dpi

template <class W> W *place(W *w, const char *name, int left, int top, int width, int height)
{
    w->setObjectName(QLatin1String(name));
    w->setGeometry(left, top, width, height);
    return w;
}

TLabel *label(QWidget *parent, const char *name, const QString &text, int left, int top)
{
    auto *l = new TLabel(QString(), parent);
    l->setObjectName(QLatin1String(name));
    l->move(left, top);
    l->setCaption(text);
    return l;
}

// A label with its own font and colour; it re-sizes itself to the new font.
// `pixelSize` is the layout's character height; its line keeps the layout's
// height and baseline whatever face draws it.
void styleLabel(TLabel *l, int pixelSize, bool bold, bool italic, const QColor &colour)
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

QTimer *timer(QObject *parent, const char *name, int interval, bool enabled)
{
    auto *t = new QTimer(parent);
    t->setObjectName(QLatin1String(name));
    // Qt's default coarse timers may stray by 5 % of the interval.
    t->setTimerType(Qt::PreciseTimer);
    t->setInterval(interval);
    if (enabled)
        t->start();
    return t;
}
} // namespace

TForm1::TForm1(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Orvalle " ORVALLE_VERSION));
    setWindowIcon(orvalleIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    buildControls();
    nameControls();
    move(kFormLeft, kFormTop);
    resize(kFormWidth, kFormHeight);
    followScreen();
    paintGrid(GridArea::Full);
}

TForm1::~TForm1()
{
    // However the run ends (window closed, a termination signal), a recording
    // ends as closing the port ends it; the port closes with ComPort1.
    if (acq.logging)
        closeLogFile();
}

// The controls in their creation order, which is their painting and focus
// order: the chart, then the group boxes, then the non-visual components.
void TForm1::buildControls()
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
    for (TLabel *l : {Label6temp, Label7date, Label7time})
        l->setFitWidth(l->parentWidget()->width() - l->x() - 3);

    buildFileBox(w);
    orderTabStops();
    buildComponents();
    wireHandlers();
}

QWidget *TForm1::buildClientArea(const QPalette &pal)
{
    setPalette(pal);
    setFont(captionFont(kFont8));

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("ScrollBox"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(false);
    scroll->setBackgroundRole(QPalette::Window);
    auto *client = new QWidget;
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setAutoFillBackground(true);
    // Client area of the 662 x 494 window; smaller windows scroll.
    client->setFixedSize(654, 460);
    scroll->setWidget(client);
    setCentralWidget(scroll);
    return client;
}

void TForm1::buildChart(QWidget *w)
{
    Image1 = place(new TImage(481, 321, w), "Image1", 72, 96, 481, 321);

    const double tempStep = tempStepOf(acq.tMax, acq.tMin);
    const double timeStep = timeStepOf(acq.period);
    static const char *const xNames[9] = {"Labelx0", "Labelx1", "Labelx2", "Labelx3", "Labelx4",
                                          "Labelx5", "Labelx6", "Labelx7", "Labelx8"};
    for (int k = 8; k >= 0; --k)
        Labelx[k] = label(w, xNames[k], temperatureAxisLabel(acq.tMin, tempStep, k), 16, 408 - 40 * k);
    static const char *const tNames[13] = {"Labelt0",  "Labelt1",  "Labelt2", "Labelt3", "Labelt4",
                                           "Labelt5",  "Labelt6",  "Labelt7", "Labelt8", "Labelt9",
                                           "Labelt10", "Labelt11", "Labelt12"};
    Labelt[0] = label(w, tNames[0], QStringLiteral("0"), 64, 424);
    for (int k = 1; k <= 12; ++k)
        Labelt[k] = label(w, tNames[k], timeAxisLabel(timeStep, k), 56 + 40 * k, 424);

    Label6 = label(w, "Label6", QStringLiteral("www.orvalle.example.org"), 80, 440);
    styleLabel(Label6, kFont10, true, true, QColor(128, 0, 128));
}

void TForm1::buildScaleBox(QWidget *w)
{
    GroupBox1 = groupBox(w, "GroupBox1", QStringLiteral("Echelle"), 560, 96, 89, 265);
    Label1 = label(GroupBox1, "Label1", QStringLiteral("T max (°C)"), 24, 16);
    Edit1 = place(new QLineEdit(formatFixed(acq.tMax, 2), GroupBox1), "Edit1", 16, 32, 57, 21);
    Label2 = label(GroupBox1, "Label2", QStringLiteral("T min (°C)"), 24, 56);
    Edit2 = place(new QLineEdit(formatFixed(acq.tMin, 2), GroupBox1), "Edit2", 16, 72, 57, 21);
    Label3 = label(GroupBox1, "Label3", QStringLiteral("Période"), 24, 112);
    Edit3 = place(new QLineEdit(formatFixed(acq.period, 2), GroupBox1), "Edit3", 16, 128, 57, 21);
    RadioButton4 = place(new QRadioButton(QStringLiteral("seconde(s)"), GroupBox1), "RadioButton4", 8, 152, 73, 17);
    RadioButton1 = place(new QRadioButton(QStringLiteral("minute(s)"), GroupBox1), "RadioButton1", 8, 168, 73, 17);
    RadioButton2 = place(new QRadioButton(QStringLiteral("heure(s)"), GroupBox1), "RadioButton2", 8, 184, 65, 17);
    RadioButton3 = place(new QRadioButton(QStringLiteral("jour(s)"), GroupBox1), "RadioButton3", 8, 200, 65, 17);
    RadioButton4->setChecked(true);
    Button1 = button(GroupBox1, "Button1", QStringLiteral("Valider"), 8, 224, 73, 33);
    GroupBox1->setEnabled(false);
}

void TForm1::buildTemperatureBox(QWidget *w)
{
    GroupBox4 = groupBox(w, "GroupBox4", QStringLiteral("Température"), 120, 8, 89, 81);
    Label6temp = label(GroupBox4, "Label6temp", formatFixed(acq.temperature, 1) + QStringLiteral(" °C"), 8, 24);
    styleLabel(Label6temp, kFont12, true, false, QColor(0, 0, 255));
}

void TForm1::buildSerialBox(QWidget *w)
{
    GroupBox6 = groupBox(w, "GroupBox6", QStringLiteral("RS232"), 216, 8, 337, 81);
    Button6 = button(GroupBox6, "Button6", QStringLiteral("Configurer"), 8, 16, 73, 57);
    Button7 = button(GroupBox6, "Button7", QStringLiteral("Ouvrir Port COM"), 88, 16, 105, 25);
    Button8 = button(GroupBox6, "Button8", QStringLiteral("Fermer Port COM "), 88, 48, 105, 25);
    Button8->setEnabled(false);
    ComLed1 = place(new TComLed(LedKind::GreenLight, GroupBox6), "ComLed1", 200, 16, 25, 25);
    Label4 = label(GroupBox6, "Label4", QStringLiteral("Transmission"), 240, 24);
    ComLed2 = place(new TComLed(LedKind::YellowLight, GroupBox6), "ComLed2", 304, 16, 25, 25);
    Label5 = label(GroupBox6, "Label5", QStringLiteral("Réception"), 248, 56);
    ComLed3 = place(new TComLed(LedKind::RedLight, GroupBox6), "ComLed3", 304, 48, 25, 25);
}

void TForm1::buildSamplingBox(QWidget *w)
{
    GroupBox5 = groupBox(w, "GroupBox5", QStringLiteral("Echantillonnage"), 560, 368, 89, 49);
    Labelsamplingperiod = label(GroupBox5, "Labelsamplingperiod", samplingPeriodText(acq.samplePeriod), 16, 24);
}

void TForm1::buildDateTimeBox(QWidget *w, const QPalette &pal)
{
    GroupBox2 = groupBox(w, "GroupBox2", QStringLiteral("Date / Heure"), 8, 8, 105, 81);
    GroupBox2->setAutoFillBackground(true);
    GroupBox2->setPalette(pal);
    Label7date = label(GroupBox2, "Label7date", QStringLiteral("date"), 8, 24);
    styleLabel(Label7date, kFont12, true, false, pal.color(QPalette::WindowText));
    Label7time = label(GroupBox2, "Label7time", QStringLiteral("heure"), 8, 48);
    styleLabel(Label7time, kFont12, true, false, QColor(255, 0, 0));
}

void TForm1::buildFileBox(QWidget *w)
{
    GroupBox3 = groupBox(w, "GroupBox3", QStringLiteral("Fichier"), 560, 8, 89, 81);
    ButtonSauvegarde = button(GroupBox3, "ButtonSauvegarde", QStringLiteral("Sauvegarde"), 8, 16, 73, 57);
    ButtonSauvegarde->setEnabled(false);
}

void TForm1::orderTabStops()
{
    // The group boxes in their order, then their controls in theirs.
    QWidget::setTabOrder(Edit1, Edit2);
    QWidget::setTabOrder(Edit2, Edit3);
    QWidget::setTabOrder(Edit3, Button1);
    QWidget::setTabOrder(Button1, RadioButton1);
    QWidget::setTabOrder(RadioButton1, RadioButton2);
    QWidget::setTabOrder(RadioButton2, RadioButton3);
    QWidget::setTabOrder(RadioButton3, RadioButton4);
    QWidget::setTabOrder(RadioButton4, Button6);
    QWidget::setTabOrder(Button6, Button7);
    QWidget::setTabOrder(Button7, Button8);
    QWidget::setTabOrder(Button8, ButtonSauvegarde);
    // The scroll area only carries the controls: it is no tab stop.
    centralWidget()->setFocusPolicy(Qt::NoFocus);
    // Tab enters the unit group on its selected button only, as a group of
    // option buttons does; arrow keys move within it.
    QRadioButton *const units[] = {RadioButton1, RadioButton2, RadioButton3, RadioButton4};
    auto tabStopOnSelected = [units] {
        for (QRadioButton *r : units)
            r->setFocusPolicy(r->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    for (QRadioButton *r : units)
        connect(r, &QRadioButton::toggled, this, tabStopOnSelected);
    tabStopOnSelected();
    // The first enabled tab stop has the focus when the window comes up.
    Button6->setFocus();
}

void TForm1::buildComponents()
{
    Timer1 = timer(this, "Timer1", 1000, true);
    Timer2 = timer(this, "Timer2", 30, true);
    Timer3 = timer(this, "Timer3", 125, false);
    ComPort1 = new TComPort(this);
    ComPort1->setObjectName(QStringLiteral("ComPort1"));
    ComPort1->bindLed(ComLed1, LedSignal::Conn);
    ComPort1->bindLed(ComLed2, LedSignal::Tx);
    ComPort1->bindLed(ComLed3, LedSignal::Rx);
    SaveDialog1 = new TSaveDialog;
}

void TForm1::wireHandlers()
{
    // Every handler runs under the one guard.
    connect(Button1, &QPushButton::clicked, this, [this] { runGuarded([this] { Button1Click(Button1); }); });
    connect(Timer2, &QTimer::timeout, this, [this] { runGuarded([this] { Timer2Timer(Timer2); }); });
    connect(Timer3, &QTimer::timeout, this, [this] { runGuarded([this] { Timer3Timer(Timer3); }); });
    connect(Button7, &QPushButton::clicked, this, [this] { runGuarded([this] { Button7Click(Button7); }); });
    connect(Button8, &QPushButton::clicked, this, [this] { runGuarded([this] { Button8Click(Button8); }); });
    connect(ComPort1, &TComPort::rxChar, this,
            [this](int count) { runGuarded([this, count] { ComPort1RxChar(ComPort1, count); }); });
    connect(Button6, &QPushButton::clicked, this, [this] { runGuarded([this] { Button6Click(Button6); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { runGuarded([this] { Timer1Timer(Timer1); }); });
    connect(ButtonSauvegarde, &QPushButton::clicked, this,
            [this] { runGuarded([this] { ButtonSauvegardeClick(ButtonSauvegarde); }); });
}

bool TForm1::event(QEvent *e)
{
    if (e->type() == QEvent::LocaleChange)
        RegionalSettings::reload();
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

void TForm1::fitFrame()
{
    if (framed_ || !isVisible())
        return;
    const QRect outer = frameGeometry(), client = geometry();
    if (outer == client)
        return;
    framed_ = true;
    resize(QSize(kFormWidth, kFormHeight) - (outer.size() - client.size()));
    move(kFormLeft, kFormTop);
}

void TForm1::followScreen()
{
    const qreal ratio = devicePixelRatioF();
    if (ratio == screenScale_)
        return;
    screenScale_ = ratio;
    setFont(windowFont(ratio));
    // The outline face has a shorter line than the bitmap face: labels keep
    // the bitmap face's line and baseline (at 100 % the face's own line is it).
    const CaptionLine line = captionLine(kFont8);
    for (TLabel *l : findChildren<TLabel *>())
        if (l->usesWindowFont())
            l->setLine(ratio == 1 ? 0 : line.height, ratio == 1 ? 0 : line.ascent);
    Image1->setBitmapRatio(ratio);
}

void TForm1::nameControls()
{
    // What each control is, when its text does not say it (an edit box would
    // be named after its group, a blank would be read out) or it has none.
    const struct {
        QWidget *control;
        const char *name;
    } names[] = {
        {Edit1, "T max (°C)"},
        {Edit2, "T min (°C)"},
        {Edit3, "Période"},
        {RadioButton4, "Période en secondes"},
        {RadioButton1, "Période en minutes"},
        {RadioButton2, "Période en heures"},
        {RadioButton3, "Période en jours"},
        {Button1, "Valider"},
        {Button6, "Configurer"},
        {Button7, "Ouvrir Port COM"},
        {Button8, "Fermer Port COM"},
        {ButtonSauvegarde, "Sauvegarde"},
        {ComLed1, "Port ouvert"},
        {ComLed2, "Transmission"},
        {ComLed3, "Réception"},
        {Image1, "Graphique de température"},
    };
    for (const auto &n : names)
        n.control->setAccessibleName(QString::fromUtf8(n.name));
    Label1->setBuddy(Edit1);
    Label2->setBuddy(Edit2);
    Label3->setBuddy(Edit3);
    // The readouts keep their text as their name, so the current value is
    // what is read; the description says what it is.
    const struct {
        QWidget *control;
        const char *description;
    } descriptions[] = {
        {Label6temp, "Température moyenne"},
        {Label7date, "Date"},
        {Label7time, "Heure"},
        {Labelsamplingperiod, "Période d'échantillonnage"},
        {Image1, "Courbe rouge de la température moyenne, tracée de gauche à droite sur une grille "
                 "pointillée ; températures à gauche, temps en dessous"},
    };
    for (const auto &d : descriptions)
        d.control->setAccessibleDescription(QString::fromUtf8(d.description));
}
