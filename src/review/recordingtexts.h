#pragma once
// What the plot and the review window say about a recording, in French and
// in the region's number, date and time forms.
#include "platform/text/regional.h"
#include "review/recording.h"
#include "review/recordingreader.h"

#include <QString>
#include <QStringList>

// "15/12/2026 19:50:01": an instant on the local clock.
QString dateTimeText(qint64 instant, const RegionalSettings &region);
// "le 15/12/2026 à 19:50:01"
QString whenText(qint64 instant, const RegionalSettings &region);
// "21,50 °C"
QString temperatureText(double celsius, const RegionalSettings &region);
// "1 h 05 min 10 s", "3 j 04 h 00 min", "12 s"
QString durationText(double seconds);
// "jour/mois/année"
QString dateOrderName(DateOrder order);

// The records of a span and their figures.
struct SpanFigures {
    int from = 0, to = 0; // records [from, to)
    Recording::Extremes extremes;
    double mean = 0;
    int count() const { return to - from; }
};
SpanFigures figuresOf(const Recording &recording, double fromTime, double toTime);

// "Minimum 19,51 °C le 15/12/2026 à 20:13:40 · moyenne 21,50 °C · maximum ..."
QString figuresText(const Recording &recording, const SpanFigures &f, const RegionalSettings &region);

// One paragraph per thing the reading found: skipped lines (the first few
// listed with their numbers), a cut last line, times going back, dates read
// in the region's order because the file's own did not tell.
QStringList readingNotices(const ReadingNotes &notes, int records);
