#pragma once
// The file operations of the log: existence tests, backup names, moves that
// never replace, files created under an exclusive lock, unbuffered writes
// that leave a piece whole or absent, putting written data on the storage,
// and telling whether an open log is still where it was made; and a path as
// every message shows it.
#include <QByteArray>
#include <QString>

// A path as the user reads it in a message: the system's own separators.
QString shownPath(const QString &path);

// True only for an existing entry that is not a directory (links followed).
bool fileExists(const QString &path);
// True for an existing regular file (links followed).
bool isRegularFile(const QString &path);

// The backup name of a file: its name part (the file name after the last '/',
// up to its last dot; the whole name when it has no dot), cut to 255
// characters, followed by ".BAK". A name only, with no folder.
QString backupFileName(const QString &path);
// The backup's full path: backupFileName() in the chosen file's own folder.
QString backupPathFor(const QString &path);
// Where an older backup goes when a newer one takes its name: "essai.BAK"
// gives "essai.N.BAK" beside it.
QString numberedBackupPath(const QString &backupPath, qint64 number);
// The number for the next older backup: one past the highest "NAME.N.BAK"
// beside the backup (whatever each entry is), so numbers keep the order in
// which the backups were made even after one was deleted; 1 when none.
qint64 nextBackupNumber(const QString &backupPath);

// Renames `from` to `to` only if `to` is free; never replaces a file. 0 or errno.
int renameNoReplace(const QString &from, const QString &to);
// Removes a file. 0 or errno.
int removeFile(const QString &path);

struct OpenResult {
    int fd = -1;         // -1 on failure
    int error = 0;       // errno of the failing step
    bool locked = false; // failure because another holder has the lock
};

// Opens an existing file only to take its exclusive advisory lock, so a file
// that another recording holds is neither moved nor emptied.
OpenResult lockExisting(const QString &path);
// Creates a new file (never an existing one), read-write, and takes its
// exclusive advisory lock. Nothing is truncated.
OpenResult createLocked(const QString &path);

struct WriteResult {
    bool ok = true;
    int error = 0; // errno of a failed write; 0 when the write was short
};

// One write() of all the bytes. A failed or short write cuts the file back
// to where it was, so the piece is either whole or absent.
WriteResult writePiece(int fd, const QByteArray &bytes);

void closeFile(int fd);

// Puts a file's written data on the storage (fdatasync). 0 or errno.
int syncData(int fd);
// Opens the folder that holds `filePath`, so that its entries (names created
// or moved in it) can be put on the storage with syncData(). -1 on failure.
int openFolderOf(const QString &filePath);
// Releases the exclusive advisory lock.
void unlockFile(int fd);

// Which file an open descriptor is: device, inode and the mount it was
// opened through (from /proc; -1 when unknown).
struct FileIdentity {
    quint64 device = 0, inode = 0;
    int mountId = -1;
    bool valid = false;
};
FileIdentity identityOf(int fd);

enum class LogFileFate {
    Present,     // still reachable under its path
    Deleted,     // no name left: deleted, or replaced by another file
    Moved,       // renamed or moved, or its folder was
    Detached,    // its file system was unmounted (lazily) under it
    Unreachable, // the system no longer gives access to it (error)
};
struct LogFileCheck {
    LogFileFate fate = LogFileFate::Present;
    int error = 0; // Unreachable: the errno
    QString nowAt; // Moved: its new path, when the system can tell
    // The storage refused to flush the file's data (its errno): records
    // written may not be on it. Reported as a write failure is.
    int flushError = 0;
};
// Whether the file open on `fd`, made as `identity`, is still the one at
// `path`. Errors that may pass (a busy network, memory) read as Present.
LogFileCheck checkLogFile(int fd, const QString &path, const FileIdentity &identity);

// A short French description of a system error number, for message boxes.
QString frenchSystemError(int err);
