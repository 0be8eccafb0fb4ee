#include "core/replylines.h"

bool ReplyLines::endsHere() const { return !end_.isEmpty() && partial_.endsWith(end_); }

int ReplyLines::feed(const QByteArray &bytes, std::vector<QByteArray> &lines)
{
    int dropped = 0;
    for (const char c : bytes) {
        if (end_.isEmpty() && (c == '\r' || c == '\n')) {
            if (!dropping_ && !partial_.isEmpty())
                lines.push_back(partial_);
            partial_.clear();
            dropping_ = false;
            continue;
        }
        partial_ += c;
        if (endsHere()) {
            partial_.chop(end_.size());
            // Held back while it could still have been the start of the
            // end, the line's last bytes can take it past the limit only
            // now.
            if (!dropping_ && partial_.size() > kMaxBytes) {
                ++dropped;
                dropping_ = true;
            }
            if (!dropping_ && !partial_.isEmpty())
                lines.push_back(partial_);
            partial_.clear();
            dropping_ = false;
            continue;
        }
        if (partial_.size() > kMaxBytes + end_.size()) {
            if (!dropping_)
                ++dropped;
            dropping_ = true;
            // Keep only what could still be the start of the end.
            partial_ = partial_.right(end_.size());
        }
    }
    return dropped;
}
