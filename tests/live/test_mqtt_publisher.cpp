// The MQTT publisher against a real broker (mosquitto on 127.0.0.1), seen
// by a real subscriber: what it publishes, what stays retained, and how it
// lives through a broker that is absent, restarted, frozen or refusing.
#include "live/mqttpublisher.h"

#include "core/version.h"
#include "eventwait.h"
#include "mosquittobroker.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTcpServer>
#include <QTcpSocket>
#include <clocale>
#include <gtest/gtest.h>
#include <string>

namespace {
const QByteArray kBench = QByteArrayLiteral("bench-1");
const QByteArray kConfigTopic = QByteArrayLiteral("homeassistant/sensor/orvalle_bench-1/config");

QByteArray benchTopic(const char *sub) { return "orvalle/" + kBench + '/' + sub; }

class MqttPublisherTest : public ::testing::Test {
protected:
    // A publisher for the broker (or another target), retrying quickly.
    std::unique_ptr<MqttPublisher> makePublisher(const MqttTarget &target, int firstMs = 50, int longestMs = 400)
    {
        auto publisher = std::make_unique<MqttPublisher>(target, QString::fromLatin1(kBench));
        publisher->setBackoff(firstMs, longestMs);
        QObject::connect(publisher.get(), &MqttPublisher::said, [this](const QString &text) { said.push_back(text); });
        return publisher;
    }
    std::unique_ptr<MqttPublisher> makePublisher() { return makePublisher(broker.target()); }

    bool connected(const MqttPublisher &publisher)
    {
        return waitFor([&] { return publisher.isConnected(); }, 10000);
    }

    // How many said texts contain `part`.
    int saidCount(const QString &part) const
    {
        return int(std::count_if(said.begin(), said.end(), [&](const QString &t) { return t.contains(part); }));
    }
    std::string saidSoFar() const { return QStringList(said.begin(), said.end()).join('\n').toStdString(); }

    MosquittoBroker broker;
    std::vector<QString> said;
};

// The retained message on `topic` a subscriber joining now receives.
std::optional<MqttMessage> retainedOn(const MosquittoBroker &broker, const QByteArray &topic)
{
    MqttSubscriber late(broker, {QString::fromUtf8(topic)});
    return late.waitFor(topic);
}

TEST_F(MqttPublisherTest, PublishesTheBenchStateRetainedUnderItsTopics)
{
    ASSERT_TRUE(broker.start());
    auto publisher = makePublisher();
    publisher->setInstrumentUp(true);
    publisher->setTemperature(23.467);
    publisher->start();
    ASSERT_TRUE(connected(*publisher)) << saidSoFar();
    publisher->setRetained("alarm/high", "1"); // after connecting: published at once

    struct Expected {
        QByteArray topic;
        QByteArray payload;
        int qos;
    };
    const std::vector<Expected> expected{
        {benchTopic("status"), "online", 1},
        {benchTopic("instrument"), "online", 1},
        {benchTopic("temperature"), "23.47", 0},
        {benchTopic("alarm/high"), "1", 1},
    };
    {
        MqttSubscriber live(broker, {QStringLiteral("orvalle/#")});
        ASSERT_TRUE(live.waitFor(benchTopic("alarm/high"), QByteArray("1")));
    }
    // A subscriber that joins afterwards finds the whole state kept, and
    // nothing else under the bench's topics.
    MqttSubscriber late(broker, {QStringLiteral("orvalle/#")});
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.topic.toStdString());
        const auto m = late.waitFor(e.topic);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->payload, e.payload);
        EXPECT_TRUE(m->retained);
        EXPECT_EQ(m->qos, e.qos);
    }
    EXPECT_EQ(late.messages().size(), expected.size());
}

