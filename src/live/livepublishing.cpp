#include "live/livepublishing.h"

#include "live/metricsserver.h"
#include "live/mqttpublisher.h"

LivePublishing::LivePublishing(const Session &session, const LiveConfig &config, QObject *parent)
    : QObject(parent), config_(config), readings_(session)
{
    if (config_.mqtt) {
        mqtt_ = std::make_unique<MqttPublisher>(*config_.mqtt, config_.bench);
        connect(mqtt_.get(), &MqttPublisher::said, this, &LivePublishing::said);
        connect(&readings_, &LiveReadings::instrumentChanged, mqtt_.get(), &MqttPublisher::setInstrumentUp);
        connect(&readings_, &LiveReadings::temperature, mqtt_.get(),
                [this](double celsius) { mqtt_->setTemperature(celsius); });
    }
    if (config_.metrics) {
        metrics_ = std::make_unique<MetricsServer>();
        connect(&readings_, &LiveReadings::changed, this, &LivePublishing::publish);
    }
}

// The publisher says goodbye to the broker before the readings it follows go.
LivePublishing::~LivePublishing() = default;

void LivePublishing::start()
{
    if (metrics_) {
        metrics_->publish(readings_.snapshot());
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

void LivePublishing::publish(const LiveSnapshot &snapshot)
{
    if (metrics_)
        metrics_->publish(snapshot);
}
