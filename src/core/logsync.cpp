#include "core/logsync.h"

#include "platform/system/backgroundsync.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

class Notifier;

struct Watched {
    int fd = -1;
    QString path;
    FileIdentity identity;
    quint64 generation = 0;
    Notifier *notifier = nullptr; // null once its owner is gone
    std::function<void(const LogFileCheck &)> vanished;
    bool folderPending = true;
    bool reported = false;
    Clock::time_point next;
};
} // namespace

// What the thread and its owner share.
struct LogSyncShared {
    std::mutex m;
    std::condition_variable wake;
    std::condition_variable done;
    std::optional<Watched> current;
    std::deque<int> releasing;
    bool releaseInHand = false;
    bool quitting = false;
    bool finished = false;
    quint64 generations = 0;
    std::atomic<bool> dirty{false};
    std::atomic<LogSync::SyncFunction> sync{nullptr};
};

namespace {
using Shared = LogSyncShared;

int syncWith(const Shared &s, int fd)
{
    const LogSync::SyncFunction f = s.sync.load();
    return f ? f(fd) : syncData(fd);
}

// Receives the thread's notice on its owner's thread; dies with its owner,
// and a notice can no longer reach it from then on.
class Notifier : public QObject {
public:
    Notifier(QObject *owner, std::shared_ptr<Shared> shared) : QObject(owner), shared_(std::move(shared)) { }
    ~Notifier() override
    {
        const std::lock_guard<std::mutex> lock(shared_->m);
        if (shared_->current && shared_->current->notifier == this)
            shared_->current->notifier = nullptr;
    }

private:
    std::shared_ptr<Shared> shared_;
};

// Ends the oldest released log's recording, without the lock held.
void releaseNext(Shared &s, std::unique_lock<std::mutex> &lock)
{
    const int fd = s.releasing.front();
    s.releasing.pop_front();
    s.releaseInHand = true;
    lock.unlock();
    unlockFile(fd); // already done by release(), not for a log watch() replaced
    syncWith(s, fd);
    closeFile(fd);
    lock.lock();
    s.releaseInHand = false;
}

// What one pass works on, copied out under the lock.
struct Pass {
    int fd;
    QString path;
    bool first; // the identity is not yet known
    FileIdentity identity;
    quint64 generation;
    bool folder, check, dirty, quitting;
};

Pass beginPass(Shared &s)
{
    Watched &w = *s.current;
    Pass p{w.fd,  w.path, !w.identity.valid, w.identity, w.generation, w.folderPending, !w.reported && !s.quitting,
           false, false};
    w.folderPending = false;
    p.dirty = s.dirty.exchange(false);
    p.quitting = s.quitting;
    return p;
}

// The pass's file work, done without the lock.
LogFileCheck runPass(Shared &s, Pass &p, BackgroundSync &flushes)
{
    // Taken here, not on the owner's thread: a network share may answer slowly.
    if (p.first)
        p.identity = identityOf(p.fd);
    LogFileCheck found;
    if (p.check)
        found = checkLogFile(p.fd, p.path, p.identity);
    if (p.folder) {
        const int dir = openFolderOf(p.path);
        if (dir >= 0) {
            syncWith(s, dir);
            closeFile(dir);
        }
    }
    // A flush that failed is a write that failed: the records may not be on
    // the storage, and the recording stops as it would on a write error.
    const auto flushed = [&](int error) {
        if (isFlushFailure(error) && !found.flushError)
            found.flushError = error;
    };
    if (p.dirty) {
        // The storage's own flush is handed over: the thread does not wait for
        // it. One at a time, so a stalled storage gathers no queue; the end
        // waits for its flush, and a storage given by a test is called as is.
        if (p.quitting || s.sync.load())
            flushed(syncWith(s, p.fd));
        else if (flushes.underWay() > 0)
            s.dirty.store(true); // these records go with the next flush
        else if (!flushes.begin(p.fd))
            flushed(syncWith(s, p.fd));
    } else {
        flushes.underWay(); // collects what ended, and its outcome
    }
    flushed(flushes.takeError());
    return found;
}

// Back under the lock: the outcome goes to the log still watched, if it is
// the same one.
void endPass(Shared &s, const Pass &p, const LogFileCheck &found)
{
    if (p.quitting) {
        // Its owner ends: its last records are on the storage.
        if (s.current && s.current->generation == p.generation)
            s.current.reset();
        return;
    }
    if (!s.current || s.current->generation != p.generation)
        return;
    Watched &now = *s.current;
    if (p.first)
        now.identity = p.identity;
    if ((found.fate != LogFileFate::Present || found.flushError) && !now.reported) {
        now.reported = true;
        if (now.notifier)
            QMetaObject::invokeMethod(
                now.notifier, [vanished = now.vanished, found] { vanished(found); }, Qt::QueuedConnection);
    }
    // A steady pace from the start, whatever each pass took.
    const Clock::time_point after = Clock::now();
    do
        now.next += std::chrono::milliseconds(LogSync::kIntervalMs);
    while (now.next <= after);
}

void run(std::shared_ptr<Shared> s)
{
    BackgroundSync flushes;
    std::unique_lock<std::mutex> lock(s->m);
    for (;;) {
        if (!s->releasing.empty()) {
            releaseNext(*s, lock);
            continue;
        }
        if (!s->current) {
            if (s->quitting)
                break;
            s->wake.wait(lock);
            continue;
        }
        if (!s->quitting && Clock::now() < s->current->next) {
            s->wake.wait_until(lock, s->current->next);
            continue;
        }
        // One pass. Only this thread closes a log, so the descriptor stays
        // valid while the lock is let go, even if its owner releases it.
        Pass pass = beginPass(*s);
        lock.unlock();
        const LogFileCheck found = runPass(*s, pass, flushes);
        lock.lock();
        endPass(*s, pass, found);
    }
    // What was handed over is on the storage before the end is told.
    lock.unlock();
    flushes.finish();
    lock.lock();
    s->finished = true;
    s->done.notify_all();
}
} // namespace

