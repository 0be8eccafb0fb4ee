#include "core/logstart.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <sys/stat.h>

namespace {
const QString kCaptionBackup = QStringLiteral("Erreur 5");
const QString kCaptionCreate = QStringLiteral("Erreur 6");
const QString kCaptionInUse = QStringLiteral("Erreur 7");
const QString kCaptionWrite = QStringLiteral("Erreur 8");

QString shown(const QString &path) { return QDir::toNativeSeparators(path); }
} // namespace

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

LogStartRefusal refusalFor(const QString &path, const LogStart &r)
{
    const QString notStarted = QStringLiteral(" L'enregistrement n'a pas commencé.");
    const QString untouched = QStringLiteral(" L'enregistrement n'a pas commencé et le fichier n'a pas été modifié.");
    const QString nothingChanged =
        QStringLiteral(" L'enregistrement n'a pas commencé et aucun fichier n'a été modifié.");
    // What the undoing of the steps before the failure left.
    QString restored;
    if (!r.fileLeftAt.isEmpty())
        restored += QStringLiteral(" Le fichier existant a été renommé en %1 et n'a pas pu reprendre son nom (%2).")
                        .arg(shown(r.fileLeftAt), frenchSystemError(r.undoError));
    if (!r.olderLeftAt.isEmpty())
        restored += QStringLiteral(" La copie de sauvegarde précédente a été renommée en %1 et n'a pas pu "
                                   "reprendre son nom.")
                        .arg(shown(r.olderLeftAt));
    const bool allBack = restored.isEmpty();
    if (allBack && !r.backup.isEmpty())
        restored = QStringLiteral(" Le fichier existant n'a pas été modifié.");
    switch (r.step) {
    case LogStartStep::Started: break;
    case LogStartStep::NotRegularFile:
        return {kCaptionBackup, QStringLiteral("%1 n'est pas un fichier ordinaire : choisissez un autre nom.%2")
                                    .arg(shown(path), notStarted)};
    case LogStartStep::OwnBackupName:
        return {kCaptionBackup, QStringLiteral("Le fichier %1 porte déjà le nom de sa copie de sauvegarde : "
                                               "choisissez un autre nom.%2")
                                    .arg(shown(path), untouched)};
    case LogStartStep::ExistingInUse:
        return {kCaptionInUse, QStringLiteral("Le fichier %1 est déjà utilisé par un autre enregistrement.%2")
                                   .arg(shown(path), untouched)};
    case LogStartStep::OpenExisting:
        return {kCaptionCreate, QStringLiteral("Impossible d'ouvrir le fichier existant %1 (%2).%3")
                                    .arg(shown(path), frenchSystemError(r.error), untouched)};
    case LogStartStep::OlderBackupAside:
        return {kCaptionBackup,
                QStringLiteral("Impossible de mettre de côté la copie de sauvegarde précédente %1 sous le nom %2 "
                               "(%3) : elle aurait été remplacée.%4")
                    .arg(shown(r.backup), shown(r.olderBackup), frenchSystemError(r.error),
                         allBack ? nothingChanged : notStarted + restored)};
    case LogStartStep::Backup:
        return {kCaptionBackup, QStringLiteral("Impossible de renommer le fichier existant %1 en %2 (%3).%4")
                                    .arg(shown(path), shown(r.backup), frenchSystemError(r.error),
                                         allBack ? nothingChanged : notStarted + restored)};
    case LogStartStep::Create:
        if (r.locked)
            return {kCaptionInUse, QStringLiteral("Le fichier %1 est déjà utilisé par un autre enregistrement.%2%3")
                                       .arg(shown(path), notStarted, restored)};
        return {kCaptionCreate, QStringLiteral("Impossible de créer le fichier %1 (%2).%3%4")
                                    .arg(shown(path), frenchSystemError(r.error), notStarted, restored)};
    case LogStartStep::Header:
        return {kCaptionWrite, QStringLiteral("Impossible d'écrire l'en-tête dans le fichier %1 (%2).%3%4")
                                   .arg(shown(path), frenchSystemError(r.error), notStarted, restored)};
    }
    return {};
}
