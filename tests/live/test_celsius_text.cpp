// How a temperature is written for the lab's machines (MQTT, the alarm
// command, Prometheus): one rule for the sign of zero, the decimal point
// whatever the region, and the hundredths rounded as the recording rounds
// them.
#include "live/celsiustext.h"

#include "platform/text/regional.h"

#include <QLocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>

namespace {

struct CelsiusCase {
    const char *name;
    double celsius;
    const char *hundredths;
    const char *shortest;
};

const CelsiusCase kCases[] = {
    {"a reading", 23.467, "23.47", "23.467"},
    {"below zero", -5.5, "-5.50", "-5.5"},
    {"every digit kept when shortest", -12.345678901234567, "-12.35", "-12.345678901234567"},
    {"a half, away from zero", 0.125, "0.13", "0.125"},
    {"a negative half, away from zero", -23.125, "-23.13", "-23.125"},
    {"zero", 0.0, "0.00", "0"},
    {"negative zero: no sign", -0.0, "0.00", "0"},
    {"rounds to zero from below: no sign", -0.004, "0.00", "-0.004"},
    {"rounds away from zero: signed", -0.005, "-0.01", "-0.005"},
    {"tiny below zero", -1e-300, "0.00", "-1e-300"},
    {"large", 1234.5, "1234.50", "1234.5"},
    {"not a number", std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
    {"above every number", std::numeric_limits<double>::infinity(), "+Inf", "+Inf"},
    {"below every number", -std::numeric_limits<double>::infinity(), "-Inf", "-Inf"},
};

TEST(CelsiusText, WritesEachStyleWithOneRuleForZero)
{
    // The region's decimal comma must not reach the text.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    for (const CelsiusCase &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(celsiusText(c.celsius, CelsiusStyle::Hundredths).toStdString(), c.hundredths);
        EXPECT_EQ(celsiusText(c.celsius, CelsiusStyle::Shortest).toStdString(), c.shortest);
    }
    QLocale::setDefault(saved);
}

// What MQTT and the alarm command say is what the recording holds, but for
// the decimal separator.
TEST(CelsiusText, HundredthsAreTheRecordingsDigits)
{
    std::mt19937_64 random(35);
    std::uniform_real_distribution<double> anywhere(-300.0, 2000.0);
    for (int i = 0; i < 20000; ++i) {
        // Exact halves (multiples of 1/8) as often as any other value.
        const double v = i % 2 ? anywhere(random) : std::ldexp(std::floor(anywhere(random) * 8), -3);
        ASSERT_EQ(celsiusText(v, CelsiusStyle::Hundredths).toStdString(),
                  formatFixed(v, 2, QLatin1Char('.')).toStdString())
            << v;
    }
}

// Prometheus reads back the very double the bench held.
TEST(CelsiusText, ShortestReadsBackAsTheSameValue)
{
    std::mt19937_64 random(35);
    std::uniform_real_distribution<double> anywhere(-300.0, 2000.0);
    for (int i = 0; i < 20000; ++i) {
        const double v = anywhere(random);
        const QByteArray text = celsiusText(v, CelsiusStyle::Shortest);
        bool ok = false;
        ASSERT_EQ(text.toDouble(&ok), v) << text.toStdString();
        ASSERT_TRUE(ok);
    }
}

} // namespace
