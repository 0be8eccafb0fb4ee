#pragma once
// The alarm's states, and their names for machines and for people.
#include <QByteArray>
#include <QString>
#include <optional>

enum class AlarmState { Ok, High, Low, NoData };

// A change of the alarm, as everything that hears of it receives it.
struct AlarmChange {
    AlarmState state = AlarmState::Ok;
    // The smoothed reading the new state was judged on; none for nodata,
    // nor once the session stopped.
    std::optional<double> temperature;
    qint64 atMs = 0; // when the new state began, milliseconds since the epoch
};

// "ok", "high", "low", "nodata": MQTT payloads and the alarm command's
// environment.
QByteArray alarmKeyword(AlarmState state);
// The state for people, in French, short.
QString alarmText(AlarmState state);
