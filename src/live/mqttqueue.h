#pragma once
// What the Qt thread and the MQTT network thread share, behind one mutex:
// the retained state and the discovery configs waiting for a connection (all
// published again after each one), the connection's client while it is
// connected, the end's progress, and the events going back to the Qt thread.
// Every member is used under `m`; the functions named ...Locked are called
// with it held.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

struct mosquitto;

struct QueuedMessage {
    QByteArray topic;
    QByteArray payload;
    int qos;
};

// What the network thread tells the Qt thread.
struct MqttEvent {
    enum Kind { Said, Connected } kind;
    QString text;
    bool connected = false;
};

// What the user was told last: a broker that went away and the failed tries
// that follow are one piece of news, said once until it changes.
enum class MqttNews { Nothing, Publishing, Unreachable, Refused, Untrusted, Broken };

struct MqttQueue {
    std::mutex m;
    // The network thread waits on it between attempts; the end waits on it
    // for the thread to finish.
    std::condition_variable wake;

    int firstMs = 1000;
    int longestMs = 60000;
    bool quitting = false;
    std::chrono::steady_clock::time_point offlineBy; // set with quitting
    bool finished = false;

    // The connection's client, usable from any thread while `connected`;
    // the network thread clears both (under the lock) before it destroys it.
    mosquitto *mosq = nullptr;
    bool connected = false;
    int offlineMid = -1; // the end's "offline" on status, once sent
    bool offlineDelivered = false;

    // Everything retained, in the order first set: status, instrument, then
    // the temperature and other topics; the discovery configs apart.
    std::vector<QueuedMessage> retained;
    std::vector<QueuedMessage> discovery;

    // Receives the events on the Qt thread through its invokable
    // "deliver()", queued; null once the publisher is gone.
    QObject *sink = nullptr;
    bool deliveryPending = false;
    std::vector<MqttEvent> events;
    MqttNews lastNews = MqttNews::Nothing;

    // Publishes when connected, else leaves it for the next connection.
    void publishLocked(const QueuedMessage &message, int *mid = nullptr);
    // At a clean end: the instrument cannot be said to answer once the
    // program is gone, so its "offline" goes first, then the status's, whose
    // delivery the end waits for (one connection delivers in order). Both
    // were set first: status, then instrument.
    void publishEndLocked();
    void publishEverythingLocked();
    // Keeps the topic's last payload, and publishes it.
    void setLocked(std::vector<QueuedMessage> &list, const QByteArray &topic, const QByteArray &payload, int qos);

    void postLocked(MqttEvent event);
    // Tells the user, unless it is what they were told last.
    void sayLocked(MqttNews news, const QString &text);
    // The broker accepted `client`: it is the Qt thread's to publish on.
    void connectedLocked(mosquitto *client);
    // The connection is over for the Qt thread.
    void dropLocked();
};
