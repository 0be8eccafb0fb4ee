#include "platform/text/regional.h"

#include "platform/system/syscalls.h"

#include "platform/system/exceptions.h"

#include <charconv>
#include <cmath>
#include <cfloat>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <langinfo.h>
#include <locale.h>
#include <time.h>
#include <cerrno>

RegionalSettings RegionalSettings::fromCLocale()
{
    RegionalSettings rs;
    const lconv *lc = localeconv();
    if (lc && lc->decimal_point && lc->decimal_point[0] && !lc->decimal_point[1])
        rs.decimalSeparator = QLatin1Char(lc->decimal_point[0]);
    const char *d = nl_langinfo(D_FMT);
    if (d && *d)
        rs.shortDateFormat = d;
    const char *t = nl_langinfo(T_FMT);
    rs.longTimeFormat = sanitiseTimeFormat(t ? t : "");
    return rs;
}

RegionalSettings RegionalSettings::frenchLike() { return RegionalSettings{QLatin1Char(','), "%d/%m/%Y", "%H:%M:%S"}; }

RegionalSettings RegionalSettings::englishLike()
{
    return RegionalSettings{QLatin1Char('.'), "%m/%d/%Y", "%I:%M:%S %p"};
}

std::string sanitiseTimeFormat(const std::string &fmt)
{
    // Expand the composite directives so the checks below see their parts.
    std::string f;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%' && i + 1 < fmt.size()) {
            const char c = fmt[i + 1];
            if (c == 'T') {
                f += "%H:%M:%S";
                ++i;
                continue;
            }
            if (c == 'r') {
                f += "%I:%M:%S %p";
                ++i;
                continue;
            }
            if (c == 'R') {
                f += "%H:%M";
                ++i;
                continue;
            }
            f += fmt.substr(i, 2);
            ++i;
            continue;
        }
        f += fmt[i];
    }
    // No time zone: drop %Z / %z with the blank before them.
    for (const char *tz : {" %Z", " %z", "%Z", "%z"}) {
        size_t p;
        while ((p = f.find(tz)) != std::string::npos)
            f.erase(p, std::char_traits<char>::length(tz));
    }
    const bool hasHour = f.find("%H") != std::string::npos || f.find("%k") != std::string::npos
                         || f.find("%I") != std::string::npos || f.find("%l") != std::string::npos;
    const bool hasSeconds = f.find("%S") != std::string::npos;
    if (!hasHour || f.find("%M") == std::string::npos)
        return "%H:%M:%S";
    if (!hasSeconds) {
        const size_t m = f.find("%M");
        f.insert(m + 2, ":%S");
    }
    const bool twelve = f.find("%I") != std::string::npos || f.find("%l") != std::string::npos;
    if (twelve && f.find("%p") == std::string::npos && f.find("%P") == std::string::npos)
        f += " %p";
    return f;
}

namespace {
// The digits of |v| rounded to `decimals` fraction digits: at least
// decimals + 1 of them, the last `decimals` the fraction.
std::string roundedDigits(double v, int decimals)
{
    // 18 significant digits, correctly rounded, independent of the C locale.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 17);
    std::string sci(buf, res.ptr);
    const size_t ePos = sci.find('e');
    std::string digits;
    for (size_t i = 0; i < ePos; ++i)
        if (sci[i] >= '0' && sci[i] <= '9')
            digits += sci[i];
    const int exp10 = std::atoi(sci.c_str() + ePos + 1);
    // digits = d0 d1 ... d17, value = 0.d0d1... * 10^(exp10 + 1)
    // Integer-position of digit k is exp10 - k. Keep digits with position >= -decimals.
    const int pointPos = exp10 + 1; // number of digits before the decimal point
    // The digits kept are those before the point and `decimals` after it; the
    // one after them decides the rounding and is not kept.
    auto digitAt = [&](int k) -> int { // k-th digit (0-based) of the 18-digit form
        return (k >= 0 && k < static_cast<int>(digits.size())) ? digits[k] - '0' : 0;
    };
    std::string all; // integer digits followed by `decimals` fraction digits
    const int total = pointPos + decimals;
    for (int k = 0; k < total; ++k)
        all += static_cast<char>('0' + digitAt(k));
    const bool roundUp = digitAt(total) >= 5 && total >= 0;
    if (total < 0) {
        all.clear(); // value far below the last kept decimal: rounds to zero
    } else if (roundUp) {
        int k = static_cast<int>(all.size()) - 1;
        while (k >= 0 && all[k] == '9') {
            all[k] = '0';
            --k;
        }
        if (k >= 0)
            ++all[k];
        else
            all.insert(all.begin(), '1');
    }
    // Pad so there are at least decimals + 1 digits.
    while (static_cast<int>(all.size()) < decimals + 1)
        all.insert(all.begin(), '0');
    return all;
}
} // namespace

