#pragma once
// The program's window: the chart with its axes, the scale, the readouts, the
// serial line's buttons and LEDs, and the recording's button. A view of the
// session (core/session.h): it shows what the session does and passes the
// user's clicks to it; the behaviour lives in the core.
#include "core/session.h"
#include "live/alarmstate.h"
#include "platform/widgets/savedialog.h"

#include <QMainWindow>
#include <QPointer>
#include <optional>

class AlarmDialog;
class CaptionLabel;
class DesktopNotifications;
class Led;
class LivePublishing;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class SweepChart;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // A view of `session` (made by SessionSetup), which outlives it.
    explicit MainWindow(Session *session, QWidget *parent = nullptr);
    // Closing the window ends a recording and closes the line.
    ~MainWindow() override;

    const Session &session() const { return *session_; }
    Session &session() { return *session_; }

    // What `--record FILE` does at start-up, as the headless run does it:
    // the port opened, or the instrument waited for without a box, the
    // scale applied and the recording started into `path`. A line or a
    // file that cannot be used gets the boxes the clicks would.
    void startRecordingAtStart(const QString &path);

    // The bench's live publishing, which outlives the window: its alarm is
    // shown on the temperature readout and told to the desktop, and its
    // limits are offered in a dialog (the readout's context menu,
    // Ctrl+Shift+A). Without it the window shows no alarm.
    void attachLive(LivePublishing *live);

    // The window's outer size and place when it opens.
    static constexpr int kLeft = 218, kTop = 110, kWidth = 662, kHeight = 494;

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    // What the user's clicks do.
    void configureLine();
    void openPort();
    void closePort();
    void validateScale();
    void startRecording();
    // What the core reports.
    void showRefusedReply();
    void reportLineFailure(const QString &message);
    void showRefusal(const QString &path, const LogStart &outcome);
    void recordingStopped(const RecordingStop &stop);
    void showState(SessionState state);
    void describePortLed();
    void showReadouts();
    void showScale(const Scale &scale);
    // The axes' labels for the scale.
    void showAxes(const Scale &scale);
    ScaleEntry scaleEntry() const;
    // The alarm: shown while it lasts, then kept marked until acknowledged.
    void showAlarm(const AlarmChange &change);
    void markReadout();
    void openAlarmDialog();
    QString clockText(qint64 msSinceEpoch) const;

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
    void wire();
    // Names, descriptions and label relations for screen readers.
    void nameControls();
    // The outer size and place are those of the frame: once the window
    // system reports the frame's thickness, take it off the client area.
    void fitFrame();
    // The screen's scale (device pixels per pixel), followed at start and
    // when the window changes screens: the captions' face and the chart's
    // bitmap follow it.
    void followScreen();

    Session *session_;
    SaveDialog saveDialog_;
    QTimer *readoutTimer_ = nullptr;
    bool framed_ = false;
    qreal screenScale_ = 1;

    LivePublishing *live_ = nullptr;
    DesktopNotifications *desktopNotifications_ = nullptr;
    QPointer<AlarmDialog> alarmDialog_;
    struct AlarmSpan {
        AlarmState state;
        qint64 sinceMs;
        qint64 untilMs; // once ended
    };
    std::optional<AlarmSpan> activeAlarm_, pastAlarm_;

    SweepChart *chart_ = nullptr;
    CaptionLabel *temperatureAxis_[9] = {};
    CaptionLabel *timeAxis_[13] = {};
    CaptionLabel *addressLabel_ = nullptr;

    QGroupBox *scaleBox_ = nullptr;
    CaptionLabel *tMaxLabel_ = nullptr, *tMinLabel_ = nullptr, *periodLabel_ = nullptr;
    QLineEdit *tMaxEdit_ = nullptr, *tMinEdit_ = nullptr, *periodEdit_ = nullptr;
    QRadioButton *sweepInSeconds_ = nullptr, *sweepInMinutes_ = nullptr, *sweepInHours_ = nullptr,
                 *sweepInDays_ = nullptr;
    QPushButton *validateButton_ = nullptr;

    QGroupBox *temperatureBox_ = nullptr;
    CaptionLabel *temperatureReadout_ = nullptr;

    QGroupBox *serialBox_ = nullptr;
    QPushButton *configureButton_ = nullptr, *openPortButton_ = nullptr, *closePortButton_ = nullptr;
    Led *portOpenLed_ = nullptr, *transmitLed_ = nullptr, *receiveLed_ = nullptr;
    CaptionLabel *transmitLabel_ = nullptr, *receiveLabel_ = nullptr;

    QGroupBox *samplingBox_ = nullptr;
    CaptionLabel *samplingReadout_ = nullptr;

    QGroupBox *dateTimeBox_ = nullptr;
    CaptionLabel *dateReadout_ = nullptr, *timeReadout_ = nullptr;

    QGroupBox *fileBox_ = nullptr;
    QPushButton *saveButton_ = nullptr;
};

// The application icon, drawn (data/ ships the same drawing as files, made
// from this one by tools/iconpng).
QIcon orvalleIcon();
