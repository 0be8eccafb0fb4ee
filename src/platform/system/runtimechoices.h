#pragma once
// Chooses, before QApplication exists, the lighter of Qt's ways to wait, to
// paint on X11 and to match names, unless the user's environment already
// says otherwise:
// - QT_NO_GLIB=1: Qt's own event dispatcher, fewer system calls per wake-up
//   than glib's main loop;
// - QT_XCB_NO_MITSHM=1: images go to the X server over the socket, so
//   painting a region that the previous put still holds does not wait for the
//   server (a round trip and a wake-up at every chart step);
// - QT_ENABLE_REGEXP_JIT=0: the save dialog's few name patterns are matched
//   without compiling them to machine code (the compiler and its code pages
//   cost about 0.3 MB for patterns matched a few hundred times).
// A value the user's environment gives any of them is left as it is.
// It also keeps the C library to one allocation arena: the program's threads
// (the X event reader, the accessibility bus, the dialog's folder reader)
// allocate little, and an arena of their own each would keep memory that the
// main thread's could reuse.
void chooseLightRuntime();
