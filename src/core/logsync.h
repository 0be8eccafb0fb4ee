#pragma once
// The log's records reach the storage, and a log that vanishes is noticed,
// from a thread of the log's own: a slow or stalled storage never holds up
// the window or the 30 ms polling.
//
// While a log is watched, the thread wakes once a second: it checks that the
// file is still the one under the chosen path, then puts what was written
// since its last pass on the storage (fdatasync). A record is thus on the
// storage about a second after it was written, plus the time the storage
// takes. At the program's end it puts the last records there too, waiting
// for the storage a bounded time.
#include "platform/system/files.h"

#include <QString>
#include <functional>

class QObject;

namespace logsync {
// How often the thread checks the log and puts its records on the storage.
constexpr int kIntervalMs = 1000;
// How long the program's end waits for the storage at most.
constexpr int kExitWaitMs = 2000;

// Starts looking after the log open on `fd` (its header written) at `path`:
// its folder's new names and its header go to the storage at once. If the
// file vanishes, `vanished` runs once on `owner`'s thread; never after
// release() or once `owner` is destroyed.
void watch(int fd, const QString &path, QObject *owner, std::function<void(const LogFileCheck &)> vanished);
// Records were written to the watched log: they go at the next pass.
void written();
// Ends the log open on `fd` and returns at once: its lock is released now,
// the thread puts its last records on the storage and closes it.
void release(int fd);
// True while a log is watched or still being released.
bool busy();

// Replaces fdatasync for every sync of the thread (tests and benchmarks make
// the storage slow through it); nullptr puts fdatasync back.
using SyncFunction = int (*)(int fd);
void setSyncFunction(SyncFunction sync);
} // namespace logsync
