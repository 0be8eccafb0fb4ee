#include "core/instrumentlink.h"

#include "platform/serial/serialerror.h"
#include "platform/text/cp1252.h"
#include "platform/system/syscalls.h"
#include "platform/text/regional.h"

#include <QTimer>
#include <cerrno>

InstrumentLink::InstrumentLink(QObject *parent)
    : QObject(parent), line_(new SerialLine(this)), requests_(new QTimer(this)), quiet_(new QTimer(this)),
      watch_(new DeviceWatch(this))
{
    // Qt's default coarse timers may stray by 5 % of the interval.
    requests_->setObjectName(QStringLiteral("requestTimer"));
    requests_->setTimerType(Qt::PreciseTimer);
    requests_->setInterval(kRequestIntervalMs);
    quiet_->setSingleShot(true);
    quiet_->setTimerType(Qt::PreciseTimer);
    connect(requests_, &QTimer::timeout, this, &InstrumentLink::request);
    connect(quiet_, &QTimer::timeout, this, &InstrumentLink::quietTimeout);
    connect(line_, &SerialLine::received, this, &InstrumentLink::receive);
    connect(line_, &SerialLine::openChanged, this, [this](bool open) {
        // No requests while the line is closed or gone: nothing to wake for.
        if (open)
            requests_->start();
        else
            requests_->stop();
        emit openChanged(open);
    });
    connect(line_, &SerialLine::transmitting, this, &InstrumentLink::transmitting);
    connect(line_, &SerialLine::receiving, this, &InstrumentLink::receiving);
    connect(line_, &SerialLine::lost, this, &InstrumentLink::lost);
    connect(watch_, &DeviceWatch::back, this, &InstrumentLink::tryBack);
}

void InstrumentLink::setDeviceEnumeration(DeviceEnumeration enumeration)
{
    watch_->setEnumeration(std::move(enumeration));
}

void InstrumentLink::open()
{
    if (started_ && line_->isOpen())
        return;
    line_->open();
    watch_->stop();
    started_ = true;
    resetReplies(); // nothing of a reply from before carries over
    // What to look for should the line fail: the path, and the adapter
    // behind it (looked up now, while it is there).
    identity_ = identify(line_->settings.port, watch_->enumeration()());
}

void InstrumentLink::openOrWait()
{
    try {
        open();
    } catch (const SerialLineError &e) {
        if (e.errorCode() != ENOENT && e.errorCode() != ENODEV && e.errorCode() != ENXIO)
            throw;
        started_ = true;
        identity_ = DeviceIdentity{line_->settings.port, std::nullopt};
        emit lineLost();
        watch_->watch(identity_);
    }
}

void InstrumentLink::close()
{
    line_->close();
    watch_->stop();
    started_ = false;
    resetReplies();
}

void InstrumentLink::lost(const QString &message)
{
    // The line is closed already, the requests stopped. The watch starts
    // before anyone is told: a message shown now must not hold it up.
    if (started_ && !line_->isOpen()) {
        resetReplies();
        watch_->watch(identity_);
        emit lineLost();
    }
    emit lineFailed(message); // once per outage
}

void InstrumentLink::tryBack(const QString &path)
{
    if (!started_ || line_->isOpen())
        return;
    const QString before = line_->settings.port;
    line_->settings.port = path;
    try {
        line_->open();
    } catch (const SerialLineError &) {
        // There but not ready (its permissions not set yet, say).
        line_->settings.port = before;
        watch_->lookAgainSoon();
        return;
    }
    watch_->stop();
    identity_.path = path;
    resetReplies();
    emit lineBack(path);
}

void InstrumentLink::request()
{
    if (!line_->isOpen())
        return;
    try {
        line_->write(&kRequest, 1);
    } catch (const SerialLineError &e) {
        emit lineFailed(e.message());
    }
}

void InstrumentLink::receive(int count)
{
    std::optional<QByteArray> reply;
    try {
        line_->read(received_, count);
        // Adapters hand a reply over in pieces: only a complete one is a reading.
        reply = replies_.feed(received_, monotonicNs());
    } catch (const SerialLineError &) {
        emit replyRefused(QByteArray());
        return;
    }
    if (reply)
        take(*reply);
    armQuietTimer();
}

void InstrumentLink::take(const QByteArray &reply)
{
    const QByteArray text = reply.left(ReplyAssembler::kReplyLength);
    // The instrument writes a decimal comma whatever this machine's region.
    if (const std::optional<double> reading = parseNumber(fromCp1252(text), QLatin1Char(',')))
        emit readingTaken(*reading);
    else
        emit replyRefused(text);
}

void InstrumentLink::armQuietTimer()
{
    const std::optional<std::int64_t> due = replies_.quietDeadlineNs();
    if (!due) {
        quiet_->stop();
        return;
    }
    // Armed once per short reply, not at every byte: the timeout looks again.
    if (!quiet_->isActive()) {
        const std::int64_t left = *due - monotonicNs();
        quiet_->start(left <= 0 ? 0 : int((left + 999'999) / 1'000'000));
    }
}

void InstrumentLink::quietTimeout()
{
    // Bytes already on their way continue the reply: their own event takes them.
    if (!line_->isOpen() || line_->inputWaiting())
        return;
    // A reception handler running (a message open in it) re-arms when it returns.
    line_->runAsReception([this] {
        if (const std::optional<QByteArray> reply = replies_.expire(monotonicNs()))
            take(*reply);
        armQuietTimer();
    });
}

void InstrumentLink::resetReplies()
{
    replies_.reset();
    quiet_->stop();
}