TEST_F(MqttPublisherTest, InstrumentIsOfflineUntilItFirstAnswers)
{
    ASSERT_TRUE(broker.start());
    auto publisher = makePublisher();
    publisher->start();
    ASSERT_TRUE(connected(*publisher));
    MqttSubscriber live(broker, {QString::fromUtf8(benchTopic("instrument"))});
    const auto before = live.waitFor(benchTopic("instrument"));
    ASSERT_TRUE(before);
    EXPECT_EQ(before->payload, "offline");
    EXPECT_TRUE(before->retained);

    const size_t from = live.messages().size();
    publisher->setInstrumentUp(true);
    EXPECT_TRUE(live.waitFor(benchTopic("instrument"), QByteArray("online"), 10000, from));
    publisher->setInstrumentUp(false);
    EXPECT_TRUE(live.waitFor(benchTopic("instrument"), QByteArray("offline"), 10000, from));
}

// Home Assistant reads "23.47" only: never a decimal comma, whatever the
// program's region or the C library's.
TEST_F(MqttPublisherTest, TemperatureHasADecimalPointAndTwoDecimalsInAFrenchRegion)
{
    ASSERT_TRUE(broker.start());
    const QLocale localeBefore;
    const std::string numericBefore = std::setlocale(LC_NUMERIC, nullptr);
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"); // where the machine has it
    struct Restore {
        QLocale locale;
        std::string numeric;
        ~Restore()
        {
            QLocale::setDefault(locale);
            std::setlocale(LC_NUMERIC, numeric.c_str());
        }
    } restore{localeBefore, numericBefore};

    auto publisher = makePublisher();
    publisher->start();
    ASSERT_TRUE(connected(*publisher));
    MqttSubscriber live(broker, {QString::fromUtf8(benchTopic("temperature"))});
    const struct {
        double celsius;
        QByteArray payload;
    } cases[] = {{23.467, "23.47"}, {-5.5, "-5.50"}, {100.0, "100.00"}, {-0.001, "0.00"}, {1234.5, "1234.50"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.celsius);
        const size_t from = live.messages().size();
        publisher->setTemperature(c.celsius);
        const auto m = live.waitFor([](const MqttMessage &) { return true; }, 10000, from);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->payload, c.payload);
    }
}

TEST_F(MqttPublisherTest, DiscoveryConfigDescribesTheTemperatureSensor)
{
    ASSERT_TRUE(broker.start());
    auto publisher = makePublisher();
    publisher->start();
    ASSERT_TRUE(connected(*publisher));
    const auto m = retainedOn(broker, kConfigTopic);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->retained);
    EXPECT_EQ(m->qos, 1);
    EXPECT_TRUE(m->payload.contains("\"\xC2\xB0"
                                    "C\""))
        << "the unit in UTF-8: " << m->payload.toStdString();

    QJsonParseError error;
    const QJsonObject config = QJsonDocument::fromJson(m->payload, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << m->payload.toStdString();
    const std::vector<std::pair<const char *, QString>> fields{
        {"name", QStringLiteral("Température")},
        {"unique_id", QStringLiteral("orvalle_bench-1_temperature")},
        {"object_id", QStringLiteral("orvalle_bench-1_temperature")},
        {"state_topic", QStringLiteral("orvalle/bench-1/temperature")},
        {"device_class", QStringLiteral("temperature")},
        {"unit_of_measurement", QStringLiteral("°C")},
        {"state_class", QStringLiteral("measurement")},
        {"availability_mode", QStringLiteral("all")},
    };
    for (const auto &[key, value] : fields)
        EXPECT_EQ(config.value(QLatin1String(key)).toString(), value) << key;

    const QJsonArray availability = config.value(QLatin1String("availability")).toArray();
    ASSERT_EQ(availability.size(), 2);
    const QString topics[] = {QStringLiteral("orvalle/bench-1/status"), QStringLiteral("orvalle/bench-1/instrument")};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject item = availability.at(i).toObject();
        EXPECT_EQ(item.value(QLatin1String("topic")).toString(), topics[i]);
        EXPECT_EQ(item.value(QLatin1String("payload_available")).toString(), QStringLiteral("online"));
        EXPECT_EQ(item.value(QLatin1String("payload_not_available")).toString(), QStringLiteral("offline"));
    }

    const QJsonObject device = config.value(QLatin1String("device")).toObject();
    EXPECT_EQ(device.value(QLatin1String("identifiers")).toArray(), QJsonArray{QStringLiteral("orvalle_bench-1")});
    EXPECT_EQ(device.value(QLatin1String("name")).toString(), QStringLiteral("Orvalle bench-1"));
    EXPECT_EQ(device.value(QLatin1String("model")).toString(), QStringLiteral("Orvalle"));
    EXPECT_EQ(device.value(QLatin1String("manufacturer")).toString(), QStringLiteral("Orvalle"));
    EXPECT_EQ(device.value(QLatin1String("sw_version")).toString(), QStringLiteral(ORVALLE_VERSION));
}

