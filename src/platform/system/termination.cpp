/*
 * Brings a signal into the event loop through a pipe: the handler writes a byte, and a notifier
 * reads it and ends the loop. catchTerminationSignals() must come first, as it makes the pipe; a
 * byte written during start-up waits there until quitEventLoopOnTermination() attaches the
 * notifier. Two separate helpers test a process id and walk a folder.
 */
#include "platform/system/termination.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

constexpr int kSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

void onSignal(int)
{
    // The handler may run between a failed call and the reading of its errno.
    const int saved = errno;
    const char b = 1;
    [[maybe_unused]] ssize_t r = ::write(g_pipe[1], &b, 1); // async-signal-safe
    errno = saved;
}
} // namespace

void catchTerminationSignals()
{
    // Non-blocking, so a full pipe never holds up the handler and the emptying loop ends.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : kSignals) {
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

void quitEventLoopOnTermination()
{
    if (g_pipe[0] < 0 || !QCoreApplication::instance())
        return;
    auto *n = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(n, &QSocketNotifier::activated, [] {
        char buf[16];
        while (::read(g_pipe[0], buf, sizeof buf) > 0) { }
        // exit() rather than quit(): quit() first asks every window to close
        // and gives up if one refuses; exit() ends the main loop and every
        // dialog's loop, and a box opened after it returns at once.
        QCoreApplication::exit(0);
    });
}

bool processIsGone(long long pid)
{
    // For kill(), 0 and negative numbers mean groups of processes, and a number too large for
    // pid_t would be cut to another id.
    if (pid <= 0 || pid != static_cast<pid_t>(pid))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool visitEntriesOf(const QString &folder, const std::function<void(int folderFd, const char *name)> &visit)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    while (const dirent *e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            visit(::dirfd(dir), e->d_name);
    ::closedir(dir);
    return true;
}
