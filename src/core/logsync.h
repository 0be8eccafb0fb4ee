#pragma once
// The log's records reach the storage, and a log that vanishes is noticed,
// from a thread of the log's own: a slow or stalled storage never holds up
// the window or the 30 ms polling.
//
// While a log is watched, the thread wakes once a second: it checks that the
// file is still the one under the chosen path, then hands what was written
// since its last pass to the storage (fdatasync, done by the kernel's own
// workers, so the thread wakes for none of the storage's waits). A record is
// thus on the storage about a second after it was written, plus the time the
// storage takes. At its owner's end (the program's end) it puts the last
// records there too, waiting for the storage a bounded time.
//
// Each recorder owns one: its thread, its logs and its way to the storage
// are its own.
#include "platform/system/files.h"

#include <QString>
#include <functional>
#include <memory>
#include <thread>

class QObject;
struct LogSyncShared;

class LogSync {
public:
    // How often the thread checks the log and puts its records on the storage.
    static constexpr int kIntervalMs = 1000;
    // How long the end waits for the storage at most.
    static constexpr int kExitWaitMs = 2000;

    // What puts a file's data on the storage: fdatasync unless told otherwise
    // (tests and benchmarks make the storage slow through it).
    using SyncFunction = int (*)(int fd);

    explicit LogSync(SyncFunction sync = nullptr);
    // Puts the last records of every log on the storage, waiting for it at
    // most kExitWaitMs: past that the records are with the system, which
    // writes them on its own, and the thread is left to finish alone.
    ~LogSync();
    LogSync(const LogSync &) = delete;
    LogSync &operator=(const LogSync &) = delete;

    // Starts looking after the log open on `fd` (its header written) at `path`:
    // its folder's new names and its header go to the storage at once. If the
    // file vanishes, `vanished` runs once on `owner`'s thread; never after
    // release() or once `owner` is destroyed. A log still watched is
    // released first.
    void watch(int fd, const QString &path, QObject *owner, std::function<void(const LogFileCheck &)> vanished);
    // Records were written to the watched log: they go at the next pass.
    void written();
    // Ends the log open on `fd` and returns at once: its lock is released now,
    // the thread puts its last records on the storage and closes it.
    void release(int fd);
    // True while a log is watched or still being released.
    bool busy() const;

    // Takes effect from the next sync; nullptr puts fdatasync back.
    void setSyncFunction(SyncFunction sync);

private:
    // Started on first use, so a run that never records has no extra thread.
    void start();

    // What the thread and the owner share; the thread keeps it alive when
    // it outlives its owner.
    std::shared_ptr<LogSyncShared> shared_;
    std::thread thread_;
};
