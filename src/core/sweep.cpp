#include "core/sweep.h"

#include <QTimer>
#include <cfloat>
#include <cmath>
#include <limits>

namespace {
// trunc toward zero into 32 bits; rows beyond that range are held at its
// ends, which the line clipping handles like any far-off row.
std::int32_t truncRow(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}
} // namespace

Sweep::Sweep(QObject *parent) : QObject(parent), timer_(new QTimer(this))
{
    // Qt's default coarse timers may stray by 5 % of the interval.
    timer_->setObjectName(QStringLiteral("samplingTimer"));
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &Sweep::advance);
}

void Sweep::start(const Scale &scale)
{
    scale_ = scale;
    timer_->setInterval(scale.sampleIntervalMs());
    rewind();
    timer_->start();
}

void Sweep::stop() { timer_->stop(); }

bool Sweep::isRunning() const { return timer_->isActive(); }

void Sweep::rewind()
{
    x_ = 0;
    emit rewound();
}

std::int32_t Sweep::rowOf(double temperature, double tMax, double tMin, double *exactRow)
{
    const long double row =
        ((static_cast<long double>(temperature) - tMax) * -320.0L) / (static_cast<long double>(tMax) - tMin);
    // Stored as a double; a row beyond the double's range is held at its end.
    const double stored = row > DBL_MAX ? DBL_MAX : row < -DBL_MAX ? -DBL_MAX : static_cast<double>(row);
    if (exactRow)
        *exactRow = stored;
    return truncRow(stored);
}

void Sweep::setTemperature(double temperature)
{
    temperature_ = temperature;
    if (awaitingReading_) {
        awaitingReading_ = false;
        startAnew_ = true;
    }
}

void Sweep::advance()
{
    SweepStep step;
    x_ += 1;
    if (x_ > kColumns) {
        step.wipe = SweepStep::WipeLeftHalf;
        x_ = 1;
        step.penX = 0;
        step.penRow = truncRow(row_);
    }
    if (x_ == kColumns / 2) {
        step.wipe = SweepStep::WipeRightHalf;
        step.penX = kColumns / 2 - 1;
        step.penRow = truncRow(row_);
    }
    step.x = x_;
    if (awaitingReading_) {
        step.drawn = false;
    } else {
        step.row = rowOf(temperature_, scale_.tMax, scale_.tMin, &row_);
        step.joined = !startAnew_;
        startAnew_ = false;
    }
    emit stepped(step);
    emit sampled();
}
