/*
 * Slides a fixed-length window of readings, newest in the last slot, and emits the mean after each
 * added reading.
 */
#include "core/runningmean.h"

#include <algorithm>

void RunningMean::setLength(int length)
{
    const int n = std::max(1, length);
    history_.assign(size_t(n), 0.0);
    reciprocal_ = 1.0 / n;
    mean_ = 0.0;
    readings_ = 0;
    afresh_ = false;
}

void RunningMean::shift() { std::move(history_.begin() + 1, history_.end(), history_.begin()); }

void RunningMean::age() { shift(); }

void RunningMean::restart()
{
    readings_ = 0;
    afresh_ = true;
}

void RunningMean::add(double reading)
{
    const int n = length();
    shift();
    history_[size_t(n - 1)] = reading;
    if (readings_ < n)
        ++readings_;
    // Now n readings have come since the restart, so no slot still holds one from before it.
    if (readings_ == n)
        afresh_ = false;
    double sum = 0.0;
    // With n = 30 and 3 readings since the restart, slots 27 to 29 are summed and divided by 3.
    if (afresh_) {
        // Only the readings since the restart.
        for (int i = n - readings_; i < n; ++i)
            sum += history_[size_t(i)];
        mean_ = sum / readings_;
    } else {
        for (const double v : history_)
            sum += v;
        mean_ = sum * reciprocal_;
    }
    emit changed(mean_, isComplete());
}
