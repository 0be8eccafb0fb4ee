// The alarm's rules over time, with the time given: each case is a list of
// timed events (the session started or stopped, readings, time passing) and
// the state changes it must bring, with the moment each began. Between
// events the harness ticks the rules at each deadline they announce, as the
// alarm's timer does, so a deadline announced too early or too late shows as
// a change at the wrong moment. The limits' refusals are a table too.
#include "live/alarm.h"

#include "testsupport.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Event {
    enum Kind { Start, Stop, Reading, Until } kind;
    qint64 atMs;
    double celsius = 0.0;
};

using Events = std::vector<Event>;

Event start(qint64 at) { return {Event::Start, at}; }
Event stop(qint64 at) { return {Event::Stop, at}; }
Event reading(qint64 at, double celsius) { return {Event::Reading, at, celsius}; }
// Time passes with no reading up to `at`.
Event until(qint64 at) { return {Event::Until, at}; }

// One reading a second, from `from` to `to` included, as the live readings
// give them.
Events everySecond(qint64 from, qint64 to, double celsius)
{
    Events events;
    for (qint64 t = from; t <= to; t += 1000)
        events.push_back(reading(t, celsius));
    return events;
}

Events join(std::initializer_list<Events> pieces)
{
    Events all;
    for (const Events &p : pieces)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Change {
    qint64 atMs;
    AlarmState state;
    bool operator==(const Change &o) const { return atMs == o.atMs && state == o.state; }
};

void PrintTo(const Change &c, std::ostream *os) { *os << alarmKeyword(c.state).constData() << "@" << c.atMs; }

AlarmLimits limits(std::optional<double> high, std::optional<double> low, int delayMs = 10000)
{
    AlarmLimits l;
    l.high = high;
    l.low = low;
    l.delayMs = delayMs;
    return l; // hysteresis 0.5 °C, no data after 30 s
}

struct TimedCase {
    const char *name;
    AlarmLimits limits;
    Events events;
    std::vector<Change> expected;
};

using S = AlarmState;

const std::vector<TimedCase> &timedCases()
{
    static const std::vector<TimedCase> cases = {
        {"a rise held for the whole delay is high at the delay's end",
         limits(30, {}),
         join({{start(0)}, everySecond(0, 4000, 25), everySecond(5000, 20000, 31)}),
         {{15000, S::High}}},
        {"a spike shorter than the delay raises nothing",
         limits(30, {}),
         join({{start(0)}, everySecond(0, 4000, 25), everySecond(5000, 13000, 31), everySecond(14000, 40000, 25)}),
         {}},
        {"one reading back in the band starts the delay again",
         limits(30, {}),
         join({{start(0)}, everySecond(0, 8000, 31), {reading(9000, 29.9)}, everySecond(10000, 25000, 31)}),
         {{20000, S::High}}},
        {"the limit itself is not above it", limits(30, {}), join({{start(0)}, everySecond(0, 20000, 30.0)}), {}},
        {"high holds inside the hysteresis and ends below it",
         limits(30, {}),
         join({{start(0)},
               everySecond(0, 10000, 31),
               everySecond(11000, 14000, 29.6),
               {reading(15000, 29.5)},
               {reading(16000, 29.4)},
               everySecond(17000, 30000, 31)}),
         // and back above after ok: the whole delay again
         {{10000, S::High}, {16000, S::Ok}, {27000, S::High}}},
        {"low mirrors high: delay, spike and hysteresis",
         limits({}, 10),
         join({{start(0)},
               everySecond(0, 5000, 9.9),
               {reading(6000, 10.2)},
               everySecond(7000, 17000, 9.0),
               everySecond(18000, 20000, 10.4),
               {reading(21000, 10.5)},
               {reading(22000, 10.6)}}),
         {{17000, S::Low}, {22000, S::Ok}}},
        {"both limits: from high straight to below low",
         limits(30, 10),
         join({{start(0)}, everySecond(0, 10000, 31), everySecond(11000, 25000, 5), {reading(26000, 20)}}),
         {{10000, S::High}, {11000, S::Ok}, {21000, S::Low}, {26000, S::Ok}}},
        {"no reading for the no-data time after the last one",
         limits(30, {}),
         join({{start(0)}, everySecond(0, 5000, 25), {until(60000)}, {reading(70000, 25)}, {until(200000)}}),
         {{35000, S::NoData}, {70000, S::Ok}, {100000, S::NoData}}},
        {"no reading at all once started", limits(30, {}), {start(1000), until(40000)}, {{31000, S::NoData}}},
        {"a reading clears no data, then the band rules start again with their delay",
         limits(30, {}),
         join({{start(0)}, everySecond(0, 10000, 31), {until(49000)}, everySecond(50000, 65000, 31)}),
         {{10000, S::High}, {40000, S::NoData}, {50000, S::Ok}, {60000, S::High}}},
        {"readings that stop during the delay: high at its end, then no data",
         limits(30, {}),
         join({{start(0)}, everySecond(0, 5000, 31), {until(60000)}}),
         {{10000, S::High}, {35000, S::NoData}}},
        {"a delay of 0 acts on the reading itself",
         limits(30, {}, 0),
         {start(0), reading(1000, 31), reading(2000, 29.6), reading(3000, 29.4)},
         {{1000, S::High}, {3000, S::Ok}}},
        {"not watching: no rule runs",
         limits(30, 10),
         join({everySecond(0, 20000, 31), everySecond(21000, 40000, 5), {until(100000)}}),
         {}},
        {"stopped by the user: ok at once, and no data is not watched",
         limits(30, {}),
         join({{start(0)},
               everySecond(0, 10000, 31),
               {stop(12000)},
               everySecond(13000, 40000, 31),
               {until(100000)},
               {start(100000)},
               {until(140000)}}),
         // the no-data time runs again from the new start
         {{10000, S::High}, {12000, S::Ok}, {130000, S::NoData}}},
        {"a delay under way is forgotten when the session stops",
         limits(30, {}),
         join({{start(0)}, everySecond(0, 5000, 31), {stop(6000)}, {start(7000)}, everySecond(7000, 20000, 31)}),
         {{17000, S::High}}},
        {"stopped during no data: ok, and the start waits for a reading again",
         limits(30, {}),
         {start(0), until(31000), stop(32000), start(40000), reading(41000, 25), until(80000)},
         {{30000, S::NoData}, {32000, S::Ok}, {71000, S::NoData}}},
    };
    return cases;
}

TEST(AlarmRules, TimedCasesBringTheirChangesAtTheirMoments)
{
    for (const TimedCase &c : timedCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(checkAlarmLimits(c.limits).isEmpty()) << checkAlarmLimits(c.limits).toStdString();
        AlarmRules rules(c.limits);
        std::vector<Change> seen;
        // Every change begins at the moment of the call that brings it:
        // readings at theirs, ticks at the deadline announced.
        auto take = [&](std::optional<AlarmState> changed, qint64 calledAt) {
            if (!changed)
                return;
            EXPECT_EQ(*changed, rules.state());
            EXPECT_EQ(rules.since(), calledAt) << "a change noticed at another moment than it began";
            seen.push_back({rules.since(), *changed});
        };
        auto runTimerTo = [&](qint64 to) {
            for (int guard = 0; guard < 1000; ++guard) {
                const std::optional<qint64> next = rules.nextDeadline();
                if (!next || *next > to)
                    return;
                take(rules.tick(*next), *next);
            }
            ADD_FAILURE() << "the deadlines never pass";
        };
        for (const Event &e : c.events) {
            runTimerTo(e.atMs);
            switch (e.kind) {
            case Event::Start: take(rules.watch(true, e.atMs), e.atMs); break;
            case Event::Stop: take(rules.watch(false, e.atMs), e.atMs); break;
            case Event::Reading: take(rules.reading(e.celsius, e.atMs), e.atMs); break;
            case Event::Until: break;
            }
        }
        EXPECT_EQ(seen, c.expected);
    }
}

// A reading that comes after a deadline nobody ticked sees what the tick
// would have brought: the delay ends at its moment, not at the reading.
TEST(AlarmRules, ALateReadingCountsTheDeadlinesBeforeIt)
{
    AlarmRules rules(limits(30, {}));
    rules.watch(true, 0);
    rules.reading(31, 0);
    rules.reading(31, 5000);
    EXPECT_EQ(rules.reading(31, 12000), S::High);
    EXPECT_EQ(rules.since(), 10000);
    EXPECT_EQ(rules.nextDeadline(), 42000) << "the no-data time runs from the last reading";
}

// What an alarm tells, with its own clock given by the test: each change's
// moment is exact.
struct AlarmWatch {
    struct Told {
        AlarmState state;
        double temperature;
        bool hasTemperature;
        qint64 atMs;
    };
    explicit AlarmWatch(const AlarmLimits &limits) : alarm(limits)
    {
        alarm.setClock([this] { return now; });
        QObject::connect(&alarm, &Alarm::changed, [this](const AlarmChange &c) {
            told.push_back({c.state, c.temperature.value_or(0.0), c.temperature.has_value(), c.atMs});
        });
    }
    Alarm alarm;
    qint64 now = 1000;
    std::vector<Told> told;
};

// The alarm's one timer brings a delayed change with no further reading,
// armed anew when a delay ends before the deadline it was armed for (the
// no-data time, an hour here: a timer left for it would not wake in time).
TEST(Alarm, ItsTimerBringsTheDelayedChange)
{
    AlarmLimits l = limits(30, {}, 200);
    l.noDataMs = 3600 * 1000;
    AlarmWatch w(l);
    w.alarm.setWatching(true);
    w.alarm.takeReading(31.25, 1000);
    w.now = 1100;
    w.alarm.takeReading(31.5, 1100);
    EXPECT_TRUE(w.told.empty());
    w.now = 1200; // the delay's end
    ASSERT_TRUE(waitFor([&] { return !w.told.empty(); }));
    EXPECT_EQ(w.told.back().state, S::High);
    EXPECT_EQ(w.told.back().temperature, 31.5);
    EXPECT_TRUE(w.told.back().hasTemperature);
    EXPECT_EQ(w.told.back().atMs, 1200);
}

// The silence comes from the timer too, without the last value; a reading
// ends it; a delay under way ends with the session.
TEST(Alarm, ItsTimerBringsTheSilenceAndAStopForgetsTheDelay)
{
    AlarmLimits l = limits(30, {}, 200);
    l.noDataMs = 600;
    AlarmWatch w(l);
    w.alarm.setWatching(true);
    w.alarm.takeReading(25, 1000);
    w.now = 1600; // the no-data time after the last reading
    ASSERT_TRUE(waitFor([&] { return w.told.size() == 1; }));
    EXPECT_EQ(w.told.back().state, S::NoData);
    EXPECT_FALSE(w.told.back().hasTemperature) << "a value from before the silence given as current";
    EXPECT_EQ(w.told.back().atMs, 1600);

    w.now = 1800;
    w.alarm.takeReading(29, 1800);
    ASSERT_EQ(w.told.size(), 2u);
    EXPECT_EQ(w.told.back().state, S::Ok);
    EXPECT_EQ(w.told.back().temperature, 29.0);
    EXPECT_TRUE(w.told.back().hasTemperature);
    EXPECT_EQ(w.told.back().atMs, 1800);

    w.alarm.takeReading(31, 1800);
    w.now = 1900;
    w.alarm.setWatching(false);
    w.now = 2500;
    w.alarm.setWatching(true);
    w.alarm.takeReading(25, 2500);
    w.now = 3500; // past the old delay's end and the new no-data time
    ASSERT_TRUE(waitFor([&] { return w.told.size() == 3; }));
    EXPECT_EQ(w.told.back().state, S::NoData);
    EXPECT_EQ(w.told.back().atMs, 3100);
}

struct RefusedLimits {
    const char *name;
    AlarmLimits limits;
    const char *named; // what the message must name
};

TEST(AlarmLimitsCheck, LimitsThatMakeNoSenseAreRefusedByName)
{
    auto with = [](auto change) {
        AlarmLimits l;
        l.high = 30;
        change(l);
        return l;
    };
    const RefusedLimits cases[] = {
        {"no limit at all", with([](AlarmLimits &l) { l.high.reset(); }), "--alarm-high"},
        {"low above high", with([](AlarmLimits &l) { l.low = 31; }), "--alarm-low"},
        {"low equal to high", with([](AlarmLimits &l) { l.low = 30; }), "--alarm-low"},
        {"negative hysteresis", with([](AlarmLimits &l) { l.hysteresis = -0.1; }), "--alarm-hysteresis"},
        {"negative delay", with([](AlarmLimits &l) { l.delayMs = -1; }), "--alarm-delay"},
        {"negative no-data time", with([](AlarmLimits &l) { l.noDataMs = -1000; }), "--alarm-no-data"},
        {"no-data time of 0", with([](AlarmLimits &l) { l.noDataMs = 0; }), "--alarm-no-data"},
    };
    for (const RefusedLimits &c : cases) {
        SCOPED_TRACE(c.name);
        const QString why = checkAlarmLimits(c.limits);
        EXPECT_TRUE(why.contains(QLatin1String(c.named))) << why.toStdString();
    }

    // What makes sense passes: one limit, both, no hysteresis, no delay.
    EXPECT_EQ(checkAlarmLimits(with([](AlarmLimits &) {})), QString());
    EXPECT_EQ(checkAlarmLimits(with([](AlarmLimits &l) {
                  l.high.reset();
                  l.low = -20;
              })),
              QString());
    EXPECT_EQ(checkAlarmLimits(with([](AlarmLimits &l) {
                  l.low = 29.9;
                  l.hysteresis = 0;
                  l.delayMs = 0;
              })),
              QString());
}

struct NumberText {
    const char *text;
    std::optional<double> celsius; // none: refused
    std::optional<int> durationMs; // none: refused
};

TEST(AlarmLimitsCheck, NumbersTakeACommaOrAPointAndRefusalsNameTheOptionAndTheText)
{
    const NumberText cases[] = {
        {"30", 30.0, 30000},
        {"30,5", 30.5, 30500},
        {"30.5", 30.5, 30500},
        {" 2,25 ", 2.25, 2250},
        {"0", 0.0, 0},
        {"-5,5", -5.5, {}},
        {"\u22125", -5.0, {}}, // a typographic minus
        {"-273,15", -273.15, {}},
        {"-274", {}, {}}, // below absolute zero
        {"86400", 86400.0, 86400000},
        {"86401", 86401.0, {}}, // more than a day
        {"", {}, {}},
        {"abc", {}, {}},
        {"30 °C", {}, {}},
        {"1,000.5", {}, {}},
        {"nan", {}, {}},
        {"inf", {}, {}},
        {"1e999", {}, {}},
    };
    for (const NumberText &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        const auto celsius = parseCelsius(text, "--alarm-high");
        if (c.celsius) {
            ASSERT_TRUE(std::holds_alternative<double>(celsius)) << std::get<QString>(celsius).toStdString();
            EXPECT_DOUBLE_EQ(std::get<double>(celsius), *c.celsius);
        } else {
            ASSERT_TRUE(std::holds_alternative<QString>(celsius)) << std::get<double>(celsius);
            const QString why = std::get<QString>(celsius);
            EXPECT_TRUE(why.startsWith(QLatin1String("--alarm-high"))) << why.toStdString();
            EXPECT_TRUE(why.contains(text.trimmed())) << why.toStdString();
        }
        const auto duration = parseSeconds(text, "--alarm-delay");
        if (c.durationMs) {
            ASSERT_TRUE(std::holds_alternative<int>(duration)) << std::get<QString>(duration).toStdString();
            EXPECT_EQ(std::get<int>(duration), *c.durationMs);
        } else {
            ASSERT_TRUE(std::holds_alternative<QString>(duration)) << std::get<int>(duration);
            const QString why = std::get<QString>(duration);
            EXPECT_TRUE(why.startsWith(QLatin1String("--alarm-delay"))) << why.toStdString();
            EXPECT_TRUE(why.contains(text.trimmed())) << why.toStdString();
        }
    }
}

} // namespace
