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

void RunningMean::add(double reading)
{
    shift();
    history_[kLength - 1] = reading;
    double sum = 0.0;
    for (const double v : history_)
        sum += v;
    mean_ = sum * kReciprocal;
    if (readings_ < kLength)
        ++readings_;
    emit changed(mean_, isComplete());
}
