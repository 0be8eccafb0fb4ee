// How the real program ends: a termination signal while it records from the
// instrument closes the log with whole records, releases the port and its
// lock, removes the run's temporary folder and returns 0; and a start removes
// what a killed run left behind, never what a living run or anyone else owns.
//
// The built program is worked from inside by the orvalledrive input plugin
// (tests/support/driveplugin): it opens the port given with --port, presses
// "Valider" and records through the save dialog, and says how far it got.
#include "logtesting.h"
#include "simulatorprocess.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSerialPort>
#include <QSysInfo>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The real program, started with its run folder in `tmpDir`.
class Program {
public:
    // `steps` for the plugin (empty: not loaded); `childSetup` runs in the
    // child just before the program (after the dispositions are reset).
    Program(const QStringList &args, const QString &steps, const QString &tmpDir,
            const std::function<void()> &childSetup = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), tmpDir);
        if (!steps.isEmpty()) {
            env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(ORVALLE_TEST_PLUGIN_PATH));
            env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("orvalledrive:") + steps);
        }
        p_.setProcessEnvironment(env);
        p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p_.setReadChannel(QProcess::StandardOutput);
        // Whatever this test was started with (a script's background job
        // ignores SIGINT and SIGQUIT), the program starts as from a desktop.
        p_.setChildProcessModifier([childSetup] {
            for (const int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT})
                ::signal(sig, SIG_DFL);
            if (childSetup)
                childSetup();
        });
        p_.start(QStringLiteral(ORVALLE_EXE_PATH), args);
        started_ = p_.waitForStarted(10000);
    }
    ~Program()
    {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished(5000);
        }
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    bool started() const { return started_; }
    qint64 pid() const { return p_.processId(); }
    bool running() const { return p_.state() == QProcess::Running; }
    const QString &said() const { return said_; }

    // Waits until the plugin has said `line`; false if the program ended,
    // showed a box or took too long.
    bool waitForLine(const QString &line, int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            said_ += QString::fromLocal8Bit(p_.readAllStandardOutput());
            if (said_.split(QLatin1Char('\n')).contains(line))
                return true;
            if (said_.contains(QLatin1String("box: ")) || p_.state() == QProcess::NotRunning
                || clock.elapsed() > timeoutMs)
                return false;
            p_.waitForReadyRead(100);
        }
    }

    void signal(int sig) { ::kill(static_cast<pid_t>(p_.processId()), sig); }

    // Waits for the end; true when the program returned 0 by itself.
    bool endsWithStatusZero(int timeoutMs = 20000)
    {
        if (!p_.waitForFinished(timeoutMs))
            return false;
        return p_.exitStatus() == QProcess::NormalExit && p_.exitCode() == 0;
    }
    QString howItEnded() const
    {
        if (p_.state() != QProcess::NotRunning)
            return QStringLiteral("still running");
        return p_.exitStatus() == QProcess::NormalExit ? QStringLiteral("exit code %1").arg(p_.exitCode())
                                                       : QStringLiteral("killed by a signal");
    }

private:
    QProcess p_;
    bool started_ = false;
    QString said_;
};

