// The sleep lock taken while a recording runs. No system bus runs where the
// tests do: each test here runs against a stand-in logind on a private bus
// that the test starts itself (dbus-daemon), named to the program as its
// system bus. The stand-in hands out one end of a pipe for each lock and keeps
// the other, so the test sees the lock freed when the program closes its end.
// Without a bus, or without logind on it, the test runs this same program
// again in a child process: the system bus's address is read once per
// process.
#include "eventwait.h"
#include "privatebus.h"
#include "testchild.h"
#include "platform/power/sleepinhibitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {
const char *const kStandinConnection = "standin";


// Whether every other end of a pipe is closed, looked at once.
bool hungUp(int keptEnd)
{
    pollfd p{keptEnd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

// logind's Inhibit as far as the program uses it.
class StandinLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    struct Request {
        QString path;
        QString interface;
        QStringList arguments;
    };
    std::vector<Request> requests;
    // Our end of each lock handed out, in order.
    std::vector<int> keptEnds;
    // Answers kept back until answerNow().
    bool answerLater = false;

    ~StandinLogind() override { reset(); }

    void reset()
    {
        for (int fd : keptEnds)
            ::close(fd);
        keptEnds.clear();
        requests.clear();
        held_.clear();
        answerLater = false;
    }

    void answerNow()
    {
        QDBusConnection connection(QString::fromLatin1(kStandinConnection));
        for (const QDBusMessage &answer : held_)
            connection.send(answer);
        // Our copies of the descriptors go with them.
        held_.clear();
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        requests.push_back({message().path(), message().interface(), {what, who, why, mode}});
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("pipe"));
            return {};
        }
        keptEnds.push_back(ends[0]);
        QDBusUnixFileDescriptor handed(ends[1]); // a copy of its own
        ::close(ends[1]);
        if (answerLater) {
            setDelayedReply(true);
            held_.push_back(message().createReply(QVariant::fromValue(handed)));
            return {};
        }
        return handed;
    }

private:
    std::vector<QDBusMessage> held_;
};

// A round trip over the system bus to the stand-in: whatever the program
// sent it before has reached it, and the answers it gave have come back.
bool roundTrip()
{
    QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    QDBusPendingCallWatcher watcher(QDBusConnection::systemBus().asyncCall(ping));
    return waitFor([&] { return watcher.isFinished(); }, 20000) && !watcher.isError();
}

// The private bus and the stand-in on it, made when a test first needs them
// and kept until the application ends: the process reads the system bus's
// address once, so every test here shares one bus.
struct StandinBus {
    PrivateBus bus;
    StandinLogind logind;
};
StandinBus *standinBus = nullptr;

// With the application, not with the tests: --gtest_repeat runs them again
// in the same process, on the same bus.
void endStandinBus()
{
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kStandinConnection));
    delete standinBus;
    standinBus = nullptr;
}

StandinBus *startStandinBus()
{
    if (standinBus)
        return standinBus;
    standinBus = new StandinBus;
    qAddPostRoutine(endStandinBus);
    const QString address = standinBus->bus.address();
    if (address.isEmpty())
        return standinBus;
    // Before anything in this process opens the system bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    QDBusConnection standin = QDBusConnection::connectToBus(address, QString::fromLatin1(kStandinConnection));
    standin.registerObject(QStringLiteral("/org/freedesktop/login1"), &standinBus->logind,
                           QDBusConnection::ExportAllSlots);
    standin.registerService(QStringLiteral("org.freedesktop.login1"));
    return standinBus;
}

class SleepLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        StandinBus *standin = startStandinBus();
        ASSERT_FALSE(standin->bus.address().isEmpty())
            << "dbus-daemon did not start (Debian package dbus): " << standin->bus.problem().toStdString();
        ASSERT_TRUE(QDBusConnection(QString::fromLatin1(kStandinConnection)).isConnected());
        logind_ = &standin->logind;
        logind_->reset();
        inhibitor = std::make_unique<SleepInhibitor>();
    }
    void TearDown() override
    {
        inhibitor.reset();
        if (logind_)
            logind_->reset();
    }

    int lockEnd(std::size_t i) const { return logind_->keptEnds.at(i); }
    static bool freedSoon(int keptEnd)
    {
        return waitFor([&] { return hungUp(keptEnd); }, 20000);
    }

    StandinLogind *logind_ = nullptr;
    std::unique_ptr<SleepInhibitor> inhibitor;
};

