#pragma once
// What the lab sees of a bench at one moment: whether the instrument
// answers, the last second's temperature, and the counters that tell how the
// run went. A plain value, copied to whatever publishes it (the metrics
// endpoint reads it from its own thread).
#include "live/alarmstate.h"

#include <QtGlobal>
#include <optional>

struct LiveSnapshot {
    // The instrument answered within the last few seconds.
    bool instrumentUp = false;
    // The last second's smoothed temperature (the value a record takes),
    // held only while the instrument is up: a value from before an outage
    // is never shown as current.
    bool hasTemperature = false;
    double temperature = 0.0;
    // When the last reading came (milliseconds since the epoch), kept across
    // outages; 0 before the first.
    qint64 lastReadingMs = 0;
    bool recording = false;
    quint64 recordsWritten = 0;
    quint64 repliesRefused = 0;
    // Requests left unanswered within the time-out of the instrument's
    // profile; only a profile that polls with a time-out can miss one.
    bool repliesCanGoMissing = false;
    quint64 repliesMissing = 0;
    quint64 lineOutages = 0;
    // The alarm's state while limits are set, and the limits themselves.
    std::optional<AlarmState> alarm;
    std::optional<double> alarmHigh, alarmLow;
};
