#pragma once
// The chart's scale as one value: the temperature range, the sweep's duration
// with its unit, and the sampling interval that follows from them (a sweep is
// 480 samples). An entry is validated as a whole before anything changes.
#include <QString>
#include <vector>

enum class SweepUnit { Seconds, Minutes, Hours, Days };

struct Scale {
    double tMax = 40.0;
    double tMin = 8.0;
    double period = 60.0; // the sweep's duration, in `unit`
    SweepUnit unit = SweepUnit::Seconds;
    double samplePeriod = 0.125; // seconds between two samples

    // The steps between the labels of the temperature axis (8 intervals) and
    // of the time axis (12 intervals, in `unit`).
    double temperatureStep() const;
    double timeStep() const;
    // The sampling timer's interval: the sampling interval in whole
    // milliseconds (rounded down), held at the timer's longest.
    int sampleIntervalMs() const;
};

// What the user typed, as text, and the unit chosen.
struct ScaleEntry {
    QString tMax, tMin, period;
    SweepUnit unit = SweepUnit::Seconds;
};

// What is wrong with an entry; the views word it.
enum class ScaleProblem {
    NotANumber,       // a text that is no number, or derived values that would overflow
    TMaxNotAboveTMin, // T max is not above T min
    SweepTooShort,    // a sampling interval under 0,125 s: a sweep under 60 s
};

struct ScaleValidation {
    Scale scale;                        // the new scale, or `current` when refused
    std::vector<ScaleProblem> problems; // in the order they are told
    bool accepted() const { return problems.empty(); }
};

// Validates `entry`, its numbers written with `separator`, against the
// scale in force:
//  - a text that is no number, or numbers whose derived values would
//    overflow: NotANumber, and the scale in force is kept;
//  - then T max not above T min and a sampling interval under 0,125 s (a
//    sweep under 60 s): either keeps the scale in force.
ScaleValidation validateScale(const ScaleEntry &entry, const Scale &current, QChar separator);
// The same rules for a scale given as numbers (one remembered from an
// earlier run): its sampling interval is derived anew from its period.
ScaleValidation validateScale(const Scale &proposed, const Scale &current);
