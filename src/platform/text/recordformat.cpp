/*
 * Builds the recording's header and record lines as Windows-1252 bytes, and recognises and splits
 * them again for a reader. Writing goes from the field functions into record(), which adds the
 * separators and the line end. Reading works on byte ranges in the caller's buffer: once the line
 * feed is off, withoutCarriageReturn() drops the CR, then isHeaderLine() or splitRecord() judges
 * what is left.
 */
#include "platform/text/recordformat.h"

#include "platform/text/cp1252.h"

#include <cstring>

namespace recordformat {
namespace {
// UTF-8 here, Windows-1252 in the file. Line 1, then line 2 before the version.
const char kTitle[] = "Orvalle";
const char kAttribution[] = "Enregistrement de température, Orvalle ";
// The column headings, padded as the first records' date and time.
const char *const kHeadings[kFields] = {"Date       ", "Heure      ", "Température (°C)"};

bool equals(const char *b, const char *e, const QByteArray &text)
{
    // The sizes are compared first, so memcmp never reads past `e`.
    return e - b == text.size() && std::memcmp(b, text.constData(), size_t(text.size())) == 0;
}

bool startsWith(const char *b, const char *e, const QByteArray &text)
{
    return e - b >= text.size() && std::memcmp(b, text.constData(), size_t(text.size())) == 0;
}

// The start of a header text a reader can match in any encoding and any
// version: up to the first non-ASCII byte, blanks trimmed.
QByteArray asciiStart(const char *utf8)
{
    QByteArray text(utf8);
    for (qsizetype i = 0; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            text.truncate(i);
            break;
        }
    return text.trimmed();
}
} // namespace

QByteArray header(const QString &version)
{
    QByteArray h;
    h += kTitle;
    h += kLineEnd;
    h += toCp1252(QString::fromUtf8(kAttribution) + version) + kLineEnd;
    h += kLineEnd;
    for (int f = 0; f < kFields; ++f) {
        if (f > 0)
            h += kFieldSeparator;
        h += toCp1252(QString::fromUtf8(kHeadings[f]));
    }
    h += kLineEnd;
    h += kLineEnd;
    return h;
}

QByteArray dateField(const std::tm &when, const RegionalSettings &region) { return toCp1252(formatDate(when, region)); }

QByteArray timeField(const std::tm &when, const RegionalSettings &region) { return toCp1252(formatTime(when, region)); }

QByteArray temperatureField(double celsius, const RegionalSettings &region)
{
    return toCp1252(formatFixed(celsius, kTemperatureDecimals, region.decimalSeparator));
}

QByteArray record(const QByteArray &date, const QByteArray &time, const QByteArray &temperature)
{
    QByteArray line;
    // The 4 is two separators plus CR LF.
    line.reserve(date.size() + time.size() + temperature.size() + 4);
    line += date;
    line += kFieldSeparator;
    line += time;
    line += kFieldSeparator;
    line += temperature;
    line += kLineEnd;
    return line;
}

const char *withoutCarriageReturn(const char *begin, const char *end)
{
    // The emptiness test comes first, since end[-1] of an empty line lies before the buffer's
    // range.
    return end > begin && end[-1] == '\r' ? end - 1 : end;
}

bool isHeaderLine(int number, const char *begin, const char *end)
{
    static const QByteArray title(kTitle), attribution = asciiStart(kAttribution),
                                           headings = asciiStart(kHeadings[Date]);
    switch (number) {
    case 1: return equals(begin, end, title);
    case 2: return startsWith(begin, end, attribution);
    case 3:
    case 5: return begin == end;
    case 4: return startsWith(begin, end, headings);
    default: return false;
    }
}

bool mayStartHeader(const char *begin, const char *end)
{
    // The title must start with the bytes, not the reverse: "Orv" and an empty range pass,
    // "Orvalle" followed by a CR does not. The - 1 leaves out the terminating NUL.
    return QByteArray::fromRawData(kTitle, qsizetype(sizeof kTitle) - 1)
        .startsWith(QByteArray::fromRawData(begin, end - begin));
}

bool splitRecord(const char *begin, const char *end, FieldText (&fields)[kFields])
{
    const char *p = begin;
    for (int f = 0; f < kFields; ++f) {
        const char *separator = static_cast<const char *>(std::memchr(p, kFieldSeparator, size_t(end - p)));
        const bool last = f == kFields - 1;
        // A separator must follow each field but the last, and none may follow that one: "a TAB b"
        // fails at f = 1, with fields[0] already overwritten.
        if (last != !separator)
            return false; // too few fields, or too many
        fields[f] = {p, last ? end : separator};
        p = last ? end : separator + 1;
    }
    return true;
}

} // namespace recordformat
