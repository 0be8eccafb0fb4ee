// What LivePublishing wires to a session: the live readings, the alarm made
// from the options, and the lab's outlets, made only when an option asks for
// one. The session's signals are played by the test; the outlets are fakes
// that keep what they are told, handed over by the test's own network loader.
#include "core/session.h"
#include "live/homeassistant.h"
#include "live/labnetwork.h"
#include "live/livepublishing.h"

#include "eventwait.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct FakeBroker final : BrokerOutlet {
    void start() override { started = true; }
    void setInstrumentUp(bool up) override { instrument.push_back(up); }
    void setTemperature(double celsius) override { temperatures.push_back(celsius); }
    void setRetained(const QByteArray &sub, const QByteArray &payload) override { retained.emplace_back(sub, payload); }
    void setDiscovery(const QByteArray &topic, const QByteArray &payload) override
    {
        discovery.emplace_back(topic, payload);
    }
    // The payloads set on one sub-topic, in order.
    std::vector<QByteArray> retainedOn(const QByteArray &sub) const
    {
        std::vector<QByteArray> payloads;
        for (const auto &[s, payload] : retained)
            if (s == sub)
                payloads.push_back(payload);
        return payloads;
    }

    MqttTarget target;
    QString bench;
    bool started = false;
    std::vector<bool> instrument;
    std::vector<double> temperatures;
    std::vector<std::pair<QByteArray, QByteArray>> retained;
    std::vector<std::pair<QByteArray, QByteArray>> discovery;
};

struct FakeMetrics final : MetricsOutlet {
    QString listen(const QString &address, quint16 port) override
    {
        listenedOn = address;
        if (!refusal.isEmpty())
            return refusal;
        port_ = port == 0 ? 9464 : port;
        return {};
    }
    quint16 port() const override { return port_; }
    void publish(const LiveSnapshot &snapshot) override { published.push_back(snapshot); }

    QString refusal; // what listen() answers; empty: it listens
    QString listenedOn;
    quint16 port_ = 0;
    std::vector<LiveSnapshot> published;
};

// The outlets the fixture's loader made last; the maker's functions are
// plain pointers, so they reach the test through this.
struct MadeOutlets {
    int loads = 0;
    FakeBroker *broker = nullptr;
    FakeMetrics *metrics = nullptr;
    QString metricsRefusal;
    std::function<void(const QString &)> brokerSaid;
};
MadeOutlets *made = nullptr;

const LabNetwork kFakeNetwork{
    [](const MqttTarget &target, const QString &bench,
       std::function<void(const QString &)> said) -> std::unique_ptr<BrokerOutlet> {
        auto broker = std::make_unique<FakeBroker>();
        broker->target = target;
        broker->bench = bench;
        made->broker = broker.get();
        made->brokerSaid = std::move(said);
        return broker;
    },
    []() -> std::unique_ptr<MetricsOutlet> {
        auto metrics = std::make_unique<FakeMetrics>();
        metrics->refusal = made->metricsRefusal;
        made->metrics = metrics.get();
        return metrics;
    },
};

class LivePublishingTest : public ::testing::Test {
protected:
    LivePublishingTest()
    {
        made = &outlets;
        session.setRegion(RegionalSettings::frenchLike());
    }
    ~LivePublishingTest() override
    {
        live.reset(); // the fakes go with it
        made = nullptr;
    }

    static LiveConfig withMetrics(LiveConfig config = {})
    {
        config.metrics = MetricsListen{QStringLiteral("127.0.0.1"), 0};
        return config;
    }
    static LiveConfig withMqtt(LiveConfig config = {})
    {
        MqttTarget target;
        target.host = QStringLiteral("127.0.0.1");
        config.mqtt = target;
        return config;
    }
    static LiveConfig withHighAlarm(LiveConfig config = {})
    {
        config.alarm.high = 30.0;
        config.alarm.delayMs = 0;
        return config;
    }

