// The hostile clients of bench/metrics_servers.sh against an endpoint on
// 127.0.0.1:PORT, the same the endpoint's test sends to ours: 50 clients
// that stay silent (held open all along), one 200 kB request head, 200
// scrapes at once, then one scrape more once the silent ones have left.
//   metrics_hostile PORT            all of it, one line per step
//   metrics_hostile PORT --scrape   one scrape: exit 0 on a whole 200
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Holds one connection and keeps whatever it receives, so an answer is judged from the gathered
// bytes alone. Nothing here blocks on a socket: clients progress while waitUntil turns the event
// loop, and the steps in main share that single thread. The silent clients stay alive through the
// big head and the burst of scrapes, then are destroyed before the last scrape. That scrape alone
// decides the exit code of a full run; the earlier steps just print what they saw.
class Client {
public:
    Client(quint16 port, const QByteArray &request)
    {
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { received_ += socket_.readAll(); });
        QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
        // A connection that fails before it is established emits no disconnected, so without this
        // the client would look open until the wait ran out.
        QObject::connect(&socket_, &QTcpSocket::errorOccurred, [this] {
            received_ += socket_.readAll();
            if (socket_.state() == QAbstractSocket::UnconnectedState)
                closed_ = true;
        });
        socket_.connectToHost(QHostAddress::LocalHost, port);
        // Written before the connection is up: the socket buffers the bytes and sends them once
        // connected.
        if (!request.isEmpty())
            socket_.write(request);
    }
    bool closed() const { return closed_; }
    bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    int status() const
    {
        if (!received_.startsWith("HTTP/1.1 ") && !received_.startsWith("HTTP/1.0 "))
            return 0;
        // Both prefixes are 9 characters long, so "HTTP/1.1 200 OK" gives 200.
        return received_.mid(9, 3).toInt();
    }
    // A 200 whose body has the length its header gives.
    bool whole() const
    {
        const qsizetype end = received_.indexOf("\r\n\r\n");
        if (status() != 200 || end < 0)
            return false;
        const QByteArray head = received_.left(end).toLower();
        const qsizetype at = head.indexOf("content-length:");
        if (at < 0)
            return false;
        const qsizetype lineEnd = head.indexOf('\r', at);
        // 15 is the length of "content-length:". When this is the last header no '\r' follows it,
        // since head stops before the blank line, and the rest of head is taken.
        const qsizetype length = head.mid(at + 15, lineEnd < 0 ? -1 : lineEnd - at - 15).trimmed().toLongLong();
        return length > 0 && received_.size() - end - 4 == length;
    }

private:
    QTcpSocket socket_;
    QByteArray received_;
    bool closed_ = false;
};

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    QTimer tick;
    // WaitForMoreEvents sleeps until something happens; this tick wakes it every 5 ms so the
    // timeout is still checked when the sockets are quiet.
    tick.start(5);
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

const QByteArray kScrape = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

bool scrapeOnce(quint16 port, int timeoutMs)
{
    Client c(port, kScrape);
    // A server may keep the connection open after answering, so a whole answer ends the wait as
    // well as a close.
    waitUntil([&] { return c.closed() || c.whole(); }, timeoutMs);
    return c.whole();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const quint16 port = quint16(std::atoi(argv[1]));
    if (argc > 2 && std::strcmp(argv[2], "--scrape") == 0)
        return scrapeOnce(port, 10000) ? 0 : 1;

    // Held by pointer because each client's handlers capture its address, which must not move as
    // the vector grows.
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 50; ++i)
        silent.push_back(std::make_unique<Client>(port, QByteArray()));
    waitUntil([&] { return std::all_of(silent.begin(), silent.end(), [](auto &c) { return c->connected(); }); }, 10000);
    std::printf("silent clients: 50 connected and held\n");

    QElapsedTimer t;
    t.start();
    Client big(port, "GET /metrics HTTP/1.1\r\nX-Filler: " + QByteArray(200 * 1024, 'a') + "\r\n\r\n");
    // Waits for the close, not for an answer: a server that replies but keeps the connection is
    // reported as still open.
    const bool bigClosed = waitUntil([&] { return big.closed(); }, 30000);
    std::printf("200 kB head: status %d, %s after %lld ms\n", big.status(), bigClosed ? "closed" : "still open",
                static_cast<long long>(t.elapsed()));

    t.start();
    std::vector<std::unique_ptr<Client>> scrapes;
    for (int i = 0; i < 200; ++i)
        scrapes.push_back(std::make_unique<Client>(port, kScrape));
    waitUntil([&] { return std::all_of(scrapes.begin(), scrapes.end(), [](auto &c) { return c->closed() || c->whole(); }); },
              60000);
    const auto whole = std::count_if(scrapes.begin(), scrapes.end(), [](auto &c) { return c->whole(); });
    std::printf("200 scrapes at once (the silent ones still there): %ld whole answers in %lld ms\n", long(whole),
                static_cast<long long>(t.elapsed()));

    silent.clear();
    t.start();
    const bool after = scrapeOnce(port, 30000);
    std::printf("a scrape after them: %s (%lld ms)\n", after ? "answered" : "NO ANSWER",
                static_cast<long long>(t.elapsed()));
    return after ? 0 : 1;
}
