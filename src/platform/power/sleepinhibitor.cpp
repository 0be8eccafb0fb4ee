#include "platform/power/sleepinhibitor.h"

#include <QFileInfo>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <unistd.h>

namespace {
// Whoever asks and why: what a desktop shows when it lists what keeps the
// computer awake.
const char *const kWho = "Orvalle";
const char *const kWhy = "Enregistrement de température en cours";
} // namespace

SleepInhibitor::SleepInhibitor(QObject *parent) : QObject(parent) { }

SleepInhibitor::~SleepInhibitor()
{
    // A request still on its way is dropped with its watcher: the descriptor
    // in its answer is closed with the answer.
    if (fd_ >= 0)
        ::close(fd_);
}

void SleepInhibitor::hold()
{
    wanted_ = true;
    if (fd_ >= 0 || pending_)
        return;
    // Where no system bus runs (a container, a minimal machine) its default
    // socket is missing: told at once, without starting Qt's D-Bus
    // connection, its thread and its buffers for nothing. The path is the
    // D-Bus library's own default (Debian's /var/run is a link to /run).
    static const char kDefaultSystemBus[] = "/run/dbus/system_bus_socket";
    if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")
        && !QFileInfo::exists(QLatin1String(kDefaultSystemBus))) {
        fail(QStringLiteral("aucun bus système : %1 n'existe pas").arg(QLatin1String(kDefaultSystemBus)));
        return;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        fail(bus.lastError().message());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QString::fromLatin1(kWho) << QString::fromUtf8(kWhy) << QStringLiteral("block");
    pending_ = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(pending_, &QDBusPendingCallWatcher::finished, this, &SleepInhibitor::answered);
}

void SleepInhibitor::release()
{
    wanted_ = false;
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    emit heldChanged(false);
}

void SleepInhibitor::answered(QDBusPendingCallWatcher *call)
{
    pending_ = nullptr;
    call->deleteLater();
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
    if (reply.isError()) {
        fail(reply.error().message());
        return;
    }
    QDBusUnixFileDescriptor lock = reply.value();
    if (!lock.isValid()) {
        // A bus that cannot pass descriptors delivers the answer without one.
        fail(QStringLiteral("aucun descripteur reçu"));
        return;
    }
    const int fd = lock.takeFileDescriptor();
    // Released before the answer came: the lock is freed as soon as granted.
    if (!wanted_) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    emit heldChanged(true);
}

void SleepInhibitor::fail(const QString &reason) { emit unavailable(reason); }
