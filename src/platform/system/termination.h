#pragma once
#include <QString>
#include <functional>
// SIGHUP, SIGTERM, SIGINT and SIGQUIT end the program like closing its
// window: the event loop ends, the window and its components are destroyed
// (the log closed, the port and its lock released), the run's temporary
// folder is removed and the program returns 0. A logout, a closed terminal,
// Ctrl+C or `kill` is not a crash and leaves nothing behind.

// Catches the four signals from now on; call it first thing, before the
// application object exists, so a signal during start-up ends the run as
// cleanly as one later. A signal that the program was started with ignored
// (nohup, a background job of a script) stays ignored, as its starter asked.
void catchTerminationSignals();
// Once the application object exists: a caught signal, now or already
// received, ends its event loop (every nested loop of a dialog too).
void quitEventLoopOnTermination();

// True when no process with this id exists any more (one that lives under
// another user still counts as living).
bool processIsGone(long long pid);

// What a killed run left behind is looked for the same way everywhere: each
// entry of `folder` (".", ".." left out) is shown to `visit` with the
// folder's descriptor, for an *at() call that stays inside it. Returns false
// when the folder cannot be read.
bool visitEntriesOf(const QString &folder, const std::function<void(int folderFd, const char *name)> &visit);
