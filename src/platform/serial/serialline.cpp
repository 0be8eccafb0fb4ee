#include "platform/serial/serialline.h"

#include "platform/serial/errornumber.h"
#include "platform/serial/serialerror.h"
#include "platform/serial/serialsettings.h"
#include "platform/system/syscalls.h"

#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
const QString kOpenFailed = QStringLiteral("Unable to open com port");
const QString kSetStateFailed = QStringLiteral("SetCommState function failed");
const QString kPurgeFailed = QStringLiteral("PurgeComm function failed");
const QString kWriteFailed = QStringLiteral("WriteFile function failed");
const QString kReadFailed = QStringLiteral("ReadFile function failed");

// Closes the port on every way out of a failed opening.
struct CloseUnlessReleased {
    QSerialPort *port;
    ~CloseUnlessReleased()
    {
        if (port)
            port->close();
    }
};

} // namespace

SerialLine::SerialLine(QObject *parent) : InstrumentLine(parent), port_(new QSerialPort(this)), writeTimer_(new QTimer(this))
{
    writeTimer_->setSingleShot(true);
    writeTimer_->setTimerType(Qt::PreciseTimer);
    connect(writeTimer_, &QTimer::timeout, this, &SerialLine::onWriteTimeout);
    connect(port_, &QSerialPort::readyRead, this, &SerialLine::dispatchReception);
    connect(port_, &QSerialPort::bytesWritten, this, &SerialLine::onBytesWritten);
    connect(port_, &QSerialPort::errorOccurred, this, &SerialLine::onError);
}

SerialLine::~SerialLine()
{
    // Destroying the line closes the port; nothing is reported any more.
    port_->disconnect(this);
    writeTimer_->stop();
    if (port_->isOpen())
        port_->close();
}

bool SerialLine::isOpen() const { return port_->isOpen(); }

void SerialLine::open()
{
    if (isOpen())
        return;
    // The opening itself runs with settings every serial device takes; the
    // chosen ones are applied next, so a refusal can be told from a port that
    // cannot be opened at all.
    port_->setPortName(settings.port);
    port_->setBaudRate(QSerialPort::Baud9600);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::NoParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    // Bounds what waits while the reception handler is busy.
    port_->setReadBufferSize(kInputBufferSize);
    port_->clearError();
    if (!port_->open(QIODevice::ReadWrite)) {
        // Qt words the system's error texts; its own text for a port that
        // another program holds has no number behind it.
        const int code =
            systemErrorNumber(port_->errorString(), port_->error() == QSerialPort::PermissionError ? EBUSY : EIO);
        port_->clearError();
        throw SerialLineError(kOpenFailed, code);
    }
    CloseUnlessReleased guard{port_};
    applyLineSettings();
    holdModemLinesOff();
    port_->clearError();
    guard.port = nullptr;

    writeFailurePending_ = false;
    writeFailureReported_ = false;
    lineLostReported_ = false;
    emit openChanged(true);
}

void SerialLine::applyLineSettings()
{
    auto refuse = [this](int fallback = EINVAL) {
        throw SerialLineError(kSetStateFailed, systemErrorNumber(port_->errorString(), fallback));
    };
    const LineSettings &s = settings;
    using namespace serialsettings;

    const BaudRate *rate = valueOf(kBaudRates, s.baudRate);
    const int baud = !rate ? 0 : rate->value_or(s.customBaudRate);
    if (baud <= 0 || !port_->setBaudRate(baud))
        refuse();

    const QSerialPort::DataBits *bits = valueOf(kDataBits, s.dataBits);
    if (!bits || !port_->setDataBits(*bits))
        refuse();

    const QSerialPort::StopBits *stop = valueOf(kStopBits, s.stopBits);
    if (!stop || !port_->setStopBits(*stop))
        refuse();

    const QSerialPort::Parity *parity = valueOf(kParities, s.parity);
    if (!parity || !port_->setParity(*parity))
        refuse();

    const FlowControl *chosen = valueOf(kFlowControls, s.flowControl);
    if (!chosen)
        refuse();
    // "Custom" keeps the flow control in force.
    const QSerialPort::FlowControl flow = chosen->value_or(flow_);
    if (!port_->setFlowControl(flow))
        refuse();
    flow_ = flow;
}

void SerialLine::holdModemLinesOff()
{
    // DTR is held off whatever the flow control, RTS too unless the hardware
    // handshake drives it. A pseudo-terminal has no modem lines and refuses
    // both: that is no fault of the line.
    port_->setDataTerminalReady(false);
    if (flow_ != QSerialPort::HardwareControl)
        port_->setRequestToSend(false);
}

void SerialLine::close()
{
    if (!isOpen())
        return;
    writeTimer_->stop();
    if (!port_->clear(QSerialPort::AllDirections)) {
        const int code = systemErrorNumber(port_->errorString(), EIO);
        port_->clearError();
        throw SerialLineError(kPurgeFailed, code);
    }
    shutQuietly();
}

// Closes without purging or reporting; the transmit and receive LEDs keep
// their state.
void SerialLine::shutQuietly()
{
    const bool wasOpen = port_->isOpen();
    writeTimer_->stop();
    port_->close();
    port_->clearError();
    receptionQueued_ = false;
    writeFailurePending_ = false;
    if (wasOpen)
        emit openChanged(false);
}

