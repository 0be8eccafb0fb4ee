#include "app/acquisitionstate.h"
#include "app/form1.h"
#include "chart/axislabels.h"
#include "platform/widgets/messagebox.h"
#include "platform/text/regional.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {
constexpr double kSmallestSamplePeriod = 0.125; // s: a sweep of 60 s
constexpr long double kMinutes = 60, kHours = 3600, kDays = 86400;
constexpr int kLongestInterval = std::numeric_limits<int>::max(); // ms, QTimer's limit

// One extended-precision product, stored as a double.
double times(double v, long double factor) { return static_cast<double>(v * factor); }

// trunc(samplePeriod × 1000) in extended precision. A sweep too long for
// the timer (over 24 days per column) ticks at its longest interval; the
// texts still show the scale as entered.
int timerIntervalOf(double samplePeriod)
{
    const long double ms = static_cast<long double>(samplePeriod) * 1000;
    if (!(ms < kLongestInterval))
        return kLongestInterval;
    return ms > 0 ? static_cast<int>(ms) : 0;
}

// Seconds in one unit of the period; seconds, or no unit at all, is 1.
long double unitFactor(bool minutes, bool hours, bool days)
{
    return minutes ? kMinutes : hours ? kHours : days ? kDays : 1;
}

// Seconds between two samples: a sweep of 480 columns over the period.
double samplePeriodOf(double period, long double unitFactor)
{
    double samplePeriod = times(period, kOne480th);
    if (unitFactor != 1)
        samplePeriod = times(samplePeriod, unitFactor);
    return samplePeriod;
}

// Whether everything derived from an entry fits a double: the sampling
// interval, both label steps and every axis label. A period of 1e306 days or
// a scale from -1e308 to the largest double converts fine but would overflow
// further on, so such an entry counts as not a number.
bool derivedScaleIsFinite(double tMax, double tMin, double period, long double unitFactor)
{
    const double samplePeriod = samplePeriodOf(period, unitFactor);
    if (!std::isfinite(samplePeriod))
        return false;
    const double tempStep = tempStepOf(tMax, tMin);
    const double timeStep = timeStepOf(period);
    if (!std::isfinite(tempStep) || !std::isfinite(timeStep))
        return false;
    for (int k = 1; k <= 8; ++k)
        if (!std::isfinite(temperatureAxisValue(tMin, tempStep, k)))
            return false;
    for (int k = 1; k <= 12; ++k)
        if (!std::isfinite(timeAxisValue(timeStep, k)))
            return false;
    return true;
}

// The scale as entered beside its last valid copy, field by field: one list
// for saving and restoring alike.
template <class Copy> void eachScaleField(Copy copy)
{
    copy(acq.tMax, acq.tMaxSaved);
    copy(acq.tMin, acq.tMinSaved);
    copy(acq.period, acq.periodSaved);
    copy(acq.unitSeconds, acq.unitSecondsSaved);
    copy(acq.unitMinutes, acq.unitMinutesSaved);
    copy(acq.unitHours, acq.unitHoursSaved);
    copy(acq.unitDays, acq.unitDaysSaved);
}

void saveScale()
{
    eachScaleField([](const auto &entered, auto &saved) { saved = entered; });
}

void restoreScale()
{
    eachScaleField([](auto &entered, const auto &saved) { entered = saved; });
}

// Takes the entry into the scale. False if any of it is refused: a text that
// is no number, or numbers whose derived values would overflow.
bool readScale(const TForm1 &f)
{
    try {
        acq.unitSeconds = f.RadioButton4->isChecked();
        acq.unitMinutes = f.RadioButton1->isChecked();
        acq.unitHours = f.RadioButton2->isChecked();
        acq.unitDays = f.RadioButton3->isChecked();
        acq.tMax = textToNumber(f.Edit1->text());
        acq.tMin = textToNumber(f.Edit2->text());
        acq.period = textToNumber(f.Edit3->text());
        return derivedScaleIsFinite(acq.tMax, acq.tMin, acq.period,
                                    unitFactor(acq.unitMinutes, acq.unitHours, acq.unitDays));
    } catch (...) {
        return false; // whatever failed, the entry is refused alike
    }
}

void showScale(const TForm1 &f)
{
    f.Edit1->setText(formatFixed(acq.tMax, 2));
    f.Edit2->setText(formatFixed(acq.tMin, 2));
    f.Edit3->setText(formatFixed(acq.period, 2));
    // Checking one clears the others.
    f.RadioButton4->setChecked(acq.unitSeconds);
    f.RadioButton1->setChecked(acq.unitMinutes);
    f.RadioButton2->setChecked(acq.unitHours);
    f.RadioButton3->setChecked(acq.unitDays);
}
} // namespace

void TForm1::Button1Click(QObject *)
{
    // No sampling tick may see the scale before it is validated, not even
    // while one of the boxes below runs its own event loop.
    Timer3->stop();

    if (!readScale(*this)) {
        showMessage(this, QStringLiteral("Valeur non valide !"), QStringLiteral("Erreur 4"));
        restoreScale();
        showScale(*this);
    }

    // The unit is the one the buttons show now, restored or not.
    acq.samplePeriod = samplePeriodOf(
        acq.period, unitFactor(RadioButton1->isChecked(), RadioButton2->isChecked(), RadioButton3->isChecked()));

    // A comparison with a NaN is false, so it counts as failed.
    const bool tempsOk = acq.tMax > acq.tMin;
    const bool periodOk = acq.samplePeriod >= kSmallestSamplePeriod;
    if (!tempsOk || !periodOk) {
        if (!tempsOk)
            showMessage(this, QStringLiteral("T max doit être supérieure à T min !"), QStringLiteral("Erreur 1"));
        if (!periodOk)
            showMessage(this, QStringLiteral("La période doit être supérieure à 60 s !"), QStringLiteral("Erreur2"));
        restoreScale();
        acq.samplePeriod = acq.samplePeriodSaved;
    }

    saveScale();
    acq.samplePeriodSaved = acq.samplePeriod;

    acq.tempStep = tempStepOf(acq.tMax, acq.tMin);
    acq.timeStep = timeStepOf(acq.period);

    Timer3->setInterval(timerIntervalOf(acq.samplePeriod));
    Labelsamplingperiod->setCaption(samplingPeriodText(acq.samplePeriod));
    showScale(*this);
    for (int k = 0; k <= 8; ++k)
        Labelx[k]->setCaption(temperatureAxisLabel(acq.tMin, acq.tempStep, k));
    for (int k = 1; k <= 12; ++k)
        Labelt[k]->setCaption(timeAxisLabel(acq.timeStep, k));

    paintGrid(GridArea::Full);
    acq.sweepX = 0;
    Timer3->start();
}
