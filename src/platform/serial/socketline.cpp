/*
 * Carries an instrument's bytes over a non-blocking TCP socket driven by the event loop. open()
 * resolves the address, on a detached thread if it is a name, connectTo() starts the connection
 * and onWritable() learns how it ended. After that, onReadable() fills buffer_,
 * dispatchReception() announces the bytes and read() takes them out, while write() sends directly.
 * A connection that fails or drops ends in fail(), which shuts the line and queues the loss
 * report. The look-up thread shares only the Lookup with the line, under its mutex.
 */
#include "platform/serial/socketline.h"

#include "platform/serial/serialerror.h"
#include "platform/system/syscalls.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
const QString kOpenFailed = QStringLiteral("Unable to open com port");
const QString kWriteFailed = QStringLiteral("WriteFile function failed");
const QString kReadFailed = QStringLiteral("ReadFile function failed");
} // namespace

// A name looked up off the thread: the answer is posted back while the line
// still wants it; a line gone or that asked again drops it.
struct SocketLine::Lookup {
    // Guards line. The thread holds it from testing the pointer until the answer is posted, so the
    // destructor, which needs it too, cannot finish in between.
    std::mutex mutex;
    SocketLine *line = nullptr; // null once nobody waits for the answer
};

// Zero is no system error: it stands for recv() returning 0, the server's orderly close. A number
// without its own text is shown as is, so 13 gives "erreur réseau 13".
QString networkErrorText(int error)
{
    switch (error) {
    case ECONNREFUSED: return QStringLiteral("connexion refusée : aucun serveur n'écoute à ce port");
    case ETIMEDOUT: return QStringLiteral("le serveur ne répond pas");
    case ECONNRESET:
    case EPIPE: return QStringLiteral("connexion coupée par le serveur");
    case EHOSTUNREACH:
    case EHOSTDOWN: return QStringLiteral("hôte injoignable");
    case ENETUNREACH:
    case ENETDOWN: return QStringLiteral("réseau injoignable");
    case 0: return QStringLiteral("connexion fermée par le serveur");
    default: return QStringLiteral("erreur réseau %1").arg(error);
    }
}