// Home Assistant forgets the discovery when it restarts, and says "online"
// on homeassistant/status when it is back: every config comes again.
TEST_F(MqttPublisherTest, HomeAssistantBackOnlineGetsEveryConfigAgain)
{
    ASSERT_TRUE(broker.start());
    const QByteArray alarmTopic = QByteArrayLiteral("homeassistant/binary_sensor/orvalle_bench-1_alarm/config");
    auto publisher = makePublisher();
    publisher->setDiscovery(alarmTopic, R"({"name":"Alarme"})");
    publisher->start();
    ASSERT_TRUE(connected(*publisher));
    MqttSubscriber live(broker, {QStringLiteral("homeassistant/+/+/config")});
    ASSERT_TRUE(live.waitFor(kConfigTopic));
    ASSERT_TRUE(live.waitFor(alarmTopic, QByteArray(R"({"name":"Alarme"})")));

    const size_t from = live.messages().size();
    ASSERT_TRUE(broker.publish("homeassistant/status", "online"));
    const auto config = live.waitFor(kConfigTopic, {}, 10000, from);
    const auto alarm = live.waitFor(alarmTopic, {}, 10000, from);
    ASSERT_TRUE(config);
    ASSERT_TRUE(alarm);
    EXPECT_FALSE(config->retained); // sent again live, not replayed from the broker's store
    EXPECT_EQ(config->qos, 1);
    EXPECT_EQ(alarm->payload, R"({"name":"Alarme"})");
}

// The broker restarts and forgets everything retained: the publisher, left
// alone, connects again and puts the whole state back, with what changed
// while the broker was away.
TEST_F(MqttPublisherTest, BrokerRestartedGetsTheStateBackByItself)
{
    ASSERT_TRUE(broker.start());
    auto publisher = makePublisher();
    publisher->setInstrumentUp(true);
    publisher->setTemperature(21.0);
    publisher->start();
    ASSERT_TRUE(connected(*publisher));
    ASSERT_TRUE(retainedOn(broker, benchTopic("temperature")));

    broker.stop();
    ASSERT_TRUE(waitFor([&] { return !publisher->isConnected(); }, 10000));
    publisher->setTemperature(19.5);
    {
        // Something at the broker's address that is no broker: one more
        // attempt fails while it is away, which is the same news.
        QTcpServer impostor;
        ASSERT_TRUE(impostor.listen(QHostAddress::LocalHost, broker.port()));
        int tries = 0;
        QObject::connect(&impostor, &QTcpServer::newConnection, [&] {
            while (QTcpSocket *socket = impostor.nextPendingConnection()) {
                ++tries;
                socket->abort();
                socket->deleteLater();
            }
        });
        ASSERT_TRUE(waitFor([&] { return tries >= 2; }, 20000));
    }
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(connected(*publisher)) << saidSoFar();

    MqttSubscriber late(broker, {QStringLiteral("orvalle/#"), QString::fromUtf8(kConfigTopic)});
    const std::vector<std::pair<QByteArray, QByteArray>> expected{{benchTopic("status"), "online"},
                                                                  {benchTopic("instrument"), "online"},
                                                                  {benchTopic("temperature"), "19.50"}};
    for (const auto &[topic, payload] : expected) {
        const auto m = late.waitFor(topic);
        ASSERT_TRUE(m) << topic.toStdString();
        EXPECT_EQ(m->payload, payload) << topic.toStdString();
        EXPECT_TRUE(m->retained) << topic.toStdString();
    }
    EXPECT_TRUE(late.waitFor(kConfigTopic));

    // The outage and the failed tries in it are said once.
    const QString shown = broker.target().shown();
    const QString publishing = QStringLiteral("MQTT : publication sur %1 (orvalle/bench-1/).").arg(shown);
    EXPECT_EQ(said, (std::vector<QString>{publishing,
                                          QStringLiteral("MQTT : liaison perdue avec le courtier %1 ; nouvel essai "
                                                         "en arrière-plan.")
                                              .arg(shown),
                                          publishing}))
        << saidSoFar();
}

