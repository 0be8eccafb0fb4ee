#include "live/livepublishing.h"

#include "core/session.h"
#include "live/alarmcommand.h"
#include "live/homeassistant.h"
#include "live/labnetwork.h"

#include <QDateTime>

LivePublishing::LivePublishing(const Session &session, const LiveConfig &config, QObject *parent)
    : LivePublishing(session, config, loadLabNetwork, parent)
{
}

LivePublishing::LivePublishing(const Session &session, const LiveConfig &config, const NetworkLoader &loadNetwork,
                               QObject *parent)
    : QObject(parent), session_(session), config_(config), readings_(session)
{
    const LabNetwork *network = nullptr;
    if (config_.mqtt || config_.metrics) {
        network = loadNetwork(&networkMissing_);
        if (!network) { // said at start(); the alarm and the recording go on
            config_.mqtt.reset();
            config_.metrics.reset();
        }
    }
    // A silent instrument matters to those who are told of it; the alarm
    // has its own rule for silence.
    if (!config_.mqtt && !config_.metrics)
        readings_.setSilence(0);
    if (config_.mqtt) {
        mqtt_ = network->makeBroker(*config_.mqtt, config_.bench, [this](const QString &text) { emit said(text); });
        // Guarded: the outlet is destroyed before the readings it follows.
        connect(&readings_, &LiveReadings::instrumentChanged, this, [this](bool up) {
            if (mqtt_)
                mqtt_->setInstrumentUp(up);
        });
        connect(&readings_, &LiveReadings::temperature, this, [this](double celsius) {
            if (mqtt_)
                mqtt_->setTemperature(celsius);
        });
    }
    if (config_.metrics) {
        metrics_ = network->makeMetrics();
        connect(&readings_, &LiveReadings::changed, this, [this] { publish(); });
    }
    if (!config_.onAlarm.isEmpty()) {
        command_ = std::make_unique<AlarmCommand>(config_.onAlarm, config_.bench);
        connect(command_.get(), &AlarmCommand::said, this, &LivePublishing::said);
    }
    connect(&session_, &Session::stateChanged, this, [this](SessionState state) {
        if (alarm_)
            alarm_->setWatching(isStarted(state));
    });
    makeAlarm();
}

// The publisher says goodbye to the broker before the readings it follows go;
// a command still running is ended.
LivePublishing::~LivePublishing() = default;

void LivePublishing::start()
{
    if (!networkMissing_.isEmpty())
        emit said(networkMissing_);
    if (metrics_) {
        publish();
        const QString why = metrics_->listen(config_.metrics->address, config_.metrics->port);
        if (!why.isEmpty()) {
            emit said(why);
            metrics_.reset();
        } else {
            emit said(QStringLiteral("mesures servies à Prometheus sur http://%1/metrics.")
                          .arg(MetricsListen{config_.metrics->address, metrics_->port()}.shown()));
        }
    }
    if (mqtt_)
        mqtt_->start();
}

quint16 LivePublishing::metricsPort() const { return metrics_ ? metrics_->port() : 0; }

QString LivePublishing::setAlarmLimits(const AlarmLimits &limits)
{
    if (limits.any())
        if (QString why = checkAlarmLimits(limits); !why.isEmpty())
            return why;
    config_.alarm = limits;
    makeAlarm();
    emit alarmLimitsChanged(limits);
    return {};
}

AlarmState LivePublishing::alarmState() const { return alarm_ ? alarm_->state() : AlarmState::Ok; }

// A new alarm on the limits in force (none without a limit), starting from
// ok: what an earlier one had decided ends with it.
void LivePublishing::makeAlarm()
{
    const bool had = alarm_ != nullptr;
    const AlarmState before = alarmState();
    alarm_.reset();
    if (config_.alarm.any()) {
        alarm_ = std::make_unique<Alarm>(config_.alarm);
        alarm_->follow(readings_);
        connect(alarm_.get(), &Alarm::changed, this, &LivePublishing::tellAlarm);
        alarm_->setWatching(isStarted(session_.state()));
    }
    if (mqtt_ && alarm_ && !had) {
        const DiscoveryConfig sensor = alarmDiscovery(config_.bench);
        mqtt_->setDiscovery(sensor.topic, sensor.payload);
    }
    if (alarm_ || had) {
        if (mqtt_)
            mqtt_->setRetained("alarm", alarmKeyword(AlarmState::Ok));
        if (had && before != AlarmState::Ok)
            emit alarmChanged(AlarmChange{AlarmState::Ok, std::nullopt, QDateTime::currentMSecsSinceEpoch()});
    }
    publish();
}

void LivePublishing::tellAlarm(const AlarmChange &change)
{
    const AlarmState state = change.state;
    const RegionalSettings &region = session_.region();
    // "alarme : température haute (31,20 °C) depuis 02:10:05.",
    // "fin de l'alarme (22,00 °C) à 02:12:40."
    QString line = state == AlarmState::Ok ? QStringLiteral("fin de l'alarme")
                                           : QStringLiteral("alarme : %1").arg(alarmText(state));
    if (change.temperature)
        line += QStringLiteral(" (%1 °C)").arg(formatFixed(*change.temperature, 2, region.decimalSeparator));
    line += (state == AlarmState::Ok ? QStringLiteral(" à %1.") : QStringLiteral(" depuis %1."))
                .arg(formatTime(localTimeAtMs(change.atMs), region));
    // The endpoint first, so that whoever hears of the change elsewhere
    // finds it there; the user's command last (starting it forks).
    publish();
    emit said(line);
    if (mqtt_)
        mqtt_->setRetained("alarm", alarmKeyword(state));
    emit alarmChanged(change);
    if (command_)
        command_->run(change);
}

void LivePublishing::publish()
{
    if (!metrics_)
        return;
    LiveSnapshot snapshot = readings_.snapshot();
    if (alarm_) {
        snapshot.alarm = alarm_->state();
        snapshot.alarmHigh = config_.alarm.high;
        snapshot.alarmLow = config_.alarm.low;
    }
    metrics_->publish(snapshot);
}
