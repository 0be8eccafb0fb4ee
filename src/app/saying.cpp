/*
 * Builds the whole line first, then writes it in the locale's encoding and flushes it at once.
 */
#include "app/saying.h"

#include <cstdio>

void sayOnStandardError(const RegionalSettings &region, const QString &what)
{
    const std::tm now = localNow();
    const QString line =
        QStringLiteral("%1 %2 Orvalle : %3\n").arg(formatDate(now, region), formatTime(now, region), what);
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}