TEST_F(MqttPublisherTest, BrokerAbsentAtStartIsJoinedWhenItComes)
{
    auto publisher = makePublisher();
    publisher->setTemperature(20.25);
    publisher->start();
    // The reason is the system's text (its language follows the locale).
    const QString absent = QStringLiteral("MQTT : pas de courtier joignable sur %1 (").arg(broker.target().shown());
    ASSERT_TRUE(waitFor([&] { return saidCount(absent) > 0; }, 10000)) << saidSoFar();
    EXPECT_FALSE(publisher->isConnected());

    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(connected(*publisher)) << saidSoFar();
    const auto status = retainedOn(broker, benchTopic("status"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->payload, "online");
    const auto temperature = retainedOn(broker, benchTopic("temperature"));
    ASSERT_TRUE(temperature);
    EXPECT_EQ(temperature->payload, "20.25");
    // Told once that the broker is absent however many attempts failed,
    // then once that it publishes.
    ASSERT_EQ(said.size(), 2u) << saidSoFar();
    EXPECT_TRUE(said[0].startsWith(absent) && said[0].endsWith(QStringLiteral(") ; nouvel essai en arrière-plan.")))
        << saidSoFar();
    EXPECT_EQ(said[1], QStringLiteral("MQTT : publication sur %1 (orvalle/bench-1/).").arg(broker.target().shown()));
}

// Each attempt that fails waits longer than the one before, doubling up to
// the longest wait. A listener that drops every connection stands for a
// broker that never answers; only lower bounds are checked (a busy machine
// can only make the waits longer).
TEST_F(MqttPublisherTest, FailedAttemptsWaitDoublingUpToTheLongest)
{
    QTcpServer dropper;
    ASSERT_TRUE(dropper.listen(QHostAddress::LocalHost, 0));
    std::vector<qint64> attemptsMs;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&dropper, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = dropper.nextPendingConnection()) {
            attemptsMs.push_back(clock.elapsed());
            socket->abort();
            socket->deleteLater();
        }
    });
    MqttTarget target = broker.target();
    target.port = dropper.serverPort();
    auto publisher = makePublisher(target, 40, 320);
    publisher->start();
    ASSERT_TRUE(waitFor([&] { return attemptsMs.size() >= 7; }, 20000)) << attemptsMs.size();
    const qint64 waits[] = {40, 80, 160, 320, 320, 320};
    for (size_t i = 0; i < std::size(waits); ++i)
        EXPECT_GE(attemptsMs[i + 1] - attemptsMs[i], waits[i] * 3 / 4) << "before attempt " << i + 2;
    // The same reason each time: said once.
    EXPECT_EQ(said.size(), 1u) << saidSoFar();
    EXPECT_FALSE(publisher->isConnected());
}

