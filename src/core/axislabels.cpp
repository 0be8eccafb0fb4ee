/*
 * Splits ranges into steps and rebuilds each label's value from step and index; the texts format
 * those same values.
 */
#include "core/axislabels.h"

#include "platform/text/regional.h"

double temperatureAxisValue(double tMin, double tempStep, int k)
{
    // Skips the step for k = 0: zero times an infinite step would be NaN.
    return k == 0 ? tMin : static_cast<double>(k * static_cast<long double>(tempStep) + tMin);
}

double timeAxisValue(double timeStep, int k) { return static_cast<double>(k * static_cast<long double>(timeStep)); }

QString temperatureAxisLabel(double tMin, double tempStep, int k, QChar separator)
{
    return formatFixed(temperatureAxisValue(tMin, tempStep, k), 2, separator) + QStringLiteral("°C");
}

QString timeAxisLabel(double timeStep, int k, QChar separator)
{
    return formatFixed(timeAxisValue(timeStep, k), 2, separator);
}

QString samplingPeriodText(double samplePeriod, QChar separator)
{
    return formatFixed(samplePeriod, 3, separator) + QStringLiteral(" s");
}

double tempStepOf(double tMax, double tMin)
{
    // 1e308 minus -1e308 overflows a double but not a wider long double; its eighth fits again.
    return static_cast<double>((static_cast<long double>(tMax) - tMin) * 0.125L);
}

double timeStepOf(double period) { return static_cast<double>(static_cast<long double>(period) * kOneTwelfth); }
