#include "app/sessionsetup.h"

#include "app/saying.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <utility>

namespace {
// The password's file: its first line, without the line's end.
std::optional<QString> passwordFrom(const QString &path, QString &why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
        return std::nullopt;
    }
    QByteArray line = file.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// A number as the region writes it, with no more decimals than it has.
QString regionalNumber(double v, const RegionalSettings &region)
{
    return QString::number(v, 'g', 15).replace(QLatin1Char('.'), region.decimalSeparator);
}

QString sweepUnitName(SweepUnit unit)
{
    switch (unit) {
    case SweepUnit::Seconds: return QStringLiteral("secondes");
    case SweepUnit::Minutes: return QStringLiteral("minutes");
    case SweepUnit::Hours: return QStringLiteral("heures");
    case SweepUnit::Days: return QStringLiteral("jours");
    }
    return {};
}

// What the run takes from the settings that the command line did not give:
// one line for the scale, one for the alarm's limits, one for each other lab
// option in use.
QStringList rememberedLines(const Session &session, bool scaleRemembered, const QMap<QString, QString> &given,
                            const QMap<QString, QString> &remembered, const LiveConfig &config)
{
    const RegionalSettings &region = session.region();
    QStringList lines;
    if (scaleRemembered) {
        const Scale &scale = session.scale();
        lines << QStringLiteral("échelle mémorisée : de %1 à %2 °C, balayage de %3 %4.")
                     .arg(regionalNumber(scale.tMin, region), regionalNumber(scale.tMax, region),
                          regionalNumber(scale.period, region), sweepUnitName(scale.unit));
    }
    const auto fromMemory = [&](const char *name) {
        const QString key = QString::fromLatin1(name);
        const QString v = remembered.value(key);
        return !given.contains(key) && !v.isEmpty() && !isForgetting(v);
    };
    if (config.alarm.any()) {
        const AlarmLimits &limits = config.alarm;
        const auto celsius = [&](double v) { return regionalNumber(v, region) + QStringLiteral(" °C"); };
        const auto seconds = [&](int ms) { return regionalNumber(ms / 1000.0, region) + QStringLiteral(" s"); };
        QStringList parts;
        if (limits.high && fromMemory(LabOptions::kAlarmHigh))
            parts << QStringLiteral("haute %1").arg(celsius(*limits.high));
        if (limits.low && fromMemory(LabOptions::kAlarmLow))
            parts << QStringLiteral("basse %1").arg(celsius(*limits.low));
        if (fromMemory(LabOptions::kAlarmHysteresis))
            parts << QStringLiteral("hystérésis %1").arg(celsius(limits.hysteresis));
        if (fromMemory(LabOptions::kAlarmDelay))
            parts << QStringLiteral("délai %1").arg(seconds(limits.delayMs));
        if (fromMemory(LabOptions::kAlarmNoData))
            parts << QStringLiteral("pas de mesure après %1").arg(seconds(limits.noDataMs));
        if (!parts.isEmpty())
            lines << QStringLiteral("alarme mémorisée : %1.").arg(parts.join(QStringLiteral(", ")));
    }
    const bool mqtt = config.mqtt.has_value();
    const struct {
        const char *name;
        bool inUse;
    } options[] = {
        {LabOptions::kMqtt, mqtt},
        {LabOptions::kMqttCa, mqtt},
        {LabOptions::kMqttPasswordFile, mqtt},
        {LabOptions::kBench, mqtt || config.metrics.has_value()},
        {LabOptions::kMetrics, config.metrics.has_value()},
        {LabOptions::kOnAlarm, !config.onAlarm.isEmpty()},
    };
    for (const auto &o : options)
        if (o.inUse && fromMemory(o.name))
            lines << QStringLiteral("option mémorisée : --%1 %2.")
                         .arg(QString::fromLatin1(o.name), remembered.value(QString::fromLatin1(o.name)));
    return lines;
}
} // namespace

