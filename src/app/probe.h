#pragma once
// What helps a user write an instrument's profile: --probe asks the
// instrument five times, as the profile says, and prints each exchange
// (what was sent and received, control bytes escaped, how long the reply
// took, and what number the profile took from it, or why none);
// --list-instruments and --show-instrument say which profiles there are
// and what one holds.
#include "core/instrumentprofile.h"
#include "platform/text/regional.h"

#include <QString>
#include <cstdio>

// Runs the probe on `settings` (its port, the line's settings the profile
// does not replace) and prints to `out`. Needs the application object.
// Returns 0 when at least one reading was taken, 1 otherwise.
int runProbe(const InstrumentProfile &profile, const LineSettings &settings, const RegionalSettings &region,
             std::FILE *out);

// The built-in profiles and the user's, one line each.
QString instrumentList();