LogSync::LogSync(SyncFunction sync) : shared_(std::make_shared<Shared>()) { shared_->sync.store(sync); }

LogSync::~LogSync()
{
    if (!thread_.joinable())
        return;
    std::unique_lock<std::mutex> lock(shared_->m);
    shared_->quitting = true;
    shared_->wake.notify_all();
    // A stalled storage must not hold the program's end for long: the
    // records are with the system, which writes them on its own.
    const bool drained =
        shared_->done.wait_for(lock, std::chrono::milliseconds(kExitWaitMs), [this] { return shared_->finished; });
    lock.unlock();
    if (drained)
        thread_.join();
    else
        thread_.detach();
}

void LogSync::start()
{
    if (!thread_.joinable())
        thread_ = std::thread(run, shared_);
}

void LogSync::watch(int fd, const QString &path, QObject *owner, std::function<void(const LogFileCheck &)> vanished)
{
    Shared &s = *shared_;
    // Made outside the lock: its constructor needs none, its owner's thread is this one.
    auto *notifier = new Notifier(owner, shared_);
    Notifier *replaced = nullptr;
    {
        const std::lock_guard<std::mutex> lock(s.m);
        if (s.current) {
            s.releasing.push_back(s.current->fd);
            replaced = s.current->notifier;
        }
        Watched w;
        w.fd = fd;
        w.path = path;
        w.generation = ++s.generations;
        w.notifier = notifier;
        w.vanished = std::move(vanished);
        w.next = Clock::now();
        s.current = std::move(w);
        s.dirty = true;
    }
    start();
    s.wake.notify_all();
    if (replaced)
        replaced->deleteLater();
}

void LogSync::written() { shared_->dirty.store(true, std::memory_order_relaxed); }

void LogSync::release(int fd)
{
    if (fd < 0)
        return;
    // Another recording may take the file as soon as this one ends, even
    // while the thread still waits for the storage: the lock goes now
    // (taking it off never waits for the storage).
    unlockFile(fd);
    Shared &s = *shared_;
    Notifier *notifier = nullptr;
    {
        const std::lock_guard<std::mutex> lock(s.m);
        if (s.current && s.current->fd == fd) {
            notifier = s.current->notifier;
            s.current.reset();
        }
        s.releasing.push_back(fd);
    }
    start();
    s.wake.notify_all();
    if (notifier)
        notifier->deleteLater();
}

bool LogSync::busy() const
{
    Shared &s = *shared_;
    const std::lock_guard<std::mutex> lock(s.m);
    return s.current || !s.releasing.empty() || s.releaseInHand;
}

void LogSync::setSyncFunction(SyncFunction sync) { shared_->sync.store(sync); }
