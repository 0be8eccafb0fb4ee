#include "core/instrumentlink.h"

#include "platform/serial/serialerror.h"
#include "platform/serial/socketline.h"
#include "platform/text/cp1252.h"
#include "platform/system/syscalls.h"
#include "platform/text/regional.h"

#include <QTimer>
#include <cerrno>
#include <utility>

InstrumentLink::InstrumentLink(QObject *parent)
    : QObject(parent), requests_(new QTimer(this)), quiet_(new QTimer(this)), replyTimeout_(new QTimer(this)),
      watch_(new DeviceWatch(this))
{
    serial_ = new SerialLine(this);
    line_ = serial_;
    chosen_ = line_->settings;
    reconnect_ = new QTimer(this);
    reconnect_->setSingleShot(true);
    connect(reconnect_, &QTimer::timeout, this, [this] { tryBack(chosen_.port); });
    replyTimeout_->setSingleShot(true);
    replyTimeout_->setTimerType(Qt::PreciseTimer);
    connect(replyTimeout_, &QTimer::timeout, this, &InstrumentLink::replyTimedOut);
    // Qt's default coarse timers may stray by 5 % of the interval.
    requests_->setObjectName(QStringLiteral("requestTimer"));
    requests_->setTimerType(Qt::PreciseTimer);
    requests_->setInterval(kRequestIntervalMs);
    quiet_->setSingleShot(true);
    quiet_->setTimerType(Qt::PreciseTimer);
    connect(requests_, &QTimer::timeout, this, &InstrumentLink::request);
    connect(quiet_, &QTimer::timeout, this, &InstrumentLink::quietTimeout);
    wire(serial_);
    connect(watch_, &DeviceWatch::back, this, &InstrumentLink::tryBack);
}

void InstrumentLink::wire(InstrumentLine *line)
{
    connect(line, &InstrumentLine::received, this, &InstrumentLink::receive);
    connect(line, &InstrumentLine::openChanged, this, &InstrumentLink::lineOpened);
    connect(line, &InstrumentLine::transmitting, this, &InstrumentLink::transmitting);
    connect(line, &InstrumentLine::receiving, this, &InstrumentLink::receiving);
    connect(line, &InstrumentLine::lost, this, &InstrumentLink::lost);
}

void InstrumentLink::lineOpened(bool open)
{
    // No requests while the line is closed or gone: nothing to wake for;
    // none at all to an instrument that speaks by itself.
    if (open && profile_.kind != InstrumentProfile::Kind::Lines)
        requests_->start();
    else
        requests_->stop();
    if (!open) {
        replyTimeout_->stop();
        awaiting_ = false;
    }
    // A slow meter is asked at once, not a whole period after the opening
    // (once the opening is done: it starts with no reply awaited).
    if (open && profile_.kind == InstrumentProfile::Kind::Poll)
        QMetaObject::invokeMethod(this, &InstrumentLink::request, Qt::QueuedConnection);
    emit openChanged(open);
    // A network line is open once its connection is made, after open()
    // has returned: the instrument is there (again).
    if (open && connectPending_) {
        connectPending_ = false;
        outageSaid_ = false;
        reconnect_->stop();
        resetReplies();
        emit lineBack(line_->settings.port);
    }
}

void InstrumentLink::useLineFor(const QString &port)
{
    InstrumentLine *wanted = serial_;
    if (isNetworkPort(port)) {
        if (!socket_) {
            socket_ = new SocketLine(this);
            wire(socket_);
        }
        wanted = socket_;
    }
    line_ = wanted;
    line_->settings = profile_.applyTo(chosen_);
}

void InstrumentLink::setSettings(const LineSettings &settings)
{
    chosen_ = settings;
    if (!line_->isOpen() && !started_)
        useLineFor(settings.port);
    else
        line_->settings = profile_.applyTo(settings);
}

void InstrumentLink::setProfile(const InstrumentProfile &profile)
{
    profile_ = profile;
    line_->settings = profile_.applyTo(chosen_);
    requests_->setInterval(profile_.periodMs);
    lines_.setEnd(profile_.end);
    if (line_->isOpen() && profile_.kind != InstrumentProfile::Kind::Lines)
        requests_->start();
    else
        requests_->stop();
    resetReplies();
}

void InstrumentLink::setDeviceEnumeration(DeviceEnumeration enumeration)
{
    watch_->setEnumeration(std::move(enumeration));
}

