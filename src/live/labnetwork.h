#pragma once
// The lab's network outlets, MQTT and the metrics endpoint, as the rest of
// the program sees them. They live in a module of their own (orvalle-lab.so),
// loaded only when an option asks for one of them: what they need
// (libmosquitto with OpenSSL, Qt Network with Kerberos and libproxy) costs
// every run about 3 MB and part of its start-up otherwise.
//
// The interfaces are plain C++ (no Qt signals cross the module's edge): the
// module's copies of Qt's meta-objects never meet the program's.
#include "live/livesnapshot.h"
#include "live/mqtttarget.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

// What LivePublishing asks of an MQTT publisher (see MqttPublisher).
class BrokerOutlet {
public:
    virtual ~BrokerOutlet() = default;
    virtual void start() = 0;
    virtual void setInstrumentUp(bool up) = 0;
    virtual void setTemperature(double celsius) = 0;
    virtual void setRetained(const QByteArray &sub, const QByteArray &payload) = 0;
    virtual void setDiscovery(const QByteArray &topic, const QByteArray &payload) = 0;
};

// What LivePublishing asks of the metrics endpoint (see MetricsServer).
class MetricsOutlet {
public:
    virtual ~MetricsOutlet() = default;
    // `address`: a numeric address as MetricsListen keeps it. Why it cannot
    // listen (French, one line), or nothing.
    virtual QString listen(const QString &address, quint16 port) = 0;
    virtual quint16 port() const = 0;
    virtual void publish(const LiveSnapshot &snapshot) = 0;
};

struct LabNetwork {
    // `said`: a sentence for the user, called on the thread that made it.
    std::unique_ptr<BrokerOutlet> (*makeBroker)(const MqttTarget &target, const QString &bench,
                                                std::function<void(const QString &)> said);
    std::unique_ptr<MetricsOutlet> (*makeMetrics)();
};

// The module's one entry point, "orvalle_lab_network": the outlets when
// `version` is the one it was built for, else nullptr.
constexpr int kLabNetworkVersion = 2;
using LabNetworkEntry = const LabNetwork *(*)(int version);

// Loads the module once, from beside the program (a build folder) or from
// the library folder it is installed to; nullptr and `why` (French) when it
// cannot. It stays loaded until the end.
const LabNetwork *loadLabNetwork(QString *why);