LiveConfig liveConfig(const QMap<QString, QString> &given, const QMap<QString, QString> &remembered,
                      const QString &port, const std::function<void(const QString &)> &say, QString *refusal)
{
    // The command line's value wins; "aucun" there leaves the option unset.
    const auto value = [&](const char *name) {
        const QString key = QString::fromLatin1(name);
        const QString v = given.contains(key) ? given.value(key) : remembered.value(key);
        return isForgetting(v) ? QString() : v;
    };
    // A remembered value is checked as a given one was.
    const auto unusable = [&](const char *name, const QString &why) {
        say(QStringLiteral("réglage --%1 inutilisable (%2) : laissé de côté.").arg(QString::fromLatin1(name), why));
    };

    LiveConfig config;
    config.bench = value(LabOptions::kBench);
    if (!config.bench.isEmpty())
        if (const QString why = benchNameRefusal(config.bench); !why.isEmpty()) {
            unusable(LabOptions::kBench, why);
            config.bench.clear();
        }
    if (config.bench.isEmpty())
        config.bench = defaultBenchName(QSysInfo::machineHostName(), port);

    if (const QString url = value(LabOptions::kMqtt); !url.isEmpty()) {
        auto target = parseMqttUrl(url);
        if (auto *why = std::get_if<QString>(&target)) {
            unusable(LabOptions::kMqtt, *why);
        } else {
            MqttTarget &t = std::get<MqttTarget>(target);
            t.caFile = value(LabOptions::kMqttCa);
            bool usable = true;
            const QByteArray fromEnvironment = qgetenv("ORVALLE_MQTT_PASSWORD");
            const QString passwordFile = value(LabOptions::kMqttPasswordFile);
            if (!fromEnvironment.isEmpty()) {
                t.password = QString::fromLocal8Bit(fromEnvironment);
            } else if (!passwordFile.isEmpty()) {
                QString why;
                if (const std::optional<QString> password = passwordFrom(passwordFile, why)) {
                    t.password = *password;
                } else {
                    say(QStringLiteral("mot de passe MQTT illisible dans %1 (%2) : pas de publication MQTT.")
                            .arg(passwordFile, why));
                    usable = false;
                }
            }
            if (usable && !t.password.isEmpty() && t.user.isEmpty()) {
                say(QStringLiteral("un mot de passe MQTT sans utilisateur dans l'adresse "
                                   "(mqtt://UTILISATEUR@HÔTE) : pas de publication MQTT."));
                usable = false;
            }
            if (usable)
                config.mqtt = t;
        }
    }
    // The alarm: each value read as on the command line; then the limits
    // judged together.
    bool alarmGiven = false, alarmRemembered = false;
    const auto alarmValue = [&](const char *name, auto parse, auto apply) {
        const QString v = value(name);
        if (v.isEmpty())
            return;
        const QString option = QStringLiteral("--") + QLatin1String(name);
        const auto parsed = parse(v, option.toUtf8().constData());
        if (const QString *why = std::get_if<QString>(&parsed)) {
            unusable(name, *why); // only a remembered value gets here
            return;
        }
        apply(std::get<0>(parsed));
        (given.contains(QLatin1String(name)) ? alarmGiven : alarmRemembered) = true;
    };
    AlarmLimits &limits = config.alarm;
    alarmValue(LabOptions::kAlarmHigh, parseCelsius, [&](double v) { limits.high = v; });
    alarmValue(LabOptions::kAlarmLow, parseCelsius, [&](double v) { limits.low = v; });
    alarmValue(LabOptions::kAlarmHysteresis, parseCelsius, [&](double v) { limits.hysteresis = v; });
    alarmValue(LabOptions::kAlarmDelay, parseSeconds, [&](int v) { limits.delayMs = v; });
    alarmValue(LabOptions::kAlarmNoData, parseSeconds, [&](int v) { limits.noDataMs = v; });
    config.onAlarm = value(LabOptions::kOnAlarm);
    const bool commandGiven = given.contains(QLatin1String(LabOptions::kOnAlarm)) && !config.onAlarm.isEmpty();
    QString why;
    if (limits.any()) {
        why = checkAlarmLimits(limits);
        if (!why.isEmpty() && alarmRemembered)
            why += QStringLiteral(" (valeurs mémorisées comprises ; « --alarm-high aucun » en oublie une)");
    } else if (alarmGiven || commandGiven) {
        why = QStringLiteral("%1 demande --alarm-high ou --alarm-low").arg(
            alarmGiven ? QStringLiteral("une option d'alarme") : QStringLiteral("--on-alarm"));
    }
    if (!why.isEmpty()) {
        if (refusal)
            *refusal = why;
        config.alarm = AlarmLimits{};
        config.onAlarm.clear();
    } else if (!limits.any()) {
        // Without a limit there is no alarm: a remembered command has nothing to run for.
        config.alarm = AlarmLimits{};
        config.onAlarm.clear();
    }

    if (const QString listen = value(LabOptions::kMetrics); !listen.isEmpty()) {
        const auto parsed = parseMetricsListen(listen);
        if (auto *why = std::get_if<QString>(&parsed))
            unusable(LabOptions::kMetrics, *why);
        else
            config.metrics = std::get<MetricsListen>(parsed);
    }
    return config;
}

