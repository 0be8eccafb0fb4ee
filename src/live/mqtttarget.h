#pragma once
// Where the readings are published: a broker given as
// mqtt://[USER@]HOST[:PORT] or mqtts://... The password never comes from the
// address (it would show in the process list and the shell's history).
#include <QString>
#include <variant>

struct MqttTarget {
    QString host;
    quint16 port = 1883;
    bool tls = false;
    QString user;     // empty: no login
    QString password; // from the environment or a file, never printed
    // TLS: the certificate authorities that vouch for the broker; empty for
    // the system's.
    QString caFile;

    // "mqtt://user@host:port", never with the password: what messages show.
    QString shown() const;
};

// The target an address names, or why it names none (French, one line).
std::variant<MqttTarget, QString> parseMqttUrl(const QString &url);