    // `missing`: the loader finds no module and says so.
    void publish(const LiveConfig &config, const QString &missing = {})
    {
        config_ = config;
        config_.bench = QStringLiteral("banc-1");
        live = std::make_unique<LivePublishing>(session, config_, [this, missing](QString *why) -> const LabNetwork * {
            ++outlets.loads;
            if (!missing.isEmpty()) {
                *why = missing;
                return nullptr;
            }
            return &kFakeNetwork;
        });
        QObject::connect(live.get(), &LivePublishing::said, [this](const QString &text) { said.push_back(text); });
    }

    // A complete mean, offered until the readings take it as a second's
    // temperature: they take one per second of the clock.
    bool temperature(double celsius)
    {
        QSignalSpy taken(&live->readings(), &LiveReadings::temperature);
        return waitFor(
            [&] {
                emit session.meanChanged(celsius, true);
                return !taken.isEmpty();
            },
            5000);
    }

    Session session;
    MadeOutlets outlets;
    LiveConfig config_;
    std::unique_ptr<LivePublishing> live;
    std::vector<QString> said;
};

// Only MQTT or the metrics endpoint loads the lab's module, and each makes
// its own outlet only; the alarm alone needs neither.
TEST_F(LivePublishingTest, OutletsAreMadeOnlyForTheOptionsThatAskForThem)
{
    struct Case {
        const char *name;
        LiveConfig config;
        bool broker, metrics;
    };
    const Case cases[] = {
        {"nothing", LiveConfig{}, false, false},
        {"alarm only", withHighAlarm(), false, false},
        {"MQTT", withMqtt(), true, false},
        {"metrics", withMetrics(), false, true},
        {"both, with an alarm", withHighAlarm(withMqtt(withMetrics())), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        outlets = MadeOutlets{};
        publish(c.config);
        EXPECT_EQ(outlets.loads, c.broker || c.metrics ? 1 : 0) << "the module is loaded only for an outlet";
        ASSERT_EQ(outlets.broker != nullptr, c.broker);
        ASSERT_EQ(outlets.metrics != nullptr, c.metrics);
        if (c.broker) {
            EXPECT_EQ(outlets.broker->bench, QStringLiteral("banc-1"));
            EXPECT_EQ(outlets.broker->target.host, QStringLiteral("127.0.0.1"));
            EXPECT_FALSE(outlets.broker->started) << "nothing connects before start()";
        }
        live->start();
        if (c.broker) {
            EXPECT_TRUE(outlets.broker->started);
        }
        EXPECT_EQ(live->metricsPort(), c.metrics ? 9464 : 0);
        if (c.metrics) {
            EXPECT_EQ(outlets.metrics->listenedOn, QStringLiteral("127.0.0.1"));
            EXPECT_EQ(said, std::vector<QString>{
                                QStringLiteral("mesures servies à Prometheus sur http://127.0.0.1:9464/metrics.")});
        } else {
            EXPECT_TRUE(said.empty());
        }
        live.reset();
        said.clear();
    }
}

// The session's readings, outage, records and refused replies reach the
// snapshot, and the endpoint is handed each change.
TEST_F(LivePublishingTest, TheSessionsEventsReachTheSnapshotAndTheEndpoint)
{
    publish(withMetrics());
    live->start();
    ASSERT_FALSE(outlets.metrics->published.empty()) << "the endpoint has a snapshot before it listens";

    emit session.stateChanged(SessionState::Recording);
    ASSERT_TRUE(temperature(21.5));
    emit session.recordWritten();
    emit session.recordWritten();
    emit session.replyRefused(QByteArray("?!"));
    {
        const LiveSnapshot &now = live->readings().snapshot();
        EXPECT_TRUE(now.instrumentUp);
        EXPECT_TRUE(now.recording);
        ASSERT_TRUE(now.hasTemperature);
        EXPECT_EQ(now.temperature, 21.5);
        EXPECT_EQ(now.recordsWritten, 2u);
        EXPECT_EQ(now.repliesRefused, 1u);
        const LiveSnapshot &served = outlets.metrics->published.back();
        EXPECT_TRUE(served.instrumentUp);
        EXPECT_EQ(served.temperature, 21.5);
        EXPECT_EQ(served.recordsWritten, 2u);
        EXPECT_EQ(served.repliesRefused, 1u);
        EXPECT_FALSE(served.alarm.has_value()) << "no alarm without a limit";
    }

    emit session.lineLost();
    emit session.stateChanged(SessionState::RecordingWithoutInstrument);
    const LiveSnapshot &served = outlets.metrics->published.back();
    EXPECT_EQ(served.lineOutages, 1u);
    EXPECT_FALSE(served.instrumentUp);
    EXPECT_FALSE(served.hasTemperature) << "no value from before the outage is current";
    EXPECT_TRUE(served.recording);
}

// The broker hears the instrument come and go, and each second's
// temperature.
TEST_F(LivePublishingTest, TheBrokerHearsTheInstrumentAndEachSecondsTemperature)
{
    publish(withMqtt());
    live->start();
    emit session.stateChanged(SessionState::Acquiring);
    ASSERT_TRUE(temperature(22.25));
    ASSERT_TRUE(temperature(22.5));
    emit session.stateChanged(SessionState::WaitingForInstrument);
    EXPECT_EQ(outlets.broker->instrument, (std::vector<bool>{true, false}));
    EXPECT_EQ(outlets.broker->temperatures, (std::vector<double>{22.25, 22.5}));
    EXPECT_TRUE(outlets.broker->discovery.empty()) << "no alarm sensor without limits";
    EXPECT_TRUE(outlets.broker->retainedOn("alarm").empty());
}

// The alarm follows the readings with the options' limits while the session
// is started; each change is said, published to both outlets and told.
TEST_F(LivePublishingTest, TheAlarmIsMadeFromTheOptionsAndItsChangesAreTold)
{
    publish(withHighAlarm(withMqtt(withMetrics())));
    ASSERT_EQ(live->alarmLimits().high, std::optional<double>(30.0));
    const DiscoveryConfig sensor = alarmDiscovery(QStringLiteral("banc-1"));
    EXPECT_EQ(outlets.broker->discovery,
              (std::vector<std::pair<QByteArray, QByteArray>>{{sensor.topic, sensor.payload}}));
    EXPECT_EQ(outlets.broker->retainedOn("alarm"), std::vector<QByteArray>{"ok"});
    live->start();
    said.clear();

    QSignalSpy changes(live.get(), &LivePublishing::alarmChanged);
    emit session.stateChanged(SessionState::Acquiring);
    ASSERT_TRUE(temperature(31.0));
    ASSERT_TRUE(waitFor([&] { return !changes.isEmpty(); }));
    const auto change = changes.at(0).at(0).value<AlarmChange>();
    EXPECT_EQ(change.state, AlarmState::High);
    EXPECT_EQ(change.temperature, std::optional<double>(31.0));
    EXPECT_EQ(live->alarmState(), AlarmState::High);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("alarme : %1 (31,00 °C) depuis ").arg(alarmText(AlarmState::High))))
        << said[0].toStdString();
    EXPECT_EQ(outlets.broker->retainedOn("alarm"), (std::vector<QByteArray>{"ok", "high"}));
    const LiveSnapshot &served = outlets.metrics->published.back();
    EXPECT_EQ(served.alarm, std::optional<AlarmState>(AlarmState::High));
    EXPECT_EQ(served.alarmHigh, std::optional<double>(30.0));
    EXPECT_FALSE(served.alarmLow.has_value());

    // Stopped by the user: no rule runs, the alarm ends.
    emit session.stateChanged(SessionState::Idle);
    ASSERT_TRUE(waitFor([&] { return changes.size() == 2; }));
    EXPECT_EQ(changes.at(1).at(0).value<AlarmChange>().state, AlarmState::Ok);
    EXPECT_EQ(outlets.broker->retainedOn("alarm").back(), QByteArray("ok"));
}

