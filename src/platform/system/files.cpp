/*
 * Handles log files through raw descriptors and system calls, with native() turning each path into
 * the file system's own encoding first. A file already there is held with lockExisting() and
 * renamed to a backup name, which frees its name for createLocked(); writePiece() then fills the
 * new file. identityOf() has to run while the file is still in place, because checkLogFile() later
 * relies on the mount it recorded. Failing steps hand back errno, and frenchSystemError() puts it
 * into words.
 */
#include "platform/system/files.h"

#include "platform/system/syscalls.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray native(const QString &path) { return QFile::encodeName(path); }

// Counted in UTF-16 units, as QString::size() counts.
constexpr int kMaxNamePart = 255;
const QString kBak = QStringLiteral(".BAK");

// Takes the exclusive lock without waiting; on failure closes fd.
OpenResult lockOrClose(int fd)
{
    OpenResult r;
    // The lock belongs to this opening of the file, so a second open of the same file is refused
    // even within one process.
    if (retryOnInterrupt([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
        r.fd = fd;
        return r;
    }
    // Read before close(), which may overwrite errno.
    r.error = errno;
    r.locked = r.error == EWOULDBLOCK;
    ::close(fd);
    return r;
}
} // namespace

bool fileExists(const QString &path)
{
    struct stat st;
    // stat() follows links, so a link whose target is gone counts as missing.
    return !path.isEmpty() && ::stat(native(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isRegularFile(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString backupFileName(const QString &path)
{
    // With no slash this is -1 and the whole path is the file name. Looking for the dot only after
    // the slash keeps a dotted folder out of it: "/tmp/a.b/essai.v2.txt" gives "essai.v2.BAK", and
    // ".profile" gives just ".BAK".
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
    return namePart + kBak;
}

QString backupPathFor(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return path.left(slash + 1) + backupFileName(path);
}

QString numberedBackupPath(const QString &backupPath, qint64 number)
{
    // The path must already end in ".BAK", since its last four characters are dropped unchecked:
    // "essai.BAK" with 3 becomes "essai.3.BAK".
    return backupPath.chopped(kBak.size()) + QLatin1Char('.') + QString::number(number) + kBak;
}

qint64 nextBackupNumber(const QString &backupPath)
{
    const int slash = backupPath.lastIndexOf(QLatin1Char('/'));
    // The root keeps its slash, as cutting before it would leave an empty folder name.
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : backupPath.left(slash);
    // Compared as bytes, the form in which readdir() gives names.
    const QByteArray name = native(backupPath.mid(slash + 1));
    const QByteArray stem = name.chopped(kBak.size()) + '.'; // "essai."
    const QByteArray suffix = native(kBak);
    qint64 highest = 0;
    DIR *dir = ::opendir(native(folder).constData());
    // A folder that cannot be read counts as having no backups; renameNoReplace() still refuses a
    // number that is taken.
    if (!dir)
        return 1;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray entry(e->d_name);
        // The size test leaves at least one byte between stem and suffix, so digits.at(0) below
        // exists. For "essai.BAK" the two parts take 6 + 4 bytes: "essai..BAK" has 10 and is
        // skipped, "essai.1.BAK" has 11 and goes on.
        if (entry.size() <= stem.size() + suffix.size() || !entry.startsWith(stem) || !entry.endsWith(suffix))
            continue;
        const QByteArray digits = entry.mid(stem.size(), entry.size() - stem.size() - suffix.size());
        // Only the names this program makes: decimal, no leading zero.
        if (digits.size() > 15 || digits.at(0) == '0'
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // At most 15 digits, so the conversion cannot overflow. Compared as numbers, 10 comes
        // after 9.
        highest = std::max(highest, digits.toLongLong());
    }
    ::closedir(dir);
    return highest + 1;
}

int renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray f = native(from), t = native(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two errors mean that the flag is not supported; any other, such as EEXIST for a
    // taken name, is the answer.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a link fails on a taken name too.
    if (::link(f.constData(), t.constData()) != 0)
        return errno;
    // The old name goes last, so the file has a name at every moment.
    return ::unlink(f.constData()) == 0 ? 0 : errno;
}

int removeFile(const QString &path) { return ::unlink(native(path).constData()) == 0 ? 0 : errno; }

OpenResult lockExisting(const QString &path)
{
    // O_NONBLOCK keeps the open from waiting on a named pipe, and O_CLOEXEC keeps a program
    // started later from inheriting the descriptor and the lock with it.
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

WriteResult writePiece(int fd, const QByteArray &bytes)
{
    WriteResult r;
    // Where the piece begins; -1 on a descriptor that cannot seek, and then nothing is cut back.
    const off_t before = ::lseek(fd, 0, SEEK_CUR);
    const ssize_t n =
        retryOnInterrupt([&] { return ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())); });
    if (n == static_cast<ssize_t>(bytes.size()))
        return r;
    r.ok = false;
    // A short write sets no errno, so 0 stands for it; frenchSystemError(0) has its own text.
    r.error = n < 0 ? errno : 0;
    // If 30 of 80 bytes went in at offset 1000, the file is cut to 1000 and the offset moved back
    // from 1030. Without that move the next write would leave a gap of 30 zero bytes.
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

int syncData(int fd)
{
    return retryOnInterrupt([fd] { return ::fdatasync(fd); }) == 0 ? 0 : errno;
}

int openFolderOf(const QString &filePath)
{
    const int slash = filePath.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : filePath.left(slash);
    // Read access is enough to flush a folder. The caller closes the descriptor.
    return ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void unlockFile(int fd)
{
    retryOnInterrupt([fd] { return ::flock(fd, LOCK_UN); });
}

namespace {
// The mount a descriptor was opened through, from /proc; -1 when unknown.
int mountIdOf(int fd)
{
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
    if (!info.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : info.readAll().split('\n'))
        if (line.startsWith("mnt_id:")) {
            bool ok = false;
            // Skips the 7 characters of "mnt_id:"; trimmed() drops the tab after them.
            const int id = line.mid(7).trimmed().toInt(&ok);
            return ok ? id : -1;
        }
    return -1;
}

// False once the mount has left this process's tree (a lazy unmount);
// true when it is there or /proc cannot tell.
bool mountAttached(int mountId)
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (mountId < 0 || !mounts.open(QIODevice::ReadOnly))
        return true;
    // Each mountinfo line starts with the mount's number; the space keeps 29 from matching 290.
    const QByteArray id = QByteArray::number(mountId) + ' ';
    for (const QByteArray &line : mounts.readAll().split('\n'))
        if (line.startsWith(id))
            return true;
    return false;
}
} // namespace

FileIdentity identityOf(int fd)
{
    FileIdentity id;
    struct stat st;
    // On failure the identity stays invalid with mount -1, which mountAttached() takes as still
    // attached.
    if (::fstat(fd, &st) != 0)
        return id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.mountId = mountIdOf(fd);
    id.valid = true;
    return id;
}

LogFileCheck checkLogFile(int fd, const QString &path, const FileIdentity &identity)
{
    LogFileCheck c;
    struct stat own;
    if (::fstat(fd, &own) != 0) {
        // A network file system that lost the file says so; anything else
        // is asked again at the next check.
        if (errno == ESTALE) {
            c.fate = LogFileFate::Unreachable;
            c.error = errno;
        }
        return c;
    }
    // Asked of the descriptor before the path is looked at, since another file may have taken the
    // name. A second hard link keeps the count above 0.
    if (own.st_nlink == 0) {
        c.fate = LogFileFate::Deleted;
        return c;
    }
    struct stat there;
    if (::stat(native(path).constData(), &there) == 0) {
        // Inode numbers are unique only within one device, so both must match.
        if (there.st_dev == own.st_dev && there.st_ino == own.st_ino)
            return c;
    } else if (errno == ESTALE) {
        c.fate = LogFileFate::Unreachable;
        c.error = errno;
        return c;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        // An error such as EACCES tells nothing about the file itself, so it stays Present.
        return c;
    }
    // Tested before settling on Moved: after a lazy unmount the path is missing too, or shows what
    // lay under the mount.
    if (!mountAttached(identity.mountId)) {
        c.fate = LogFileFate::Detached;
        return c;
    }
    c.fate = LogFileFate::Moved;
    // The system knows the open file's current path, if it still has one.
    char target[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    // readlink() adds no final zero, hence the byte kept free for it.
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n > 0 && target[0] == '/') {
        target[n] = 0;
        // The text may be out of date or end in " (deleted)", so it counts only if it leads to the
        // same file; otherwise nowAt stays empty.
        if (::stat(target, &there) == 0 && there.st_dev == own.st_dev && there.st_ino == own.st_ino)
            c.nowAt = QFile::decodeName(QByteArray(target, static_cast<int>(n)));
    }
    return c;
}

QString frenchSystemError(int err)
{
    switch (err) {
    case 0: return QStringLiteral("écriture incomplète, disque plein ?");
    case EACCES:
    case EPERM: return QStringLiteral("accès refusé");
    // Creating a file gives ENOENT when a folder on its path is missing, hence the wording.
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
    case ESTALE: return QStringLiteral("fichier devenu inaccessible sur le réseau");
    case ENODEV:
    case ENXIO: return QStringLiteral("support retiré");
    default: return QStringLiteral("erreur système %1").arg(err);
    }
}

QString shownPath(const QString &path) { return QDir::toNativeSeparators(path); }
