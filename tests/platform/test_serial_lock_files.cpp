// The clean-up of the serial ports' lock files that killed runs left: only
// this program's, on this machine, of a process that has gone and that no
// descriptor still holds.
#include "platform/serial/lockfiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// A pid that no process has any more.
QByteArray goneProcessId()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return QByteArray::number(child);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The temporary folder, one of those looked at, set to a folder of the
// test's own, and the application's name to one no other run has.
class LockFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        savedTmp_ = qgetenv("TMPDIR");
        hadTmp_ = qEnvironmentVariableIsSet("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(dir_.path()));
        savedApp_ = QCoreApplication::applicationName();
        app_ = QStringLiteral("orvalle-locks-%1").arg(::getpid());
        QCoreApplication::setApplicationName(app_);
    }
    void TearDown() override
    {
        QCoreApplication::setApplicationName(savedApp_);
        if (hadTmp_)
            qputenv("TMPDIR", savedTmp_);
        else
            qunsetenv("TMPDIR");
    }
    QString path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }
    QByteArray lock(const QByteArray &pid, const QString &app, const QString &host) const
    {
        return pid + '\n' + app.toUtf8() + '\n' + host.toUtf8() + '\n';
    }

    QTemporaryDir dir_;
    QString app_;
    QByteArray savedTmp_;
    bool hadTmp_ = false;
    QString savedApp_;
};
} // namespace

TEST_F(LockFolder, RemovesOnlyTheUnheldLocksOfThisProgramsEndedRuns)
{
    const QByteArray gone = goneProcessId();
    const QString host = QSysInfo::machineHostName();
    struct Case {
        const char *name;
        QByteArray bytes;
        bool removed;
    };
    const Case cases[] = {
        {"LCK..ended", lock(gone, app_, host), true},
        {"LCK..living", lock(QByteArray::number(::getpid()), app_, host), false},
        {"LCK..another-program", lock(gone, QStringLiteral("minicom"), host), false},
        {"LCK..another-host", lock(gone, app_, QStringLiteral("ailleurs.example")), false},
        {"LCK..uucp", "     " + gone + "\n", false},
        {"LCK..not-a-pid", lock("abc", app_, host), false},
        {"ended-but-not-a-lock", lock(gone, app_, host), false},
        {"LCK..held", lock(gone, app_, host), false},
    };
    for (const Case &c : cases)
        ASSERT_TRUE(writeFile(path(c.name), c.bytes)) << c.name;
    // A descriptor that outlived its process (a child that inherited it) holds the lock.
    const int holder = ::open(QFile::encodeName(path("LCK..held")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // A link is never followed, nor removed.
    ASSERT_TRUE(QFile::link(path("ended-but-not-a-lock"), path("LCK..link")));

    removeSerialLocksOfEndedRuns();
    ::close(holder);

    for (const Case &c : cases)
        EXPECT_EQ(!QFileInfo::exists(path(c.name)), c.removed) << c.name;
    EXPECT_TRUE(QFileInfo(path("LCK..link")).isSymLink());
}
