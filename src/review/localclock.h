#pragma once
// The local clock a recording was written by, turned into instants: a record
// holds the wall time of the place (date and time, no zone), the plot needs
// time that runs on through the changes of clock. Follows the C library's
// local time zone (TZ), read when the process starts or at tzset().
#include <QtGlobal>

// Days from 1970-01-01 to a date of the Gregorian calendar, and back.
qint64 daysFromCivil(int year, int month, int day);
void civilFromDays(qint64 days, int &year, int &month, int &day);

class LocalClock {
public:
    // The instant (seconds since 1970-01-01 00:00 UTC) of a wall time given
    // as seconds since 1970-01-01 00:00 on the local calendar. When the
    // clocks go back, the repeated hour comes twice: the first pass is taken
    // unless it would be earlier than `previous` (the instant of the record
    // before), so times that go back by about an hour on that night are the
    // second pass. A wall time the clocks skip (spring) is taken with the
    // offset before the change.
    qint64 instantOf(qint64 wall, qint64 previous);
    // The wall time of an instant, as above.
    static qint64 wallOf(qint64 instant);
    // The clock's offset from UTC at an instant, in seconds.
    static qint64 offsetAt(qint64 instant);

    static constexpr qint64 kNoPrevious = -(qint64(1) << 62);

private:
    // One wall day at a time: its offsets before and after a change of clock
    // (equal on the days without one), and the instant of the change.
    void learnDay(qint64 day);
    qint64 day_ = kNoPrevious;
    qint64 offsetBefore_ = 0, offsetAfter_ = 0;
    qint64 change_ = 0;
};