bool SocketLine::splitAddress(const QString &port, QString *host, quint16 *number)
{
    if (!isNetworkPort(port))
        return false;
    const QUrl url(port, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.port() <= 0 || !url.userInfo().isEmpty()
        || (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment())
        return false;
    *host = url.host();
    *number = quint16(url.port());
    return true;
}

SocketLine::SocketLine(QObject *parent) : InstrumentLine(parent), connectTimer_(new QTimer(this))
{
    connectTimer_->setSingleShot(true);
    // One timer serves both stages. It starts with a name look-up and starts afresh with the
    // connection, so a named host may take up to 5000 + 5000 ms before the line gives up.
    connect(connectTimer_, &QTimer::timeout, this, [this] { fail(networkErrorText(ETIMEDOUT), ETIMEDOUT); });
}

SocketLine::~SocketLine()
{
    // The thread is not waited for, as it may be held up by a name server. It keeps its own share
    // of the Lookup and finds a null line when it is done.
    if (lookup_) {
        std::lock_guard<std::mutex> lock(lookup_->mutex);
        lookup_->line = nullptr;
    }
    delete readNotifier_;
    delete writeNotifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

// Does nothing while connected, connecting or looking a name up. Only an address that cannot be
// split throws; later failures, even an immediate one, arrive through lost().
void SocketLine::open()
{
    if (fd_ >= 0 || lookup_)
        return;
    QString host;
    quint16 number = 0;
    if (!splitAddress(settings.port, &host, &number))
        throw SerialLineError(kOpenFailed, EINVAL);
    // Allows this opening its own loss report; close() and fail() leave the flag set.
    lostReported_ = false;
    buffer_.clear();

    // A numeric address needs no look-up; a name is looked up off the
    // thread, as it may wait for a name server.
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(number);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    // AI_NUMERICHOST makes this fail at once for a name instead of querying. The first result is
    // copied because freeaddrinfo() releases the list.
    if (::getaddrinfo(name.constData(), service.constData(), &hints, &found) == 0) {
        const QByteArray address(reinterpret_cast<const char *>(found->ai_addr), int(found->ai_addrlen));
        const int family = found->ai_family;
        ::freeaddrinfo(found);
        connectTo(address, family, address.size());
        return;
    }
    auto lookup = std::make_shared<Lookup>();
    lookup->line = this;
    lookup_ = lookup;
    connectTimer_->start(kConnectTimeoutMs);
    // Everything is captured by value and the line is reached only through the Lookup, so the
    // thread may outlive it.
    std::thread([lookup, name, service] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo *found = nullptr;
        const int status = ::getaddrinfo(name.constData(), service.constData(), &hints, &found);
        QByteArray address;
        int family = 0;
        if (status == 0) {
            address = QByteArray(reinterpret_cast<const char *>(found->ai_addr), int(found->ai_addrlen));
            family = found->ai_family;
            ::freeaddrinfo(found);
        }
        std::lock_guard<std::mutex> lock(lookup->mutex);
        if (!lookup->line)
            return;
        SocketLine *line = lookup->line;
        QMetaObject::invokeMethod(
            line,
            [line, lookup, address, family, status] {
                // Each opening has its own Lookup, so comparing pointers tells a late answer to an
                // earlier opening from the one awaited.
                if (line->lookup_ != lookup)
                    return; // closed, or opened again since
                line->lookup_.reset();
                {
                    std::lock_guard<std::mutex> lock(lookup->mutex);
                    lookup->line = nullptr;
                }
                // Look-up statuses are not errno values, hence the error number 0.
                if (status != 0)
                    line->fail(QStringLiteral("nom d'hôte inconnu"), 0);
                else
                    line->connectTo(address, family, address.size());
            },
            Qt::QueuedConnection);
    }).detach();
}

// Only starts the connection. EINPROGRESS is the normal answer of a non-blocking socket, and an
// immediate success takes the same way through the write notifier.
void SocketLine::connectTo(const QByteArray &address, int family, int length)
{
    fd_ = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        fail(networkErrorText(errno), errno);
        return;
    }
    // Requests are a few bytes each: sent at once, not gathered.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int r = retryOnInterrupt(
        [&] { return ::connect(fd_, reinterpret_cast<const sockaddr *>(address.constData()), socklen_t(length)); });
    if (r != 0 && errno != EINPROGRESS) {
        fail(networkErrorText(errno), errno);
        return;
    }
    writeNotifier_ = new QSocketNotifier(qintptr(fd_), QSocketNotifier::Write, this);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &SocketLine::onWritable);
    connectTimer_->start(kConnectTimeoutMs);
}

void SocketLine::onWritable()
{
    // Only while connecting: the writes themselves never wait.
    delete writeNotifier_;
    writeNotifier_ = nullptr;
    // Becoming writable means that the attempt has ended, not that it succeeded; SO_ERROR holds
    // the result, 0 for a connection made.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        fail(networkErrorText(error), error);
        return;
    }
    connectTimer_->stop();
    // Set before the signal, so that a slot can already write.
    connected_ = true;
    readNotifier_ = new QSocketNotifier(qintptr(fd_), QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &SocketLine::onReadable);
    emit openChanged(true);
}

void SocketLine::onReadable()
{
    if (!connected_)
        return;
    const qsizetype room = kBufferBytes - buffer_.size();
    // The notifier would keep firing as long as unread bytes wait in the socket; read() enables it
    // again once there is room.
    if (room <= 0) {
        // Full: TCP holds the server back until the link reads.
        readNotifier_->setEnabled(false);
        return;
    }
    const qsizetype before = buffer_.size();
    // Grows the buffer to its limit, receives into the new part, then trims it to what came. With
    // 100 bytes held and 20 received, the size goes from 100 to 65536 to 120.
    buffer_.resize(before + room);
    const ssize_t n = retryOnInterrupt([&] { return ::recv(fd_, buffer_.data() + before, size_t(room), 0); });
    buffer_.resize(before + (n > 0 ? n : 0));
    if (n == 0) {
        fail(networkErrorText(0), 0);
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            fail(networkErrorText(errno), errno);
        return;
    }
    dispatchReception();
}

