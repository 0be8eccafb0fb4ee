#pragma once
// Starting a recording as one transaction: earlier files moved aside, never
// replaced; the new file created under an exclusive lock with its header;
// everything put back on failure. The outcome says what happened; the views
// word it.
#include "platform/system/files.h"

#include <QByteArray>
#include <QString>

// Starting a log, the steps in their order; a failed start names its step.
enum class LogStartStep {
    Started,
    NotRegularFile,   // the chosen path names a device, a pipe...
    OwnBackupName,    // the chosen file already bears its backup's name
    ExistingInUse,    // another recording holds the chosen file
    OpenExisting,     // the chosen file could not be opened to take its lock
    OlderBackupAside, // the older backup could not move to its numbered name
    Backup,           // the chosen file could not move to its backup name
    Create,           // the new file could not be created
    Header,           // the header could not be written
};

struct LogStart {
    LogStartStep step = LogStartStep::Started;
    int error = 0;       // errno of the failed step; 0 for a short write
    bool locked = false; // Create failed on another holder's lock
    int fd = -1;         // Started: the new log, locked, header written
    QString backup;      // where the chosen file went (or was to go); empty if it did not exist
    QString olderBackup; // where the older backup went (or was to go); empty if there was none
    // After a failure, what could not be given its name back (empty when
    // everything was): the chosen file and the older backup now lie there.
    QString fileLeftAt;
    QString olderLeftAt;
    int undoError = 0;
};

// Starts a log at `path` as one transaction:
//  1. an existing file there is locked, so one that another recording holds
//     is left alone;
//  2. an older backup under the backup name moves to the next numbered name;
//  3. the existing file moves to the backup name;
//  4. the new file is created under an exclusive lock;
//  5. the header is written in one piece.
// No step replaces an existing entry. If a step fails, the steps before it
// are undone in reverse, so every file keeps its name (what could not be put
// back is reported), and the outcome names the failed step.
LogStart startLog(const QString &path, const QByteArray &header);

// Why a recording ended by itself; the records already written are kept.
struct RecordingStop {
    enum Cause { WriteFailed, Vanished };
    Cause cause = WriteFailed;
    QString path;       // the recording's file
    int error = 0;      // WriteFailed: the errno
    LogFileCheck check; // Vanished: what became of the file
};
