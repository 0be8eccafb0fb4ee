#include "app/acquisitionstate.h"
#include "app/form1.h"
#include "chart/axislabels.h"
#include "platform/widgets/messagebox.h"
#include "platform/text/regional.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <cmath>
#include <exception>
#include <limits>

namespace {
constexpr double kSmallestSamplePeriod = 0.125; // s: a sweep of 60 s
constexpr long double kMinutes = 60, kHours = 3600, kDays = 86400;
constexpr int kLongestInterval = std::numeric_limits<int>::max(); // ms, QTimer's limit

// One extended-precision product, stored as a double.
double times(double v, long double factor)
{
    return static_cast<double>(v * factor);
}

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

// Whether everything derived from an entry fits a double: the sampling
// interval, both label steps and every axis label. A period of 1e306 days or
// a scale from -1e308 to the largest double converts fine but would overflow
// further on, so such an entry counts as not a number.
bool derivedScaleIsFinite(double tMax, double tMin, double period, long double unitFactor)
{
    double samplePeriod = times(period, kOne480th);
    if (unitFactor != 1)
        samplePeriod = times(samplePeriod, unitFactor);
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

struct OverflowingEntry : std::exception {};
} // namespace

void TForm1::Button1Click(QObject *)
{
    // No sampling tick may see the scale before it is validated, not even
    // while one of the boxes below runs its own event loop.
    Timer3->stop();

    auto restoreSaved = [] {
        acq.tMax = acq.tMaxSaved;
        acq.tMin = acq.tMinSaved;
        acq.period = acq.periodSaved;
        acq.unitSeconds = acq.unitSecondsSaved;
        acq.unitMinutes = acq.unitMinutesSaved;
        acq.unitHours = acq.unitHoursSaved;
        acq.unitDays = acq.unitDaysSaved;
    };
    auto showEntries = [this] {
        Edit1->setText(formatFixed(acq.tMax, 2));
        Edit2->setText(formatFixed(acq.tMin, 2));
        Edit3->setText(formatFixed(acq.period, 2));
        // Checking one clears the others.
        RadioButton4->setChecked(acq.unitSeconds);
        RadioButton1->setChecked(acq.unitMinutes);
        RadioButton2->setChecked(acq.unitHours);
        RadioButton3->setChecked(acq.unitDays);
    };

    bool readOk = true;
    try {
        acq.unitSeconds = RadioButton4->isChecked();
        acq.unitMinutes = RadioButton1->isChecked();
        acq.unitHours = RadioButton2->isChecked();
        acq.unitDays = RadioButton3->isChecked();
        acq.tMax = textToNumber(Edit1->text());
        acq.tMin = textToNumber(Edit2->text());
        acq.period = textToNumber(Edit3->text());
        const long double factor = acq.unitMinutes ? kMinutes
                                   : acq.unitHours ? kHours
                                   : acq.unitDays  ? kDays
                                                   : 1;
        if (!derivedScaleIsFinite(acq.tMax, acq.tMin, acq.period, factor))
            throw OverflowingEntry();
    } catch (...) {
        readOk = false; // whatever failed, the entry is refused alike
    }
    if (!readOk) {
        showMessage(this, QStringLiteral("Valeur non valide !"), QStringLiteral("Erreur 4"));
        restoreSaved();
        showEntries();
    }

    acq.samplePeriod = times(acq.period, kOne480th);
    if (RadioButton1->isChecked())
        acq.samplePeriod = times(acq.samplePeriod, kMinutes);
    if (RadioButton2->isChecked())
        acq.samplePeriod = times(acq.samplePeriod, kHours);
    if (RadioButton3->isChecked())
        acq.samplePeriod = times(acq.samplePeriod, kDays);

    // A comparison with a NaN is false, so it counts as failed.
    const bool tempsOk = acq.tMax > acq.tMin;
    const bool periodOk = acq.samplePeriod >= kSmallestSamplePeriod;
    if (!tempsOk || !periodOk) {
        if (!tempsOk)
            showMessage(this, QStringLiteral("T max doit être supérieure à T min !"), QStringLiteral("Erreur 1"));
        if (!periodOk)
            showMessage(this, QStringLiteral("La période doit être supérieure à 60 s !"), QStringLiteral("Erreur2"));
        restoreSaved();
        acq.samplePeriod = acq.samplePeriodSaved;
    }

    acq.tMaxSaved = acq.tMax;
    acq.tMinSaved = acq.tMin;
    acq.periodSaved = acq.period;
    acq.samplePeriodSaved = acq.samplePeriod;
    acq.unitSecondsSaved = acq.unitSeconds;
    acq.unitMinutesSaved = acq.unitMinutes;
    acq.unitHoursSaved = acq.unitHours;
    acq.unitDaysSaved = acq.unitDays;

    acq.tempStep = tempStepOf(acq.tMax, acq.tMin);
    acq.timeStep = timeStepOf(acq.period);

    Timer3->setInterval(timerIntervalOf(acq.samplePeriod));
    Labelsamplingperiod->setCaption(samplingPeriodText(acq.samplePeriod));
    showEntries();
    for (int k = 0; k <= 8; ++k)
        Labelx[k]->setCaption(temperatureAxisLabel(acq.tMin, acq.tempStep, k));
    for (int k = 1; k <= 12; ++k)
        Labelt[k]->setCaption(timeAxisLabel(acq.timeStep, k));

    paintGrid(GridArea::Full);
    acq.sweepX = 0;
    Timer3->start();
}
