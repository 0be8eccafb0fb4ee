#pragma once
// Everything a bench tells the lab, attached to a session once, the same for
// the window and the headless run: the live readings, published to an MQTT
// broker and served to Prometheus, as configured. Nothing here can stop or
// slow the recording: a broker that is away or a port that is taken is said,
// and the rest goes on.
#include "live/liveoptions.h"
#include "live/livereadings.h"
#include "live/mqtttarget.h"

#include <QObject>
#include <memory>
#include <optional>

class Session;
class MetricsServer;
class MqttPublisher;

struct LiveConfig {
    std::optional<MqttTarget> mqtt;
    QString bench;
    std::optional<MetricsListen> metrics;
    bool any() const { return mqtt || metrics; }
};

class LivePublishing : public QObject {
    Q_OBJECT
public:
    LivePublishing(const Session &session, const LiveConfig &config, QObject *parent = nullptr);
    ~LivePublishing() override;

    // Starts connecting and listening; what fails is said, never thrown.
    // Connect to said() first.
    void start();

    const LiveReadings &readings() const { return readings_; }
    // The endpoint's port once listening (0 when none): a test asks for port 0.
    quint16 metricsPort() const;

signals:
    // A French sentence for the user (standard error, in both views).
    void said(const QString &text);

private:
    void publish(const LiveSnapshot &snapshot);

    LiveConfig config_;
    LiveReadings readings_;
    std::unique_ptr<MqttPublisher> mqtt_;
    std::unique_ptr<MetricsServer> metrics_;
};
