// The module the program loads when an option asks for MQTT or the metrics
// endpoint: the publisher and the endpoint behind labnetwork.h's outlets.
#include "live/labnetwork.h"
#include "live/metricsserver.h"
#include "live/mqttpublisher.h"

#include <QHostAddress>
#include <QObject>

namespace {
class Broker final : public BrokerOutlet {
public:
    Broker(const MqttTarget &target, const QString &bench, std::function<void(const QString &)> said)
        : publisher_(target, bench)
    {
        // The publisher is also the context object, so the callback runs in the thread the
        // publisher lives in, and the connection ends with it. Connecting here, before start() can
        // be called, lets no sentence from the start go unheard.
        QObject::connect(&publisher_, &MqttPublisher::said, &publisher_, std::move(said));
    }
    void start() override { publisher_.start(); }
    void setInstrumentUp(bool up) override { publisher_.setInstrumentUp(up); }
    void setTemperature(double celsius) override { publisher_.setTemperature(celsius); }
    void setRetained(const QByteArray &sub, const QByteArray &payload) override
    {
        publisher_.setRetained(sub, payload);
    }
    void setDiscovery(const QByteArray &topic, const QByteArray &payload) override
    {
        publisher_.setDiscovery(topic, payload);
    }

private:
    MqttPublisher publisher_;
};

class Metrics final : public MetricsOutlet {
public:
    QString listen(const QString &address, quint16 port) override
    {
        // QHostAddress parses numeric text and looks up no names, hence the numeric address the
        // interface asks for.
        return server_.listen(QHostAddress(address), port);
    }
    quint16 port() const override { return server_.port(); }
    void publish(const LiveSnapshot &snapshot) override { server_.publish(snapshot); }

private:
    MetricsServer server_;
};

const LabNetwork kNetwork{
    [](const MqttTarget &target, const QString &bench,
       std::function<void(const QString &)> said) -> std::unique_ptr<BrokerOutlet> {
        return std::make_unique<Broker>(target, bench, std::move(said));
    },
    []() -> std::unique_ptr<MetricsOutlet> { return std::make_unique<Metrics>(); },
};
} // namespace

// C linkage keeps the plain name that dlsym looks up, and default visibility exports it even when
// other symbols are hidden.
extern "C" __attribute__((visibility("default"))) const LabNetwork *orvalle_lab_network(int version)
{
    // Raise kLabNetworkVersion whenever LabNetwork or an outlet's virtual functions change: the
    // caller would otherwise call through a mismatched layout.
    return version == kLabNetworkVersion ? &kNetwork : nullptr;
}
