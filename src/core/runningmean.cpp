#include "core/runningmean.h"

namespace {
// The mean is the sum times the reciprocal of 30, not a division.
constexpr double kReciprocal = 1.0 / RunningMean::kLength;
} // namespace

void RunningMean::shift()
{
    for (int j = 0; j < kLength - 1; ++j)
        history_[j] = history_[j + 1];
}

void RunningMean::age() { shift(); }

void RunningMean::restart()
{
    readings_ = 0;
    afresh_ = true;
}

void RunningMean::add(double reading)
{
    shift();
    history_[kLength - 1] = reading;
    if (readings_ < kLength)
        ++readings_;
    if (readings_ == kLength)
        afresh_ = false;
    double sum = 0.0;
    if (afresh_) {
        // Only the readings since the restart.
        for (int i = kLength - readings_; i < kLength; ++i)
            sum += history_[i];
        mean_ = sum / readings_;
    } else {
        for (const double v : history_)
            sum += v;
        mean_ = sum * kReciprocal;
    }
    emit changed(mean_, isComplete());
}
