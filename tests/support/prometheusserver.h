#pragma once
// A real Prometheus server (Debian's `prometheus`) run from a test: it
// listens on a free port of 127.0.0.1, scrapes one endpoint of 127.0.0.1
// every second, keeps its data in a folder of its own, and answers instant
// queries through its HTTP API.
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

class PrometheusServer {
public:
    PrometheusServer() = default;
    ~PrometheusServer(); // stops it
    PrometheusServer(const PrometheusServer &) = delete;
    PrometheusServer &operator=(const PrometheusServer &) = delete;

    // Starts scraping 127.0.0.1:targetPort (GET /metrics, job "orvalle") and
    // waits until /-/ready answers. False with the reason in error().
    bool start(quint16 targetPort, int timeoutMs = 30000);
    void stop();
    quint16 port() const { return port_; }
    QString error() const { return error_; }
    // What the server printed (its log), for a failure's message.
    QByteArray output() const;

    struct Sample {
        QMap<QString, QString> labels; // __name__ included
        double value = 0.0;
    };
    // The result vector of the instant query `expr`, evaluated now; nothing
    // (and error()) when the query fails or does not give a vector.
    std::optional<std::vector<Sample>> query(const QString &expr, int timeoutMs = 10000);

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QString error_;
};
