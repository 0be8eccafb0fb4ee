/*
 * Turns option texts, from the command line or the remembered settings, into the configuration of
 * the live outlets. Each text goes through LiveOptions::read, which stores a value or a refusal;
 * eachOption is the one list tying names, fields and readers together, and the other methods walk
 * it. The usual path is parse for each origin, then over to lay the given options on the
 * remembered ones, then config. Rules that involve several options, such as the password's user or
 * the alarm's limits, are judged only in config, once the merge is done.
 */
#include "live/liveoptions.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace LabOptions {
// These names are also the keys of the maps that parse reads and toSettings writes, so renaming
// one loses the value remembered under the old name.
const char kMqtt[] = "mqtt";
const char kMqttCa[] = "mqtt-ca";
const char kMqttPasswordFile[] = "mqtt-password-file";
const char kBench[] = "bench";
const char kMetrics[] = "metrics";
const char kAlarmHigh[] = "alarm-high";
const char kAlarmLow[] = "alarm-low";
const char kAlarmHysteresis[] = "alarm-hysteresis";
const char kAlarmDelay[] = "alarm-delay";
const char kAlarmNoData[] = "alarm-no-data";
const char kOnAlarm[] = "on-alarm";
} // namespace LabOptions

bool isForgetting(const QString &value) { return value == QLatin1String("aucun"); }

QString MetricsListen::shown() const
{
    // An IPv6 address is bracketed so that its colons stay apart from the port's: "::1" and 9101
    // give "[::1]:9101", which parseMetricsListen reads back.
    const QString host = address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']') : address;
    return host + QLatin1Char(':') + QString::number(port);
}

namespace {
// A numeric address in the system's own writing ("::1" for "0:0:0:0:0:0:0:1"),
// an IPv6 one with its zone ("fe80::1%eth0") kept; nothing when it is not one.
// Read here, not by Qt Network: the program links it only where it serves.
QString numericAddress(const QString &text)
{
    const int zone = text.indexOf(QLatin1Char('%'));
    // Without a zone, left(-1) returns the whole text. Characters outside Latin-1 are replaced in
    // the conversion, so the comparison below refuses them.
    const QByteArray host = text.left(zone).toLatin1();
    if (host.isEmpty() || text.size() > 80 || QString::fromLatin1(host) != text.left(zone))
        return {};
    unsigned char bytes[sizeof(in6_addr)];
    char written[INET6_ADDRSTRLEN];
    // IPv4 is tried only without a zone, which has a meaning for IPv6 alone.
    if (zone < 0 && ::inet_pton(AF_INET, host.constData(), bytes) == 1)
        return QString::fromLatin1(::inet_ntop(AF_INET, bytes, written, sizeof written));
    if (::inet_pton(AF_INET6, host.constData(), bytes) == 1) {
        const QString zoneText = zone < 0 ? QString() : text.mid(zone);
        // A lone "%" has size 1 and names no zone.
        if (zone >= 0 && zoneText.size() < 2)
            return {};
        return QString::fromLatin1(::inet_ntop(AF_INET6, bytes, written, sizeof written)) + zoneText;
    }
    return {};
}
} // namespace

std::variant<MetricsListen, QString> parseMetricsListen(const QString &text)
{
    const QString refusal =
        QStringLiteral("« %1 » n'est pas un port (ou ADRESSE:PORT) pour --metrics, comme 9101 ou 0.0.0.0:9101")
            .arg(text);
    MetricsListen listen;
    QString portText = text;
    // The last colon separates the port: "[::1]:9101" gives "[::1]" and "9101", while "::1:9101"
    // leaves a host with bare colons and is refused. Without a colon the address keeps
    // MetricsListen's default; ":9101" has an empty host and is refused.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        QString host = text.left(colon);
        portText = text.mid(colon + 1);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        else if (host.contains(QLatin1Char(':')))
            return refusal; // an IPv6 address goes in brackets
        listen.address = numericAddress(host);
        if (listen.address.isEmpty())
            return refusal;
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok, 10);
    // toUInt also accepts a leading '+' or space, which the digit test refuses. An empty text
    // already fails `ok`, so at(0) is never reached on it. Port 0 passes.
    if (!ok || port > 65535 || !portText.at(0).isDigit())
        return refusal;
    listen.port = quint16(port);
    return listen;
}