ProfileLoad chosenInstrument(const QString &given, const QMap<QString, QString> &remembered)
{
    QString name = given.isEmpty() ? remembered.value(QStringLiteral("instrument")) : given;
    if (name.isEmpty())
        name = QStringLiteral("orvalle");
    return loadInstrumentProfile(name);
}

// The session hangs under the application object, where tools that look at
// a running program from inside find it, as they find the window.
SessionSetup::SessionSetup(const CommandLine &commandLine, Session::Remembering remembering)
    : session_(QCoreApplication::instance())
{
    session_.setObjectName(QStringLiteral("session"));
    // The user's region: the application object has called setlocale.
    session_.setRegion(RegionalSettings::fromCLocale());
    const Session::Restored restored = session_.restore(SettingsStore(), remembering);
    scaleRefused_ = restored.scaleRefused;
    if (!commandLine.port.isEmpty())
        session_.setPort(commandLine.port);
    else
        portRemembered_ = restored.remembered.line.has_value();
    // The instrument's profile, given or remembered: a broken one stops the
    // start before anything is opened.
    const ProfileLoad profile = chosenInstrument(commandLine.instrument, restored.remembered.options);
    if (!profile.profile) {
        refusal_ = profile.problem.text();
        return;
    }
    if (!commandLine.instrument.isEmpty() && remembering == Session::Remembering::ReadAndWrite)
        session_.chooseProfile(*profile.profile);
    else
        session_.setProfile(*profile.profile);
    // No sleep while a recording runs, across outages too.
    QObject::connect(&session_, &Session::stateChanged, &sleepLock_, [this](SessionState state) {
        if (isRecording(state))
            sleepLock_.hold();
        else
            sleepLock_.release();
    });
    // A machine without logind lacks it at every recording: one line a run
    // tells it.
    QObject::connect(&sleepLock_, &SleepInhibitor::unavailable, &sleepLock_, [this](const QString &reason) {
        if (std::exchange(sleepLockUnavailableSaid_, true))
            return;
        sayOnStandardError(session_.region(),
                           QStringLiteral("impossible d'empêcher la mise en veille pendant l'enregistrement (%1)")
                               .arg(reason));
    });

    // The lab's options given now are remembered ("aucun" forgets one).
    if (remembering == Session::Remembering::ReadAndWrite && !commandLine.lab.isEmpty()) {
        QMap<QString, QString> saved;
        for (auto it = commandLine.lab.begin(); it != commandLine.lab.end(); ++it)
            saved.insert(it.key(), isForgetting(it.value()) ? QString() : it.value());
        session_.settingsStore().saveOptions(saved);
    }
    const auto say = [this](const QString &what) { sayOnStandardError(session_.region(), what); };
    const LiveConfig config =
        liveConfig(commandLine.lab, restored.remembered.options, session_.lineSettings().port, say, &refusal_);
    if (!refusal_.isEmpty())
        return;
    rememberedInForce_ = rememberedLines(session_, restored.remembered.scale && !scaleRefused_, commandLine.lab,
                                         restored.remembered.options, config);
    // The window always has it, so the user can set an alarm there.
    if (config.any() || remembering == Session::Remembering::ReadAndWrite) {
        live_ = std::make_unique<LivePublishing>(session_, config);
        QObject::connect(live_.get(), &LivePublishing::said, live_.get(), say);
        if (remembering == Session::Remembering::ReadAndWrite)
            QObject::connect(live_.get(), &LivePublishing::alarmLimitsChanged, live_.get(),
                             [this](const AlarmLimits &limits) {
                                 session_.settingsStore().saveOptions(rememberedAlarmOptions(limits));
                             });
        live_->start();
    }
}

QMap<QString, QString> rememberedAlarmOptions(const AlarmLimits &limits)
{
    // As a command line would give them: a point, seconds.
    const auto number = [](double v) { return QString::number(v, 'g', 15); };
    const auto celsius = [&](const std::optional<double> &v) { return v ? number(*v) : QString(); };
    const bool any = limits.any();
    return {{QLatin1String(LabOptions::kAlarmHigh), celsius(limits.high)},
            {QLatin1String(LabOptions::kAlarmLow), celsius(limits.low)},
            {QLatin1String(LabOptions::kAlarmHysteresis), any ? number(limits.hysteresis) : QString()},
            {QLatin1String(LabOptions::kAlarmDelay), any ? number(limits.delayMs / 1000.0) : QString()},
            {QLatin1String(LabOptions::kAlarmNoData), any ? number(limits.noDataMs / 1000.0) : QString()}};
}

// The lab hears the end before the session ends.
SessionSetup::~SessionSetup() { live_.reset(); }
