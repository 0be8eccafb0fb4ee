#pragma once
// What the instrument link talks through: a serial line (SerialLine, over
// Qt SerialPort) or a raw TCP connection to a serial device server
// (SocketLine). Both run on the thread that owns them, never block, and
// report the same way: receptions never nested, a lost line closed at once
// and reported once.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

// The chosen texts; every setting but the port and customBaudRate is one of
// its table's texts (platform/serial/serialsettings.h).
struct LineSettings {
    QString port = QStringLiteral("COM1");
    QString baudRate = QStringLiteral("9600");
    int customBaudRate = 9600;
    QString dataBits = QStringLiteral("8");
    QString stopBits = QStringLiteral("1");
    QString parity = QStringLiteral("None");
    QString flowControl = QStringLiteral("None");

    bool operator==(const LineSettings &o) const
    {
        return port == o.port && baudRate == o.baudRate && customBaudRate == o.customBaudRate && dataBits == o.dataBits
               && stopBits == o.stopBits && parity == o.parity && flowControl == o.flowControl;
    }
};

// A port that names a serial device server: tcp://HOST:PORT.
inline bool isNetworkPort(const QString &port) { return port.startsWith(QLatin1String("tcp://")); }

class InstrumentLine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    LineSettings settings;

    virtual bool isOpen() const = 0;
    // Opens with the current settings; does nothing when open. Throws
    // SerialLineError; a failure leaves the line closed. A network line only
    // starts connecting: openChanged(true) says it is open, lost() that it
    // could not be.
    virtual void open() = 0;
    virtual void close() = 0;
    // Queues count bytes; returns how many were queued (0 while the previous
    // write is still unsent). Throws SerialLineError for a failed write.
    virtual int write(const char *buffer, int count) = 0;
    // Reads up to count bytes already received, without waiting.
    virtual int read(QByteArray &str, int count) = 0;
    // Runs fn as a reception event would run: no received() is raised while
    // it runs, and bytes left waiting raise one once it returns. Returns
    // false, without running fn, while a reception handler is running.
    virtual bool runAsReception(const std::function<void()> &fn) = 0;
    // True when bytes have arrived that no reception has read yet.
    virtual bool inputWaiting() const = 0;

signals:
    // Raised when bytes wait, with their number; never nested, never while
    // the previous one is still being handled.
    void received(int count);
    // The line opened or closed (by open(), close() or its loss).
    void openChanged(bool open);
    // A write is on its way (true) or done (false); bytes arrived (true) or
    // all read (false). Views hold these flashes long enough to be seen.
    void transmitting(bool busy);
    void receiving(bool busy);
    // The line has gone (an adapter pulled out, a connection dropped or
    // refused): it is closed already, and this comes once per opening, from
    // the event loop. `error`: the system's error number behind it (0 when
    // none).
    void lost(const QString &message, int error);
};
