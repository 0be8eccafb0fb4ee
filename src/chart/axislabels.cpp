/*
 * Divides the entered ranges into label steps, then multiplies a step by the label's index and
 * formats the result as text.
 */
#include "chart/axislabels.h"

#include "platform/regional.h"

QString temperatureAxisLabel(double tMin, double tempStep, int k)
{
    const double v = k == 0 ? tMin : static_cast<double>(k * static_cast<long double>(tempStep) + tMin);
    return formatFixed(v, 2) + QStringLiteral("°C");
}

QString timeAxisLabel(double timeStep, int k)
{
    return formatFixed(static_cast<double>(k * static_cast<long double>(timeStep)), 2);
}

QString samplingPeriodText(double samplePeriod)
{
    return formatFixed(samplePeriod, 3) + QStringLiteral(" s");
}

double tempStepOf(double tMax, double tMin)
{
    // The range is cut into eight intervals: 0 to 100 gives 12.5, so label 8 shows 100 again.
    return static_cast<double>((static_cast<long double>(tMax) - tMin) * 0.125L);
}

double timeStepOf(double period)
{
    return static_cast<double>(static_cast<long double>(period) * kOneTwelfth);
}
