/*
 * Two members carry the state from call to call: bytes gather in partial_ or, while skipping_ is
 * set, are dropped. feed() stamps each non-empty event's time, from which quietDeadlineNs() and
 * expire() measure the quiet.
 */
#include "core/replyassembler.h"

namespace {
bool isTerminator(char c) { return c == '\r' || c == '\n'; }
} // namespace

std::optional<QByteArray> ReplyAssembler::feed(const QByteArray &bytes, std::int64_t nowNs)
{
    // An empty event leaves lastByteNs_ alone, so it never prolongs the quiet time.
    if (bytes.isEmpty())
        return std::nullopt;
    std::optional<QByteArray> reply;
    for (const char c : bytes) {
        if (skipping_) {
            skipping_ = !isTerminator(c);
            continue;
        }
        if (isTerminator(c)) {
            if (!partial_.isEmpty() && !reply)
                reply = partial_;
            partial_.clear();
            continue;
        }
        partial_ += c;
        if (partial_.size() == kReplyLength) {
            if (!reply)
                reply = partial_;
            partial_.clear();
            // With "12345\r\n", 1234 is the reply, 5 and CR are dropped, and LF then finds
            // partial_ empty and yields nothing.
            skipping_ = true;
        }
    }
    heard_ = true;
    lastByteNs_ = nowNs;
    return reply;
}

std::optional<QByteArray> ReplyAssembler::expire(std::int64_t nowNs)
{
    if (!heard_ || nowNs - lastByteNs_ < kQuietNs)
        return std::nullopt;
    // Quiet long enough: whatever was being gathered or dropped is over.
    skipping_ = false;
    if (partial_.isEmpty())
        return std::nullopt;
    QByteArray reply;
    reply.swap(partial_);
    return reply;
}

std::optional<std::int64_t> ReplyAssembler::quietDeadlineNs() const
{
    if (partial_.isEmpty() && !skipping_)
        return std::nullopt;
    // expire() compares with <, so a call at exactly this time already ends the reply.
    return lastByteNs_ + kQuietNs;
}

void ReplyAssembler::reset()
{
    partial_.clear();
    skipping_ = false;
    heard_ = false;
    lastByteNs_ = 0;
}
