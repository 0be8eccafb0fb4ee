#pragma once
// The French words for what the core reports as values: a refused scale, a
// recording that could not start, a recording that stopped by itself. The
// window shows them in its boxes and the headless run writes them on
// standard error, to the byte alike.
#include "core/logstart.h"
#include "core/scale.h"

#include <QString>

// A message's caption ("Erreur 1"...) and text.
struct MessageText {
    QString caption, text;
};

MessageText scaleProblemText(ScaleProblem problem);
// "Erreur 5" to "Erreur 8": why the recording into `path` did not start,
// and what was left on disk.
MessageText logStartRefusalText(const QString &path, const LogStart &outcome);
// "Erreur 8": why a recording ended by itself.
MessageText recordingStopText(const RecordingStop &stop);
