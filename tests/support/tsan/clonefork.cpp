// Linked into the tests under ThreadSanitizer only (ORVALLE_SANITIZE=thread).
//
// Qt starts a child process (QProcess) the way vfork does: clone() with
// CLONE_VM | CLONE_VFORK, the child running in the parent's memory until it
// execs. ThreadSanitizer does not follow that clone: what the child does
// before its exec (duplicating and closing descriptors) lands in the
// parent's bookkeeping as if the parent's thread had done it, and accesses
// that are ordered (by a lock ThreadSanitizer sees) are reported as races
// from then on. Such a clone becomes a fork() here, which ThreadSanitizer
// follows; the descriptor CLONE_PIDFD hands back is taken with pidfd_open.
#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    // The optional arguments are read as glibc's clone reads them: always.
    va_list rest;
    va_start(rest, arg);
    pid_t *parentTid = va_arg(rest, pid_t *);
    void *tls = va_arg(rest, void *);
    pid_t *childTid = va_arg(rest, pid_t *);
    va_end(rest);
    constexpr int kVforkLike = CLONE_VM | CLONE_VFORK;
    if ((flags & kVforkLike) == kVforkLike && !(flags & CLONE_THREAD)) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(fn(arg));
        if (pid > 0 && (flags & CLONE_PIDFD))
            *parentTid = static_cast<pid_t>(syscall(SYS_pidfd_open, pid, 0));
        return pid;
    }
    using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
