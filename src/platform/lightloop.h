#pragma once
// Chooses, before QApplication exists, the lighter of Qt's ways to wait and
// to paint on X11, unless the user's environment already says otherwise:
// - QT_NO_GLIB=1: Qt's own event dispatcher, fewer system calls per wake-up
//   than glib's main loop;
// - QT_XCB_NO_MITSHM=1: images go to the X server over the socket, so
//   painting a region that the previous put still holds does not wait for the
//   server (a round trip and a wake-up at every chart step).
// A value the user's environment gives either variable is left as it is.
void chooseLightEventLoop();
