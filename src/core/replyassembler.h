#pragma once
// Gathers the instrument's bytes into replies. USB-serial adapters hand a
// reply over in pieces (byte by byte, or cut by their latency timer), so a
// reading is made only from a complete reply:
//   - CR or LF ends a reply; an empty line is no reply;
//   - four characters complete it too, since only those count; the rest of
//     that reply, up to its CR or LF, is dropped;
//   - a shorter reply with no terminator is complete once the line has been
//     quiet for kQuietNs; the quiet time also ends a reply being dropped.
// Bytes always join the reply before them: only expire() ends one by time, and
// its caller makes sure no byte is waiting, so a reception handled late (a busy
// event loop) never cuts a reply in two.
// One reading per reception event: the first reply the event completes. An
// incomplete reply at its end carries over to the next event.
#include <QByteArray>
#include <cstdint>
#include <optional>

class ReplyAssembler {
public:
    // Longer than the gaps an adapter leaves inside a reply (up to a 16 ms
    // latency timer), shorter than the gaps between replies (30 ms between
    // requests, less the polling's jitter), with room for scheduling on both
    // sides, so a short reply completes before the next one starts.
    static constexpr std::int64_t kQuietNs = 22'000'000;
    static constexpr int kReplyLength = 4;

    // The bytes of one reception event, read at nowNs (a monotonic clock).
    // Returns the first reply they complete, at most its first four characters.
    std::optional<QByteArray> feed(const QByteArray &bytes, std::int64_t nowNs);
    // The short reply waiting, if the line has been quiet long enough at nowNs.
    std::optional<QByteArray> expire(std::int64_t nowNs);
    // When expire() would end the reply being gathered or dropped; none when
    // there is none.
    std::optional<std::int64_t> quietDeadlineNs() const;
    // Forgets everything: a new session starts with a new reply.
    void reset();

private:
    QByteArray partial_;    // the reply being gathered, under four characters
    bool skipping_ = false; // dropping the rest of a reply already complete
    bool heard_ = false;    // a byte has come since the last reset
    std::int64_t lastByteNs_ = 0;
};
