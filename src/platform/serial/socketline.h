#pragma once
// The instrument's line through a serial device server (ser2net, a Moxa
// box in raw TCP mode): the port is tcp://HOST:PORT and the bytes pass both
// ways unchanged. Plain sockets under Qt Core's notifiers: a run that never
// uses it maps no network library.
//
// Opening only starts the connection (a name is looked up off the thread);
// openChanged(true) says it is made. A refused, timed-out or dropped
// connection is lost(), in French, once per opening; the link tries again.
#include "platform/serial/instrumentline.h"

#include <memory>

class QSocketNotifier;
class QTimer;

class SocketLine : public InstrumentLine {
    Q_OBJECT
public:
    // What is kept of what the server sends before the link reads it;
    // beyond it the socket is left unread and TCP holds the server back.
    static constexpr int kBufferBytes = 64 * 1024;
    static constexpr int kConnectTimeoutMs = 5000;

    explicit SocketLine(QObject *parent = nullptr);
    ~SocketLine() override;

    bool isOpen() const override { return connected_; }
    bool isConnecting() const { return fd_ >= 0 && !connected_; }
    void open() override;
    void close() override;
    int write(const char *buffer, int count) override;
    int read(QByteArray &str, int count) override;
    bool runAsReception(const std::function<void()> &fn) override;
    bool inputWaiting() const override;

    // "tcp://HOST:PORT" split; false for anything else.
    static bool splitAddress(const QString &port, QString *host, quint16 *number);

private:
    struct Lookup;
    void connectTo(const QByteArray &address, int family, int length);
    void onWritable();
    void onReadable();
    void dispatchReception();
    void fail(const QString &why, int error);
    void shut();

    int fd_ = -1;
    bool connected_ = false;
    bool lostReported_ = false;
    bool inHandler_ = false;
    bool receptionQueued_ = false;
    QByteArray buffer_;
    QSocketNotifier *readNotifier_ = nullptr;
    QSocketNotifier *writeNotifier_ = nullptr;
    QTimer *connectTimer_;
    std::shared_ptr<Lookup> lookup_;
};

// The system's error number said in French, for the lines a network
// instrument adds ("connexion refusée").
QString networkErrorText(int error);
