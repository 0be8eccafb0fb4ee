#include "live/metricsserver.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

namespace {

// A scrape is a few dozen bytes; anything near this is not Prometheus.
constexpr int kMaxHead = 8 * 1024;
// Each open connection costs a socket and at most kMaxHead of buffer.
constexpr int kMaxConnections = 64;
// The whole request must have come by then, or the connection is dropped.
constexpr int kRequestTimeoutMs = 10000;

const char kNoEndpoint[] = " : pas de point de mesure pour Prometheus.";

QByteArray response(const char *status, const QByteArray &body, bool withBody, const char *contentType,
                    const char *extraHeader = nullptr)
{
    QByteArray out;
    out.reserve(200 + (withBody ? body.size() : 0));
    out += "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: ";
    out += contentType;
    out += "\r\nContent-Length: ";
    out += QByteArray::number(body.size());
    out += "\r\n";
    if (extraHeader) {
        out += extraHeader;
        out += "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (withBody)
        out += body;
    return out;
}

const char kPlain[] = "text/plain; charset=utf-8";
const char kExposition[] = "text/plain; version=0.0.4; charset=utf-8";

QByteArray badRequest() { return response("400 Bad Request", "requête mal formée\n", true, kPlain); }

QByteArray headTooLarge()
{
    return response("431 Request Header Fields Too Large", "en-tête de requête trop long (8 Kio au plus)\n", true,
                    kPlain);
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// The answer to a request whose head (without its blank line) is `head`.
QByteArray answer(const QByteArray &head, const std::function<LiveSnapshot()> &snapshot)
{
    const qsizetype lineEnd = head.indexOf('\n');
    QByteArray line = lineEnd < 0 ? head : head.left(lineEnd);
    if (line.endsWith('\r'))
        line.chop(1);
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3)
        return badRequest();
    const QByteArray &method = parts[0];
    const QByteArray &target = parts[1];
    const QByteArray &version = parts[2];
    if (method.isEmpty() || !std::all_of(method.begin(), method.end(), isTokenChar))
        return badRequest();
    if (!target.startsWith('/') || std::any_of(target.begin(), target.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
        }))
        return badRequest();
    if (version.size() != 8 || !version.startsWith("HTTP/1.") || version[7] < '0' || version[7] > '9')
        return badRequest();

    const bool headOnly = method == "HEAD";
    const qsizetype query = target.indexOf('?');
    const QByteArray path = query < 0 ? target : target.left(query);
    if (path != "/metrics")
        return response("404 Not Found", "rien ici : les mesures sont sous /metrics\n", !headOnly, kPlain);
    if (method != "GET" && !headOnly)
        return response("405 Method Not Allowed", "seuls GET et HEAD sont permis\n", true, kPlain, "Allow: GET, HEAD");
    return response("200 OK", metricsExposition(snapshot()), !headOnly, kExposition);
}

// One client: its request head, read up to kMaxHead, then one answer and
// the end of the connection.
class Connection : public QObject {
public:
    Connection(QTcpSocket *socket, std::function<LiveSnapshot()> snapshot, QObject *parent)
        : QObject(parent), socket_(socket), snapshot_(std::move(snapshot))
    {
        socket_->setParent(this);
        // Qt reads no more from the system than this until we take it.
        socket_->setReadBufferSize(kMaxHead);
        reading_ = connect(socket_, &QTcpSocket::readyRead, this, [this] { readHead(); });
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        // A client that closes its side after the request still gets the
        // answer: Qt then ends the connection itself (disconnected).
        connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError)
                deleteLater();
        });
        timeout_.setSingleShot(true);
        connect(&timeout_, &QTimer::timeout, this, &QObject::deleteLater);
        timeout_.start(kRequestTimeoutMs);
        readHead();
    }

private:
    void readHead()
    {
        char buffer[4096];
        while (!answered_ && socket_->bytesAvailable() > 0) {
            const qint64 room = std::min<qint64>(sizeof buffer, kMaxHead - head_.size());
            const qint64 n = socket_->read(buffer, room);
            if (n <= 0)
                break;
            const qsizetype searchFrom = std::max<qsizetype>(0, head_.size() - 2);
            head_.append(buffer, n);
            // Blank lines before the request line are allowed (RFC 9112, 2.2).
            qsizetype blank = 0;
            while (blank < head_.size() && (head_[blank] == '\r' || head_[blank] == '\n'))
                ++blank;
            if (blank)
                head_.remove(0, blank);
            const qsizetype from = blank ? 0 : searchFrom;
            qsizetype end = head_.indexOf("\n\n", from);
            const qsizetype crlf = head_.indexOf("\n\r\n", from);
            if (crlf >= 0 && (end < 0 || crlf < end))
                end = crlf;
            if (end >= 0)
                reply(answer(head_.left(end), snapshot_));
            else if (head_.size() >= kMaxHead)
                reply(headTooLarge());
        }
    }

    void reply(const QByteArray &bytes)
    {
        answered_ = true;
        // Whatever else the client sends is left unread.
        disconnect(reading_);
        head_ = QByteArray();
        socket_->write(bytes);
        socket_->disconnectFromHost();
    }

    QTcpSocket *socket_;
    std::function<LiveSnapshot()> snapshot_;
    QMetaObject::Connection reading_;
    QTimer timeout_;
    QByteArray head_;
    bool answered_ = false;
};

