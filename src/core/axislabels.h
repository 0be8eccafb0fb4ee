#pragma once
// Texts of the axis labels and the sampling readout, shared by the window's
// initial texts and "Valider" so the two can never differ.
#include <QString>

// Extended-precision constants of the scale computations.
constexpr long double kOne480th = 1.0L / 480;
constexpr long double kOneTwelfth = 1.0L / 12;

// Value of label k of the temperature axis (k = 0 is tMin itself): the
// product, then the sum, in extended precision, stored as a double.
double temperatureAxisValue(double tMin, double tempStep, int k);
// Value of label k of the time axis, k = 1 .. 12.
double timeAxisValue(double timeStep, int k);
// Their texts, with the region's `separator`: 2 decimals, the temperature
// followed by "°C".
QString temperatureAxisLabel(double tMin, double tempStep, int k, QChar separator);
QString timeAxisLabel(double timeStep, int k, QChar separator);
QString samplingPeriodText(double samplePeriod, QChar separator);
double tempStepOf(double tMax, double tMin);
double timeStepOf(double period);
