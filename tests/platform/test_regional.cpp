// Number, date and time texts under a comma and a point region, and the
// Windows-1252 conversion of texts that reach files and the instrument.
#include "platform/text/cp1252.h"
#include "platform/system/exceptions.h"
#include "platform/text/regional.h"

#include <QDateTime>
#include <QString>
#include <clocale>
#include <cmath>
#include <cstring>
#include <locale.h>
#include <random>
#include <string>
#include <gtest/gtest.h>
#include <limits>

namespace {
struct FormatCase {
    double v;
    int decimals;
    const char *expected; // with ',' standing for the regional separator
};

const FormatCase kFormatCases[] = {
    {21.25, 1, "21,3"}, // a half on the decimal form goes away from zero (printf gives 21,2)
    {-21.25, 1, "-21,3"},
    {-0.04, 1, "0,0"}, // rounds to zero: no sign
    {-0.0, 2, "0,00"},
    {0.125, 3, "0,125"},
    {40.0, 2, "40,00"},
    {-10.0, 2, "-10,00"},
    {-7.5, 2, "-7,50"},
    {0.5, 0, "1"},
    {-2.5, 0, "-3"},
    {2.675, 2, "2,67"},  // 2.67499999999999982236431605997495353221893310546875
    {0.45, 1, "0,5"},    // 0.450000000000000011102230246251565404236316680908203125
    {99.95, 1, "100,0"}, // carry through every digit
    {9.995, 2, "9,99"},
    {0.000001, 2, "0,00"},
    {123456789.125, 2, "123456789,13"},
    {1e20, 2, "100000000000000000000,00"},
    {0.3, 3, "0,300"},
    {1.0 / 3, 5, "0,33333"},
    {23.5, 1, "23,5"},
};

QString inRegion(const char *text, QChar sep)
{
    QString s = QString::fromUtf8(text);
    s.replace(QLatin1Char(','), sep);
    return s;
}

struct ParseCase {
    const char *text; // ',' stands for the regional separator
    bool ok;
    double value;
};

const ParseCase kParseCases[] = {
    {"23,5", true, 23.5},  {" 8,1", true, 8.1},     {"-5,2", true, -5.2},  {"+5,2", true, 5.2},
    {"7", true, 7.0},      {" 23,5  ", true, 23.5}, {"40", true, 40.0},    {",5", true, 0.5},
    {"5,", true, 5.0},     {",", true, 0.0}, // a lone separator reads as 0
    {"-,", true, 0.0},     {"1e3", true, 1000.0},   {"1E+2", true, 100.0}, {"25e-1", true, 2.5},
    {"1e", true, 1.0}, // an exponent with no digits
    {"1e-400", true, 0.0}, {"", false, 0},          {"   ", false, 0},     {"+", false, 0},
    {"e5", false, 0},      {"0x1A", false, 0},      {"inf", false, 0},     {"nan", false, 0},
    {"1 000", false, 0},   {"1,000,5", false, 0},   {"23,5\r", false, 0},  {"\t23", false, 0},
    {"2 3", false, 0},     {"++1", false, 0},       {"1e5000", false, 0}, // beyond the extended range
    {"1e400", false, 0}, // beyond what the double holds: an overflow, not infinity
    {"abc", false, 0},
};
} // namespace

class RegionTest : public ::testing::TestWithParam<char> { };

TEST_P(RegionTest, NumberToText)
{
    const QChar sep = QLatin1Char(GetParam());
    for (const auto &c : kFormatCases)
        EXPECT_EQ(formatFixed(c.v, c.decimals, sep), inRegion(c.expected, sep)) << c.v << " / " << c.decimals;
}