TEST_F(SleepLock, AsksLogindToBlockSleepInOrvallesName)
{
    inhibitor->hold();
    ASSERT_TRUE(waitFor([&] { return inhibitor->isHeld(); }, 20000));
    ASSERT_EQ(logind_->requests.size(), 1u);
    const StandinLogind::Request &request = logind_->requests.front();
    EXPECT_EQ(request.path, QStringLiteral("/org/freedesktop/login1"));
    EXPECT_EQ(request.interface, QStringLiteral("org.freedesktop.login1.Manager"));
    ASSERT_EQ(request.arguments.size(), 4);
    EXPECT_EQ(request.arguments[0], QStringLiteral("sleep"));
    EXPECT_EQ(request.arguments[1], QStringLiteral("Orvalle"));
    // The reason a desktop shows, in the program's language.
    EXPECT_TRUE(request.arguments[2].contains(QStringLiteral("enregistrement"), Qt::CaseInsensitive))
        << request.arguments[2].toStdString();
    EXPECT_EQ(request.arguments[3], QStringLiteral("block"));
}

TEST_F(SleepLock, HeldWhileRecordingAndFreedOnRelease)
{
    QSignalSpy changes(inhibitor.get(), &SleepInhibitor::heldChanged);
    for (std::size_t recording = 0; recording < 2; ++recording) {
        inhibitor->hold();
        ASSERT_TRUE(waitFor([&] { return inhibitor->isHeld(); }, 20000));
        ASSERT_TRUE(roundTrip());
        ASSERT_EQ(logind_->requests.size(), recording + 1) << "each recording takes a lock of its own";
        EXPECT_FALSE(hungUp(lockEnd(recording))) << "the lock is freed while recording";
        inhibitor->release();
        EXPECT_FALSE(inhibitor->isHeld());
        EXPECT_TRUE(freedSoon(lockEnd(recording)));
    }
    ASSERT_EQ(changes.count(), 4);
    EXPECT_EQ(changes.at(0).at(0).toBool(), true);
    EXPECT_EQ(changes.at(1).at(0).toBool(), false);
    // Releasing again changes nothing.
    inhibitor->release();
    EXPECT_EQ(changes.count(), 4);
}

TEST_F(SleepLock, DestroyingTheInhibitorFreesItsLock)
{
    inhibitor->hold();
    ASSERT_TRUE(waitFor([&] { return inhibitor->isHeld(); }, 20000));
    inhibitor.reset();
    EXPECT_TRUE(freedSoon(lockEnd(0)));
}

TEST_F(SleepLock, HoldingTwiceTakesOneLock)
{
    // Twice before the answer, once more after it.
    inhibitor->hold();
    inhibitor->hold();
    ASSERT_TRUE(waitFor([&] { return inhibitor->isHeld(); }, 20000));
    inhibitor->hold();
    ASSERT_TRUE(roundTrip());
    EXPECT_EQ(logind_->requests.size(), 1u);
    inhibitor->release();
    EXPECT_TRUE(freedSoon(lockEnd(0)));
    ASSERT_TRUE(roundTrip());
    EXPECT_EQ(logind_->requests.size(), 1u);
    EXPECT_FALSE(inhibitor->isHeld());
}

// What is done while logind has not answered yet, and whether the lock it
// then grants is kept.
enum class Step { Hold, Release, Destroy };
struct LateAnswerCase {
    const char *name;
    std::vector<Step> beforeAnswer; // after a first hold()
    bool kept;
};
std::ostream &operator<<(std::ostream &os, const LateAnswerCase &c) { return os << c.name; }

