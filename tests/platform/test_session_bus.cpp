// Qt kept from looking for a session bus that does not exist. Each case runs
// this program again in a child process with the environment it needs (Qt
// reads the session bus's address once per process). The child asks for the
// session bus the way Qt's own code does, through the dynamic linker's
// lookup, and reports whether it is connected and whether Qt's D-Bus thread
// runs. Where a bus is wanted, the test starts its own dbus-daemon.
#include "platform/power/sessionbus.h"
#include "privatebus.h"
#include "testchild.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

namespace {
const char *const kModeVariable = "ORVALLE_SESSION_BUS_MODE";

// The threads of this process, by name.
QStringList threadNames()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}


// In the child: "connected=0|1 thread=0|1".
TEST_CHILD(SessionBusChild, Reports)
{
    if (qgetenv(kModeVariable) == "skip")
        skipAbsentSessionBus();
    // As Qt's libraries find it: the first definition in the process.
    using Function = QDBusConnection (*)();
    const auto sessionBus = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, "_ZN15QDBusConnection10sessionBusEv"));
    ASSERT_NE(sessionBus, nullptr);
    const bool connected = sessionBus().isConnected();
    const bool thread = threadNames().contains(QStringLiteral("QDBusConnection"));
    std::printf("connected=%d thread=%d\n", int(connected), int(thread));
    std::fflush(stdout);
}

enum class Bus { None, ByAddress, PerUser };

struct SessionBusCase {
    const char *name;
    bool skipping; // skipAbsentSessionBus() called
    Bus bus;
    const char *expected;
};
std::ostream &operator<<(std::ostream &os, const SessionBusCase &c) { return os << c.name; }

class SessionBus : public ::testing::TestWithParam<SessionBusCase> { };

TEST_P(SessionBus, IsLookedForOnlyWhereOneMayExist)
{
    const SessionBusCase &c = GetParam();
    QTemporaryDir runtime; // XDG_RUNTIME_DIR: a per-user bus listens at its "bus" when there is one
    ASSERT_TRUE(runtime.isValid());
    QProcessEnvironment env = testChildEnvironment();
    // No X display either: the D-Bus library could find a bus through it.
    for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QString::fromLatin1(kModeVariable), QString::fromLatin1(c.skipping ? "skip" : "qt"));
    QTemporaryDir elsewhere; // where a bus named by its address listens
    ASSERT_TRUE(elsewhere.isValid());
    std::unique_ptr<PrivateBus> bus;
    if (c.bus != Bus::None) {
        const QString folder = c.bus == Bus::PerUser ? runtime.path() : elsewhere.path();
        bus = std::make_unique<PrivateBus>(folder + QStringLiteral("/bus"));
        ASSERT_FALSE(bus->address().isEmpty()) << "dbus-daemon did not start (Debian package dbus)";
        if (c.bus == Bus::ByAddress)
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
    }
    QProcess child;
    startTestChild(child, "SessionBusChild", "Reports", env);
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QString::fromLatin1(c.expected))) << out.toStdString();
}

const SessionBusCase kSessionBusCases[] = {
    {"no_bus_left_alone", true, Bus::None, "connected=0 thread=0"},
    // What Qt does unasked: the check above would see its thread.
    {"no_bus_asked_by_qt", false, Bus::None, "connected=0 thread=1"},
    {"bus_by_address", true, Bus::ByAddress, "connected=1 thread=1"},
    {"per_user_bus", true, Bus::PerUser, "connected=1 thread=1"},
};
INSTANTIATE_TEST_SUITE_P(Environments, SessionBus, ::testing::ValuesIn(kSessionBusCases),
                         [](const auto &info) { return std::string(info.param.name); });
} // namespace
