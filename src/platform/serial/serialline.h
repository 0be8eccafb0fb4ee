#pragma once
// The serial line over Qt SerialPort: opening and closing with chosen
// settings, non-blocking writes, reads of what has arrived, and the
// reception event. It knows no widget: its LEDs and settings dialog are
// views that follow its signals.
//
// Everything runs on the thread that owns it. Writes never block: a write is
// queued and completed by the event loop, at most one is pending, and one
// still unsent after the write time-out is dropped and counts as a failed
// write.
#include "platform/serial/instrumentline.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <functional>

class QTimer;

class SerialLine : public InstrumentLine {
    Q_OBJECT
public:
    // Write time-out: 100 ms per byte plus 1000 ms.
    static constexpr int kWriteTotalMultiplierMs = 100;
    static constexpr int kWriteTotalConstantMs = 1000;
    // Driver queue sizes requested on opening.
    static constexpr int kInputBufferSize = 1024;
    static constexpr int kOutputBufferSize = 1024;

    explicit SerialLine(QObject *parent = nullptr);
    ~SerialLine() override;

    bool isOpen() const override;
    // Opens with the current settings; does nothing when open. Throws
    // SerialLineError; a failure leaves the line closed.
    void open() override;
    // Purges and closes; does nothing when closed. Throws SerialLineError.
    void close() override;
    // Queues count bytes; returns how many were queued (0 while the previous
    // write is still unsent). Throws SerialLineError for a failed write, once
    // until the line is closed.
    int write(const char *buffer, int count) override;
    // Reads up to count bytes already received, without waiting. Throws SerialLineError.
    int read(QByteArray &str, int count) override;

    // Runs fn as a reception event would run: no received() is raised while
    // it runs, and bytes left waiting raise one once it returns. Returns
    // false, without running fn, while a reception handler is running.
    bool runAsReception(const std::function<void()> &fn) override;

    // True when bytes have arrived that no reception has read yet, whether
    // Qt has taken them from the system or not.
    bool inputWaiting() const override;

private:
    void applyLineSettings();
    void holdModemLinesOff();
    void dispatchReception();
    void scheduleReception();
    void onError(QSerialPort::SerialPortError error);
    int writeNow(const char *buffer, int count);
    void onBytesWritten();
    void onWriteTimeout();
    void lineLost(int code);
    void shutQuietly();

    QSerialPort *port_;
    QTimer *writeTimer_;
    QSerialPort::FlowControl flow_ = QSerialPort::NoFlowControl;
    bool inHandler_ = false;
    bool receptionQueued_ = false;
    bool writeFailurePending_ = false;
    bool writeFailureReported_ = false;
    int writeFailureCode_ = 0;
    bool lineLostReported_ = false;
};