namespace {
bool isBenchCharacter(QChar c)
{
    // Explicit ASCII ranges, since QChar's isLetter would let accented letters through. Both the
    // check of a given name and the building of a default one rely on this.
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
}
} // namespace

QString benchNameRefusal(const QString &name)
{
    if (name.isEmpty() || name.size() > 64 || !std::all_of(name.begin(), name.end(), isBenchCharacter))
        return QStringLiteral("« %1 » ne va pas comme nom de banc : de 1 à 64 lettres sans accent, chiffres, - ou _")
            .arg(name);
    return {};
}

// Host "labo.local" and port "/dev/ttyUSB0" give "labo-ttyUSB0". Unsuitable characters are
// dropped, not replaced, and the result always passes benchNameRefusal: filtered, at most 64
// characters, never empty.
QString defaultBenchName(const QString &hostName, const QString &port)
{
    const QString shortHost = hostName.section(QLatin1Char('.'), 0, 0);
    const QString device = QFileInfo(port).fileName();
    QString name;
    for (const QChar c : shortHost + QLatin1Char('-') + device)
        if (isBenchCharacter(c))
            name += c;
    // An empty host or device leaves the joining dash at one end: "labo-" becomes "labo".
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('-')))
        name.chop(1);
    name.truncate(64);
    return name.isEmpty() ? QStringLiteral("orvalle") : name;
}

namespace {
using namespace LabOptions;

// Both alternatives are QString, so the index must be explicit: 0 for a value, 1 for a refusal, as
// read() expects.
std::variant<QString, QString> anyText(const QString &text, const char *) { return std::variant<QString, QString>(std::in_place_index<0>, text); }
std::variant<QString, QString> benchName(const QString &text, const char *)
{
    if (QString why = benchNameRefusal(text); !why.isEmpty())
        return std::variant<QString, QString>(std::in_place_index<1>, why);
    return std::variant<QString, QString>(std::in_place_index<0>, text);
}
std::variant<MqttTarget, QString> mqttTarget(const QString &text, const char *) { return parseMqttUrl(text); }
std::variant<MetricsListen, QString> metricsListen(const QString &text, const char *)
{
    return parseMetricsListen(text);
}

// Each option with its long name and how its text is read, in the command
// line's order: `f(name, option, read)`.
template <class Options, class F> void eachOption(Options &o, F &&f)
{
    // An option absent from this list is never read, merged or saved. `Options` may be const, so
    // the const methods walk the same list, and a visitor must compile for every field type.
    f(kMqtt, o.mqtt, mqttTarget);
    f(kMqttCa, o.mqttCa, anyText);
    f(kMqttPasswordFile, o.mqttPasswordFile, anyText);
    f(kBench, o.bench, benchName);
    f(kMetrics, o.metrics, metricsListen);
    f(kAlarmHigh, o.alarmHigh, parseCelsius);
    f(kAlarmLow, o.alarmLow, parseCelsius);
    f(kAlarmHysteresis, o.alarmHysteresis, parseCelsius);
    f(kAlarmDelay, o.alarmDelayMs, parseSeconds);
    f(kAlarmNoData, o.alarmNoDataMs, parseSeconds);
    f(kOnAlarm, o.onAlarm, anyText);
}

// The password's file: its first line, without the line's end.
std::optional<QString> passwordFrom(const QString &path, QString &why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
        return std::nullopt;
    }
    // Reads at most 4096 bytes. The loop removes "\r\n" as well as "\n" but leaves spaces, which
    // may belong to the password. An empty file gives an empty password, not a failure.
    QByteArray line = file.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}
} // namespace

// Returns the refusal, or an empty string when the text is accepted, empty, "aucun", or under a
// name not in the list.
QString LiveOptions::read(const QString &name, const QString &text)
{
    QString why;
    eachOption(*this, [&](const char *optionName, auto &option, auto parse) {
        if (name != QLatin1String(optionName))
            return;
        // Start from a blank option so that a second reading leaves no earlier value or refusal
        // behind. The remembered mark goes back to its default too, so parse sets it afterwards.
        option = {};
        option.text = text;
        if (text.isEmpty() || isForgetting(text))
            return;
        // A refusal names the option as the command line writes it.
        const QByteArray dashed = "--" + QByteArray(optionName);
        auto parsed = parse(text, dashed.constData());
        // Tested by index, not by type, because some readers return two QStrings.
        if (parsed.index() == 1)
            why = option.refusal = std::get<1>(parsed);
        else
            option.value = std::move(std::get<0>(parsed));
    });
    return why;
}

