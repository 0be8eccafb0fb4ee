#include "core/scale.h"

#include "core/axislabels.h"
#include "platform/text/regional.h"

#include <cmath>
#include <limits>
#include <optional>

namespace {
constexpr double kSmallestSamplePeriod = 0.125;                   // s: a sweep of 60 s
constexpr int kLongestInterval = std::numeric_limits<int>::max(); // ms, QTimer's limit

// Seconds in one unit of the period.
long double unitFactor(SweepUnit unit)
{
    switch (unit) {
    case SweepUnit::Seconds: return 1;
    case SweepUnit::Minutes: return 60;
    case SweepUnit::Hours: return 3600;
    case SweepUnit::Days: return 86400;
    }
    return 1;
}

// One extended-precision product, stored as a double.
double times(double v, long double factor) { return static_cast<double>(v * factor); }

// Seconds between two samples: a sweep of 480 columns over the period.
double samplePeriodOf(double period, SweepUnit unit)
{
    double samplePeriod = times(period, kOne480th);
    if (unit != SweepUnit::Seconds)
        samplePeriod = times(samplePeriod, unitFactor(unit));
    return samplePeriod;
}

// Whether everything derived from an entry fits a double: the sampling
// interval, both label steps and every axis label. A period of 1e306 days or
// a scale from -1e308 to the largest double converts fine but would overflow
// further on, so such an entry counts as not a number.
bool derivedScaleIsFinite(const Scale &s)
{
    if (!std::isfinite(samplePeriodOf(s.period, s.unit)))
        return false;
    const double tempStep = s.temperatureStep();
    const double timeStep = s.timeStep();
    if (!std::isfinite(tempStep) || !std::isfinite(timeStep))
        return false;
    for (int k = 1; k <= 8; ++k)
        if (!std::isfinite(temperatureAxisValue(s.tMin, tempStep, k)))
            return false;
    for (int k = 1; k <= 12; ++k)
        if (!std::isfinite(timeAxisValue(timeStep, k)))
            return false;
    return true;
}

// The entry as numbers; none if any of it is refused.
std::optional<Scale> readEntry(const ScaleEntry &e, QChar separator)
{
    try {
        Scale s;
        s.unit = e.unit;
        s.tMax = textToNumber(e.tMax, separator);
        s.tMin = textToNumber(e.tMin, separator);
        s.period = textToNumber(e.period, separator);
        if (!derivedScaleIsFinite(s))
            return std::nullopt;
        return s;
    } catch (...) {
        return std::nullopt; // whatever failed, the entry is refused alike
    }
}
} // namespace

double Scale::temperatureStep() const { return tempStepOf(tMax, tMin); }

double Scale::timeStep() const { return timeStepOf(period); }

int Scale::sampleIntervalMs() const
{
    // trunc(samplePeriod × 1000) in extended precision. A sweep too long for
    // the timer (over 24 days per column) ticks at its longest interval; the
    // texts still show the scale as entered.
    const long double ms = static_cast<long double>(samplePeriod) * 1000;
    if (!(ms < kLongestInterval))
        return kLongestInterval;
    return ms > 0 ? static_cast<int>(ms) : 0;
}

namespace {
ScaleValidation validateRead(std::optional<Scale> read, const Scale &current)
{
    ScaleValidation v;
    if (!read) {
        v.problems.push_back(ScaleProblem::NotANumber);
        read = current;
    }
    Scale s = *read;
    s.samplePeriod = samplePeriodOf(s.period, s.unit);

    // A comparison with a NaN is false, so it counts as failed.
    const bool tempsOk = s.tMax > s.tMin;
    const bool periodOk = s.samplePeriod >= kSmallestSamplePeriod;
    if (!tempsOk)
        v.problems.push_back(ScaleProblem::TMaxNotAboveTMin);
    if (!periodOk)
        v.problems.push_back(ScaleProblem::SweepTooShort);
    v.scale = tempsOk && periodOk ? s : current;
    return v;
}
} // namespace

ScaleValidation validateScale(const ScaleEntry &entry, const Scale &current, QChar separator)
{
    return validateRead(readEntry(entry, separator), current);
}

ScaleValidation validateScale(const Scale &proposed, const Scale &current)
{
    Scale s = proposed;
    s.samplePeriod = 0;
    const bool finite = std::isfinite(s.tMax) && std::isfinite(s.tMin) && std::isfinite(s.period);
    return validateRead(finite && derivedScaleIsFinite(s) ? std::optional<Scale>(s) : std::nullopt, current);
}