void InstrumentLink::open()
{
    if (started_ && line_->isOpen())
        return;
    if (!started_)
        useLineFor(chosen_.port);
    line_->open();
    watch_->stop();
    started_ = true;
    if (isNetworkPort(line_->settings.port) && !line_->isOpen())
        connectPending_ = true;
    resetReplies(); // nothing of a reply from before carries over
    // What to look for should the line fail: the path, and the adapter
    // behind it (looked up now, while it is there).
    identity_ = isNetworkPort(line_->settings.port)
                    ? DeviceIdentity{line_->settings.port, std::nullopt}
                    : identify(line_->settings.port, watch_->enumeration()());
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
    reconnect_->stop();
    connectPending_ = false;
    outageSaid_ = false;
    started_ = false;
    resetReplies();
}

void InstrumentLink::lost(const QString &message, int error)
{
    // The line is closed already, the requests stopped. The watch starts
    // before anyone is told: a message shown now must not hold it up.
    if (isNetworkPort(line_->settings.port)) {
        // A server that refuses or drops the connection is tried again,
        // and the outage said once, not at each try.
        if (!started_)
            return;
        const bool wasOpen = !connectPending_;
        resetReplies();
        connectPending_ = true;
        reconnect_->start(kReconnectMs);
        if (wasOpen)
            emit lineLost();
        if (!std::exchange(outageSaid_, true))
            emit lineFailed(message, error);
        return;
    }
    if (started_ && !line_->isOpen()) {
        resetReplies();
        watch_->watch(identity_);
        emit lineLost();
    }
    emit lineFailed(message, error); // once per outage
}

void InstrumentLink::tryBack(const QString &path)
{
    if (!started_ || line_->isOpen())
        return;
    if (isNetworkPort(path)) {
        try {
            line_->open(); // says itself when it is made, or lost again
        } catch (const SerialLineError &) {
            reconnect_->start(kReconnectMs);
        }
        return;
    }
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
    chosen_.port = path;
    watch_->stop();
    identity_.path = path;
    resetReplies();
    emit lineBack(path);
}

void InstrumentLink::request()
{
    if (!line_->isOpen())
        return;
    if (usesProfileReplies() && awaiting_) {
        // A reply not yet due is waited for: a slow meter is not sent a
        // second request. One due now (a time-out equal to the period ends
        // with this tick) is missing, and the next request goes at once.
        if (replyTimeout_->isActive() && replyTimeout_->remainingTime() > 2)
            return;
        replyTimedOut();
    }
    try {
        if (line_->write(profile_.request.constData(), int(profile_.request.size())) > 0 && usesProfileReplies()) {
            awaiting_ = true;
            replyTimeout_->start(profile_.timeoutMs);
        }
    } catch (const SerialLineError &e) {
        emit lineFailed(e.message(), e.errorCode());
    }
}

void InstrumentLink::replyTimedOut()
{
    replyTimeout_->stop();
    if (!awaiting_ || !line_->isOpen())
        return;
    awaiting_ = false;
    emit replyMissing();
}

void InstrumentLink::takeLine(const QByteArray &line)
{
    awaiting_ = false;
    replyTimeout_->stop();
    const ReplyReading r = readReply(profile_, line);
    if (r.value) {
        emit readingTaken(*r.value);
    } else {
        emit replyRefusedBecause(line, r.why);
        emit replyRefused(line.left(ReplyAssembler::kReplyLength));
    }
}

void InstrumentLink::receive(int count)
{
    if (usesProfileReplies()) {
        try {
            line_->read(received_, count);
        } catch (const SerialLineError &) {
            emit replyRefused(QByteArray());
            return;
        }
        taken_.clear();
        const int dropped = lines_.feed(received_, taken_);
        for (int i = 0; i < dropped; ++i) {
            emit replyRefusedBecause(QByteArray(), QStringLiteral("réponse de plus de %1 octets sans sa fin").arg(ReplyLines::kMaxBytes));
            emit replyRefused(QByteArray());
        }
        for (const QByteArray &line : taken_)
            takeLine(line);
        return;
    }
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
    if (const std::optional<double> reading = parseNumber(fromCp1252(text), QLatin1Char(','))) {
        const double scaled = profile_.scale == 1.0 && profile_.offset == 0.0 ? *reading
                                                                             : *reading * profile_.scale + profile_.offset;
        if ((profile_.min && scaled < *profile_.min) || (profile_.max && scaled > *profile_.max)) {
            emit replyRefusedBecause(text, QStringLiteral("hors des bornes min et max du profil"));
            emit replyRefused(text);
            return;
        }
        emit readingTaken(scaled);
    } else {
        emit replyRefusedBecause(text, QStringLiteral("pas un nombre"));
        emit replyRefused(text);
    }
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
    lines_.reset();
    quiet_->stop();
    replyTimeout_->stop();
    awaiting_ = false;
}
