#pragma once
// The values of the lab's options, read and checked where the command line
// and the remembered settings give them: the metrics endpoint's address, the
// bench's name, and the word that forgets a remembered option.
#include <QString>
#include <variant>

// "aucun": given to an option the program remembers, it forgets it.
bool isForgetting(const QString &value);

// Where the metrics endpoint listens: --metrics [ADDR:]PORT, 127.0.0.1 when
// no address is given (the endpoint is for a Prometheus server that scrapes
// this machine, or one the user opens it to on purpose). Port 0: one the
// system picks, said when listening.
struct MetricsListen {
    QString address = QStringLiteral("127.0.0.1"); // numeric, as written back by the system
    quint16 port = 0;
    QString shown() const; // "127.0.0.1:9101", "[::1]:9101"
};
std::variant<MetricsListen, QString> parseMetricsListen(const QString &text);

// A bench's name goes into MQTT topics and Home Assistant's ids: letters,
// digits, '-' and '_' only. Why `name` is not one, or nothing.
QString benchNameRefusal(const QString &name);
// The name a bench gets unless given one: the short host name and the
// port's base name ("labo3-ttyUSB0"), other characters left out.
QString defaultBenchName(const QString &hostName, const QString &port);
