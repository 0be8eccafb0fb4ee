#include "core/logstart.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <sys/stat.h>

namespace {
// Moves an earlier backup to the next free numbered name, which `moved`
// receives (the last one tried on failure); 0 or the errno.
int moveToNextNumber(const QString &backup, QString &moved)
{
    qint64 number = nextBackupNumber(backup);
    int err = 0;
    // Another program may take the number first: try the next ones.
    for (int attempt = 0; attempt < 100; ++attempt, ++number) {
        moved = numberedBackupPath(backup, number);
        err = renameNoReplace(backup, moved);
        if (err != EEXIST)
            break;
    }
    return err;
}

// Puts back, newest move first, what the steps before a failure moved.
void putBackMoves(LogStart &r, const QString &path, bool olderMoved, bool fileMoved)
{
    if (fileMoved) {
        if (const int e = renameNoReplace(r.backup, path)) {
            r.fileLeftAt = r.backup;
            r.undoError = e;
        }
    }
    if (olderMoved) {
        if (!r.fileLeftAt.isEmpty()) {
            r.olderLeftAt = r.olderBackup; // its name is still taken
        } else if (const int e = renameNoReplace(r.olderBackup, r.backup)) {
            r.olderLeftAt = r.olderBackup;
            r.undoError = e;
        }
    }
}
} // namespace

LogStart startLog(const QString &path, const QByteArray &header)
{
    LogStart r;
    int held = -1; // lock on the existing file while it is moved aside
    bool olderMoved = false, fileMoved = false;
    auto fail = [&](LogStartStep step, int error) {
        r.step = step;
        r.error = error;
        putBackMoves(r, path, olderMoved, fileMoved);
        closeFile(held);
        return r;
    };

    if (fileExists(path)) {
        if (!isRegularFile(path))
            return fail(LogStartStep::NotRegularFile, 0);
        const QString backup = backupPathFor(path);
        if (backup == path)
            return fail(LogStartStep::OwnBackupName, 0);
        const OpenResult old = lockExisting(path);
        if (old.fd < 0)
            return fail(old.locked ? LogStartStep::ExistingInUse : LogStartStep::OpenExisting, old.error);
        held = old.fd;
        r.backup = backup;

        struct stat st;
        if (::lstat(QFile::encodeName(backup).constData(), &st) == 0) {
            // A folder under the backup name is the user's, not a backup.
            if (S_ISDIR(st.st_mode))
                return fail(LogStartStep::Backup, EISDIR);
            if (const int err = moveToNextNumber(backup, r.olderBackup))
                return fail(LogStartStep::OlderBackupAside, err);
            olderMoved = true;
        } else if (errno != ENOENT) {
            return fail(LogStartStep::Backup, errno);
        }
        if (const int err = renameNoReplace(path, backup))
            return fail(LogStartStep::Backup, err);
        fileMoved = true;
    }

    const OpenResult created = createLocked(path);
    if (created.fd < 0) {
        r.locked = created.locked;
        return fail(LogStartStep::Create, created.error);
    }
    const WriteResult w = writePiece(created.fd, header);
    if (!w.ok) {
        // A file without its header holds nothing: take it away, so the
        // earlier file gets its name back and a retry never backs up an
        // empty file over the earlier measurements.
        removeFile(path);
        closeFile(created.fd);
        return fail(LogStartStep::Header, w.error);
    }
    closeFile(held);
    r.fd = created.fd;
    return r;
}
