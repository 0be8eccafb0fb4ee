#include "app/sessionsetup.h"

#include "app/saying.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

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
} // namespace

LiveConfig liveConfig(const QMap<QString, QString> &given, const QMap<QString, QString> &remembered,
                      const QString &port, const std::function<void(const QString &)> &say)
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
    if (const QString listen = value(LabOptions::kMetrics); !listen.isEmpty()) {
        const auto parsed = parseMetricsListen(listen);
        if (auto *why = std::get_if<QString>(&parsed))
            unusable(LabOptions::kMetrics, *why);
        else
            config.metrics = std::get<MetricsListen>(parsed);
    }
    return config;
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
    // No sleep while a recording runs, across outages too.
    QObject::connect(&session_, &Session::stateChanged, &sleepLock_, [this](SessionState state) {
        if (isRecording(state))
            sleepLock_.hold();
        else
            sleepLock_.release();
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
        liveConfig(commandLine.lab, restored.remembered.options, session_.lineSettings().port, say);
    if (config.any()) {
        live_ = std::make_unique<LivePublishing>(session_, config);
        QObject::connect(live_.get(), &LivePublishing::said, live_.get(), say);
        live_->start();
    }
}

// The lab hears the end before the session ends.
SessionSetup::~SessionSetup() { live_.reset(); }