LiveOptions LiveOptions::parse(const QMap<QString, QString> &texts, Origin from)
{
    LiveOptions options;
    for (auto it = texts.begin(); it != texts.end(); ++it)
        options.read(it.key(), it.value());
    // Marks every option, even those without a text; takeAlarm uses the mark to tell what the user
    // just asked for from what was stored.
    eachOption(options, [&](const char *, auto &option, auto) { option.remembered = from == Settings; });
    return options;
}

// Goes through text and read() so that these limits obey the same parsing and saving as typed
// ones. A missing limit becomes "aucun", which erases a remembered one instead of leaving it in
// force.
LiveOptions LiveOptions::ofAlarm(const AlarmLimits &limits)
{
    // Fifteen digits keep 0.1 as "0.1"; seventeen would write "0.10000000000000001".
    const auto number = [](double v) { return QString::number(v, 'g', 15); };
    const QString forget = QStringLiteral("aucun");
    const auto celsius = [&](const std::optional<double> &v) { return v ? number(*v) : forget; };
    const bool any = limits.any();
    LiveOptions options;
    options.read(QLatin1String(kAlarmHigh), celsius(limits.high));
    options.read(QLatin1String(kAlarmLow), celsius(limits.low));
    options.read(QLatin1String(kAlarmHysteresis), any ? number(limits.hysteresis) : forget);
    // Options are in seconds, limits in milliseconds: 1500 becomes "1.5".
    options.read(QLatin1String(kAlarmDelay), any ? number(limits.delayMs / 1000.0) : forget);
    options.read(QLatin1String(kAlarmNoData), any ? number(limits.noDataMs / 1000.0) : forget);
    return options;
}

bool LiveOptions::any() const
{
    bool given = false;
    eachOption(*this, [&](const char *, const auto &option, auto) { given = given || option.given(); });
    return given;
}

QString LiveOptions::text(const QString &name) const
{
    QString text;
    eachOption(*this, [&](const char *optionName, const auto &option, auto) {
        if (name == QLatin1String(optionName))
            text = option.text;
    });
    return text;
}

LiveOptions LiveOptions::over(const LiveOptions &remembered) const
{
    LiveOptions merged = remembered;
    eachOption(*this, [&](const char *name, const auto &option, auto) {
        // Reading the text again also clears the remembered mark. A given "aucun" over a
        // remembered 30 leaves that option without a value, so forgetting wins like any other
        // text.
        if (option.given())
            merged.read(QLatin1String(name), option.text);
    });
    return merged;
}

QMap<QString, QString> LiveOptions::toSettings() const
{
    QMap<QString, QString> texts;
    eachOption(*this, [&](const char *name, const auto &option, auto) {
        // An option not given is absent from the map, while a forgotten one is present with an
        // empty text, so the two stay distinct for whoever stores them.
        if (option.given())
            texts.insert(QString::fromLatin1(name), option.forgets() ? QString() : option.text);
    });
    return texts;
}