// Where Qt SerialPort may put a device's lock: the system's lock folders in
// its order, the temporary folders last.
QStringList lockFolders(const QString &programTmp)
{
    return {QStringLiteral("/var/lock"),         QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"),   QStringLiteral("/tmp"),       QStringLiteral("/var/tmp"),
            QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock"),  programTmp};
}

// The lock file of a device ("/dev/pts/3": "LCK..pts_3"), or empty when none.
QString lockFileOf(const QString &device, const QString &programTmp)
{
    QString name = device.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const QString &folder : lockFolders(programTmp)) {
        const QString path = folder + QStringLiteral("/LCK..") + name;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QByteArray firstLine(const QString &path) { return readFileBytes(path).split('\n').value(0); }

// The run folders ("orvalle-<pid>-XXXXXX") in a temporary folder.
QStringList runFoldersIn(const QString &tmp, qint64 pid = 0)
{
    const QString pattern = pid ? QStringLiteral("orvalle-%1-*").arg(pid) : QStringLiteral("orvalle-*");
    return QDir(tmp).entryList({pattern}, QDir::Dirs | QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot
                                              | QDir::NoSymLinks);
}

// Records after the header once at least one is whole.
bool hasARecord(const QString &path)
{
    const QByteArray bytes = readFileBytes(path);
    return bytes.startsWith(kLogHeader) && bytes.size() > kLogHeader.size() && bytes.endsWith("\r\n");
}

// A pid that no process has any more.
pid_t goneProcessId()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

bool portOpensAgain(const QString &device)
{
    QSerialPort port(device);
    const bool ok = port.open(QIODevice::ReadWrite);
    port.close();
    return ok;
}

class SignalWhileRecording : public ::testing::TestWithParam<int> { };

TEST_P(SignalWhileRecording, EndsWithStatusZeroWholeRecordsAndNothingLeft)
{
    const int sig = GetParam();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString tmp = work.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    const QString log = work.filePath(QStringLiteral("mesures.txt"));

    Simulator sim;
    Program run({QStringLiteral("--port"), sim.path()}, QStringLiteral("record=") + log, tmp);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForLine(QStringLiteral("recording"))) << run.said().toStdString();
    ASSERT_TRUE(waitFor([&] { return hasARecord(log); }, 20000)) << readFileBytes(log).toStdString();

    // What the run holds: the port's lock, naming it, and its dialog's folder.
    const QString lock = lockFileOf(sim.path(), tmp);
    ASSERT_FALSE(lock.isEmpty()) << "no lock for " << sim.path().toStdString();
    EXPECT_EQ(firstLine(lock), QByteArray::number(run.pid()));
    EXPECT_EQ(runFoldersIn(tmp, run.pid()).size(), 1) << runFoldersIn(tmp).join(' ').toStdString();

    run.signal(sig);
    EXPECT_TRUE(run.endsWithStatusZero()) << strsignal(sig) << ": " << run.howItEnded().toStdString();

    const std::vector<LogRecord> records = logRecordsOf(readFileBytes(log)); // header, then whole lines
    EXPECT_GE(records.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(lock)) << lock.toStdString();
    EXPECT_TRUE(portOpensAgain(sim.path())) << sim.path().toStdString();
    EXPECT_TRUE(runFoldersIn(tmp).isEmpty()) << runFoldersIn(tmp).join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Endings, SignalWhileRecording, ::testing::Values(SIGHUP, SIGTERM, SIGINT, SIGQUIT),
                         [](const ::testing::TestParamInfo<int> &info) {
                             switch (info.param) {
                             case SIGHUP: return std::string("Hangup");
                             case SIGTERM: return std::string("Terminate");
                             case SIGINT: return std::string("Interrupt");
                             case SIGQUIT: return std::string("Quit");
                             }
                             return std::to_string(info.param);
                         });

// The session ends while the save dialog waits for a name: the dialog's own
// loop ends with the program, no file is made and nothing is left.
TEST(Endings, HangupWhileTheSaveDialogIsOpenEndsCleanly)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString tmp = work.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    Simulator sim;
    Program run({QStringLiteral("--port"), sim.path()}, QStringLiteral("dialog"), tmp);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForLine(QStringLiteral("dialog open"))) << run.said().toStdString();
    const QString lock = lockFileOf(sim.path(), tmp);
    ASSERT_FALSE(lock.isEmpty());
    ASSERT_EQ(runFoldersIn(tmp, run.pid()).size(), 1);

    run.signal(SIGHUP);
    EXPECT_TRUE(run.endsWithStatusZero()) << run.howItEnded().toStdString();
    EXPECT_FALSE(QFileInfo::exists(lock)) << lock.toStdString();
    EXPECT_TRUE(portOpensAgain(sim.path()));
    EXPECT_TRUE(runFoldersIn(tmp).isEmpty()) << runFoldersIn(tmp).join(' ').toStdString();
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files).size(), 0) << "a file was made";
}

