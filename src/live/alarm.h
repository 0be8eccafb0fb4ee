#pragma once
// The temperature alarm: the bench's smoothed temperature held against a
// high and/or a low limit, and the instrument's silence while the session
// waits for it or acquires.
//
// States: ok, high, low, nodata.
// - high: every reading above the high limit for the whole delay (a
//   shorter spike raises nothing); back to ok below high − hysteresis.
//   low mirrors it: below the low limit for the delay, back above
//   low + hysteresis.
// - nodata: no reading for the no-data time while watching; the next good
//   reading clears it, and the band rules start again from that reading,
//   with their delay.
// - While not watching (the session stopped by the user) no rule runs and
//   the state is ok.
#include "live/alarmstate.h"
#include "live/livereadings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <variant>



struct AlarmLimits {
    std::optional<double> high, low; // °C
    double hysteresis = 0.5;         // °C
    int delayMs = 10000;
    int noDataMs = 30000;

    bool any() const { return high.has_value() || low.has_value(); }
};

// A temperature in °C as typed on the command line, with a decimal comma or
// point; or why it is none (French, naming the option `what`).
std::variant<double, QString> parseCelsius(const QString &text, const char *what);
// A duration in seconds (decimals allowed), as milliseconds; or why it is
// none (French, naming the option `what`).
std::variant<int, QString> parseSeconds(const QString &text, const char *what);
// What a refusal calls each value: the command line's options, or the
// fields of a dialog where they were typed.
struct AlarmLimitNames {
    QString high = QStringLiteral("--alarm-high");
    QString low = QStringLiteral("--alarm-low");
    QString hysteresis = QStringLiteral("--alarm-hysteresis");
    QString delay = QStringLiteral("--alarm-delay");
    QString noData = QStringLiteral("--alarm-no-data");
    bool options = true; // false: fields, named in quotes
};
// Empty when the limits make sense together, otherwise why not (French),
// naming the values as `names` says.
QString checkAlarmLimits(const AlarmLimits &limits, const AlarmLimitNames &names = {});

// The rules alone: no timer, no clock, the time given with each call
// (milliseconds since the epoch). Each call returns the state after it when
// the state changed during it.
class AlarmRules {
public:
    explicit AlarmRules(const AlarmLimits &limits);

    // Watching starts the no-data time; not watching ends every rule and
    // puts the state back to ok.
    std::optional<AlarmState> watch(bool watching, qint64 nowMs);
    // A smoothed temperature. Deadlines already passed at `nowMs` count
    // first, so a late call sees what a timely tick would have.
    std::optional<AlarmState> reading(double celsius, qint64 nowMs);
    // Time has passed with no reading.
    std::optional<AlarmState> tick(qint64 nowMs);

    AlarmState state() const { return state_; }
    // When the current state began: the moment its rule was met (the end
    // of the delay, the end of the no-data time), not when it was noticed.
    qint64 since() const { return since_; }
    bool watching() const { return watching_; }
    // The moment a tick could change the state: the end of a running delay
    // or of the no-data time. None while nothing can change without a call.
    std::optional<qint64> nextDeadline() const;

private:
    void settle(qint64 nowMs);
    void enter(AlarmState state, qint64 atMs);
    std::optional<qint64> delayEnd() const;
    std::optional<qint64> noDataEnd() const;

    AlarmLimits limits_;
    bool watching_ = false;
    AlarmState state_ = AlarmState::Ok;
    qint64 since_ = 0;
    bool changed_ = false; // during the current call
    // The last reading, or the start of watching: the no-data time runs
    // from here.
    qint64 lastSeenMs_ = 0;
    // A limit crossed at every reading since `pendingSinceMs_`, not yet for
    // the whole delay.
    std::optional<AlarmState> pending_;
    qint64 pendingSinceMs_ = 0;
};

// The rules driven by the live readings and the clock, with one timer armed
// for the next deadline.
class Alarm : public QObject {
    Q_OBJECT
public:
    // Milliseconds since the epoch; tests give their own clock.
    using Clock = std::function<qint64()>;

    explicit Alarm(const AlarmLimits &limits, QObject *parent = nullptr);

    void setClock(Clock clock);
    // Takes the readings' temperatures.
    void follow(const LiveReadings &readings)
    {
        connect(&readings, &LiveReadings::temperature, this, &Alarm::takeReading);
    }
    // The session is started (the port open or waited for): the rules run.
    void setWatching(bool watching);
    // A smoothed temperature taken at `atMs`.
    void takeReading(double celsius, qint64 atMs);

    AlarmState state() const { return rules_.state(); }

signals:
    void changed(const AlarmChange &change);

private:
    void tick();
    void tell(std::optional<AlarmState> state);
    void arm();

    AlarmRules rules_;
    Clock clock_;
    QTimer deadline_;
    qint64 armedForMs_ = 0;
    double lastTemperature_ = 0.0;
    bool hasTemperature_ = false;
};
