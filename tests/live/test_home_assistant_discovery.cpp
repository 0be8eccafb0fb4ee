// Home Assistant's discovery configs, without a broker: the exact bytes each
// bench publishes for its temperature sensor and its alarm's problem sensor.
// Home Assistant keys its entities on these ids and topics, so any change
// shows here first (the broker tests check that they are published). The
// source is UTF-8: the unit's degree sign is checked as Home Assistant reads it.
#include "live/homeassistant.h"

#include "core/version.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct DiscoveryCase {
    const char *bench;
    const char *temperatureTopic;
    std::string temperaturePayload;
    const char *alarmTopic;
    std::string alarmPayload;
};

const DiscoveryCase kCases[] = {
    {"bench-1", "homeassistant/sensor/orvalle_bench-1/config",
     R"({"availability":[)"
     R"({"payload_available":"online","payload_not_available":"offline","topic":"orvalle/bench-1/status"},)"
     R"({"payload_available":"online","payload_not_available":"offline","topic":"orvalle/bench-1/instrument"}],)"
     R"("availability_mode":"all",)"
     R"("device":{"identifiers":["orvalle_bench-1"],"manufacturer":"Orvalle","model":"Orvalle",)"
     R"("name":"Orvalle bench-1","sw_version":")" ORVALLE_VERSION R"("},)"
     R"("device_class":"temperature","name":"Température","object_id":"orvalle_bench-1_temperature",)"
     R"("state_class":"measurement","state_topic":"orvalle/bench-1/temperature",)"
     R"("unique_id":"orvalle_bench-1_temperature","unit_of_measurement":"°C"})",
     "homeassistant/binary_sensor/orvalle_bench-1_alarm/config",
     R"({"availability_topic":"orvalle/bench-1/status",)"
     R"("device":{"identifiers":["orvalle_bench-1"],"name":"Orvalle bench-1"},)"
     R"("device_class":"problem","name":"Alarme","object_id":"orvalle_bench-1_alarm",)"
     R"("state_topic":"orvalle/bench-1/alarm","unique_id":"orvalle_bench-1_alarm",)"
     R"("value_template":"{{ 'OFF' if value == 'ok' else 'ON' }}"})"},
    // The default name: the host and the port, upper case kept.
    {"labo3-ttyUSB0", "homeassistant/sensor/orvalle_labo3-ttyUSB0/config",
     R"({"availability":[)"
     R"({"payload_available":"online","payload_not_available":"offline","topic":"orvalle/labo3-ttyUSB0/status"},)"
     R"({"payload_available":"online","payload_not_available":"offline","topic":"orvalle/labo3-ttyUSB0/instrument"}],)"
     R"("availability_mode":"all",)"
     R"("device":{"identifiers":["orvalle_labo3-ttyUSB0"],"manufacturer":"Orvalle","model":"Orvalle",)"
     R"("name":"Orvalle labo3-ttyUSB0","sw_version":")" ORVALLE_VERSION R"("},)"
     R"("device_class":"temperature","name":"Température","object_id":"orvalle_labo3-ttyUSB0_temperature",)"
     R"("state_class":"measurement","state_topic":"orvalle/labo3-ttyUSB0/temperature",)"
     R"("unique_id":"orvalle_labo3-ttyUSB0_temperature","unit_of_measurement":"°C"})",
     "homeassistant/binary_sensor/orvalle_labo3-ttyUSB0_alarm/config",
     R"({"availability_topic":"orvalle/labo3-ttyUSB0/status",)"
     R"("device":{"identifiers":["orvalle_labo3-ttyUSB0"],"name":"Orvalle labo3-ttyUSB0"},)"
     R"("device_class":"problem","name":"Alarme","object_id":"orvalle_labo3-ttyUSB0_alarm",)"
     R"("state_topic":"orvalle/labo3-ttyUSB0/alarm","unique_id":"orvalle_labo3-ttyUSB0_alarm",)"
     R"("value_template":"{{ 'OFF' if value == 'ok' else 'ON' }}"})"},
};

TEST(HomeAssistantDiscovery, EachBenchPublishesTheseExactConfigs)
{
    for (const DiscoveryCase &c : kCases) {
        SCOPED_TRACE(c.bench);
        const QString bench = QString::fromLatin1(c.bench);
        const DiscoveryConfig temperature = temperatureDiscovery(bench);
        EXPECT_EQ(temperature.topic.toStdString(), c.temperatureTopic);
        EXPECT_EQ(temperature.payload.toStdString(), c.temperaturePayload);
        const DiscoveryConfig alarm = alarmDiscovery(bench);
        EXPECT_EQ(alarm.topic.toStdString(), c.alarmTopic);
        EXPECT_EQ(alarm.payload.toStdString(), c.alarmPayload);
    }
}

} // namespace
