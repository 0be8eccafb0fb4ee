/*
 * Wraps the POSIX calls behind the log file, handing failures back as errno values instead of
 * throwing. Opening and locking go together: lockExisting and createLocked both end in
 * lockOrClose, so a caller gets either a locked descriptor, which it must close with closeFile, or
 * an error with nothing left open. The lock lasts as long as that descriptor stays open.
 */
#include "platform/files.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray native(const QString &path) { return QFile::encodeName(path); }

constexpr int kMaxNamePart = 255;

// Takes the exclusive lock without waiting; on failure closes fd.
OpenResult lockOrClose(int fd)
{
    OpenResult r;
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        r.fd = fd;
        return r;
    }
    // Saved before close(), which may change errno.
    r.error = errno;
    r.locked = r.error == EWOULDBLOCK;
    ::close(fd);
    return r;
}
} // namespace

// Any stat failure counts as absent, including a folder that may not be searched.
bool fileExists(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(native(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isRegularFile(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// "/d/run.2.txt" gives "run.2.BAK". The folder is removed first, so a dot in its name is not
// mistaken for the extension.
QString backupFileName(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString fileName = path.mid(slash + 1);
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    QString namePart = dot < 0 ? fileName : fileName.left(dot);
    if (namePart.size() > kMaxNamePart) {
        int cut = kMaxNamePart;
        // Never split a character that takes two UTF-16 units.
        if (namePart.at(cut - 1).isHighSurrogate())
            --cut;
        namePart.truncate(cut);
    }
    return namePart + QStringLiteral(".BAK");
}

QString backupPathFor(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // Without a slash, lastIndexOf gives -1 and the folder part is empty, so the result stays
    // relative.
    return path.left(slash + 1) + backupFileName(path);
}

int renameFile(const QString &from, const QString &to)
{
    return ::rename(native(from).constData(), native(to).constData()) == 0 ? 0 : errno;
}

int renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray f = native(from), t = native(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two errors lead to the fallback; others, such as EEXIST for a taken name, are
    // final.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a link fails on a taken name too.
    if (::link(f.constData(), t.constData()) != 0)
        return errno;
    // If this fails, the file keeps both names and the error is returned.
    return ::unlink(f.constData()) == 0 ? 0 : errno;
}

int removeFile(const QString &path)
{
    return ::unlink(native(path).constData()) == 0 ? 0 : errno;
}

OpenResult lockExisting(const QString &path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_CLOEXEC keeps the descriptor, and
    // with it the lock, from passing to a program started later.
    const QByteArray p = native(path);
    // Reading is enough to hold a lock; a file we may only write still counts.
    int fd = ::open(p.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::open(p.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        OpenResult r;
        r.error = errno;
        return r;
    }
    return lockOrClose(fd);
}

OpenResult createLocked(const QString &path)
{
    // O_EXCL: an existing file was moved aside first, so the name is free; if
    // something took it meanwhile, it is not ours to empty.
    const int fd = ::open(native(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        OpenResult r;
        r.error = errno;
        return r;
    }
    return lockOrClose(fd);
}

// The descriptor must stand at the end of the file, since undoing a short write cuts off
// everything after the starting offset. If 20 of 50 bytes go in at offset 1000, the file is cut
// back to 1000 and the offset, now 1020, is moved back too; otherwise the next write would leave a
// gap of zeros.
WriteResult writePiece(int fd, const QByteArray &bytes)
{
    WriteResult r;
    const off_t before = ::lseek(fd, 0, SEEK_CUR);
    ssize_t n;
    do
        n = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(bytes.size()))
        return r;
    r.ok = false;
    // A short write sets no errno, so 0 stands for it and frenchSystemError words it as an
    // incomplete write.
    r.error = n < 0 ? errno : 0;
    // An offset of -1 means the descriptor cannot seek, so there is nothing to cut back to.
    if (n > 0 && before >= 0) {
        // Take the partial piece back out: a line is whole or absent.
        if (::ftruncate(fd, before) == 0)
            ::lseek(fd, before, SEEK_SET);
    }
    return r;
}

void closeFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

QString frenchSystemError(int err)
{
    switch (err) {
    case 0: return QStringLiteral("écriture incomplète, disque plein ?");
    case EACCES:
    case EPERM: return QStringLiteral("accès refusé");
    case ENOENT: return QStringLiteral("dossier introuvable");
    case ENOTDIR: return QStringLiteral("le chemin passe par un fichier qui n'est pas un dossier");
    case EISDIR: return QStringLiteral("un dossier porte ce nom");
    case EEXIST: return QStringLiteral("un fichier de ce nom vient d'apparaître");
    case ENAMETOOLONG: return QStringLiteral("nom trop long");
    case EROFS: return QStringLiteral("support en lecture seule");
    case ENOSPC: return QStringLiteral("disque plein");
    case EDQUOT: return QStringLiteral("quota disque dépassé");
    case EFBIG: return QStringLiteral("taille de fichier maximale atteinte");
    case EIO: return QStringLiteral("erreur d'entrée-sortie");
    case EBUSY: return QStringLiteral("fichier occupé");
    case EXDEV: return QStringLiteral("pas sur le même disque");
    case EWOULDBLOCK: return QStringLiteral("fichier déjà utilisé");
    default: return QStringLiteral("erreur système %1").arg(err);
    }
}
