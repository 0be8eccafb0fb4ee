#pragma once
// A real MQTT broker for tests, and a real client that watches it.
//
// MosquittoBroker runs mosquitto on 127.0.0.1 at a free port, with a
// configuration of its own in a temporary folder: anonymous clients, or only
// the logins given. It keeps its port across stop() and start(), so a
// publisher pointed at it sees the same broker go away and come back. It
// keeps nothing across a restart: retained messages are lost with it, as on
// a broker without persistence.
//
// MqttSubscriber runs mosquitto_sub on that broker and records every message
// it receives (arrival time, retained flag, QoS, topic, payload); a test
// waits for the one it expects with the event loop running.
#include "live/mqtttarget.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MosquittoBroker {
public:
    struct Login {
        QString user;
        QString password;
    };

    // No logins: any client may connect without one. With logins: only
    // those, plus the observer's (observer()), which MqttSubscriber uses.
    explicit MosquittoBroker(std::vector<Login> logins = {});
    ~MosquittoBroker(); // stops it
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    // Before start(): the listener speaks TLS, with a certificate for
    // `subjectAltName` ("IP:127.0.0.1", "DNS:elsewhere.example") signed by
    // an authority made for it (caFile()). The broker's own clients
    // (MqttSubscriber, publish()) trust that authority and skip the name
    // check; the program's must not.
    void useTls(const QString &subjectAltName);
    QString caFile() const;

    // Starts it and returns once it accepts connections (true), or fails
    // the test (ADD_FAILURE) and returns false. The first start takes a free
    // port; a later one the same port again.
    bool start();
    // Ends it (SIGTERM) and waits for it: its clients lose their connection
    // at once.
    void stop();
    bool restart()
    {
        stop();
        return start();
    }
    bool isRunning() const;
    // Freezes it (SIGSTOP) and thaws it (SIGCONT): a broker that keeps its
    // connections open and answers nothing, as across a dead network.
    void pause();
    void resume();

    // Publishes as another client would (mosquitto_pub, QoS 1); returns
    // once the broker has it. An empty payload with `retained` clears the
    // topic's retained message.
    bool publish(const QByteArray &topic, const QByteArray &payload, bool retained = false) const;

    // Known from construction on, before the first start.
    quint16 port() const { return port_; }
    static QString host() { return QStringLiteral("127.0.0.1"); }
    // A target naming this broker, with this login if given (TLS with
    // caFile() when useTls() was called).
    MqttTarget target(const QString &user = {}, const QString &password = {}) const;
    // The login a watching client uses; none when anonymous clients are let in.
    std::optional<Login> observer() const;
    // What the broker logged so far (mosquitto -v): connections, refusals,
    // every packet. Read it to wait for what the broker saw, or to explain a
    // failure.
    QByteArray log() const { return log_; }

    // The options mosquitto_sub and mosquitto_pub need for this broker:
    // address, port, the observer's login, TLS.
    QStringList clientArgs() const;

private:
    bool startOnce(bool *portTaken);
    void writeConfig();

    std::vector<Login> logins_; // the observer's last, when any
    QTemporaryDir dir_;
    quint16 port_ = 0;
    bool started_ = false;
    bool tls_ = false;
    std::unique_ptr<QProcess> process_;
    QByteArray log_;
};

// One message as a client of the broker received it.
struct MqttMessage {
    double arrivalSeconds = 0; // Unix time, with the subscriber's clock
    bool retained = false;     // delivered from the broker's store, not live
    int qos = 0;               // as delivered: at most the subscription's (1)
    QByteArray topic;
    QByteArray payload; // a payload holding a line break is not supported
};

class MqttSubscriber {
public:
    // Subscribes (QoS 1) to each topic filter (wildcards allowed) and
    // returns once the subscription holds: whatever is retained on them is
    // on its way, and anything published from then on will be seen. Fails
    // the test (ADD_FAILURE) if it cannot.
    MqttSubscriber(const MosquittoBroker &broker, const QStringList &topics);
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber &) = delete;
    MqttSubscriber &operator=(const MqttSubscriber &) = delete;

    // Every message so far, in arrival order.
    const std::vector<MqttMessage> &messages();
    // All messages so far on this exact topic.
    std::vector<MqttMessage> on(const QByteArray &topic);
    // Waits, running the event loop, for a message that matches, among the
    // messages from index `from` on (messages().size() taken before an
    // action: what that action makes); nothing if timeoutMs passes first.
    std::optional<MqttMessage> waitFor(const std::function<bool(const MqttMessage &)> &matches,
                                       int timeoutMs = 10000, size_t from = 0);
    // The same for a topic, and a payload if given.
    std::optional<MqttMessage> waitFor(const QByteArray &topic, const std::optional<QByteArray> &payload = {},
                                       int timeoutMs = 10000, size_t from = 0);

private:
    void readLines();

    const MosquittoBroker &broker_;
    std::unique_ptr<QProcess> process_;
    QByteArray pending_;
    QByteArray probeTopic_;
    bool probeSeen_ = false;
    std::vector<MqttMessage> messages_;
};
