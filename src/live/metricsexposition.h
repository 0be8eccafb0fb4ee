#pragma once
// The Prometheus text exposition (format 0.0.4) of a bench's live state:
// one table of metric families, each named once there, and one writer. A
// family with no sample in a snapshot is left out whole: no temperature
// while the instrument is away, no alarm without limits.
#include "live/livesnapshot.h"

#include <QByteArray>

// The exposition of `snapshot` (the text /metrics answers).
QByteArray metricsExposition(const LiveSnapshot &snapshot);
