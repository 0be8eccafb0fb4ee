#pragma once
// The alarm's states, and their names for machines and for people.
#include <QByteArray>
#include <QString>

enum class AlarmState { Ok, High, Low, NoData };

// "ok", "high", "low", "nodata": MQTT payloads and the alarm command's
// environment.
QByteArray alarmKeyword(AlarmState state);
// The state for people, in French, short.
QString alarmText(AlarmState state);
