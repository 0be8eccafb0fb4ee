#pragma once
// Cuts what a text instrument sends into replies or lines: each ends with
// the profile's end (CR or LF, either one, when it gives none). Empty lines
// are no reply. A line that grows past kMaxBytes without its end is dropped
// (counted), and so is the rest of it up to its end: nothing an instrument
// sends can grow the program's memory without bound.
#include <QByteArray>
#include <vector>

class ReplyLines {
public:
    static constexpr int kMaxBytes = 4096;

    explicit ReplyLines(QByteArray end = {}) : end_(std::move(end)) { }
    void setEnd(const QByteArray &end)
    {
        end_ = end;
        reset();
    }
    // The lines `bytes` complete, in order, appended to `lines`; returns how
    // many overlong lines were dropped by this call.
    int feed(const QByteArray &bytes, std::vector<QByteArray> &lines);
    // Forgets the line begun.
    void reset()
    {
        partial_.clear();
        dropping_ = false;
    }
    bool hasPartial() const { return !partial_.isEmpty() || dropping_; }
    // The bytes held of the line begun: never much more than kMaxBytes.
    int heldBytes() const { return int(partial_.size()); }

private:
    bool endsHere() const;

    QByteArray end_;
    QByteArray partial_;
    bool dropping_ = false; // the rest of an overlong line, up to its end
};