// New limits: refused ones change nothing; taken ones start a new alarm
// (the old one's state ends, told), and no limit at all removes it.
TEST_F(LivePublishingTest, NewLimitsReplaceTheAlarmAndRefusedOnesChangeNothing)
{
    publish(withHighAlarm(withMqtt(withMetrics())));
    live->start();
    QSignalSpy changes(live.get(), &LivePublishing::alarmChanged);
    QSignalSpy taken(live.get(), &LivePublishing::alarmLimitsChanged);
    emit session.stateChanged(SessionState::Acquiring);
    ASSERT_TRUE(temperature(31.0));
    ASSERT_TRUE(waitFor([&] { return live->alarmState() == AlarmState::High; }));
    changes.clear();

    AlarmLimits upsideDown;
    upsideDown.high = 10.0;
    upsideDown.low = 20.0;
    EXPECT_FALSE(live->setAlarmLimits(upsideDown).isEmpty());
    EXPECT_EQ(live->alarmLimits().high, std::optional<double>(30.0));
    EXPECT_EQ(live->alarmState(), AlarmState::High);
    EXPECT_TRUE(taken.isEmpty());
    EXPECT_TRUE(changes.isEmpty());

    AlarmLimits higher;
    higher.high = 40.0;
    EXPECT_TRUE(live->setAlarmLimits(higher).isEmpty());
    EXPECT_EQ(taken.size(), 1);
    ASSERT_EQ(changes.size(), 1) << "the old alarm's end is told";
    EXPECT_EQ(changes.at(0).at(0).value<AlarmChange>().state, AlarmState::Ok);
    EXPECT_EQ(live->alarmState(), AlarmState::Ok);
    EXPECT_EQ(outlets.metrics->published.back().alarmHigh, std::optional<double>(40.0));
    EXPECT_EQ(outlets.broker->discovery.size(), 1u) << "the alarm's sensor is announced once";

    EXPECT_TRUE(live->setAlarmLimits(AlarmLimits{}).isEmpty());
    EXPECT_EQ(taken.size(), 2);
    EXPECT_FALSE(outlets.metrics->published.back().alarm.has_value()) << "no limit, no alarm";
    EXPECT_EQ(outlets.broker->retainedOn("alarm").back(), QByteArray("ok"));
}

