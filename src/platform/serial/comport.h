#pragma once
// The serial component: open/close through Connected, Write, ReadStr, the
// characters-received event and the settings dialog, over Qt SerialPort.
//
// Everything runs on the GUI thread. Writes never block it: a write is queued
// and completed by the event loop, at most one is pending, and one still
// unsent after the write time-out is dropped and counts as a failed write.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>
#include <functional>

#include "platform/serial/comled.h"

class QTimer;
class QWidget;

// The chosen texts; every setting but the port and customBaudRate is one of
// its table's texts (platform/serial/serialsettings.h).
struct ComSettings {
    QString port = QStringLiteral("COM1");
    QString baudRate = QStringLiteral("9600");
    int customBaudRate = 9600;
    QString dataBits = QStringLiteral("8");
    QString stopBits = QStringLiteral("1");
    QString parity = QStringLiteral("None");
    QString flowControl = QStringLiteral("None");

    bool operator==(const ComSettings &o) const
    {
        return port == o.port && baudRate == o.baudRate && customBaudRate == o.customBaudRate && dataBits == o.dataBits
               && stopBits == o.stopBits && parity == o.parity && flowControl == o.flowControl;
    }
    bool operator!=(const ComSettings &o) const { return !(*this == o); }
};

class TComPort : public QObject {
    Q_OBJECT
public:
    // Write time-out: 100 ms per byte plus 1000 ms.
    static constexpr int kWriteTotalMultiplierMs = 100;
    static constexpr int kWriteTotalConstantMs = 1000;
    // Driver queue sizes requested on opening.
    static constexpr int kInputBufferSize = 1024;
    static constexpr int kOutputBufferSize = 1024;
    // How long the transmit and receive LEDs keep showing a flash.
    static constexpr int kActivityLedHoldMs = 100;

    explicit TComPort(QObject *parent = nullptr);
    ~TComPort() override;

    ComSettings settings;

    bool Connected() const;
    // Opens with the current settings or closes; setting the value it already
    // has does nothing. Throws EComPort.
    void setConnected(bool connected);
    // Queues count bytes; returns how many were queued (0 while the previous
    // write is still unsent). Throws EComPort for a failed write, once until
    // the port is closed.
    int Write(const char *buffer, int count);
    // Reads up to count bytes already received, without waiting. Throws EComPort.
    int ReadStr(QByteArray &str, int count);
    // The modal settings dialog; "OK" writes all six choices as one change.
    void ShowSetupDialog(QWidget *parent); // throws EComPort

    // Runs fn as a reception event would run: no rxChar is raised while it
    // runs, and bytes left waiting raise one once it returns. Returns false,
    // without running fn, while a reception handler is running.
    bool runAsReception(const std::function<void()> &fn);

    // Binds a status LED to the connection, transmit or receive signal.
    void bindLed(TComLed *led, LedSignal signal);

    // Bytes received and not yet read; bytes queued and not yet sent.
    int InputCount() const;
    int OutputCount() const;
    // True when bytes have arrived that no reception has read yet, whether
    // Qt has taken them from the system or not.
    bool InputWaiting() const;
    // The flow control in force (a "Custom" choice keeps it as it was).
    QSerialPort::FlowControl effectiveFlowControl() const { return flow_; }
    // The line underneath, read-only (its settings once opened).
    const QSerialPort &line() const { return *port_; }

signals:
    // Raised on the GUI thread when bytes wait, with their number; never
    // nested, never while the previous one is still being handled.
    void rxChar(int count);

private:
    void open();
    void close();
    void applyLineSettings();
    void holdModemLinesOff();
    void dispatchReception();
    void scheduleReception();
    void onError(QSerialPort::SerialPortError error);
    int writeNow(const char *buffer, int count);
    void onBytesWritten();
    void onWriteTimeout();
    void lineLost(int code);
    void reportLater(const QString &message);
    void shutQuietly();
    void setLed(LedSignal signal, bool lit);

    QSerialPort *port_;
    QTimer *writeTimer_;
    QSerialPort::FlowControl flow_ = QSerialPort::NoFlowControl;
    QPointer<TComLed> leds_[3];
    bool inHandler_ = false;
    bool receptionQueued_ = false;
    bool writeFailurePending_ = false;
    bool writeFailureReported_ = false;
    int writeFailureCode_ = 0;
    bool lineLostReported_ = false;
};

// Opening a port takes a lock file (Qt's "LCK..<device>", in the first
// writable of the system's lock folders, /run/lock here, else /tmp); closing
// the port or ending the program normally removes it. A run that was killed
// leaves it behind, and Qt clears it only when that same device is opened
// again. Removes the locks of this program and user, on this machine, whose
// process has gone and that nobody holds.
void removeSerialLocksOfEndedRuns();

// The system's error number behind a Qt serial port error text (Qt words
// strerror's texts); `fallback` when none matches.
int systemErrorNumber(const QString &errorText, int fallback);
