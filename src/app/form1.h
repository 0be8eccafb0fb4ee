#pragma once
// The one window of the program. Its handlers are defined in the folder of
// the subsystem that owns them (serial/, chart/, log/).
#include <QLabel>
#include <QMainWindow>

#include "platform/widgets/label.h"
#include "serial/receptionbox.h"
#include "serial/replyassembler.h"

class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class TImage;
class TComPort;
class TComLed;
class TSaveDialog;

enum class GridArea { Full, LeftHalf, RightHalf };

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    TImage *Image1;
    QGroupBox *GroupBox1;
    TLabel *Label1, *Label2, *Label3;
    QLineEdit *Edit1, *Edit2, *Edit3;
    QPushButton *Button1;
    TLabel *Labelx[9];  // Labelx0 .. Labelx8
    TLabel *Labelt[13]; // Labelt0 .. Labelt12
    QRadioButton *RadioButton1, *RadioButton2, *RadioButton3;
    QRadioButton *RadioButton4;
    QGroupBox *GroupBox4, *GroupBox6;
    QPushButton *Button6, *Button7, *Button8;
    QTimer *Timer2, *Timer3;
    TLabel *Label6temp;
    TComPort *ComPort1;
    TComLed *ComLed1, *ComLed2, *ComLed3;
    QGroupBox *GroupBox5;
    TLabel *Labelsamplingperiod;
    TLabel *Label4, *Label5, *Label6;
    QGroupBox *GroupBox2;
    TLabel *Label7time;
    QTimer *Timer1;
    TSaveDialog *SaveDialog1;
    QGroupBox *GroupBox3;
    QPushButton *ButtonSauvegarde;
    TLabel *Label7date;

    // Event handlers (bodies in the owning subsystem's folder).
    void Button1Click(QObject *Sender);              // chart/scale.cpp
    void Timer2Timer(QObject *Sender);               // serial/portcontrol.cpp
    void Timer3Timer(QObject *Sender);               // chart/sweepchart.cpp
    void Button7Click(QObject *Sender);              // serial/portcontrol.cpp
    void Button8Click(QObject *Sender);              // serial/portcontrol.cpp
    void ComPort1RxChar(QObject *Sender, int Count); // serial/reception.cpp
    void Button6Click(QObject *Sender);              // serial/portcontrol.cpp
    void Timer1Timer(QObject *Sender);               // chart/readouts.cpp
    void ButtonSauvegardeClick(QObject *Sender);     // log/logfile.cpp

    // Whitens the area and repaints the whole dotted blue grid (chart/sweepchart.cpp).
    void paintGrid(GridArea area);
    // The record step at the end of each sampling tick (log/logfile.cpp).
    void recordStep();
    // Closes the log file when the port closes (log/logfile.cpp).
    void closeLogFile();

signals:
    // A complete reply has been taken: a reading, or a refusal once its box
    // is closed. Reception events that complete no reply raise none.
    void replyHandled();

protected:
    bool event(QEvent *e) override;

private:
    // The controls, built group by group in their painting and focus order.
    void buildControls();
    QWidget *buildClientArea(const QPalette &pal);
    void buildChart(QWidget *w);
    void buildScaleBox(QWidget *w);
    void buildTemperatureBox(QWidget *w);
    void buildSerialBox(QWidget *w);
    void buildSamplingBox(QWidget *w);
    void buildDateTimeBox(QWidget *w, const QPalette &pal);
    void buildFileBox(QWidget *w);
    void orderTabStops();
    void buildComponents();
    void wireHandlers();
    // Reception (serial/reception.cpp): a complete reply becomes a reading.
    void takeReading(const QByteArray &reply);
    void armReplyQuietTimer();
    void replyQuietTimeout();
    void resetReplies();
    ReplyAssembler replies_;
    QTimer *replyQuiet_ = nullptr;
    ReceptionBoxRest receptionBoxRest_;
    // The outer size and place are those of the frame: once the window
    // system reports the frame's thickness, take it off the client area.
    void fitFrame();
    bool framed_ = false;
    // The screen's scale (device pixels per pixel), followed at start and
    // when the window changes screens: the captions' face and the chart's
    // bitmap follow it.
    void followScreen();
    qreal screenScale_ = 1;
    // Names, descriptions and label relations for screen readers.
    void nameControls();
};

// The application icon, drawn rather than shipped as a file.
QIcon orvalleIcon();
// The window's outer size and place when it opens.
constexpr int kFormLeft = 218, kFormTop = 110, kFormWidth = 662, kFormHeight = 494;
