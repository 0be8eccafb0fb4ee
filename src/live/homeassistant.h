#pragma once
// Home Assistant's MQTT discovery: the retained configs that make a bench's
// sensors appear in Home Assistant by themselves. Pure functions of the
// bench's name: what the broker carries is built here, and only here.
//
// The bench's own topics, under orvalle/<bench>/ (see MqttPublisher):
// status and instrument say "online" or "offline", temperature the value,
// alarm the alarm's keyword.
#include <QByteArray>
#include <QString>

// What status and instrument say.
inline const QByteArray kPayloadOnline = QByteArrayLiteral("online");
inline const QByteArray kPayloadOffline = QByteArrayLiteral("offline");

// "orvalle/<bench>/<sub>"
QByteArray benchTopic(const QString &bench, const char *sub);

struct DiscoveryConfig {
    QByteArray topic;
    QByteArray payload; // compact JSON
};

// The temperature sensor, in °C: available only while both the program
// (status) and the instrument answer.
DiscoveryConfig temperatureDiscovery(const QString &bench);
// The alarm's problem sensor: available while the program is; "nodata" is a
// problem to show, not an unavailable sensor.
DiscoveryConfig alarmDiscovery(const QString &bench);
