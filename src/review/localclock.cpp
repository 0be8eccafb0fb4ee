#include "review/localclock.h"

#include "platform/text/regional.h"

qint64 daysFromCivil(int year, int month, int day)
{
    // Howard Hinnant's days_from_civil: exact over the whole calendar.
    const qint64 y = year - (month <= 2 ? 1 : 0);
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(qint64 days, int &year, int &month, int &day)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 doe = days - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

qint64 LocalClock::offsetAt(qint64 instant)
{
    return localTime(instant).tm_gmtoff;
}

qint64 LocalClock::wallOf(qint64 instant) { return instant + offsetAt(instant); }

void LocalClock::learnDay(qint64 day)
{
    day_ = day;
    // Every instant whose wall time falls on this day lies within these
    // bounds, whatever the zone (offsets from -12 h to +14 h).
    const qint64 first = day * 86400 - 15 * 3600, last = (day + 1) * 86400 + 13 * 3600;
    offsetBefore_ = offsetAt(first);
    offsetAfter_ = offsetAt(last);
    change_ = last;
    if (offsetBefore_ == offsetAfter_)
        return;
    // The change of clock: the first instant with the new offset.
    qint64 lo = first, hi = last;
    while (hi - lo > 1) {
        const qint64 mid = lo + (hi - lo) / 2;
        (offsetAt(mid) == offsetBefore_ ? lo : hi) = mid;
    }
    change_ = hi;
}

qint64 LocalClock::instantOf(qint64 wall, qint64 previous)
{
    const qint64 day = wall >= 0 ? wall / 86400 : -((-wall + 86399) / 86400);
    if (day != day_)
        learnDay(day);
    if (offsetBefore_ == offsetAfter_)
        return wall - offsetBefore_;
    // The wall time read with each offset, kept where that offset is the
    // one in force at the instant found.
    const qint64 before = wall - offsetBefore_, after = wall - offsetAfter_;
    const bool beforeHolds = before < change_, afterHolds = after >= change_;
    if (beforeHolds && afterHolds) {
        // The repeated hour: the first pass unless that goes back in time.
        return before >= previous ? before : after;
    }
    if (afterHolds)
        return after;
    return before;
}
