#include "log/logsync.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace logsync {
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

// What the thread and the window share; the thread keeps it alive even if
// it outlives the program's end.
struct Shared {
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
    std::atomic<SyncFunction> sync{nullptr};
};

int syncWith(const Shared &s, int fd)
{
    const SyncFunction f = s.sync.load();
    return f ? f(fd) : syncData(fd);
}

// Receives the thread's notice on the window's thread; dies with its owner,
// and a notice can no longer reach it from then on.
class Notifier : public QObject {
public:
    Notifier(QObject *owner, std::shared_ptr<Shared> shared) : QObject(owner), shared_(std::move(shared)) {}
    ~Notifier() override
    {
        const std::lock_guard<std::mutex> lock(shared_->m);
        if (shared_->current && shared_->current->notifier == this)
            shared_->current->notifier = nullptr;
    }

private:
    std::shared_ptr<Shared> shared_;
};

void run(std::shared_ptr<Shared> s)
{
    std::unique_lock<std::mutex> lock(s->m);
    for (;;) {
        if (!s->releasing.empty()) {
            const int fd = s->releasing.front();
            s->releasing.pop_front();
            s->releaseInHand = true;
            lock.unlock();
            // Another program may open the file as soon as the recording ends.
            unlockFile(fd);
            syncWith(*s, fd);
            closeFile(fd);
            lock.lock();
            s->releaseInHand = false;
            continue;
        }
        if (!s->current) {
            if (s->quitting)
                break;
            s->wake.wait(lock);
            continue;
        }
        Watched &w = *s->current;
        if (!s->quitting && Clock::now() < w.next) {
            s->wake.wait_until(lock, w.next);
            continue;
        }
        // One pass. Only this thread closes a log, so the descriptor stays
        // valid while the lock is let go, even if the window releases it.
        const int fd = w.fd;
        const QString path = w.path;
        const bool first = !w.identity.valid;
        FileIdentity identity = w.identity;
        const quint64 generation = w.generation;
        const bool folder = w.folderPending;
        const bool check = !w.reported && !s->quitting;
        w.folderPending = false;
        const bool dirty = s->dirty.exchange(false);
        const bool quitting = s->quitting;
        lock.unlock();
        // Taken here, not on the window's thread: a network share may answer slowly.
        if (first)
            identity = identityOf(fd);
        LogFileCheck found;
        if (check)
            found = checkLogFile(fd, path, identity);
        if (folder) {
            const int dir = openFolderOf(path);
            if (dir >= 0) {
                syncWith(*s, dir);
                closeFile(dir);
            }
        }
        if (dirty)
            syncWith(*s, fd);
        lock.lock();
        if (quitting) {
            // The program ends: its last records are on the storage.
            if (s->current && s->current->generation == generation)
                s->current.reset();
            continue;
        }
        if (!s->current || s->current->generation != generation)
            continue;
        Watched &now = *s->current;
        if (first)
            now.identity = identity;
        if (found.fate != LogFileFate::Present && !now.reported) {
            now.reported = true;
            if (now.notifier)
                QMetaObject::invokeMethod(
                    now.notifier, [vanished = now.vanished, found] { vanished(found); }, Qt::QueuedConnection);
        }
        // A steady pace from the start, whatever each pass took.
        const Clock::time_point after = Clock::now();
        do
            now.next += std::chrono::milliseconds(kIntervalMs);
        while (now.next <= after);
    }
    s->finished = true;
    s->done.notify_all();
}

class Thread {
public:
    Thread() : shared_(std::make_shared<Shared>()) {}
    ~Thread()
    {
        if (!thread_.joinable())
            return;
        std::unique_lock<std::mutex> lock(shared_->m);
        shared_->quitting = true;
        shared_->wake.notify_all();
        // A stalled storage must not hold the program's end for long: the
        // records are with the system, which writes them on its own.
        const bool drained = shared_->done.wait_for(lock, std::chrono::milliseconds(kExitWaitMs),
                                                    [this] { return shared_->finished; });
        lock.unlock();
        if (drained)
            thread_.join();
        else
            thread_.detach();
    }
    Shared &shared() { return *shared_; }
    const std::shared_ptr<Shared> &sharedPtr() { return shared_; }
    // Started on first use, so a run that never records has no extra thread.
    void start()
    {
        if (!thread_.joinable())
            thread_ = std::thread(run, shared_);
    }

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

Thread &thread()
{
    static Thread t;
    return t;
}
} // namespace

void watch(int fd, const QString &path, QObject *owner, std::function<void(const LogFileCheck &)> vanished)
{
    Thread &t = thread();
    Shared &s = t.shared();
    // Made outside the lock: its constructor needs none, its owner's thread is this one.
    auto *notifier = new Notifier(owner, t.sharedPtr());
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
    t.start();
    s.wake.notify_all();
    if (replaced)
        replaced->deleteLater();
}

void written() { thread().shared().dirty.store(true, std::memory_order_relaxed); }

void release(int fd)
{
    if (fd < 0)
        return;
    Thread &t = thread();
    Shared &s = t.shared();
    Notifier *notifier = nullptr;
    {
        const std::lock_guard<std::mutex> lock(s.m);
        if (s.current && s.current->fd == fd) {
            notifier = s.current->notifier;
            s.current.reset();
        }
        s.releasing.push_back(fd);
    }
    t.start();
    s.wake.notify_all();
    if (notifier)
        notifier->deleteLater();
}

bool busy()
{
    Shared &s = thread().shared();
    const std::lock_guard<std::mutex> lock(s.m);
    return s.current || !s.releasing.empty() || s.releaseInHand;
}

void setSyncFunction(SyncFunction sync) { thread().shared().sync.store(sync); }
} // namespace logsync
