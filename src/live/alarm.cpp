#include "live/alarm.h"

#include <QDateTime>
#include <algorithm>
#include <climits>
#include <cmath>

QByteArray alarmKeyword(AlarmState state)
{
    switch (state) {
    case AlarmState::Ok: return QByteArrayLiteral("ok");
    case AlarmState::High: return QByteArrayLiteral("high");
    case AlarmState::Low: return QByteArrayLiteral("low");
    case AlarmState::NoData: return QByteArrayLiteral("nodata");
    }
    return QByteArrayLiteral("ok");
}

QString alarmText(AlarmState state)
{
    switch (state) {
    case AlarmState::Ok: return QStringLiteral("normale");
    case AlarmState::High: return QStringLiteral("température haute");
    case AlarmState::Low: return QStringLiteral("température basse");
    case AlarmState::NoData: return QStringLiteral("pas de mesure");
    }
    return QString();
}

namespace {
// A finite number written with a decimal comma or point, whatever this
// machine's region: the same command line works on every bench.
std::optional<double> readNumber(const QString &text)
{
    QString t = text.trimmed();
    t.replace(QChar(0x2212), QLatin1Char('-')); // a typographic minus, pasted
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = t.toDouble(&ok); // locale-free
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

constexpr double kAbsoluteZero = -273.15;
constexpr double kLongestSeconds = 86400.0; // a day
} // namespace

std::variant<double, QString> parseCelsius(const QString &text, const char *what)
{
    const QString option = QString::fromUtf8(what);
    if (text.trimmed().isEmpty())
        return QStringLiteral("%1 : il manque la température (°C)").arg(option);
    const std::optional<double> value = readNumber(text);
    if (!value)
        return QStringLiteral("%1 : « %2 » n'est pas une température en °C (par exemple 30 ou 30,5)").arg(option, text);
    if (*value < kAbsoluteZero)
        return QStringLiteral("%1 : %2 °C est sous le zéro absolu").arg(option, text.trimmed());
    return *value;
}

std::variant<int, QString> parseSeconds(const QString &text, const char *what)
{
    const QString option = QString::fromUtf8(what);
    if (text.trimmed().isEmpty())
        return QStringLiteral("%1 : il manque la durée (s)").arg(option);
    const std::optional<double> value = readNumber(text);
    if (!value)
        return QStringLiteral("%1 : « %2 » n'est pas une durée en secondes (par exemple 10 ou 2,5)").arg(option, text);
    if (*value < 0)
        return QStringLiteral("%1 : une durée ne peut pas être négative (« %2 »)").arg(option, text.trimmed());
    if (*value > kLongestSeconds)
        return QStringLiteral("%1 : %2 s, c'est plus d'un jour").arg(option, text.trimmed());
    return int(std::llround(*value * 1000.0));
}

QString checkAlarmLimits(const AlarmLimits &limits, const AlarmLimitNames &names)
{
    // "--alarm-low" on a command line, "« Basse (°C) »" in a dialog.
    const auto named = [&](const QString &name) {
        return names.options ? name : QStringLiteral("« %1 »").arg(name);
    };
    if (!limits.any())
        return QStringLiteral("aucun seuil d'alarme : donnez %1, %2 ou les deux").arg(named(names.high), named(names.low));
    if ((limits.high && !std::isfinite(*limits.high)) || (limits.low && !std::isfinite(*limits.low)))
        return QStringLiteral("seuil d'alarme illisible");
    if (limits.high && limits.low && *limits.low >= *limits.high)
        return names.options ? QStringLiteral("le seuil bas (%1) doit être sous le seuil haut (%2)").arg(names.low, names.high)
                             : QStringLiteral("le seuil bas %1 doit être sous le seuil haut %2")
                                   .arg(named(names.low), named(names.high));
    if (!std::isfinite(limits.hysteresis) || limits.hysteresis < 0)
        return QStringLiteral("%1 : l'écart ne peut pas être négatif").arg(named(names.hysteresis));
    if (limits.delayMs < 0)
        return QStringLiteral("%1 : le délai ne peut pas être négatif").arg(named(names.delay));
    if (limits.noDataMs <= 0)
        return QStringLiteral("%1 : la durée doit dépasser 0 s").arg(named(names.noData));
    return QString();
}

AlarmRules::AlarmRules(const AlarmLimits &limits) : limits_(limits) { }

std::optional<AlarmState> AlarmRules::watch(bool watching, qint64 nowMs)
{
    changed_ = false;
    if (watching == watching_)
        return std::nullopt;
    if (watching) {
        watching_ = true;
        lastSeenMs_ = nowMs;
        pending_.reset();
        return std::nullopt;
    }
    // Stopped by the user: nothing is wrong with a bench nobody asked to
    // watch, whatever it was before.
    watching_ = false;
    pending_.reset();
    if (state_ != AlarmState::Ok)
        enter(AlarmState::Ok, nowMs);
    return changed_ ? std::optional<AlarmState>(state_) : std::nullopt;
}

std::optional<AlarmState> AlarmRules::reading(double celsius, qint64 nowMs)
{
    changed_ = false;
    if (!watching_ || !std::isfinite(celsius))
        return std::nullopt;
    settle(nowMs);
    lastSeenMs_ = nowMs;
    if (state_ == AlarmState::NoData)
        enter(AlarmState::Ok, nowMs);
    // Back inside the band past the hysteresis: ok, and the same reading is
    // judged again below (it may lie beyond the other limit).
    if (state_ == AlarmState::High && celsius < *limits_.high - limits_.hysteresis)
        enter(AlarmState::Ok, nowMs);
    else if (state_ == AlarmState::Low && celsius > *limits_.low + limits_.hysteresis)
        enter(AlarmState::Ok, nowMs);

    if (state_ == AlarmState::Ok) {
        std::optional<AlarmState> beyond;
        if (limits_.high && celsius > *limits_.high)
            beyond = AlarmState::High;
        else if (limits_.low && celsius < *limits_.low)
            beyond = AlarmState::Low;
        // The delay counts from the first reading of an unbroken run beyond
        // the same limit; a reading inside the band ends the run.
        if (beyond != pending_) {
            pending_ = beyond;
            pendingSinceMs_ = nowMs;
        }
        settle(nowMs); // a delay of 0 is met at once
    }
    return changed_ ? std::optional<AlarmState>(state_) : std::nullopt;
}

std::optional<AlarmState> AlarmRules::tick(qint64 nowMs)
{
    changed_ = false;
    settle(nowMs);
    return changed_ ? std::optional<AlarmState>(state_) : std::nullopt;
}

std::optional<qint64> AlarmRules::delayEnd() const
{
    if (!watching_ || !pending_)
        return std::nullopt;
    return pendingSinceMs_ + limits_.delayMs;
}

std::optional<qint64> AlarmRules::noDataEnd() const
{
    if (!watching_ || state_ == AlarmState::NoData)
        return std::nullopt;
    return lastSeenMs_ + limits_.noDataMs;
}

std::optional<qint64> AlarmRules::nextDeadline() const
{
    const std::optional<qint64> delay = delayEnd();
    const std::optional<qint64> noData = noDataEnd();
    if (delay && noData)
        return std::min(*delay, *noData);
    return delay ? delay : noData;
}

// Every deadline passed by `nowMs`, in the order they fell.
void AlarmRules::settle(qint64 nowMs)
{
    for (;;) {
        const std::optional<qint64> delay = delayEnd();
        const std::optional<qint64> noData = noDataEnd();
        if (delay && *delay <= nowMs && (!noData || *delay <= *noData)) {
            const AlarmState raised = *pending_;
            pending_.reset();
            enter(raised, *delay);
        } else if (noData && *noData <= nowMs) {
            pending_.reset();
            enter(AlarmState::NoData, *noData);
        } else {
            return;
        }
    }
}

void AlarmRules::enter(AlarmState state, qint64 atMs)
{
    state_ = state;
    since_ = atMs;
    changed_ = true;
}

Alarm::Alarm(const AlarmLimits &limits, QObject *parent)
    : QObject(parent), rules_(limits), clock_([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    // One timer, armed for the next deadline and never restarted per
    // reading: a later deadline only makes it wake once for nothing.
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::CoarseTimer);
    connect(&deadline_, &QTimer::timeout, this, &Alarm::tick);
}

void Alarm::setClock(Clock clock) { clock_ = std::move(clock); }

void Alarm::setWatching(bool watching)
{
    tell(rules_.watch(watching, clock_()));
    arm();
}

void Alarm::takeReading(double celsius, qint64 atMs)
{
    if (!rules_.watching() || !std::isfinite(celsius))
        return;
    // A deadline the timer has not reached yet, told on its own first.
    tell(rules_.tick(atMs));
    lastTemperature_ = celsius;
    hasTemperature_ = true;
    tell(rules_.reading(celsius, atMs));
    arm();
}

void Alarm::tick()
{
    tell(rules_.tick(clock_()));
    arm();
}

void Alarm::tell(std::optional<AlarmState> state)
{
    if (!state)
        return;
    // No value from before an outage, or from a stopped session, is given
    // as the one the state stands on.
    if (*state == AlarmState::NoData || !rules_.watching())
        hasTemperature_ = false;
    emit changed(AlarmChange{*state, hasTemperature_ ? std::optional<double>(lastTemperature_) : std::nullopt,
                             rules_.since()});
}

void Alarm::arm()
{
    const std::optional<qint64> next = rules_.nextDeadline();
    if (!next) {
        deadline_.stop();
        return;
    }
    // Armed for this deadline or an earlier one: it wakes first, and the
    // tick arms it again for what is left.
    if (deadline_.isActive() && armedForMs_ <= *next)
        return;
    armedForMs_ = *next;
    deadline_.start(int(std::clamp<qint64>(*next - clock_(), 0, INT_MAX)));
}

// The meta-object code with the class: a program that uses the alarm links
// this file alone, not every class of the library.
#include "moc_alarm.cpp"
