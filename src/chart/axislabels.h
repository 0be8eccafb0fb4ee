#pragma once
// Texts of the axis labels and the sampling readout, shared by the window's
// design-time texts and "Valider" so the two can never differ.
#include <QString>

// Extended-precision constants of the scale computations.
constexpr long double kOne480th = 1.0L / 480;
constexpr long double kOneTwelfth = 1.0L / 12;

// Label k of the temperature axis (k = 0 is tMin itself).
QString temperatureAxisLabel(double tMin, double tempStep, int k);
// Label k of the time axis, k = 1 .. 12.
QString timeAxisLabel(double timeStep, int k);
QString samplingPeriodText(double samplePeriod);
double tempStepOf(double tMax, double tMin);
double timeStepOf(double period);