void SocketLine::dispatchReception()
{
    // Bytes that arrive while a handler runs are not announced here; runAsReception() raises their
    // event afterwards.
    if (inHandler_ || !connected_ || buffer_.isEmpty())
        return;
    emit receiving(true);
    const int waiting = int(std::min<qsizetype>(buffer_.size(), INT_MAX));
    runAsReception([this, waiting] { emit received(waiting); });
}

bool SocketLine::runAsReception(const std::function<void()> &fn)
{
    if (inHandler_)
        return false;
    inHandler_ = true;
    fn();
    inHandler_ = false;
    // fn may have closed the line or read only part. If 4 of 10 bytes were read, received(6)
    // follows from the event loop rather than from a nested call, and the flag keeps a single such
    // call queued.
    if (connected_ && !buffer_.isEmpty() && !receptionQueued_) {
        receptionQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                receptionQueued_ = false;
                dispatchReception();
            },
            Qt::QueuedConnection);
    }
    return true;
}

bool SocketLine::inputWaiting() const
{
    if (!connected_)
        return false;
    if (!buffer_.isEmpty())
        return true;
    // Bytes the notifier has not delivered yet still count: FIONREAD asks the system how many are
    // queued in the socket.
    int queued = 0;
    return ::ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0;
}

int SocketLine::read(QByteArray &str, int count)
{
    str.resize(0);
    if (!connected_)
        throw SerialLineError(kReadFailed, EBADF);
    // Takes what is there, at most count: asking for 8 with 5 held gives 5, and a negative count
    // gives none. The previous content of str is replaced.
    const qsizetype n = std::min<qsizetype>(std::max(count, 0), buffer_.size());
    str.append(buffer_.constData(), n);
    buffer_.remove(0, n);
    if (buffer_.isEmpty())
        emit receiving(false);
    if (readNotifier_ && !readNotifier_->isEnabled() && buffer_.size() < kBufferBytes)
        readNotifier_->setEnabled(true);
    return int(str.size());
}

int SocketLine::write(const char *buffer, int count)
{
    if (!connected_)
        throw SerialLineError(kWriteFailed, EBADF);
    if (count <= 0)
        return 0;
    emit transmitting(true);
    // MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of a signal that would
    // end the process. The system may accept fewer bytes than asked; the result is the number it
    // took, and the rest is not kept here.
    const ssize_t w =
        retryOnInterrupt([&] { return ::send(fd_, buffer, size_t(count), MSG_NOSIGNAL | MSG_DONTWAIT); });
    emit transmitting(false);
    if (w < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0; // the server does not take more now: this request is skipped
        fail(networkErrorText(errno), errno);
        return 0;
    }
    return int(w);
}

void SocketLine::close()
{
    if (lookup_) {
        std::lock_guard<std::mutex> lock(lookup_->mutex);
        lookup_->line = nullptr;
    }
    lookup_.reset();
    lostReported_ = true; // a closing is no loss
    shut();
}

// Works from any state, including halfway through connecting. The notifiers go before the
// descriptor they watch is closed, and openChanged(false) comes last, only if the connection had
// been made, so slots find the line already closed.
void SocketLine::shut()
{
    const bool wasOpen = connected_;
    connectTimer_->stop();
    delete readNotifier_;
    readNotifier_ = nullptr;
    delete writeNotifier_;
    writeNotifier_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    connected_ = false;
    receptionQueued_ = false;
    buffer_.clear();
    if (wasOpen)
        emit openChanged(false);
}

// Also ends a look-up still running, as the timer can fire during one. openChanged(false) is
// emitted from shut() at once, whereas lost() waits for the event loop, after the caller has
// returned.
void SocketLine::fail(const QString &why, int error)
{
    if (lookup_) {
        std::lock_guard<std::mutex> lock(lookup_->mutex);
        lookup_->line = nullptr;
    }
    lookup_.reset();
    shut();
    if (lostReported_)
        return;
    lostReported_ = true;
    // From the event loop, as the serial line reports its loss.
    QMetaObject::invokeMethod(
        this, [this, why, error] { emit lost(why, error); }, Qt::QueuedConnection);
}
