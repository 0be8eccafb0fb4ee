#pragma once
// What the program tells on standard error, the same way in both views:
// "15/12/2026 19:50:01 Orvalle : <what>", in the region's formats, so a
// journal or a log file read later tells when.
#include "platform/text/regional.h"

#include <QString>

void sayOnStandardError(const RegionalSettings &region, const QString &what);
