#include "app/sessionsetup.h"

#include "app/saying.h"

#include <QCoreApplication>
#include <utility>

namespace {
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
QStringList rememberedLines(const Session &session, bool scaleRemembered, const LiveOptions &options,
                            const LiveConfig &config)
{
    const RegionalSettings &region = session.region();
    QStringList lines;
    if (scaleRemembered) {
        const Scale &scale = session.scale();
        lines << QStringLiteral("échelle mémorisée : de %1 à %2 °C, balayage de %3 %4.")
                     .arg(regionalNumber(scale.tMin, region), regionalNumber(scale.tMax, region),
                          regionalNumber(scale.period, region), sweepUnitName(scale.unit));
    }
    const auto fromMemory = [](const auto &option) {
        return option.remembered && option.given() && !option.forgets();
    };
    if (config.alarm.any()) {
        const AlarmLimits &limits = config.alarm;
        const auto celsius = [&](double v) { return regionalNumber(v, region) + QStringLiteral(" °C"); };
        const auto seconds = [&](int ms) { return regionalNumber(ms / 1000.0, region) + QStringLiteral(" s"); };
        QStringList parts;
        if (limits.high && fromMemory(options.alarmHigh))
            parts << QStringLiteral("haute %1").arg(celsius(*limits.high));
        if (limits.low && fromMemory(options.alarmLow))
            parts << QStringLiteral("basse %1").arg(celsius(*limits.low));
        if (fromMemory(options.alarmHysteresis))
            parts << QStringLiteral("hystérésis %1").arg(celsius(limits.hysteresis));
        if (fromMemory(options.alarmDelayMs))
            parts << QStringLiteral("délai %1").arg(seconds(limits.delayMs));
        if (fromMemory(options.alarmNoDataMs))
            parts << QStringLiteral("pas de mesure après %1").arg(seconds(limits.noDataMs));
        if (!parts.isEmpty())
            lines << QStringLiteral("alarme mémorisée : %1.").arg(parts.join(QStringLiteral(", ")));
    }
    const bool mqtt = config.mqtt.has_value();
    const struct {
        const char *name;
        const QString &text;
        bool fromMemory, inUse;
    } others[] = {
        {LabOptions::kMqtt, options.mqtt.text, fromMemory(options.mqtt), mqtt},
        {LabOptions::kMqttCa, options.mqttCa.text, fromMemory(options.mqttCa), mqtt},
        {LabOptions::kMqttPasswordFile, options.mqttPasswordFile.text, fromMemory(options.mqttPasswordFile), mqtt},
        {LabOptions::kBench, options.bench.text, fromMemory(options.bench), mqtt || config.metrics.has_value()},
        {LabOptions::kMetrics, options.metrics.text, fromMemory(options.metrics), config.metrics.has_value()},
        {LabOptions::kOnAlarm, options.onAlarm.text, fromMemory(options.onAlarm), !config.onAlarm.isEmpty()},
    };
    for (const auto &o : others)
        if (o.inUse && o.fromMemory)
            lines << QStringLiteral("option mémorisée : --%1 %2.").arg(QString::fromLatin1(o.name), o.text);
    return lines;
}
} // namespace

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
    : SessionSetup(commandLine, remembering, Seams{})
{
}

SessionSetup::SessionSetup(const CommandLine &commandLine, Session::Remembering remembering, const Seams &seams)
    : session_(QCoreApplication::instance())
{
    session_.setObjectName(QStringLiteral("session"));
    // The user's region: the application object has called setlocale.
    session_.setRegion(seams.region ? *seams.region : RegionalSettings::fromCLocale());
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
    if (remembering == Session::Remembering::ReadAndWrite && commandLine.lab.any())
        session_.settingsStore().saveOptions(commandLine.lab.toSettings());
    const auto say = [this](const QString &what) { sayOnStandardError(session_.region(), what); };
    const LiveOptions options =
        commandLine.lab.over(LiveOptions::parse(restored.remembered.options, LiveOptions::Settings));
    const LiveConfig config = options.config(session_.lineSettings().port, say, &refusal_);
    if (!refusal_.isEmpty())
        return;
    rememberedInForce_ = rememberedLines(session_, restored.remembered.scale && !scaleRefused_, options, config);
    // The window always has it, so the user can set an alarm there.
    if (config.any() || remembering == Session::Remembering::ReadAndWrite) {
        live_ = std::make_unique<LivePublishing>(session_, config);
        QObject::connect(live_.get(), &LivePublishing::said, live_.get(), say);
        if (remembering == Session::Remembering::ReadAndWrite)
            QObject::connect(live_.get(), &LivePublishing::alarmLimitsChanged, live_.get(),
                             [this](const AlarmLimits &limits) {
                                 session_.settingsStore().saveOptions(LiveOptions::ofAlarm(limits).toSettings());
                             });
        live_->start();
    }
}

// The lab hears the end before the session ends.
SessionSetup::~SessionSetup() { live_.reset(); }
