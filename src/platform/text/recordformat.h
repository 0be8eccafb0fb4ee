#pragma once
// The recording's file format, the one place the recorder that writes it and
// the review that reads it take it from: five header lines, then one record
// a line, "date TAB time TAB temperature", every line CR LF ended, in
// Windows-1252. The record's fields are the region's short date, its long
// time and the temperature in hundredths with its decimal separator.
#include "platform/text/regional.h"

#include <QByteArray>
#include <QString>
#include <ctime>

namespace recordformat {

constexpr char kFieldSeparator = '\t';
constexpr char kLineEnd[] = "\r\n";
// What ends a line for a reader: the LF, with or without the CR before it.
constexpr char kLineFeed = '\n';
constexpr int kHeaderLines = 5;

// The record's fields, in the order they are written.
enum Field { Date, Time, Temperature, kFields };
constexpr int kTemperatureDecimals = 2;

// The header, in one piece so that it is written whole or not at all; line 2
// names the program's version.
QByteArray header(const QString &version);

// A record's fields, as written, in the region given (the recorder's is its
// session's).
QByteArray dateField(const std::tm &when, const RegionalSettings &region);
QByteArray timeField(const std::tm &when, const RegionalSettings &region);
QByteArray temperatureField(double celsius, const RegionalSettings &region);
// The record's line, line end included.
QByteArray record(const QByteArray &date, const QByteArray &time, const QByteArray &temperature);

// The reader's side. A line is the bytes [begin, end) without its line end.
//
// The line without the CR of its CR LF end.
const char *withoutCarriageReturn(const char *begin, const char *end);
// Whether line `number` (from 1) is that line of the header, whatever the
// version that wrote it (line 2 is told by its start).
bool isHeaderLine(int number, const char *begin, const char *end);
// Whether the bytes can be the start of a header cut short.
bool mayStartHeader(const char *begin, const char *end);
// The record's fields, split at the separators: false unless there are
// exactly kFields of them. `fields` is indexed by Field.
struct FieldText {
    const char *begin = nullptr, *end = nullptr;
};
bool splitRecord(const char *begin, const char *end, FieldText (&fields)[kFields]);

} // namespace recordformat