QString reasonFor(const QTcpServer &server, const QHostAddress &address, quint16 port)
{
    return metricsListenRefusal(server.serverError(), address, port, server.errorString());
}

} // namespace

QString metricsListenRefusal(QAbstractSocket::SocketError error, const QHostAddress &address, quint16 port,
                             const QString &systemText)
{
    const QString where = address.toString();
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("le port %1 de %2 est déjà pris").arg(port).arg(where) + kNoEndpoint;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("l'adresse %1 n'est pas une adresse de cette machine").arg(where) + kNoEndpoint;
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("le port %1 de %2 demande des droits que le programme n'a pas").arg(port).arg(where)
               + kNoEndpoint;
    default:
        return QStringLiteral("impossible d'écouter sur le port %1 de %2 (%3)")
                   .arg(port)
                   .arg(where, systemText.simplified())
               + kNoEndpoint;
    }
}

namespace {
// A thread that runs `body` and lets it run the thread's event loop.
class BodyThread : public QThread {
public:
    explicit BodyThread(std::function<void(BodyThread &)> body) : body_(std::move(body)) { }
    int runEventLoop() { return exec(); }

protected:
    void run() override { body_(*this); }

private:
    std::function<void(BodyThread &)> body_;
};
} // namespace

// The QTcpServer and its connections are made, used and destroyed in the
// server's thread (serve()), never touched from another. What crosses
// threads goes through `mutex`: the snapshot, listen's answer, and the end
// of serve(), which the caller waits for before the thread goes.
struct MetricsServer::Private {
    std::mutex mutex;
    std::condition_variable changed;
    LiveSnapshot snapshot;
    bool reported = false; // listen's answer is in `reason`
    QString reason;
    bool ended = false; // serve() touches nothing of ours any more
    std::atomic<quint16> port{0};
    std::unique_ptr<BodyThread> thread;

    LiveSnapshot current()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return snapshot;
    }

    void serve(BodyThread &self, const QHostAddress &address, quint16 wanted);

    void stop()
    {
        if (!thread)
            return;
        thread->quit(); // before the event loop has begun, it returns at once
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return ended; });
        }
        thread->wait();
        thread.reset();
        port = 0;
    }
};

void MetricsServer::Private::serve(BodyThread &self, const QHostAddress &address, quint16 wanted)
{
    {
        QTcpServer server;
        // Connections beyond the limit wait in the system's listen queue
        // (bounded by its backlog) rather than being accepted: Qt accepts
        // one at a time, and none is taken while kMaxConnections are open.
        server.setMaxPendingConnections(1);
        // A burst of scrapes beyond the open connections waits there rather
        // than having its connections refused and tried again a second later.
        server.setListenBacklogSize(256);
        const bool ok = server.listen(address, wanted);
        {
            std::lock_guard<std::mutex> lock(mutex);
            reason = ok ? QString() : reasonFor(server, address, wanted);
            port = ok ? server.serverPort() : 0;
            reported = true;
            changed.notify_all();
        }
        if (ok) {
            int open = 0;
            QObject connections; // the parent of every open connection
            std::function<void()> take = [&] {
                while (open < kMaxConnections) {
                    QTcpSocket *socket = server.nextPendingConnection();
                    if (!socket)
                        break;
                    ++open;
                    auto *connection = new Connection(
                        socket, [this] { return current(); }, &connections);
                    QObject::connect(connection, &QObject::destroyed, &server, [&] {
                        --open;
                        take();
                    });
                }
            };
            QObject::connect(&server, &QTcpServer::newConnection, &server, take);
            // Qt stops accepting for good on an error of accept() (no file
            // descriptor left, a connection aborted in the queue): try again
            // a second later rather than leave the endpoint deaf.
            QObject::connect(&server, &QTcpServer::acceptError, &server,
                             [&server] { QTimer::singleShot(1000, &server, [&server] { server.resumeAccepting(); }); });
            self.runEventLoop();
            // The connections that are left go without taking new ones.
            for (QObject *connection : connections.children())
                QObject::disconnect(connection, &QObject::destroyed, &server, nullptr);
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
}

MetricsServer::MetricsServer(QObject *parent) : QObject(parent), d(std::make_unique<Private>()) { }

MetricsServer::~MetricsServer() { d->stop(); }

QString MetricsServer::listen(const QHostAddress &address, quint16 port)
{
    d->stop();
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->reported = false;
        d->ended = false;
        d->reason.clear();
    }
    Private *p = d.get();
    d->thread = std::make_unique<BodyThread>([p, address, port](BodyThread &self) { p->serve(self, address, port); });
    d->thread->start();
    QString reason;
    {
        std::unique_lock<std::mutex> lock(d->mutex);
        d->changed.wait(lock, [this] { return d->reported; });
        reason = d->reason;
    }
    if (!reason.isEmpty())
        d->stop();
    return reason;
}

quint16 MetricsServer::port() const { return d->port; }

void MetricsServer::publish(const LiveSnapshot &snapshot)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->snapshot = snapshot;
}

// The meta-object in this object file: a program that links the endpoint
// does not pull in the other live classes' through the library's shared one.
#include "moc_metricsserver.cpp"
