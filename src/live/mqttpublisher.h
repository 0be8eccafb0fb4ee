#pragma once
// Publishes a bench's live state to an MQTT broker with libmosquitto, from a
// network thread of its own: nothing the network does (a slow name lookup, a
// broker that vanishes, a TLS handshake) can hold the Qt thread, so no
// request, record or repaint waits for it. Events come back to the Qt thread
// queued.
//
// Topics, under orvalle/<bench>/:
//   status       "online" / "offline", retained, QoS 1; "offline" is the will,
//                and is published before a clean end (a clean disconnect
//                discards the will);
//   instrument   "online" / "offline", retained, QoS 1;
//   temperature  "23.47" (decimal point), retained, once a second while the
//                instrument answers.
// Home Assistant discovery: a retained config on
// homeassistant/sensor/orvalle_<bench>/config, sent again whenever
// homeassistant/status says "online".
//
// The connection comes back by itself (1 s, doubling to 60 s, from the
// start after each connection that held); everything retained is published
// again after each connection.
#include "live/mqtttarget.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class MqttPublisher : public QObject {
    Q_OBJECT
public:
    // `bench`: letters, digits, '-' and '_' only (benchName() makes one).
    MqttPublisher(const MqttTarget &target, const QString &bench, QObject *parent = nullptr);
    // A clean end: "offline" on status, waited for at most about a second,
    // then the disconnect. Never blocks longer, whatever the network does.
    ~MqttPublisher() override;

    // Starts connecting in the background; returns at once.
    void start();

    QString bench() const;
    // "orvalle/<bench>/<sub>"
    QByteArray topic(const char *sub) const;

    // The bench's state: kept, published now when connected, and again
    // after each connection.
    void setInstrumentUp(bool up);
    void setTemperature(double celsius);
    // Any other retained topic under orvalle/<bench>/ (alarms use it).
    void setRetained(const QByteArray &sub, const QByteArray &payload);
    // Another Home Assistant discovery config (retained, QoS 1), sent with
    // the others after each connection and when Home Assistant comes back.
    void setDiscovery(const QByteArray &topic, const QByteArray &payload);

    // The first wait before a new attempt and the longest (tests shorten
    // them). 1000 and 60000 ms unless set; set before start().
    void setBackoff(int firstMs, int longestMs);

    bool isConnected() const;

signals:
    // A change worth telling the user, once per change (French, one
    // sentence): the broker joined, absent, refusing the login, lost.
    void said(const QString &text);
    void connectedChanged(bool connected);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
