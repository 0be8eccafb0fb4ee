#include "platform/notify/desktopnotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

namespace {
// A connection of the notifier's own, not the process's shared session bus:
// a bus that was missing at one alarm is looked for again at the next.
const char *const kConnection = "orvalle-notifications";
const char *const kAppName = "Orvalle";
// The desktop entry and its icon, installed under this name.
const char *const kDesktopEntry = "org.example.Orvalle";
constexpr uchar kUrgencyCritical = 2;
} // namespace

DesktopNotifications::DesktopNotifications(QObject *parent) : QObject(parent) { }

DesktopNotifications::~DesktopNotifications()
{
    if (attempted_)
        QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnection));
}

bool DesktopNotifications::connected()
{
    const QString name = QString::fromLatin1(kConnection);
    if (attempted_) {
        if (QDBusConnection(name).isConnected())
            return true;
        QDBusConnection::disconnectFromBus(name);
        attempted_ = false;
    }
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return false;
    attempted_ = true;
    return QDBusConnection::connectToBus(address, name).isConnected();
}

void DesktopNotifications::notifyCritical(const QString &summary, const QString &body)
{
    if (!connected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kUrgencyCritical)); // a byte, as servers expect
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry));
    call << QString::fromLatin1(kAppName) << uint(0) << QString::fromLatin1(kDesktopEntry) << summary << body
         << QStringList() << hints << int(-1);
    // The answer (the notification's number) or the error (no server on the
    // bus) is of no use: it is collected and dropped.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection(QString::fromLatin1(kConnection)).asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
}
