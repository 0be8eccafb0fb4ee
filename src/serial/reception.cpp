#include "app/acquisitionstate.h"
#include "app/form1.h"
#include "platform/serial/comport.h"
#include "platform/text/cp1252.h"
#include "platform/system/exceptions.h"
#include "platform/widgets/messagebox.h"
#include "platform/text/regional.h"
#include "serial/replyassembler.h"

#include <QPointer>
#include <QTimer>
#include <chrono>

namespace {
// The mean is the sum times the reciprocal of 30, not a division.
constexpr double kReciprocal30 = 1.0 / 30.0;

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Shows "Erreur 3" unless a box for an earlier failure is up or has only
// just closed (see ReceptionBoxRest).
void showReceptionError(QWidget *parent, ReceptionBoxRest &rest)
{
    if (!rest.mayShow(monotonicNs()))
        return;
    rest.shown();
    const QPointer<QWidget> owner(parent);
    showMessage(parent, QStringLiteral("Erreur de format de réception !"), QStringLiteral("Erreur 3"), [owner, &rest] {
        if (owner)
            rest.closed(monotonicNs());
    });
}
} // namespace

void TForm1::ComPort1RxChar(QObject *, int Count)
{
    std::optional<QByteArray> reply;
    try {
        ComPort1->ReadStr(acq.rxText, Count);
        // Adapters hand a reply over in pieces: only a complete one is a reading.
        reply = replies_.feed(acq.rxText, monotonicNs());
    } catch (const std::exception &) {
        showReceptionError(this, receptionBoxRest_);
        return;
    }
    if (reply)
        takeReading(*reply);
    armReplyQuietTimer();
}

void TForm1::takeReading(const QByteArray &reply)
{
    acq.rxText = reply.left(ReplyAssembler::kReplyLength);
    // Shift first: a reply that does not convert still ages the history.
    for (int j = 0; j <= 28; ++j)
        acq.history[j] = acq.history[j + 1];
    // The instrument writes a decimal comma whatever this machine's region.
    const std::optional<double> reading = parseNumber(fromCp1252(acq.rxText), QLatin1Char(','));
    if (!reading) {
        showReceptionError(this, receptionBoxRest_);
        emit replyHandled();
        return;
    }
    acq.history[29] = *reading;
    acq.temperature = 0.0;
    for (int i = 0; i <= 29; ++i)
        acq.temperature += acq.history[i];
    acq.temperature *= kReciprocal30;
    // The log records only what was measured (see recordStep).
    if (acq.goodReadings < 30)
        ++acq.goodReadings;
    acq.readingSinceRecord = true;
    emit replyHandled();
}

void TForm1::armReplyQuietTimer()
{
    const std::optional<std::int64_t> due = replies_.quietDeadlineNs();
    if (!due) {
        if (replyQuiet_)
            replyQuiet_->stop();
        return;
    }
    if (!replyQuiet_) {
        replyQuiet_ = new QTimer(this);
        replyQuiet_->setSingleShot(true);
        replyQuiet_->setTimerType(Qt::PreciseTimer);
        connect(replyQuiet_, &QTimer::timeout, this, &TForm1::replyQuietTimeout);
    }
    // Armed once per short reply, not at every byte: the timeout looks again.
    if (!replyQuiet_->isActive()) {
        const std::int64_t left = *due - monotonicNs();
        replyQuiet_->start(left <= 0 ? 0 : int((left + 999'999) / 1'000'000));
    }
}

void TForm1::replyQuietTimeout()
{
    // Bytes already on their way continue the reply: their own event takes them.
    if (!ComPort1->Connected() || ComPort1->InputWaiting())
        return;
    // A reception handler running (its box open) re-arms when it returns.
    ComPort1->runAsReception([this] {
        if (const std::optional<QByteArray> reply = replies_.expire(monotonicNs()))
            takeReading(*reply);
        armReplyQuietTimer();
    });
}

void TForm1::resetReplies()
{
    replies_.reset();
    receptionBoxRest_.reset();
    if (replyQuiet_)
        replyQuiet_->stop();
}