QString formatFixed(double v, int decimals, QChar separator)
{
    if (!std::isfinite(v))
        throw Exception(QStringLiteral("Opération en virgule flottante non valide"));
    if (decimals < 0)
        decimals = 0;
    const std::string all = roundedDigits(v, decimals);
    std::string intPart = all.substr(0, all.size() - decimals);
    const std::string fracPart = all.substr(all.size() - decimals);
    // Strip leading zeros of the integer part, keep one.
    size_t nz = intPart.find_first_not_of('0');
    intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
    const bool isZero = intPart == "0" && fracPart.find_first_not_of('0') == std::string::npos;
    QString out;
    if (std::signbit(v) && !isZero)
        out += QLatin1Char('-');
    out += QString::fromLatin1(intPart.data(), static_cast<int>(intPart.size()));
    if (decimals > 0) {
        out += separator;
        out += QString::fromLatin1(fracPart.data(), static_cast<int>(fracPart.size()));
    }
    return out;
}

namespace {
// 10^0 .. 10^27, each exact in extended precision (5^27 < 2^64).
struct PowersOfTen {
    long double v[28];
    PowersOfTen()
    {
        v[0] = 1.0L;
        for (int k = 1; k < 28; ++k)
            v[k] = v[k - 1] * 10.0L;
    }
};

// The value of a C-locale number text ("-123.45e6") computed without strtold
// when that is exact: at most 19 significant digits make an integer M held
// exactly, and M times or divided by an exact power of ten is one correctly
// rounded operation in extended precision, which is what strtold returns.
// Empty for anything else (strtold then decides).
std::optional<long double> exactShortNumber(const std::string &c)
{
    static const PowersOfTen pow10;
    size_t k = 0;
    const bool negative = k < c.size() && c[k] == '-';
    if (negative)
        ++k;
    std::uint64_t m = 0;
    int significant = 0, scale = 0; // value = m * 10^scale
    bool point = false;
    for (; k < c.size() && c[k] != 'e'; ++k) {
        if (c[k] == '.') {
            point = true;
            continue;
        }
        const int digit = c[k] - '0';
        if (significant > 0 || digit != 0)
            ++significant;
        if (significant > 19)
            return std::nullopt;
        m = m * 10 + std::uint64_t(digit);
        if (point)
            --scale;
    }
    if (k < c.size()) { // the exponent: "e", a sign, then at least one digit
        ++k;
        const bool minus = c[k] == '-';
        if (c[k] == '-' || c[k] == '+')
            ++k;
        if (c.size() - k > 4)
            return std::nullopt;
        int e = 0;
        for (; k < c.size(); ++k)
            e = e * 10 + (c[k] - '0');
        scale += minus ? -e : e;
    }
    long double x = static_cast<long double>(m);
    if (m != 0) {
        if (scale > 27 || scale < -27)
            return std::nullopt;
        x = scale >= 0 ? x * pow10.v[scale] : x / pow10.v[-scale];
    }
    return negative ? -x : x;
}

// The entry in C-locale form ("-123.45e6"), read along its grammar: blanks,
// a sign, digits with one separator, an exponent, blanks. Empty if the text
// does not follow it.
std::optional<std::string> cLocaleForm(const QString &text, QChar separator)
{
    const int n = text.size();
    int i = 0;
    auto isDigit = [&](int k) { return k < n && text[k] >= QLatin1Char('0') && text[k] <= QLatin1Char('9'); };
    std::string c; // the number in C-locale form
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        if (text[i] == QLatin1Char('-'))
            c += '-';
        ++i;
    }
    bool mantissa = false;
    std::string intDigits, fracDigits;
    while (isDigit(i)) {
        intDigits += static_cast<char>(text[i].unicode());
        ++i;
        mantissa = true;
    }
    if (i < n && text[i] == separator) {
        ++i;
        mantissa = true;
        while (isDigit(i)) {
            fracDigits += static_cast<char>(text[i].unicode());
            ++i;
        }
    }
    if (!mantissa)
        return std::nullopt;
    c += intDigits.empty() ? "0" : intDigits;
    if (!fracDigits.empty())
        c += "." + fracDigits;
    if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        ++i;
        std::string e = "e";
        if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
            e += static_cast<char>(text[i].unicode());
            ++i;
        }
        std::string expDigits;
        while (isDigit(i)) {
            expDigits += static_cast<char>(text[i].unicode());
            ++i;
        }
        // An exponent with no digits counts as zero.
        c += e + (expDigits.empty() ? "0" : expDigits);
    }
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    if (i != n)
        return std::nullopt;
    return c;
}