TEST_P(RegionTest, TextToNumber)
{
    const QChar sep = QLatin1Char(GetParam());
    for (const auto &c : kParseCases) {
        const QString text = inRegion(c.text, sep);
        const auto v = parseNumber(text, sep);
        EXPECT_EQ(v.has_value(), c.ok) << '"' << text.toStdString() << '"';
        if (v && c.ok) {
            EXPECT_DOUBLE_EQ(*v, c.value) << text.toStdString();
        }
    }
    // The other region's separator is not a number here.
    const QChar other = sep == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
    EXPECT_FALSE(parseNumber(QStringLiteral("23%15").arg(other), sep).has_value());
}

TEST_P(RegionTest, TextToNumberReadsTheSeparatorGivenAndNamesARefusedText)
{
    const QChar sep = QLatin1Char(GetParam());
    EXPECT_EQ(formatFixed(0.125, 3, sep), inRegion("0,125", sep));
    EXPECT_DOUBLE_EQ(textToNumber(inRegion("59,99", sep), sep), 59.99);
    const QString other = QStringLiteral("59") + (sep == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(','))
                          + QStringLiteral("99");
    for (const QString &refused : {QStringLiteral("x"), other}) {
        try {
            textToNumber(refused, sep);
            ADD_FAILURE() << refused.toStdString() << " was read";
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("'%1' n'est pas une valeur numérique correcte").arg(refused));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CommaAndPoint, RegionTest, ::testing::Values(',', '.'));

// Short numbers are converted without strtold; the result must still be the
// C library's, to the last bit and the sign of zero, including where the
// extended value rounds again to a double.
TEST(TextToNumber, ShortNumbersAreTheCLibrarysToTheLastBit)
{
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    std::mt19937_64 rng(20261215);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 200000; ++round) {
        std::string digits;
        const int count = pick(1, 22); // past 19 digits strtold decides
        for (int k = 0; k < count; ++k)
            digits += char('0' + (k == 0 && pick(0, 3) == 0 ? 0 : pick(0, 9)));
        const int point = pick(0, count);
        std::string text = pick(0, 1) ? "-" : "";
        text += digits.substr(0, size_t(point)) + "," + digits.substr(size_t(point));
        if (pick(0, 2) == 0)
            text += "e" + std::to_string(pick(-40, 40));
        std::string cText = text;
        cText[cText.find(',')] = '.';
        const double expected = static_cast<double>(strtold_l(cText.c_str(), nullptr, c));
        const std::optional<double> got = parseNumber(QString::fromLatin1(text.c_str()), QLatin1Char(','));
        ASSERT_TRUE(got.has_value()) << text;
        ASSERT_EQ(std::memcmp(&*got, &expected, sizeof expected), 0) << text << ": " << *got << " against " << expected;
    }
    // The sweep's own texts and the rounding cases of two steps.
    for (const char *text : {"21,5", "-5,2", " 8,1", "0,1", "0,3", "1e-27", "9999999999999999999e27",
                             "0,000000000000000000000000001", "-0", "-0,0e5", "9007199254740993",
                             "4,9406564584124654e-24", "1,00000000000000011102230246251565404236316680908203125"}) {
        std::string cText = text;
        if (cText.find(',') != std::string::npos)
            cText[cText.find(',')] = '.';
        const double expected = static_cast<double>(strtold_l(cText.c_str(), nullptr, c));
        const std::optional<double> got = parseNumber(QString::fromLatin1(text), QLatin1Char(','));
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(std::memcmp(&*got, &expected, sizeof expected), 0) << text;
    }
    freelocale(c);
}

TEST(NumberToText, NonFiniteIsAFailureNotAText)
{
    EXPECT_THROW(formatFixed(std::numeric_limits<double>::quiet_NaN(), 1, QLatin1Char(',')), Exception);
    EXPECT_THROW(formatFixed(std::numeric_limits<double>::infinity(), 1, QLatin1Char(',')), Exception);
}