int SerialLine::write(const char *buffer, int count)
{
    if (!isOpen())
        throw SerialLineError(kWriteFailed, EBADF);
    if (writeFailurePending_) {
        writeFailurePending_ = false;
        if (!writeFailureReported_) {
            writeFailureReported_ = true;
            throw SerialLineError(kWriteFailed, writeFailureCode_);
        }
    }
    if (count <= 0)
        return 0;
    // At most one request pending: a tick that finds the previous one still
    // unsent sends nothing more.
    if (port_->bytesToWrite() > 0)
        return 0;
    emit transmitting(true);
    // Nothing is queued: hand the bytes to the line at once. Through Qt's
    // queue the request would wait for the write notifier, switched on and
    // off again at every request, and cost the event loop a round. What the
    // line does not take now, and any failure, goes through Qt's queue as
    // before, which reports the failure as its own.
    const int sent = writeNow(buffer, count);
    if (sent == count) {
        emit transmitting(false);
        return count;
    }
    buffer += sent;
    count -= sent;
    const qint64 queued = port_->write(buffer, count);
    if (queued < 0) {
        const int code = systemErrorNumber(port_->errorString(), EIO);
        port_->clearError();
        emit transmitting(false);
        if (!writeFailureReported_) {
            writeFailureReported_ = true;
            throw SerialLineError(kWriteFailed, code);
        }
        return 0;
    }
    if (port_->bytesToWrite() > 0)
        writeTimer_->start(kWriteTotalMultiplierMs * count + kWriteTotalConstantMs);
    else
        emit transmitting(false);
    return sent + static_cast<int>(queued);
}

// Bytes written straight to the line's descriptor (non-blocking), 0 when it
// takes none now or fails.
int SerialLine::writeNow(const char *buffer, int count)
{
    const int fd = port_->handle();
    if (fd < 0)
        return 0;
    const ssize_t w = retryOnInterrupt([&] { return ::write(fd, buffer, size_t(count)); });
    return w > 0 ? static_cast<int>(w) : 0;
}

void SerialLine::onBytesWritten()
{
    if (port_->bytesToWrite() == 0) {
        writeTimer_->stop();
        emit transmitting(false);
    }
}

void SerialLine::onWriteTimeout()
{
    if (!isOpen() || port_->bytesToWrite() == 0)
        return;
    // The line held the request back past the time-out: drop it, count it as
    // a failed write, and let the next write report it.
    port_->clear(QSerialPort::Output);
    port_->clearError();
    writeFailurePending_ = true;
    writeFailureCode_ = ETIMEDOUT;
    emit transmitting(false);
}

int SerialLine::read(QByteArray &str, int count)
{
    // Emptied, not freed: the caller's buffer keeps its room from one reply
    // to the next.
    str.resize(0);
    if (!isOpen())
        throw SerialLineError(kReadFailed, EBADF);
    if (count > 0) {
        // What Qt has already taken from the line.
        str.resize(count);
        const qint64 n = port_->read(str.data(), count);
        str.resize(n > 0 ? n : 0);
    }
    if (port_->bytesAvailable() == 0)
        emit receiving(false);
    return static_cast<int>(str.size());
}

bool SerialLine::inputWaiting() const
{
    if (!isOpen())
        return false;
    if (port_->bytesAvailable() > 0)
        return true;
    int queued = 0;
    return ::ioctl(port_->handle(), FIONREAD, &queued) == 0 && queued > 0;
}

void SerialLine::dispatchReception()
{
    if (inHandler_ || !isOpen())
        return; // the running handler's return looks again
    const qint64 waiting = port_->bytesAvailable();
    if (waiting <= 0)
        return;
    emit receiving(true);
    runAsReception([this, waiting] { emit received(static_cast<int>(std::min<qint64>(waiting, INT_MAX))); });
}

bool SerialLine::runAsReception(const std::function<void()> &fn)
{
    if (inHandler_)
        return false;
    {
        struct Busy {
            bool &flag;
            explicit Busy(bool &f) : flag(f) { flag = true; }
            ~Busy() { flag = false; }
        } busy(inHandler_);
        fn();
    }
    // Qt raises readyRead only for new bytes: what arrived while the handler
    // ran (or what it left) gets an event of its own, from the event loop.
    if (isOpen() && port_->bytesAvailable() > 0)
        scheduleReception();
    return true;
}

void SerialLine::scheduleReception()
{
    if (receptionQueued_)
        return;
    receptionQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            receptionQueued_ = false;
            dispatchReception();
        },
        Qt::QueuedConnection);
}

void SerialLine::onError(QSerialPort::SerialPortError error)
{
    if (!port_->isOpen())
        return; // a failed opening is reported by open()
    switch (error) {
    case QSerialPort::ReadError:
        // A read that found the line gone: Qt words it with whatever the
        // system's error number last held, not with anything the read said.
        lineLost(EIO);
        break;
    case QSerialPort::ResourceError: lineLost(systemErrorNumber(port_->errorString(), EIO)); break;
    case QSerialPort::WriteError:
        writeFailurePending_ = true;
        writeFailureCode_ = systemErrorNumber(port_->errorString(), EIO);
        break;
    default: break; // modem-line refusals of a pseudo-terminal and the like
    }
}

void SerialLine::lineLost(int code)
{
    // The line has gone (an adapter pulled out). Left open, Qt would report
    // the error again and again at full speed: shut it here and now, and
    // report it once, later, from the event loop, so no signal handler of the
    // port waits on a message box.
    shutQuietly();
    if (lineLostReported_)
        return;
    lineLostReported_ = true;
    // Reported from the event loop, so no signal handler of the port waits on
    // whoever shows it.
    const QString message = SerialLineError(kReadFailed, code).message();
    QMetaObject::invokeMethod(
        this, [this, message, code] { emit lost(message, code); }, Qt::QueuedConnection);
}
