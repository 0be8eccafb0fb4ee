#include "platform/serial/lockfiles.h"

#include "platform/system/syscalls.h"
#include "platform/system/termination.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Where Qt SerialPort 6.4 may put a port's lock: the system's lock folders
// first (/var/lock on Debian), then /tmp, /var/tmp and the temporary folder.
// All are looked at: only this program's locks are ever removed.
QStringList serialLockFolders()
{
    return {QStringLiteral("/var/lock"),         QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"),   QStringLiteral("/tmp"),       QStringLiteral("/var/tmp"),
            QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock"),  QDir::tempPath()};
}

// Qt's lock file holds the pid, the application's name and the host's name,
// one a line (then the machine and boot ids), and is held with flock() by
// the process that has the port open.
bool isLockOfEndedRun(int fd, const struct stat &st, const QByteArray &app, const QByteArray &host)
{
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size > 4096)
        return false;
    char buf[4097];
    const ssize_t n = retryOnInterrupt([&] { return ::pread(fd, buf, sizeof buf - 1, 0); });
    if (n <= 0)
        return false;
    const QList<QByteArray> lines = QByteArray(buf, int(n)).split('\n');
    if (lines.size() < 3 || lines[1] != app || lines[2] != host)
        return false;
    bool ok = false;
    const long long pid = lines[0].toLongLong(&ok);
    if (!ok || !processIsGone(pid))
        return false;
    // Nobody holds it: the pid could say gone while a process that inherited
    // the descriptor still holds the port.
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}
} // namespace

void removeSerialLocksOfEndedRuns()
{
    const QByteArray app = QCoreApplication::applicationName().toUtf8();
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    if (app.isEmpty())
        return;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const QString &folder : serialLockFolders()) {
        // /var/lock is often a link to /run/lock: each folder is read once.
        struct stat dst;
        if (::stat(QFile::encodeName(folder).constData(), &dst) != 0 || !seen.insert({dst.st_dev, dst.st_ino}).second)
            continue;
        visitEntriesOf(folder, [&](int dir, const char *name) {
            if (std::strncmp(name, "LCK..", 5) != 0)
                return;
            const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return;
            struct stat st, now;
            // Removed only if the name still names the file just judged.
            if (::fstat(fd, &st) == 0 && isLockOfEndedRun(fd, st, app, host)
                && ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev
                && now.st_ino == st.st_ino)
                ::unlinkat(dir, name, 0);
            ::close(fd);
        });
    }
}
