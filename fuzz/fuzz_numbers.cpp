// libFuzzer target for the number texts, checked against an independent
// reference: a regular expression for the grammar and snprintf's digits for
// the rounding. Any disagreement aborts.
#include "platform/text/regional.h"

#include <QString>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

namespace {
// The grammar, written a second way.
bool referenceAccepts(const std::string &s, char sep)
{
    const std::string d = sep == '.' ? "\\." : std::string(1, sep);
    static const std::regex comma("^ *[+-]?([0-9]+(,[0-9]*)?|,[0-9]*)([eE][+-]?[0-9]*)? *$");
    static const std::regex point("^ *[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]*)([eE][+-]?[0-9]*)? *$");
    return std::regex_match(s, sep == ',' ? comma : point);
}

// v with n decimals from printf's 18 significant digits, rounded half away from zero.
std::string referenceFormat(double v, int n)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17e", std::fabs(v));
    // buf: d.ddddddddddddddddde[+-]XX (the C locale's point is not assumed)
    std::string digits;
    const char *e = std::strchr(buf, 'e');
    for (const char *p = buf; p < e; ++p)
        if (*p >= '0' && *p <= '9')
            digits += *p;
    const int exp10 = std::atoi(e + 1);
    // Scale to an integer count of 10^-n units as a decimal string.
    std::string units;              // digits of round(|v| * 10^n)
    const int keep = exp10 + 1 + n; // how many of the 18 digits are kept
    if (keep <= 0) {
        units = (keep == 0 && digits[0] >= '5') ? "1" : "0";
    } else {
        for (int k = 0; k < keep; ++k)
            units += k < 18 ? digits[k] : '0';
        if (keep < 18 && digits[keep] >= '5') {
            int k = static_cast<int>(units.size()) - 1;
            for (; k >= 0 && units[k] == '9'; --k)
                units[k] = '0';
            if (k < 0)
                units.insert(units.begin(), '1');
            else
                ++units[k];
        }
    }
    while (static_cast<int>(units.size()) <= n)
        units.insert(units.begin(), '0');
    std::string ip = units.substr(0, units.size() - n), fp = units.substr(units.size() - n);
    ip.erase(0, std::min(ip.find_first_not_of('0'), ip.size() - 1));
    const bool zero = ip == "0" && fp.find_first_not_of('0') == std::string::npos;
    std::string out = (std::signbit(v) && !zero) ? "-" : "";
    out += ip;
    if (n > 0)
        out += "," + fp;
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 1)
        return 0;
    // Text to number: the bytes as Latin-1 text under both separators.
    const std::string s(reinterpret_cast<const char *>(data), size);
    for (char sep : {',', '.'}) {
        const auto got = parseNumber(QString::fromLatin1(s.data(), static_cast<int>(s.size())), QLatin1Char(sep));
        if (got.has_value() && !referenceAccepts(s, sep))
            std::abort();
        if (!got.has_value() && referenceAccepts(s, sep)) {
            // Accepted by the grammar but refused: only a magnitude the double cannot hold may do that.
            std::string c = s;
            for (char &ch : c)
                if (ch == sep)
                    ch = '.';
            const long double x = std::strtold(c.c_str(), nullptr);
            if (std::isfinite(static_cast<double>(x)))
                std::abort();
        }
    }
    // Number to text: 8 bytes as a double, one byte for the decimals.
    if (size >= 9) {
        double v;
        std::memcpy(&v, data, sizeof v);
        const int n = data[8] % 20;
        if (std::isfinite(v) && std::fabs(v) < 1e30) {
            if (formatFixed(v, n, QLatin1Char(',')).toStdString() != referenceFormat(v, n))
                std::abort();
        }
    }
    return 0;
}