// What the outlets cannot do is said at start(), and the rest goes on: a
// module that is missing, a port the endpoint cannot take, the broker's
// own sentences.
TEST_F(LivePublishingTest, WhatTheOutletsCannotDoIsSaidAndTheRestGoesOn)
{
    const QString missing = QStringLiteral("MQTT et point de mesure Prometheus indisponibles : absent");
    publish(withHighAlarm(withMqtt(withMetrics())), missing);
    EXPECT_TRUE(said.empty()) << "said at start(), once the caller listens";
    live->start();
    EXPECT_EQ(said, std::vector<QString>{missing});
    EXPECT_EQ(live->metricsPort(), 0);
    QSignalSpy changes(live.get(), &LivePublishing::alarmChanged);
    emit session.stateChanged(SessionState::Acquiring);
    ASSERT_TRUE(temperature(31.0));
    EXPECT_TRUE(waitFor([&] { return !changes.isEmpty(); })) << "the alarm goes on without the module";

    live.reset();
    said.clear();
    outlets = MadeOutlets{};
    outlets.metricsRefusal = QStringLiteral("port 9464 déjà pris");
    publish(withMqtt(withMetrics()));
    live->start();
    EXPECT_EQ(said, std::vector<QString>{outlets.metricsRefusal});
    EXPECT_EQ(live->metricsPort(), 0) << "an endpoint that cannot listen is dropped";
    emit session.stateChanged(SessionState::Acquiring);
    ASSERT_TRUE(temperature(20.0));
    EXPECT_EQ(outlets.broker->temperatures, std::vector<double>{20.0});
    outlets.brokerSaid(QStringLiteral("MQTT : publication sur mqtt://127.0.0.1:1883 (orvalle/banc-1/)."));
    EXPECT_EQ(said.back(), QStringLiteral("MQTT : publication sur mqtt://127.0.0.1:1883 (orvalle/banc-1/)."));
}

} // namespace