TEST(NumberToText, ExtremeMagnitudesStayExact)
{
    const QString max = formatFixed(std::numeric_limits<double>::max(), 0, QLatin1Char(','));
    EXPECT_EQ(max.size(), 309);
    // 18 significant digits, then zeros: the decimal form the rounding works on.
    EXPECT_TRUE(max.startsWith(QStringLiteral("179769313486231571000")));
    EXPECT_EQ(max.mid(18).count(QLatin1Char('0')), 309 - 18);
    EXPECT_EQ(formatFixed(std::numeric_limits<double>::denorm_min(), 3, QLatin1Char(',')), QStringLiteral("0,000"));
}

TEST(DateTimeTexts, FormatsFollowTheRegion)
{
    std::tm t{};
    t.tm_year = 100;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_hour = 13;
    t.tm_min = 5;
    t.tm_sec = 9;
    EXPECT_EQ(formatDate(t, RegionalSettings::frenchLike()), QStringLiteral("01/01/2000"));
    EXPECT_EQ(formatTime(t, RegionalSettings::frenchLike()), QStringLiteral("13:05:09"));
    EXPECT_EQ(formatDate(t, RegionalSettings::englishLike()), QStringLiteral("01/01/2000"));
    EXPECT_EQ(formatTime(t, RegionalSettings::englishLike()), QStringLiteral("01:05:09 PM"));
}

TEST(DateTimeTexts, LongTimeAlwaysHasSecondsAndNoZone)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"%T", "%H:%M:%S"},          {"%r", "%I:%M:%S %p"}, {"%H:%M:%S", "%H:%M:%S"},
        {"%H:%M", "%H:%M:%S"},       {"%R", "%H:%M:%S"},    {"%I:%M", "%I:%M:%S %p"},
        {"%H:%M:%S %Z", "%H:%M:%S"}, {"%Hh%M", "%Hh%M:%S"}, {"", "%H:%M:%S"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sanitiseTimeFormat(c.in), c.out) << c.in;
}

TEST(DateTimeTexts, CLocaleIsReadFromTheCLibrary)
{
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    const RegionalSettings rs = RegionalSettings::fromCLocale();
    EXPECT_EQ(rs.decimalSeparator, QLatin1Char('.'));
    EXPECT_EQ(rs.shortDateFormat, "%m/%d/%y");
    EXPECT_EQ(rs.longTimeFormat, "%H:%M:%S");
    std::setlocale(LC_ALL, saved.c_str());
}

// The date and time a line is stamped with read the clock Qt's times read:
// an alarm's instant taken just before never falls in a later second than
// the stamp (a coarser clock lags a few milliseconds at each new second).
TEST(DateTimeTexts, TheLocalTimeIsNeverBehindQtsClock)
{
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + 1200; // across a new second at least
    int behind = 0, samples = 0;
    for (qint64 before = 0; (before = QDateTime::currentMSecsSinceEpoch()) < until; ++samples) {
        std::tm now = localNow();
        if (qint64(mktime(&now)) < before / 1000)
            ++behind;
    }
    EXPECT_GT(samples, 1000);
    EXPECT_EQ(behind, 0) << "of " << samples;
}

TEST(Cp1252, HeaderTextIsSixteenBytes)
{
    const QByteArray b = toCp1252(QStringLiteral("Température (°C)"));
    EXPECT_EQ(b.size(), 16);
    EXPECT_EQ(static_cast<unsigned char>(b[4]), 0xE9);
    EXPECT_EQ(static_cast<unsigned char>(b[13]), 0xB0);
}

TEST(Cp1252, RoundTripAndUnmappable)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    EXPECT_EQ(toCp1252(fromCp1252(all)), all);
    EXPECT_EQ(fromCp1252(QByteArray("\x80", 1)), QString(QChar(0x20AC)));
    EXPECT_EQ(toCp1252(QString(QChar(0x2192))), QByteArray("?")); // no such byte
    EXPECT_EQ(toCp1252(QString(QChar(0x0178))), QByteArray("\x9F", 1));
}
