#include "platform/power/sessionbus.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QString>

#include <atomic>
#include <dlfcn.h>

namespace {
std::atomic<bool> skipping{false};

using SessionBusFunction = QDBusConnection (*)();

// Qt's own QDBusConnection::sessionBus(), found past this executable (by
// its version first, as Qt's libraries ask for it).
SessionBusFunction qtSessionBus()
{
    static const SessionBusFunction qt = [] {
        static const char kName[] = "_ZN15QDBusConnection10sessionBusEv";
        void *found = dlvsym(RTLD_NEXT, kName, "Qt_6");
        return reinterpret_cast<SessionBusFunction>(found ? found : dlsym(RTLD_NEXT, kName));
    }();
    return qt;
}
} // namespace

void skipAbsentSessionBus() { skipping = true; }

bool sessionBusMayExist()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QLatin1String("/bus"));
}

// Stands before Qt's definition of the same function (see the header).
QDBusConnection QDBusConnection::sessionBus()
{
    if (skipping && !sessionBusMayExist())
        return QDBusConnection(QString()); // an empty name: no connection, no D-Bus thread
    const SessionBusFunction qt = qtSessionBus();
    return qt ? qt() : QDBusConnection(QString());
}