// Started with SIGHUP ignored (nohup), the program outlives the session as
// its starter asked, and SIGTERM still ends it cleanly.
TEST(Endings, HangupIgnoredAtStartStaysIgnored)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    Simulator sim;
    Program run({QStringLiteral("--port"), sim.path()}, QStringLiteral("open"), work.path(),
                [] { ::signal(SIGHUP, SIG_IGN); });
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForLine(QStringLiteral("sampling"))) << run.said().toStdString();
    run.signal(SIGHUP); // an ignored signal is discarded as it is sent
    const int before = sim.received().count('t');
    EXPECT_TRUE(waitFor([&] { return sim.received().count('t') >= before + 10; }, 10000))
        << "the instrument is no longer polled";
    EXPECT_TRUE(run.running()) << run.howItEnded().toStdString();
    run.signal(SIGTERM);
    EXPECT_TRUE(run.endsWithStatusZero()) << run.howItEnded().toStdString();
}

// Files removed when the test ends, whatever way it leaves.
struct Removed {
    QStringList paths;
    ~Removed()
    {
        for (const QString &p : paths)
            QFile::remove(p);
    }
};

// A lock file in Qt's format: pid, application, host, one a line.
QString writeLock(const QString &path, const QByteArray &content)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

TEST(Endings, StartRemovesWhatAKilledRunLeftButNothingLivingOrForeign)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString tmp = work.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));

    // A run killed while recording leaves its lock and its dialog's folder.
    Simulator killedSim;
    QString killedLock, killedFolder;
    {
        Program killed({QStringLiteral("--port"), killedSim.path()},
                       QStringLiteral("record=") + work.filePath(QStringLiteral("tue.txt")), tmp);
        ASSERT_TRUE(killed.started());
        ASSERT_TRUE(killed.waitForLine(QStringLiteral("recording"))) << killed.said().toStdString();
        killedLock = lockFileOf(killedSim.path(), tmp);
        ASSERT_FALSE(killedLock.isEmpty());
        ASSERT_EQ(runFoldersIn(tmp, killed.pid()).size(), 1);
        killedFolder = tmp + QLatin1Char('/') + runFoldersIn(tmp, killed.pid()).first();
        killed.signal(SIGKILL);
        EXPECT_FALSE(killed.endsWithStatusZero());
    }
    ASSERT_TRUE(QFileInfo::exists(killedLock)) << "a killed run's lock stays until the next start";
    ASSERT_TRUE(QFileInfo(killedFolder).isDir()) << "a killed run's folder stays until the next start";

    // A living run, recording.
    Simulator livingSim;
    const QString livingLog = work.filePath(QStringLiteral("vivant.txt"));
    Program living({QStringLiteral("--port"), livingSim.path()}, QStringLiteral("record=") + livingLog, tmp);
    ASSERT_TRUE(living.started());
    ASSERT_TRUE(living.waitForLine(QStringLiteral("recording"))) << living.said().toStdString();
    const QString livingLock = lockFileOf(livingSim.path(), tmp);
    ASSERT_FALSE(livingLock.isEmpty());
    ASSERT_EQ(runFoldersIn(tmp, living.pid()).size(), 1);
    const QString livingFolder = tmp + QLatin1Char('/') + runFoldersIn(tmp, living.pid()).first();

    // What belongs to something else, each with a pid that is gone.
    const QByteArray gone = QByteArray::number(goneProcessId());
    const bool root = ::geteuid() == 0;
    QStringList keptFolders;
    for (const char *name : {"orvalle-%1", "orvalle-%1-abcdefg", "orvalle-x%1-abcdef", "other-%1-abcdef"}) {
        keptFolders << tmp + QLatin1Char('/') + QString::fromLatin1(name).arg(QString::fromLatin1(gone));
        ASSERT_TRUE(QDir().mkpath(keptFolders.last()));
    }
    // A file and a link of the folder's pattern; the linked folder keeps its content.
    const QString fileNamed = tmp + QStringLiteral("/orvalle-%1-fileAB").arg(QString::fromLatin1(gone));
    writeLock(fileNamed, "x");
    const QString target = work.filePath(QStringLiteral("cible"));
    ASSERT_TRUE(QDir().mkpath(target));
    writeLock(target + QStringLiteral("/garde.txt"), "x");
    const QString linkNamed = tmp + QStringLiteral("/orvalle-%1-linkAB").arg(QString::fromLatin1(gone));
    ASSERT_TRUE(QFile::link(target, linkNamed));
    if (root) { // another user's folder of the pattern
        keptFolders << tmp + QStringLiteral("/orvalle-%1-otherU").arg(QString::fromLatin1(gone));
        ASSERT_TRUE(QDir().mkpath(keptFolders.last()));
        ASSERT_EQ(::chown(QFile::encodeName(keptFolders.last()).constData(), 65534, 65534), 0);
    }

    // Locks beside the real ones, in Qt's lock folder.
    const QString lockFolder = QFileInfo(killedLock).absolutePath();
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const QString stem = lockFolder + QStringLiteral("/LCK..orvalle-endings-%1-").arg(::getpid());
    Removed fakes;
    const QString ofAnother = writeLock(stem + QLatin1Char('a'), gone + "\nminicom\n" + host + "\n");
    const QString uucp = writeLock(stem + QLatin1Char('b'), "     " + gone + "\n");
    const QString otherHost = writeLock(stem + QLatin1Char('c'), gone + "\norvalle\nailleurs.example\n");
    const QString held = writeLock(stem + QLatin1Char('d'), gone + "\norvalle\n" + host + "\n");
    const QString stale = writeLock(stem + QLatin1Char('e'), gone + "\norvalle\n" + host + "\n");
    QStringList keptLocks{ofAnother, uucp, otherHost, held};
    fakes.paths << keptLocks << stale;
    // A descriptor that outlived its process (a child that inherited it) holds the lock.
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    struct CloseAtEnd {
        int fd;
        ~CloseAtEnd() { ::close(fd); }
    } closeHolder{holder};
    if (root) {
        keptLocks << writeLock(stem + QLatin1Char('f'), gone + "\norvalle\n" + host + "\n");
        fakes.paths << keptLocks.last();
        ASSERT_EQ(::chown(QFile::encodeName(keptLocks.last()).constData(), 65534, 65534), 0);
    }

    // A start removes the killed run's leavings (the living run's start may
    // already have). Its clean-up is over before its event loop runs, so once
    // its window is shown it has judged everything. Another run started
    // meanwhile (tests run side by side) may remove the stale lock too; none
    // may remove what is kept below. Signalled only once shown: a signal
    // before its handlers are set would end it as the default does.
    {
        Program next({}, QStringLiteral("shown"), tmp);
        ASSERT_TRUE(next.started());
        ASSERT_TRUE(next.waitForLine(QStringLiteral("window shown"))) << next.said().toStdString();
        EXPECT_FALSE(QFileInfo::exists(killedLock)) << killedLock.toStdString();
        EXPECT_FALSE(QFileInfo::exists(killedFolder)) << killedFolder.toStdString();
        EXPECT_FALSE(QFileInfo::exists(stale)) << stale.toStdString();
        next.signal(SIGTERM);
        EXPECT_TRUE(next.endsWithStatusZero()) << next.howItEnded().toStdString();
    }

    // The living run keeps its lock, its folder, its port and its recording.
    EXPECT_TRUE(living.running());
    EXPECT_EQ(firstLine(livingLock), QByteArray::number(living.pid()));
    EXPECT_TRUE(QFileInfo(livingFolder).isDir()) << livingFolder.toStdString();
    EXPECT_FALSE(portOpensAgain(livingSim.path())) << "the living run's port was taken from it";
    for (const QString &f : keptFolders)
        EXPECT_TRUE(QFileInfo(f).isDir()) << f.toStdString();
    EXPECT_TRUE(QFileInfo(fileNamed).isFile());
    EXPECT_TRUE(QFileInfo(linkNamed).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/garde.txt")));
    for (const QString &l : keptLocks)
        EXPECT_TRUE(QFileInfo::exists(l)) << l.toStdString();

    // And still ends cleanly.
    ASSERT_TRUE(waitFor([&] { return hasARecord(livingLog); }, 20000));
    living.signal(SIGTERM);
    EXPECT_TRUE(living.endsWithStatusZero()) << living.howItEnded().toStdString();
    EXPECT_GE(logRecordsOf(readFileBytes(livingLog)).size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(livingLock));
    EXPECT_FALSE(QFileInfo::exists(livingFolder));
}

} // namespace
