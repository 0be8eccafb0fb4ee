/*
 * Builds the topic and JSON payload that announce a bench's two sensors to Home Assistant, without
 * sending anything. Both configs carry the same device identifier, which is what groups the
 * sensors under one device, and both take their state and availability topics from benchTopic. The
 * bench's name enters topics and ids unchanged, so it must already be free of MQTT's '/', '+' and
 * '#', as the character rule for bench names ensures.
 */
#include "live/homeassistant.h"

#include "core/version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// The device both sensors belong to, and the prefix of their ids.
QString deviceId(const QString &bench) { return QStringLiteral("orvalle_") + bench; }

QByteArray compact(const QJsonObject &config) { return QJsonDocument(config).toJson(QJsonDocument::Compact); }
} // namespace

QByteArray benchTopic(const QString &bench, const char *sub) { return "orvalle/" + bench.toUtf8() + '/' + sub; }

DiscoveryConfig temperatureDiscovery(const QString &bench)
{
    const QString id = deviceId(bench);
    const QJsonObject availabilityItem{{QStringLiteral("payload_available"), QString::fromLatin1(kPayloadOnline)},
                                       {QStringLiteral("payload_not_available"), QString::fromLatin1(kPayloadOffline)}};
    // Two copies of the same payload pair, since each availability entry needs its own topic
    // beside the words it listens for.
    QJsonObject status = availabilityItem, instrument = availabilityItem;
    status.insert(QStringLiteral("topic"), QString::fromUtf8(benchTopic(bench, "status")));
    instrument.insert(QStringLiteral("topic"), QString::fromUtf8(benchTopic(bench, "instrument")));
    // Mode "all" requires both topics to say online; under Home Assistant's default mode the
    // latest message from either one would decide. For bench "lab1" the unique_id is
    // "orvalle_lab1_temperature"; changing its form would make Home Assistant see a new sensor.
    const QJsonObject config{
        {QStringLiteral("name"), QStringLiteral("Température")},
        {QStringLiteral("unique_id"), id + QStringLiteral("_temperature")},
        {QStringLiteral("object_id"), id + QStringLiteral("_temperature")},
        {QStringLiteral("state_topic"), QString::fromUtf8(benchTopic(bench, "temperature"))},
        {QStringLiteral("device_class"), QStringLiteral("temperature")},
        {QStringLiteral("unit_of_measurement"), QStringLiteral("°C")},
        {QStringLiteral("state_class"), QStringLiteral("measurement")},
        {QStringLiteral("availability"), QJsonArray{status, instrument}},
        {QStringLiteral("availability_mode"), QStringLiteral("all")},
        {QStringLiteral("device"),
         QJsonObject{{QStringLiteral("identifiers"), QJsonArray{id}},
                     {QStringLiteral("name"), QStringLiteral("Orvalle ") + bench},
                     {QStringLiteral("model"), QStringLiteral("Orvalle")},
                     {QStringLiteral("manufacturer"), QStringLiteral("Orvalle")},
                     {QStringLiteral("sw_version"), QStringLiteral(ORVALLE_VERSION)}}}};
    return {"homeassistant/sensor/" + id.toUtf8() + "/config", compact(config)};
}

DiscoveryConfig alarmDiscovery(const QString &bench)
{
    const QString id = deviceId(bench);
    // The template turns "ok" into OFF and the other keywords, "nodata" included, into ON, which
    // the "problem" class shows as a fault. The device needs only its identifier and name here:
    // Home Assistant joins it to the fuller description in the temperature config.
    const QJsonObject config{
        {QStringLiteral("name"), QStringLiteral("Alarme")},
        {QStringLiteral("unique_id"), id + QStringLiteral("_alarm")},
        {QStringLiteral("object_id"), id + QStringLiteral("_alarm")},
        {QStringLiteral("state_topic"), QString::fromUtf8(benchTopic(bench, "alarm"))},
        {QStringLiteral("value_template"), QStringLiteral("{{ 'OFF' if value == 'ok' else 'ON' }}")},
        {QStringLiteral("device_class"), QStringLiteral("problem")},
        {QStringLiteral("availability_topic"), QString::fromUtf8(benchTopic(bench, "status"))},
        {QStringLiteral("device"), QJsonObject{{QStringLiteral("identifiers"), QJsonArray{id}},
                                               {QStringLiteral("name"), QStringLiteral("Orvalle ") + bench}}}};
    // For bench "lab1" this is "homeassistant/binary_sensor/orvalle_lab1_alarm/config". As the
    // config is retained, a renamed topic would leave the old one on the broker.
    return {"homeassistant/binary_sensor/" + id.toUtf8() + "_alarm/config", compact(config)};
}