// A refused login goes on being tried, is said once, and the password is
// never in what is said.
TEST_F(MqttPublisherTest, LoginRefusedIsSaidOnceAndRetried)
{
    const QString password = QStringLiteral("s3cret-Pa55");
    MosquittoBroker guarded({{QStringLiteral("alice"), password}});
    ASSERT_TRUE(guarded.start());
    const struct {
        const char *name;
        QString user;
        QString password;
        QString reason; // empty: accepted
    } cases[] = {
        {"wrong password", QStringLiteral("alice"), QStringLiteral("wrong-") + password,
         QStringLiteral("identifiant ou mot de passe refusés")},
        {"no login", QString(), QString(), QStringLiteral("connexion sans identifiant refusée")},
        {"right password", QStringLiteral("alice"), password, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        said.clear();
        const MqttTarget target = guarded.target(c.user, c.password);
        const qsizetype logFrom = guarded.log().size();
        auto publisher = makePublisher(target, 20, 40);
        publisher->start();
        if (c.reason.isEmpty()) {
            ASSERT_TRUE(connected(*publisher)) << saidSoFar();
            EXPECT_EQ(saidSoFar(),
                      QStringLiteral("MQTT : publication sur mqtt://alice@127.0.0.1:%1 (orvalle/bench-1/).")
                          .arg(guarded.port())
                          .toStdString());
        } else {
            // Four refusals seen by the broker: the first three have been
            // told (or not) before the fourth attempt began.
            ASSERT_TRUE(waitFor([&] { return guarded.log().mid(logFrom).count("not authorised") >= 4; }, 20000))
                << guarded.log().mid(logFrom).toStdString();
            QCoreApplication::processEvents();
            EXPECT_FALSE(publisher->isConnected());
            EXPECT_EQ(saidSoFar(),
                      QStringLiteral("MQTT : le courtier %1 refuse la connexion (%2) ; nouvel essai en arrière-plan.")
                          .arg(target.shown(), c.reason)
                          .toStdString());
        }
        for (const QString &text : said)
            EXPECT_FALSE(text.contains(password)) << text.toStdString();
    }
}

// Over TLS the broker's certificate must come from the authority given (or
// the system's) and name the host the publisher asked for; otherwise every
// attempt fails, is said once, and is retried.
TEST_F(MqttPublisherTest, TlsConnectsOnlyToACertifiedBrokerOfThatName)
{
    const struct {
        const char *name;
        const char *subjectAltName;
        bool systemAuthorities; // the test authority not given
        bool accepted;
        const char *refusal; // what a refused certificate is said to be
    } cases[] = {
        {"certified for its address", "IP:127.0.0.1", false, true, ""},
        {"certified for another name", "DNS:elsewhere.example", false, false,
         "certificat du courtier refusé : le nom ne correspond pas"},
        {"certified by an authority the system does not know", "IP:127.0.0.1", true, false,
         "certificat du courtier refusé : autorité inconnue"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        said.clear();
        MosquittoBroker secure;
        secure.useTls(QString::fromLatin1(c.subjectAltName));
        ASSERT_TRUE(secure.start());
        MqttTarget target = secure.target();
        ASSERT_TRUE(target.tls);
        if (c.systemAuthorities)
            target.caFile.clear();
        auto publisher = makePublisher(target, 20, 40);
        publisher->start();
        if (c.accepted) {
            ASSERT_TRUE(connected(*publisher)) << saidSoFar() << secure.log().toStdString();
            EXPECT_EQ(saidSoFar(), QStringLiteral("MQTT : publication sur mqtts://127.0.0.1:%1 (orvalle/bench-1/).")
                                       .arg(secure.port())
                                       .toStdString());
            const auto status = retainedOn(secure, benchTopic("status"));
            ASSERT_TRUE(status);
            EXPECT_EQ(status->payload, "online");
        } else {
            ASSERT_TRUE(waitFor([&] { return secure.log().count("New connection from") >= 4; }, 20000))
                << secure.log().toStdString();
            QCoreApplication::processEvents();
            EXPECT_FALSE(publisher->isConnected());
            ASSERT_EQ(said.size(), 1u) << saidSoFar();
            // The broker answered: its certificate was refused, and why.
            EXPECT_EQ(said[0], QStringLiteral("MQTT : %1 pour mqtts://127.0.0.1:%2 ; nouvel essai en arrière-plan.")
                                   .arg(QString::fromUtf8(c.refusal))
                                   .arg(secure.port()))
                << saidSoFar();
        }
    }
}

TEST_F(MqttPublisherTest, CleanEndLeavesStatusOffline)
{
    ASSERT_TRUE(broker.start());
    auto publisher = makePublisher();
    publisher->start();
    ASSERT_TRUE(connected(*publisher));
    MqttSubscriber live(broker, {QString::fromUtf8(benchTopic("status"))});
    ASSERT_TRUE(live.waitFor(benchTopic("status"), QByteArray("online")));

    publisher.reset();
    const auto offline = live.waitFor(benchTopic("status"), QByteArray("offline"));
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->qos, 1);
    const auto kept = retainedOn(broker, benchTopic("status"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->payload, "offline");
    EXPECT_TRUE(kept->retained);
}

// At a clean end the instrument cannot be said to answer any more: its
// retained "offline" comes before the status's, which the broker's will
// would not carry.
TEST_F(MqttPublisherTest, CleanEndLeavesTheInstrumentOfflineBeforeTheStatus)
{
    ASSERT_TRUE(broker.start());
    auto publisher = makePublisher();
    publisher->setInstrumentUp(true);
    publisher->start();
    ASSERT_TRUE(connected(*publisher));
    MqttSubscriber live(broker, {QString::fromUtf8(benchTopic("status")), QString::fromUtf8(benchTopic("instrument"))});
    ASSERT_TRUE(live.waitFor(benchTopic("instrument"), QByteArray("online")));

    publisher.reset();
    const auto instrument = live.waitFor(benchTopic("instrument"), QByteArray("offline"));
    const auto status = live.waitFor(benchTopic("status"), QByteArray("offline"));
    ASSERT_TRUE(instrument);
    ASSERT_TRUE(status);
    const auto kept = retainedOn(broker, benchTopic("instrument"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->payload, "offline");
    EXPECT_TRUE(kept->retained);
    const auto keptStatus = retainedOn(broker, benchTopic("status"));
    ASSERT_TRUE(keptStatus);
    EXPECT_EQ(keptStatus->payload, "offline");
}

// A broker that is not there is said in the program's French, not the
// system's words.
TEST_F(MqttPublisherTest, AnAbsentBrokerIsSaidInFrench)
{
    auto publisher = makePublisher();
    publisher->start();
    const QString refused = QStringLiteral("MQTT : pas de courtier joignable sur %1 (connexion refusée : aucun courtier "
                                           "n'écoute sur ce port) ; nouvel essai en arrière-plan.")
                                .arg(broker.target().shown());
    ASSERT_TRUE(waitFor([&] { return saidCount(refused) > 0; }, 10000)) << saidSoFar();
    EXPECT_EQ(saidSoFar().find("Connection refused"), std::string::npos) << saidSoFar();
}

// The end never holds the window long, even with a broker that answers
// nothing: frozen while connected (the "offline" is never acknowledged) or
// before it answered the connection. The bound checked is a hang's, far
// above the end's own limit of about a second and a half.
TEST_F(MqttPublisherTest, EndIsBoundedWhenTheBrokerAnswersNothing)
{
    const struct {
        const char *name;
        bool connectFirst;
    } cases[] = {{"frozen while connected", true}, {"frozen before connecting", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(broker.start());
        auto publisher = makePublisher();
        if (c.connectFirst) {
            publisher->start();
            ASSERT_TRUE(connected(*publisher));
            broker.pause();
        } else {
            broker.pause();
            publisher->start();
        }
        QElapsedTimer clock;
        clock.start();
        publisher.reset();
        EXPECT_LT(clock.elapsed(), 5000);
        broker.resume();
        if (c.connectFirst) {
            // Thawed, the broker finds the connection closed under it: it
            // keeps "offline", published or its will.
            const auto status = retainedOn(broker, benchTopic("status"));
            ASSERT_TRUE(status);
            EXPECT_EQ(status->payload, "offline");
        }
        broker.stop();
    }
}
} // namespace
