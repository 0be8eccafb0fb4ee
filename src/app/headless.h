#pragma once
// A recording without a window or a display: `orvalle --headless --port DEV
// --record FILE`. What happens goes to standard error, in French, each line
// with its date and time; the recording ends on SIGTERM, SIGINT or SIGHUP
// with every record whole.
#include <QString>

class SessionSetup;

// Runs until a termination signal (0) or a failure (1: the port or the
// recording could not start, or the recording stopped on an error;
// kNothingRecorded: ended with no record written, the instrument never there
// or never read). Needs a QCoreApplication, its termination signals caught.
int runHeadlessRecording(SessionSetup &setup, const QString &recordPath);

// The status of a run that recorded nothing: 1 and 2 say it could not start.
constexpr int kNothingRecorded = 3;
