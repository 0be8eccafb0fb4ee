// The scale as typed, validated as a whole against the scale in force: the
// scale that results, what the window then writes for it (edits, axis
// labels, sampling readout), the sampling timer's interval, and the messages
// in the order they are shown. No window: the entries are given as text.
#include "core/axislabels.h"
#include "scaletesting.h"
#include "core/scale.h"
#include "messages/messages.h"
#include "platform/text/regional.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <ostream>
#include <vector>

namespace {
// What follows from a validation. Written with a comma; under a point region
// every comma reads as a point.
struct Outcome {
    std::array<const char *, 3> edits; // T max, T min, period, 2 decimals
    SweepUnit unit;
    const char *readout;
    int interval;
    std::array<const char *, 9> temperatureLabels; // 0 .. 8, "°C" left off
    std::array<const char *, 12> timeLabels;       // 1 .. 12
};

const std::array<const char *, 9> kT8to40 = {"8,00",  "12,00", "16,00", "20,00", "24,00",
                                             "28,00", "32,00", "36,00", "40,00"};
const std::array<const char *, 12> kSweep60 = {"5,00",  "10,00", "15,00", "20,00", "25,00", "30,00",
                                               "35,00", "40,00", "45,00", "50,00", "55,00", "60,00"};
const std::array<const char *, 12> kSweepOne = {"0,08", "0,17", "0,25", "0,33", "0,42", "0,50",
                                                "0,58", "0,67", "0,75", "0,83", "0,92", "1,00"};

const Outcome kInitial{{"40,00", "8,00", "60,00"}, SweepUnit::Seconds, "0,125 s", 125, kT8to40, kSweep60};
// The scale accepted before the refused entries, so a refusal visibly keeps
// the last accepted scale and not the start-up one.
const Outcome kPrior{{"30,00", "-5,00", "2,00"},
                     SweepUnit::Hours,
                     "15,000 s",
                     15000,
                     {"-5,00", "-0,63", "3,75", "8,13", "12,50", "16,88", "21,25", "25,63", "30,00"},
                     {"0,17", "0,33", "0,50", "0,67", "0,83", "1,00", "1,17", "1,33", "1,50", "1,67", "1,83", "2,00"}};
const Outcome kOneMinute{{"40,00", "8,00", "1,00"}, SweepUnit::Minutes, "0,125 s", 125, kT8to40, kSweepOne};
// 0,3 s is 0,29999... as a double: the timer takes 299 ms.
const Outcome k144s{
    {"40,00", "8,00", "144,00"},
    SweepUnit::Seconds,
    "0,300 s",
    299,
    kT8to40,
    {"12,00", "24,00", "36,00", "48,00", "60,00", "72,00", "84,00", "96,00", "108,00", "120,00", "132,00", "144,00"}};
const Outcome kOneDay{{"40,00", "8,00", "1,00"}, SweepUnit::Days, "180,000 s", 180000, kT8to40, kSweepOne};
const Outcome kMinus10to10{{"10,00", "-10,00", "60,00"},
                           SweepUnit::Seconds,
                           "0,125 s",
                           125,
                           {"-10,00", "-7,50", "-5,00", "-2,50", "0,00", "2,50", "5,00", "7,50", "10,00"},
                           kSweep60};
// 100000 days: 18000000 s per column is beyond the timer, which then ticks
// at its longest interval while the texts keep the scale as entered.
const Outcome kLongSweep{{"40,00", "8,00", "100000,00"},
                         SweepUnit::Days,
                         "18000000,000 s",
                         INT_MAX,
                         kT8to40,
                         {"8333,33", "16666,67", "25000,00", "33333,33", "41666,67", "50000,00", "58333,33", "66666,67",
                          "75000,00", "83333,33", "91666,67", "100000,00"}};
// 11930 days: 2147400 s per column, just inside the timer's range.
const Outcome kLongestFitting{{"40,00", "8,00", "11930,00"},
                              SweepUnit::Days,
                              "2147400,000 s",
                              2147400000,
                              kT8to40,
                              {"994,17", "1988,33", "2982,50", "3976,67", "4970,83", "5965,00", "6959,17", "7953,33",
                               "8947,50", "9941,67", "10935,83", "11930,00"}};

struct Entry {
    const char *tMax, *tMin, *period; // typed with a comma
    SweepUnit unit;
};

const Entry kPriorEntry{"30", "-5", "2", SweepUnit::Hours};

struct ValidationCase {
    const char *name;
    bool afterPrior; // kPrior in force, else the start-up scale
    Entry entry;
    std::vector<const char *> messages; // captions, in order
    const Outcome *outcome;
};

const ValidationCase kCases[] = {
    {"Typed40And8And60s", true, {"40", "8", "60", SweepUnit::Seconds}, {}, &kInitial},
    {"OneMinute", true, {"40", "8", "1", SweepUnit::Minutes}, {}, &kOneMinute},
    {"Period59_99s", true, {"40", "8", "59,99", SweepUnit::Seconds}, {"Erreur2"}, &kPrior},
    {"HalfMinute", true, {"40", "8", "0,5", SweepUnit::Minutes}, {"Erreur2"}, &kPrior},
    {"EqualTemperatures", true, {"20", "20", "60", SweepUnit::Seconds}, {"Erreur 1"}, &kPrior},
    {"TmaxBelowTminAnd30s", true, {"10", "20", "30", SweepUnit::Seconds}, {"Erreur 1", "Erreur2"}, &kPrior},
    {"ErrorsKeepTheStartScale", false, {"10", "20", "30", SweepUnit::Seconds}, {"Erreur 1", "Erreur2"}, &kInitial},
    {"Period144s", false, {"40", "8", "144", SweepUnit::Seconds}, {}, &k144s},
    {"OneDay", false, {"40", "8", "1", SweepUnit::Days}, {}, &kOneDay},
    {"Minus10To10", false, {"10", "-10", "60", SweepUnit::Seconds}, {}, &kMinus10to10},
    {"WrongSeparator", true, {"40.5", "0", "5", SweepUnit::Minutes}, {"Erreur 4"}, &kPrior},
    {"Letter", true, {"40", "1O", "5", SweepUnit::Minutes}, {"Erreur 4"}, &kPrior},
    {"EmptyBox", true, {"40", "0", "", SweepUnit::Days}, {"Erreur 4"}, &kPrior},
    {"NotANumberAtStart", false, {"50", "abc", "2", SweepUnit::Hours}, {"Erreur 4"}, &kInitial},
    {"BeyondTheDouble", true, {"1e309", "0", "60", SweepUnit::Seconds}, {"Erreur 4"}, &kPrior},
    // Entries that convert but overflow the double further on.
    {"SamplePeriodOverflows", true, {"40", "8", "1e306", SweepUnit::Days}, {"Erreur 4"}, &kPrior},
    {"TimeLabelOverflows", true, {"40", "8", "1,7976931348623157e308", SweepUnit::Seconds}, {"Erreur 4"}, &kPrior},
    {"TemperatureLabelOverflows",
     true,
     {"1,7976931348623157e308", "-1e308", "60", SweepUnit::Seconds},
     {"Erreur 4"},
     &kPrior},
    // A refused number is refused before the other rules: its scale is
    // replaced by the one in force, which passes them.
    {"NotANumberWithTmaxBelowTmin", true, {"10", "20", "x", SweepUnit::Seconds}, {"Erreur 4"}, &kPrior},
    {"LongSweepHeldAtLongestInterval", false, {"40", "8", "100000", SweepUnit::Days}, {}, &kLongSweep},
    {"LongestIntervalThatFits", false, {"40", "8", "11930", SweepUnit::Days}, {}, &kLongestFitting},
};

void PrintTo(const ValidationCase &c, std::ostream *os) { *os << c.name; }

ScaleEntry entryOf(const Entry &e, bool pointRegion)
{
    ScaleEntry s;
    s.tMax = regional(e.tMax, pointRegion);
    s.tMin = regional(e.tMin, pointRegion);
    s.period = regional(e.period, pointRegion);
    s.unit = e.unit;
    return s;
}

void expectSameScale(const Scale &a, const Scale &b)
{
    EXPECT_EQ(a.tMax, b.tMax);
    EXPECT_EQ(a.tMin, b.tMin);
    EXPECT_EQ(a.period, b.period);
    EXPECT_EQ(a.unit, b.unit);
    EXPECT_EQ(a.samplePeriod, b.samplePeriod);
}

class ScaleValidationTable : public ::testing::TestWithParam<std::tuple<ValidationCase, bool>> {
protected:
    bool pointRegion() const { return std::get<1>(GetParam()); }
    QChar separator() const { return pointRegion() ? QLatin1Char('.') : QLatin1Char(','); }
    QString text(const char *t) const { return regional(t, pointRegion()); }
};

TEST_P(ScaleValidationTable, GivesTheScaleItsTextsAndTheMessagesInOrder)
{
    const ValidationCase &c = std::get<0>(GetParam());
    Scale current; // the start-up scale
    if (c.afterPrior) {
        const ScaleValidation prior = validateScale(entryOf(kPriorEntry, pointRegion()), current, separator());
        ASSERT_TRUE(prior.accepted()) << "the prior scale was refused";
        current = prior.scale;
    }

    const ScaleValidation v = validateScale(entryOf(c.entry, pointRegion()), current, separator());

    ASSERT_EQ(v.problems.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
        const MessageText m = scaleProblemText(v.problems[i]);
        EXPECT_EQ(m.caption, QString::fromUtf8(c.messages[i])) << "message " << i;
        EXPECT_EQ(m.text, scaleMessageText(m.caption)) << "message " << i;
    }
    if (!c.messages.empty())
        expectSameScale(v.scale, current); // refused: nothing of the entry is kept

    const Outcome &o = *c.outcome;
    const Scale &s = v.scale;
    const QChar sep = separator();
    EXPECT_EQ(formatFixed(s.tMax, 2, sep), text(o.edits[0]));
    EXPECT_EQ(formatFixed(s.tMin, 2, sep), text(o.edits[1]));
    EXPECT_EQ(formatFixed(s.period, 2, sep), text(o.edits[2]));
    EXPECT_EQ(s.unit, o.unit);
    EXPECT_EQ(samplingPeriodText(s.samplePeriod, sep), text(o.readout));
    EXPECT_EQ(s.sampleIntervalMs(), o.interval);
    for (int k = 0; k <= 8; ++k)
        EXPECT_EQ(temperatureAxisLabel(s.tMin, s.temperatureStep(), k, sep),
                  text(o.temperatureLabels[size_t(k)]) + QStringLiteral("°C"))
            << "temperature label " << k;
    for (int k = 1; k <= 12; ++k)
        EXPECT_EQ(timeAxisLabel(s.timeStep(), k, sep), text(o.timeLabels[size_t(k - 1)])) << "time label " << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScaleValidationTable,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ScaleValidationTable::ParamType> &info) {
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) ? "_PointRegion" : "_CommaRegion");
                         });

