#pragma once
// Everything a bench tells the lab, attached to a session once, the same for
// the window and the headless run: the live readings, published to an MQTT
// broker and served to Prometheus, as configured. Nothing here can stop or
// slow the recording: a broker that is away or a port that is taken is said,
// and the rest goes on.
#include "live/alarm.h"
#include "live/liveoptions.h"
#include "live/livereadings.h"
#include "live/mqtttarget.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class Session;
class AlarmCommand;
class BrokerOutlet;
class MetricsOutlet;
struct LabNetwork;

class LivePublishing : public QObject {
    Q_OBJECT
public:
    // Finds the outlets' maker, or says why there is none (French); the
    // lab's module by default (loadLabNetwork), tests give their own.
    using NetworkLoader = std::function<const LabNetwork *(QString *why)>;

    // The lab's module is loaded here when the configuration asks for MQTT
    // or the metrics endpoint.
    LivePublishing(const Session &session, const LiveConfig &config, QObject *parent = nullptr);
    LivePublishing(const Session &session, const LiveConfig &config, const NetworkLoader &loadNetwork,
                   QObject *parent = nullptr);
    ~LivePublishing() override;

    // Starts connecting and listening; what fails is said, never thrown.
    // Connect to said() first.
    void start();

    const LiveReadings &readings() const { return readings_; }
    // The endpoint's port once listening (0 when none): a test asks for port 0.
    quint16 metricsPort() const;

    // The alarm's limits; none set: no alarm.
    AlarmLimits alarmLimits() const { return config_.alarm; }
    // Takes new limits (at once, the alarm starting anew on them), or
    // returns why not (French) and changes nothing.
    QString setAlarmLimits(const AlarmLimits &limits);
    AlarmState alarmState() const;

signals:
    // A French sentence for the user (standard error, in both views).
    void said(const QString &text);
    // The alarm's state changed.
    void alarmChanged(const AlarmChange &change);
    // New limits were taken (to be remembered).
    void alarmLimitsChanged(const AlarmLimits &limits);

private:
    void publish();
    void makeAlarm();
    void tellAlarm(const AlarmChange &change);

    const Session &session_;
    LiveConfig config_;
    LiveReadings readings_;
    QString networkMissing_; // why the lab's module could not be loaded
    std::unique_ptr<BrokerOutlet> mqtt_;
    std::unique_ptr<MetricsOutlet> metrics_;
    std::unique_ptr<Alarm> alarm_;
    std::unique_ptr<AlarmCommand> command_;
};
