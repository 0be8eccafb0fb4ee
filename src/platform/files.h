#pragma once
// The file operations of the log: existence test, moving a file aside to its
// backup name, creating a file under an exclusive lock, unbuffered writes that
// leave a piece whole or absent, and closing.
#include <QByteArray>
#include <QString>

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

// Renames `from` to `to`, replacing an existing file `to`. 0 or errno.
int renameFile(const QString &from, const QString &to);

// Renames `from` to `to` only if `to` is free; never replaces a file. 0 or errno.
int renameNoReplace(const QString &from, const QString &to);
// Removes a file. 0 or errno.
int removeFile(const QString &path);

struct OpenResult {
    int fd = -1;   // -1 on failure
    int error = 0; // errno of the failing step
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

// A short French description of a system error number, for message boxes.
QString frenchSystemError(int err);