// The double a C-locale number text stands for; empty where a double cannot
// hold it.
std::optional<double> valueOf(const std::string &c)
{
    if (const std::optional<long double> x = exactShortNumber(c))
        return static_cast<double>(*x);
    errno = 0;
    char *end = nullptr;
    const long double x = strtold_l(c.c_str(), &end, cLocale());
    if (end != c.c_str() + c.size())
        return std::nullopt;
    if (!std::isfinite(x) || (errno == ERANGE && std::fabs(x) > 1))
        return std::nullopt; // beyond the extended range
    const double d = static_cast<double>(x);
    if (!std::isfinite(d))
        return std::nullopt; // the double cannot hold it: an overflow, not infinity
    return d;
}
} // namespace

std::optional<double> parseNumber(const QString &text, QChar separator)
{
    const std::optional<std::string> c = cLocaleForm(text, separator);
    if (!c)
        return std::nullopt;
    return valueOf(*c);
}

double textToNumber(const QString &text, QChar separator)
{
    if (auto v = parseNumber(text, separator))
        return *v;
    throw EConvertError(QStringLiteral("'%1' n'est pas une valeur numérique correcte").arg(text));
}

namespace {
QString strftimeText(const std::tm &t, const std::string &fmt)
{
    if (fmt.empty())
        return {};
    char buf[256];
    const size_t len = std::strftime(buf, sizeof buf, fmt.c_str(), &t);
    return QString::fromLocal8Bit(buf, static_cast<int>(len));
}
} // namespace

QString formatDate(const std::tm &t, const RegionalSettings &rs) { return strftimeText(t, rs.shortDateFormat); }
QString formatTime(const std::tm &t, const RegionalSettings &rs) { return strftimeText(t, rs.longTimeFormat); }

std::tm localTime(qint64 secondsSinceEpoch)
{
    const std::time_t t = std::time_t(secondsSinceEpoch);
    std::tm local{};
    if (!localtime_r(&t, &local))
        local = std::tm{};
    return local;
}

std::tm localTimeAtMs(qint64 msSinceEpoch)
{
    // Rounded down: an instant before 1970 falls in the second that began before it.
    return localTime(msSinceEpoch / 1000 - (msSinceEpoch % 1000 < 0 ? 1 : 0));
}

std::tm localNow()
{
    // The clock Qt's own times read (QDateTime, the alarm's instants):
    // time() reads a coarser copy that can lag a few milliseconds behind, so
    // a line stamped just after a second began would say the one before.
    timespec precise{};
    clock_gettime(CLOCK_REALTIME, &precise);
    return localTime(precise.tv_sec);
}

QString currentDateText(const RegionalSettings &rs) { return formatDate(localNow(), rs); }
QString currentTimeText(const RegionalSettings &rs) { return formatTime(localNow(), rs); }
