#pragma once
// The lab's options (MQTT, the metrics endpoint, the bench's name, the alarm)
// as one value: read from the command line's texts or the remembered ones by
// the same parse, this run's laid over the remembered, written back as the
// settings remember them, and turned into the configuration a run uses.
#include "live/alarm.h"
#include "live/mqtttarget.h"

#include <QMap>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

// The long names of the lab's options, as on the command line and in the
// settings.
namespace LabOptions {
extern const char kMqtt[];
extern const char kMqttCa[];
extern const char kMqttPasswordFile[];
extern const char kBench[];
extern const char kMetrics[];
extern const char kAlarmHigh[];
extern const char kAlarmLow[];
extern const char kAlarmHysteresis[];
extern const char kAlarmDelay[];
extern const char kAlarmNoData[];
extern const char kOnAlarm[];
} // namespace LabOptions

// "aucun": given to an option the program remembers, it forgets it.
bool isForgetting(const QString &value);

// Where the metrics endpoint listens: --metrics [ADDR:]PORT, 127.0.0.1 when
// no address is given (the endpoint is for a Prometheus server that scrapes
// this machine, or one the user opens it to on purpose). Port 0: one the
// system picks, said when listening.
struct MetricsListen {
    QString address = QStringLiteral("127.0.0.1"); // numeric, as written back by the system
    quint16 port = 0;
    QString shown() const; // "127.0.0.1:9101", "[::1]:9101"
};
std::variant<MetricsListen, QString> parseMetricsListen(const QString &text);

// A bench's name goes into MQTT topics and Home Assistant's ids: letters,
// digits, '-' and '_' only. Why `name` is not one, or nothing.
QString benchNameRefusal(const QString &name);
// The name a bench gets unless given one: the short host name and the
// port's base name ("labo3-ttyUSB0"), other characters left out.
QString defaultBenchName(const QString &hostName, const QString &port);

// What a run tells the lab, ready to use.
struct LiveConfig {
    std::optional<MqttTarget> mqtt;
    QString bench;
    std::optional<MetricsListen> metrics;
    AlarmLimits alarm; // no alarm unless a limit is set
    QString onAlarm;   // the user's command run at each change of the alarm
    bool any() const { return mqtt || metrics || alarm.any() || !onAlarm.isEmpty(); }
};

// One lab option: the text it was given as, and what was read from it.
template <class T> struct LabOption {
    QString text;            // as written; empty: not given
    std::optional<T> value;  // none when not given, forgotten or refused
    QString refusal;         // why the text cannot be used (French), or nothing
    bool remembered = false; // from the settings, not this run's command line

    bool given() const { return !text.isEmpty(); }
    bool forgets() const { return isForgetting(text); }
};

struct LiveOptions {
    enum Origin { CommandLine, Settings };

    LabOption<MqttTarget> mqtt; // without its password, which config() reads
    LabOption<QString> mqttCa;
    LabOption<QString> mqttPasswordFile;
    LabOption<QString> bench;
    LabOption<MetricsListen> metrics;
    LabOption<double> alarmHigh, alarmLow, alarmHysteresis; // °C
    LabOption<int> alarmDelayMs, alarmNoDataMs;
    LabOption<QString> onAlarm;

    // Reads one option's text, by its long name ("aucun" forgets it; an
    // empty text leaves it unset); returns why the text cannot be used,
    // which the option keeps too. An unknown name is not a lab option: left.
    QString read(const QString &name, const QString &text);
    // Every lab option among `texts`, by long name.
    static LiveOptions parse(const QMap<QString, QString> &texts, Origin from);
    // The alarm's limits as a command line would give them (a point,
    // seconds); what is not set forgets its option.
    static LiveOptions ofAlarm(const AlarmLimits &limits);

    // Some option is given.
    bool any() const;
    // The text an option was given as, by its long name.
    QString text(const QString &name) const;
    // These options over the remembered ones: each given one wins.
    LiveOptions over(const LiveOptions &remembered) const;
    // The given options as the settings remember them, by long name: the
    // text, or nothing for one that is forgotten.
    QMap<QString, QString> toSettings() const;

    // The configuration these options make. A value that cannot be used is
    // said through `say` and left out, and the rest goes on; the MQTT
    // password is read here (ORVALLE_MQTT_PASSWORD, else the password's
    // file). `port`: the port in force, which names the bench unless it is
    // given a name. Alarm options that make no sense together set `refusal`
    // and leave the alarm out: nothing starts half-configured.
    LiveConfig config(const QString &port, const std::function<void(const QString &)> &say,
                      QString *refusal = nullptr) const;
};