namespace {
// The broker with its password: ORVALLE_MQTT_PASSWORD, else the first line
// of the password's file. None, and why said, when the password cannot be
// used: publishing without the one the user meant would only meet a refusal,
// or publish anonymously.
std::optional<MqttTarget> withPassword(MqttTarget target, const QString &passwordFile,
                                       const std::function<void(const QString &)> &say)
{
    // An empty variable counts as unset and lets the file be used. The environment is decoded in
    // the local encoding, the file as UTF-8.
    const QByteArray fromEnvironment = qgetenv("ORVALLE_MQTT_PASSWORD");
    if (!fromEnvironment.isEmpty()) {
        target.password = QString::fromLocal8Bit(fromEnvironment);
    } else if (!passwordFile.isEmpty()) {
        QString why;
        const std::optional<QString> password = passwordFrom(passwordFile, why);
        if (!password) {
            say(QStringLiteral("mot de passe MQTT illisible dans %1 (%2) : pas de publication MQTT.")
                    .arg(passwordFile, why));
            return std::nullopt;
        }
        target.password = *password;
    }
    // Checked last so that it covers a password from any source. MQTT 3.1.1 does not allow a
    // password without a user name.
    if (!target.password.isEmpty() && target.user.isEmpty()) {
        say(QStringLiteral("un mot de passe MQTT sans utilisateur dans l'adresse "
                           "(mqtt://UTILISATEUR@HÔTE) : pas de publication MQTT."));
        return std::nullopt;
    }
    return target;
}

// The alarm's limits and command, each value as read (`usable` says one
// that is not), then judged together; returns why they make no sense, and
// sets no alarm then.
template <class Usable> QString takeAlarm(const LiveOptions &o, const Usable &usable, LiveConfig &config)
{
    bool given = false, remembered = false;
    // Writes only usable values, so an absent or refused option leaves the default in AlarmLimits,
    // and notes whether the value was given now or remembered.
    const auto take = [&](const char *name, const auto &option, auto &into) {
        if (!usable(name, option))
            return;
        into = *option.value;
        (option.remembered ? remembered : given) = true;
    };
    AlarmLimits &limits = config.alarm;
    take(kAlarmHigh, o.alarmHigh, limits.high);
    take(kAlarmLow, o.alarmLow, limits.low);
    take(kAlarmHysteresis, o.alarmHysteresis, limits.hysteresis);
    take(kAlarmDelay, o.alarmDelayMs, limits.delayMs);
    take(kAlarmNoData, o.alarmNoDataMs, limits.noDataMs);
    config.onAlarm = o.onAlarm.value.value_or(QString());
    // A remembered command does not count as a request: it may stay stored while no limit is set,
    // without a complaint at each start.
    const bool commandGiven = !o.onAlarm.remembered && !config.onAlarm.isEmpty();
    QString why;
    if (limits.any()) {
        why = checkAlarmLimits(limits);
        // The conflict may come from a value the user did not type this time, so the sentence
        // points to the stored ones.
        if (!why.isEmpty() && remembered)
            why += QStringLiteral(" (valeurs mémorisées comprises ; « --alarm-high aucun » en oublie une)");
    } else if (given || commandGiven) {
        // A given delay without high or low is reported; a remembered delay alone is silently
        // without effect.
        why = QStringLiteral("%1 demande --alarm-high ou --alarm-low")
                  .arg(given ? QStringLiteral("une option d'alarme") : QStringLiteral("--on-alarm"));
    }
    // Without a limit there is no alarm: a remembered command has nothing to run for.
    if (!why.isEmpty() || !limits.any()) {
        // Limits and command are cleared together, so no caller finds half an alarm.
        config.alarm = AlarmLimits{};
        config.onAlarm.clear();
    }
    return why;
}
} // namespace

// `say` hears of settings set aside one by one, while `refusal`, which may be null, receives the
// reason the alarm as a whole makes no sense. A configuration is returned either way, without an
// alarm in the second case.
LiveConfig LiveOptions::config(const QString &port, const std::function<void(const QString &)> &say,
                               QString *refusal) const
{
    // Only a remembered value can be refused here: the command line refuses
    // its own before anything starts.
    const auto usable = [&](const char *name, const auto &option) {
        if (!option.refusal.isEmpty())
            say(QStringLiteral("réglage --%1 inutilisable (%2) : laissé de côté.")
                    .arg(QString::fromLatin1(name), option.refusal));
        return option.value.has_value();
    };
    LiveConfig config;
    // A bench name that was refused or not given falls back to one made from the machine and port,
    // so topics always have a name.
    config.bench = usable(kBench, bench) ? *bench.value : defaultBenchName(QSysInfo::machineHostName(), port);
    if (usable(kMqtt, mqtt)) {
        MqttTarget target = *mqtt.value;
        // The CA and password files matter only with a broker; without one they are not looked at.
        // withPassword may still return nothing, which leaves MQTT off and the other outlets
        // unaffected.
        target.caFile = mqttCa.value.value_or(QString());
        config.mqtt = withPassword(target, mqttPasswordFile.value.value_or(QString()), say);
    }
    if (const QString why = takeAlarm(*this, usable, config); !why.isEmpty() && refusal)
        *refusal = why;
    if (usable(kMetrics, metrics))
        config.metrics = *metrics.value;
    return config;
}
