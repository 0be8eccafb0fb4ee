#include "platform/system/backgroundsync.h"

#include "platform/system/syscalls.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Glibc has no wrappers for the kernel's own asynchronous I/O calls.
long ioSetup(unsigned events, aio_context_t *context) { return ::syscall(SYS_io_setup, events, context); }
long ioDestroy(aio_context_t context) { return ::syscall(SYS_io_destroy, context); }
long ioSubmit(aio_context_t context, long count, iocb **blocks)
{
    return ::syscall(SYS_io_submit, context, count, blocks);
}
long ioGetEvents(aio_context_t context, long atLeast, long most, io_event *events, timespec *timeout)
{
    return ::syscall(SYS_io_getevents, context, atLeast, most, events, timeout);
}

constexpr unsigned kEvents = 8;
} // namespace

bool isFlushFailure(int error)
{
    // A file that has no flush of its own is no failure of the storage.
    return error != 0 && error != EINVAL && error != EOPNOTSUPP && error != ENOTSUP;
}

BackgroundSync::BackgroundSync() = default;

BackgroundSync::~BackgroundSync()
{
    finish();
    if (context_)
        ioDestroy(context_);
}

bool BackgroundSync::begin(int fd)
{
    if (unavailable_ || underWay_ >= static_cast<int>(kEvents))
        return false;
    if (!context_) {
        aio_context_t context = 0;
        if (ioSetup(kEvents, &context) != 0) {
            unavailable_ = true; // no asynchronous I/O here (or none left)
            return false;
        }
        context_ = context;
    }
    iocb block;
    std::memset(&block, 0, sizeof block);
    block.aio_fildes = static_cast<__u32>(fd);
    block.aio_lio_opcode = IOCB_CMD_FDSYNC;
    iocb *blocks[] = {&block};
    if (retryOnInterrupt([&] { return ioSubmit(context_, 1, blocks); }) != 1)
        return false; // this file has no flush of its own, or the queue is full
    ++underWay_;
    return true;
}

void BackgroundSync::collect(bool wait)
{
    io_event events[kEvents];
    timespec now{0, 0};
    while (underWay_ > 0) {
        const long n =
            retryOnInterrupt([&] { return ioGetEvents(context_, wait ? 1 : 0, kEvents, events, wait ? nullptr : &now); });
        if (n <= 0)
            return;
        underWay_ -= static_cast<int>(n);
        // A flush that failed (EIO, ENOSPC...) is kept for the caller to say.
        for (long i = 0; i < n; ++i)
            if (events[i].res < 0 && isFlushFailure(int(-events[i].res)))
                error_ = int(-events[i].res);
        if (!wait && n < static_cast<long>(kEvents))
            return;
    }
}

int BackgroundSync::underWay()
{
    collect(false);
    return underWay_;
}

void BackgroundSync::finish() { collect(true); }

int BackgroundSync::takeError()
{
    const int e = error_;
    error_ = 0;
    return e;
}
