#pragma once
// One connection to the broker, from the name lookup to its end, on the
// network thread: a libmosquitto client of its own (so nothing queued on a
// lost connection is sent again after what the next connection publishes),
// configured, connected and looped here. What happens is said through the
// queue, in the program's French; once accepted, the queue publishes on it.
#include "live/mqttqueue.h"
#include "live/mqtttarget.h"

#include <QByteArray>
#include <QString>

struct mosquitto;
struct mosquitto_message;

class MqttConnection {
public:
    // `statusTopic`: the will's; `root`: "orvalle/<bench>/", as said.
    MqttConnection(MqttQueue &queue, const MqttTarget &target, const QByteArray &statusTopic, const QString &root);

    // Runs the attempt to its end: a failure, a loss, a refusal, or the
    // clean end the queue asks for. True if the broker accepted it.
    bool run();

private:
    bool configure(mosquitto *mosq);
    void runConnection(mosquitto *mosq);
    bool isQuitting();
    void say(MqttNews news, const QString &text);

    // The library's callbacks, on this thread, inside mosquitto_loop.
    static void onConnect(mosquitto *mosq, void *self, int rc);
    static void onDisconnect(mosquitto *mosq, void *self, int rc);
    static void onPublish(mosquitto *mosq, void *self, int mid);
    static void onMessage(mosquitto *mosq, void *self, const mosquitto_message *message);

    MqttQueue &q_;
    const MqttTarget &target_;
    const QByteArray &statusTopic_;
    const QString &root_;
    int connack_ = -1;
    bool accepted_ = false;
};

// libmosquitto's set-up, once per process, before the first connection.
void initMqttLibrary();