const LateAnswerCase kLateAnswerCases[] = {
    {"released_before_the_answer", {Step::Release}, false},
    {"held_again_before_the_answer", {Step::Release, Step::Hold}, true},
    {"destroyed_before_the_answer", {Step::Destroy}, false},
};

class SleepLockLateAnswer : public SleepLock, public ::testing::WithParamInterface<LateAnswerCase> { };

TEST_P(SleepLockLateAnswer, LockGrantedLateIsKeptOnlyIfStillWanted)
{
    logind_->answerLater = true;
    inhibitor->hold();
    ASSERT_TRUE(waitFor([&] { return logind_->requests.size() == 1; }, 20000));
    for (Step step : GetParam().beforeAnswer) {
        switch (step) {
        case Step::Hold: inhibitor->hold(); break;
        case Step::Release: inhibitor->release(); break;
        case Step::Destroy: inhibitor.reset(); break;
        }
    }
    logind_->answerNow();
    if (GetParam().kept) {
        ASSERT_TRUE(waitFor([&] { return inhibitor->isHeld(); }, 20000));
        ASSERT_TRUE(roundTrip());
        EXPECT_FALSE(hungUp(lockEnd(0)));
        inhibitor->release();
    }
    EXPECT_TRUE(freedSoon(lockEnd(0)));
    ASSERT_TRUE(roundTrip());
    if (inhibitor) {
        EXPECT_FALSE(inhibitor->isHeld());
    }
    EXPECT_EQ(logind_->requests.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Steps, SleepLockLateAnswer, ::testing::ValuesIn(kLateAnswerCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Run in a child process whose system bus lacks logind, or is not there:
// two recordings, each asking twice, and a second inhibitor. Nothing fails,
// each recording's request is told with its reason; the child's standard
// error is read by SleepLockUnavailable.
TEST_CHILD(SleepLockChild, RecordsWithoutTheLock)
{
    SleepInhibitor inhibitor;
    SleepInhibitor another;
    QSignalSpy failures(&inhibitor, &SleepInhibitor::unavailable);
    QSignalSpy otherFailures(&another, &SleepInhibitor::unavailable);
    for (int recording = 1; recording <= 2; ++recording) {
        const int before = failures.count();
        inhibitor.hold();
        inhibitor.hold();
        ASSERT_TRUE(waitFor([&] { return failures.count() > before; }, 20000));
        EXPECT_FALSE(inhibitor.isHeld());
        inhibitor.release();
    }
    another.hold();
    ASSERT_TRUE(waitFor([&] { return otherFailures.count() > 0; }, 20000));
    EXPECT_FALSE(another.isHeld());
    EXPECT_FALSE(failures.front().at(0).toString().isEmpty()) << "the reason is given";
}

struct UnavailableCase {
    const char *name;
    bool withBus; // a bus without logind; otherwise an address where nothing listens
};
std::ostream &operator<<(std::ostream &os, const UnavailableCase &c) { return os << c.name; }

class SleepLockUnavailable : public ::testing::TestWithParam<UnavailableCase> { };

TEST_P(SleepLockUnavailable, RecordingGoesOnAndEachFailedRequestTellsWhyWithoutWriting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::unique_ptr<PrivateBus> bus;
    QString address = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("nothing-listens-here"));
    if (GetParam().withBus) {
        bus = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus->address().isEmpty())
            << "dbus-daemon did not start (Debian package dbus): " << bus->problem().toStdString();
        address = bus->address();
    }
    QProcessEnvironment env = testChildEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Else Qt says on standard error that it chose one.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    QProcess child;
    startTestChild(child, "SleepLockChild", "RecordsWithoutTheLock", env);
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();
    // The inhibitor writes nothing itself: its owner says it, once a run
    // (app/sessionsetup; the headless run's test reads that line).
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
}

const UnavailableCase kUnavailableCases[] = {
    {"no_system_bus", false},
    {"no_logind_on_the_bus", true},
};
INSTANTIATE_TEST_SUITE_P(Buses, SleepLockUnavailable, ::testing::ValuesIn(kUnavailableCases),
                         [](const auto &info) { return std::string(info.param.name); });
} // namespace

#include "test_sleep_inhibitor.moc"
