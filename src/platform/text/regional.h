#pragma once
// Regional settings and the number, date and time texts that follow them.
// The settings are one value object, handed to whatever formats or reads
// regional text: read from the C library's locale at start-up and on a
// locale change (fromCLocale(), the one place that reads the system), and
// given by tests so they run the same under any region without installed
// locales. Nothing here keeps a region of its own.
#include <QString>
#include <ctime>
#include <optional>
#include <string>

struct RegionalSettings {
    QChar decimalSeparator = QLatin1Char('.');
    std::string shortDateFormat = "%m/%d/%y"; // strftime form
    std::string longTimeFormat = "%H:%M:%S";  // strftime form, always with seconds

    // From the C library's current locale (LC_NUMERIC, LC_TIME): the
    // user's region once the application object has called setlocale.
    static RegionalSettings fromCLocale();

    // Handy presets for tests and tools.
    static RegionalSettings frenchLike();  // ',', "%d/%m/%Y", "%H:%M:%S"
    static RegionalSettings englishLike(); // '.', "%m/%d/%Y", "%I:%M:%S %p"
};

// The long time format always shows seconds, no time zone, and on a 12-hour
// clock the AM/PM marker.
std::string sanitiseTimeFormat(const std::string &fmt);

// v in fixed notation with `decimals` decimals: the separator given, no
// grouping, rounded half away from zero on the value's 18-significant-digit
// decimal form; a value that rounds to zero has no sign. Throws Exception on
// a NaN or an infinity.
QString formatFixed(double v, int decimals, QChar separator);

// The number in a text: spaces, sign, digits with the separator, exponent,
// spaces. Fails (nullopt) on anything else, an empty text, or a magnitude the
// double cannot hold.
std::optional<double> parseNumber(const QString &text, QChar separator);
// The same; throws EConvertError naming the text on failure.
double textToNumber(const QString &text, QChar separator);

// The local time (the C library's zone, TZ) of an instant in seconds since
// the epoch; all zero where the system cannot tell.
std::tm localTime(qint64 secondsSinceEpoch);
// The same for an instant in milliseconds: the second it falls in.
std::tm localTimeAtMs(qint64 msSinceEpoch);

QString formatDate(const std::tm &t, const RegionalSettings &rs);
QString formatTime(const std::tm &t, const RegionalSettings &rs);
// Local clock now.
std::tm localNow();
// The local clock now, in `rs`'s forms (each one reading of the clock).
QString currentDateText(const RegionalSettings &rs);
QString currentTimeText(const RegionalSettings &rs);
