#pragma once
// A Prometheus endpoint: GET /metrics answers the bench's live state in the
// text exposition format; any other path is 404. It serves from a thread of
// its own, so a slow or hostile client cannot delay the polling, and it
// reads only the last snapshot handed to it.
#include "live/livesnapshot.h"
#include "live/metricsexposition.h"

#include <QByteArray>
#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>

// Why listening failed, in French, one line; `systemText` is the socket's
// own words, shown for an error without words of ours.
QString metricsListenRefusal(QAbstractSocket::SocketError error, const QHostAddress &address, quint16 port,
                             const QString &systemText);

class MetricsServer : public QObject {
    Q_OBJECT
public:
    explicit MetricsServer(QObject *parent = nullptr);
    ~MetricsServer() override;

    // Listens on address:port (port 0: any free one). Returns why it cannot
    // (French, one line: the port taken, the address not here), or nothing.
    QString listen(const QHostAddress &address, quint16 port);
    quint16 port() const;

    // The next scrape answers this. Safe from any thread.
    void publish(const LiveSnapshot &snapshot);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
