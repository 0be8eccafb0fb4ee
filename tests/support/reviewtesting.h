#pragma once
// Helpers of the review's tests: the clock of a region with summer time, and
// instants written as ISO dates.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <ctime>

// Europe/Paris's clock while it lives (both changes of the year fall in it);
// the time zone the process had before, after.
class ParisTime {
public:
    ParisTime() : saved_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", "Europe/Paris");
        tzset();
    }
    ~ParisTime()
    {
        if (had_)
            qputenv("TZ", saved_);
        else
            qunsetenv("TZ");
        tzset();
    }
    ParisTime(const ParisTime &) = delete;
    ParisTime &operator=(const ParisTime &) = delete;

private:
    QByteArray saved_;
    bool had_;
};

// Seconds since the epoch of an ISO 8601 date and time ("2026-03-29T01:59:59+01:00").
inline qint64 instant(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch();
}