// The start-up scale's texts are what validating the start-up entry gives,
// so the window's first texts and "Valider" on them can never differ.
TEST(ScaleValidation, TheStartUpEntryGivesTheStartUpScale)
{
    const Scale start;
    for (const QChar sep : {QLatin1Char(','), QLatin1Char('.')}) {
        SCOPED_TRACE(QString(sep).toStdString());
        ScaleEntry e;
        e.tMax = formatFixed(start.tMax, 2, sep);
        e.tMin = formatFixed(start.tMin, 2, sep);
        e.period = formatFixed(start.period, 2, sep);
        e.unit = start.unit;
        const ScaleValidation v = validateScale(e, start, sep);
        EXPECT_TRUE(v.accepted());
        expectSameScale(v.scale, start);
    }
}

// A huge but representable scale is accepted: every label is a number,
// none an overflow.
TEST(ScaleValidation, HugeFiniteTemperatureScaleIsAccepted)
{
    ScaleEntry e{QStringLiteral("1e308"), QStringLiteral("-1e308"), QStringLiteral("60"), SweepUnit::Seconds};
    const QChar comma = QLatin1Char(',');
    const ScaleValidation v = validateScale(e, Scale(), comma);
    EXPECT_TRUE(v.accepted());
    EXPECT_EQ(v.scale.tMax, 1e308);
    EXPECT_EQ(v.scale.tMin, -1e308);
    // The double nearest 1e308 written from its 18 significant digits.
    const QString hugeText = QStringLiteral("100000000000000001") + QString(291, QLatin1Char('0'));
    const double step = v.scale.temperatureStep();
    EXPECT_EQ(temperatureAxisLabel(v.scale.tMin, step, 8, comma), hugeText + QStringLiteral(",00°C"));
    EXPECT_EQ(temperatureAxisLabel(v.scale.tMin, step, 0, comma),
              QLatin1Char('-') + hugeText + QStringLiteral(",00°C"));
    EXPECT_EQ(temperatureAxisLabel(v.scale.tMin, step, 4, comma), QStringLiteral("0,00°C"));
}

} // namespace
