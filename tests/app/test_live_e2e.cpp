// The bench tells the lab: the real program, in the headless run and in the
// window, against the instrument simulator, a real MQTT broker and a scrape
// of its metrics endpoint, all on 127.0.0.1. What a subscriber sees, what the
// broker publishes when the program is killed, what an outage and a broker
// that is away do, and what is remembered (never the password).
#include "logtesting.h"
#include "mosquittobroker.h"
#include "programrun.h"
#include "serialtesting.h"
#include "simulatorprocess.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>

namespace {

const QByteArray kBench = "banc-essai";
QByteArray topic(const char *sub) { return "orvalle/" + kBench + '/' + sub; }


// GET `path` from the endpoint: the whole answer, or nothing.
QByteArray scrape(quint16 port, const QByteArray &path = "/metrics")
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer + socket.readAll();
}

class LiveRun : public ProgramRun {
protected:
    // The program recording into log(), headless (no display at all) or in
    // its window (offscreen), with the lab's options given.
    void start(const QStringList &lab, bool headless = true, const QByteArray &password = {})
    {
        QProcessEnvironment env = environment();
        if (!headless)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!password.isEmpty())
            env.insert(QStringLiteral("ORVALLE_MQTT_PASSWORD"), QString::fromUtf8(password));
        QStringList args{QStringLiteral("--port"), device(), QStringLiteral("--record"), log()};
        if (headless)
            args.prepend(QStringLiteral("--headless"));
        launch(args + lab, env);
    }
    QStringList mqttOptions() const
    {
        return {QStringLiteral("--mqtt"), QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
                QStringLiteral("--bench"), QString::fromLatin1(kBench)};
    }
    bool saysWithin(const QString &what, int ms = kPatientMs) { return ProgramRun::saysWithin(what, ms); }
    // The endpoint's port, as the run says it (given port 0, the system
    // picks a free one: no other program can take it between a test's
    // choice and the run's); 0 until said.
    quint16 metricsPort()
    {
        static const QRegularExpression served(QStringLiteral("servies à Prometheus sur http://127\\.0\\.0\\.1:(\\d+)/metrics"));
        quint16 port = 0;
        waitFor([&] {
            const QRegularExpressionMatch m = served.match(said());
            port = m.hasMatch() ? m.captured(1).toUShort() : 0;
            return port != 0;
        }, kPatientMs);
        return port;
    }

    MosquittoBroker broker;
};

// The topic tree as a subscriber sees it, the discovery config Home
// Assistant reads, the endpoint's values, and the will when the program is
// killed with no chance to say goodbye.
TEST_F(LiveRun, AHeadlessRecordingPublishesItsStateAndItsWillTellsTheKill)
{
    ASSERT_TRUE(broker.start());
    ASSERT_NO_FATAL_FAILURE(plug());
    MqttSubscriber watcher(broker, {QStringLiteral("orvalle/#"), QStringLiteral("homeassistant/#")});
    ASSERT_NO_FATAL_FAILURE(start(mqttOptions() << QStringLiteral("--metrics") << QStringLiteral("0")));
    const quint16 metrics = metricsPort();
    ASSERT_NE(metrics, 0) << said().toStdString();

    ASSERT_TRUE(watcher.waitFor(topic("status"), QByteArray("online"), kPatientMs)) << said().toStdString();
    ASSERT_TRUE(watcher.waitFor(topic("instrument"), QByteArray("online"), kPatientMs)) << said().toStdString();
    const auto temperature = watcher.waitFor(topic("temperature"), std::nullopt, kPatientMs);
    ASSERT_TRUE(temperature);
    EXPECT_EQ(temperature->payload, QByteArray("23.50")) << "the simulator's 23.5, with a point";
    const auto config = watcher.waitFor("homeassistant/sensor/orvalle_" + kBench + "/config", std::nullopt, kPatientMs);
    ASSERT_TRUE(config);
    const QJsonObject discovery = QJsonDocument::fromJson(config->payload).object();
    EXPECT_EQ(discovery.value(QStringLiteral("state_topic")).toString().toUtf8(), topic("temperature"));
    EXPECT_EQ(discovery.value(QStringLiteral("device_class")).toString(), QStringLiteral("temperature"));
    EXPECT_EQ(discovery.value(QStringLiteral("unit_of_measurement")).toString(), QStringLiteral("°C"));

    // What a newcomer gets: the state, retained.
    MqttSubscriber newcomer(broker, {QStringLiteral("orvalle/#")});
    for (const char *sub : {"status", "instrument", "temperature"}) {
        const auto m = newcomer.waitFor(topic(sub), std::nullopt, kPatientMs);
        ASSERT_TRUE(m) << sub;
        EXPECT_TRUE(m->retained) << sub;
    }

    const QByteArray exposition = scrape(metrics);
    EXPECT_TRUE(exposition.startsWith("HTTP/1.1 200")) << exposition.toStdString();
    EXPECT_TRUE(exposition.contains("\norvalle_temperature_celsius 23.5")) << exposition.toStdString();
    EXPECT_TRUE(exposition.contains("\norvalle_instrument_up 1")) << exposition.toStdString();
    EXPECT_TRUE(exposition.contains("\norvalle_recording 1")) << exposition.toStdString();
    EXPECT_TRUE(scrape(metrics, "/").startsWith("HTTP/1.1 404"));

    const size_t before = watcher.messages().size();
    program.kill();
    program.waitForFinished(10000);
    const auto will = watcher.waitFor(topic("status"), QByteArray("offline"), kPatientMs, before);
    ASSERT_TRUE(will) << "the broker publishes the will of a killed program";
    EXPECT_FALSE(QFile::exists(settingsFile())) << "the headless run remembers nothing";
}

// An unplug is published at once as the instrument going away, the endpoint
// stops showing a temperature, and both come back with the instrument; a
// clean end says offline itself.
TEST_F(LiveRun, AnOutageIsPublishedAndACleanEndSaysOffline)
{
    ASSERT_TRUE(broker.start());
    ASSERT_NO_FATAL_FAILURE(plug());
    MqttSubscriber watcher(broker, {QStringLiteral("orvalle/#")});
    ASSERT_NO_FATAL_FAILURE(start(mqttOptions() << QStringLiteral("--metrics") << QStringLiteral("0")));
    const quint16 metrics = metricsPort();
    ASSERT_NE(metrics, 0) << said().toStdString();
    ASSERT_TRUE(watcher.waitFor(topic("temperature"), std::nullopt, kPatientMs)) << said().toStdString();

    size_t before = watcher.messages().size();
    unplug();
    const auto offline = watcher.waitFor(topic("instrument"), QByteArray("offline"), kPatientMs, before);
    ASSERT_TRUE(offline);
    const QByteArray away = scrape(metrics);
    EXPECT_FALSE(away.contains("\norvalle_temperature_celsius ")) << away.toStdString();
    EXPECT_TRUE(away.contains("\norvalle_instrument_up 0")) << away.toStdString();
    EXPECT_TRUE(away.contains("\norvalle_line_outages_total 1")) << away.toStdString();

    before = watcher.messages().size();
    ASSERT_NO_FATAL_FAILURE(plug());
    const auto online = watcher.waitFor(topic("instrument"), QByteArray("online"), kPatientMs, before);
    ASSERT_TRUE(online);
    ASSERT_TRUE(watcher.waitFor(topic("temperature"), std::nullopt, kPatientMs, before));
    // No temperature while the instrument was away.
    for (const MqttMessage &m : watcher.on(topic("temperature")))
        EXPECT_FALSE(m.arrivalSeconds > offline->arrivalSeconds && m.arrivalSeconds < online->arrivalSeconds)
            << m.payload.toStdString();

    const std::size_t recorded = records();
    ASSERT_TRUE(waitFor([&] { return records() > recorded; }, kPatientMs)) << "the recording goes on";

    before = watcher.messages().size();
    EXPECT_EQ(stop(SIGTERM), 0) << said().toStdString();
    EXPECT_TRUE(watcher.waitFor(topic("status"), QByteArray("offline"), kPatientMs, before));
}

// A broker that is not there yet is said once, however often it is tried;
// the recording goes on meanwhile, and the state is published as soon as
// the broker arrives.
TEST_F(LiveRun, ABrokerAbsentAtStartIsSaidOnceAndJoinedWhenItComes)
{
    ASSERT_NO_FATAL_FAILURE(plug());
    ASSERT_NO_FATAL_FAILURE(start(mqttOptions()));
    ASSERT_TRUE(saysWithin(QStringLiteral("MQTT : pas de courtier"))) << said().toStdString();
    ASSERT_TRUE(waitFor([&] { return records() >= 3; }, kPatientMs)) << "the recording goes on";
    EXPECT_EQ(said().count(QStringLiteral("MQTT : pas de courtier")), 1) << said().toStdString();

    ASSERT_TRUE(broker.start());
    MqttSubscriber watcher(broker, {QStringLiteral("orvalle/#")});
    ASSERT_TRUE(watcher.waitFor(topic("status"), QByteArray("online"), kPatientMs)) << said().toStdString();
    ASSERT_TRUE(watcher.waitFor(topic("temperature"), std::nullopt, kPatientMs));
    EXPECT_TRUE(saysWithin(QStringLiteral("MQTT : publication"))) << said().toStdString();
    static const QRegularExpression dated(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Orvalle : MQTT"));
    for (const QString &line : said().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.contains(QStringLiteral("MQTT"))) {
            EXPECT_TRUE(dated.match(line).hasMatch()) << line.toStdString();
        }
    }
    EXPECT_EQ(stop(SIGTERM), 0);
}

// The window publishes as the headless run does, remembers the lab's
// options, never the password, and says a refused login on standard error
// with no box.
TEST_F(LiveRun, TheWindowPublishesRemembersTheOptionsAndNeverThePassword)
{
    MosquittoBroker guarded({{QStringLiteral("banc"), QStringLiteral("bon-mdp")}});
    ASSERT_TRUE(guarded.start());
    ASSERT_NO_FATAL_FAILURE(plug());
    const QStringList options{QStringLiteral("--mqtt"), QStringLiteral("mqtt://banc@127.0.0.1:%1").arg(guarded.port()),
                              QStringLiteral("--bench"), QString::fromLatin1(kBench)};
    MqttSubscriber watcher(guarded, {QStringLiteral("orvalle/#")});

    ASSERT_NO_FATAL_FAILURE(start(options, /*headless=*/false, "mauvais-mdp"));
    ASSERT_TRUE(saysWithin(QStringLiteral("refuse la connexion"))) << said().toStdString();
    ASSERT_TRUE(waitFor([&] { return records() >= 2; }, kPatientMs)) << "the recording goes on";
    EXPECT_EQ(said().count(QStringLiteral("refuse la connexion")), 1) << said().toStdString();
    EXPECT_FALSE(said().contains(QStringLiteral("mauvais-mdp")));
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_TRUE(watcher.on(topic("status")).empty());

    // Started again with no lab option at all: the remembered ones, and the
    // right password from the environment.
    ASSERT_NO_FATAL_FAILURE(start({}, /*headless=*/false, "bon-mdp"));
    ASSERT_TRUE(watcher.waitFor(topic("status"), QByteArray("online"), kPatientMs)) << said().toStdString();
    ASSERT_TRUE(watcher.waitFor(topic("temperature"), std::nullopt, kPatientMs));
    EXPECT_EQ(stop(SIGTERM), 0);

    const QByteArray settings = readFileBytes(settingsFile());
    EXPECT_TRUE(settings.contains("mqtt=")) << settings.toStdString();
    EXPECT_FALSE(settings.contains("mdp")) << settings.toStdString();
}

// An alarm through high, back to ok and nodata, in a headless run: one dated
// line each, the MQTT alarm topic, the endpoint's per-kind series with the
// bench's limits, and the user's command with the change in its environment.
TEST_F(LiveRun, AnAlarmIsSaidPublishedAndHandedToTheCommand)
{
    ASSERT_TRUE(broker.start());
    ASSERT_NO_FATAL_FAILURE(plug());
    const QString commandOutput = dir.filePath(QStringLiteral("alarmes.txt"));
    MqttSubscriber watcher(broker, {QStringLiteral("orvalle/#"), QStringLiteral("homeassistant/#")});
    QStringList options = mqttOptions();
    options << QStringLiteral("--metrics") << QStringLiteral("0") << QStringLiteral("--alarm-high")
            << QStringLiteral("23") << QStringLiteral("--alarm-hysteresis") << QStringLiteral("0,2")
            << QStringLiteral("--alarm-delay") << QStringLiteral("1") << QStringLiteral("--alarm-no-data")
            << QStringLiteral("2") << QStringLiteral("--on-alarm")
            << QStringLiteral("echo \"$ORVALLE_ALARM $ORVALLE_TEMPERATURE $ORVALLE_BENCH\" >> '%1'").arg(commandOutput);
    ASSERT_NO_FATAL_FAILURE(start(options));
    const quint16 metrics = metricsPort();
    ASSERT_NE(metrics, 0) << said().toStdString();

    // The simulator's 23.5 is above 23 for the whole second.
    ASSERT_TRUE(saysWithin(QStringLiteral("alarme : température haute (23.50 °C) depuis"))) << said().toStdString();
    ASSERT_TRUE(watcher.waitFor(topic("alarm"), QByteArray("high"), kPatientMs));
    // Home Assistant's problem sensor, available while the program is: a
    // nodata alarm is a problem to show, not a sensor gone.
    const auto problem =
        watcher.waitFor("homeassistant/binary_sensor/orvalle_" + kBench + "_alarm/config", std::nullopt, kPatientMs);
    ASSERT_TRUE(problem);
    const QJsonObject sensor = QJsonDocument::fromJson(problem->payload).object();
    EXPECT_EQ(sensor.value(QStringLiteral("device_class")).toString(), QStringLiteral("problem"));
    EXPECT_EQ(sensor.value(QStringLiteral("state_topic")).toString().toUtf8(), topic("alarm"));
    EXPECT_EQ(sensor.value(QStringLiteral("availability_topic")).toString().toUtf8(), topic("status"));
    const QByteArray high = scrape(metrics);
    EXPECT_TRUE(high.contains("\norvalle_alarm_active{kind=\"high\"} 1")) << high.toStdString() << said().toStdString();
    EXPECT_TRUE(high.contains("\norvalle_alarm_active{kind=\"nodata\"} 0")) << high.toStdString();
    EXPECT_TRUE(high.contains("\norvalle_alarm_threshold_celsius{kind=\"high\"} 23")) << high.toStdString();
    EXPECT_FALSE(high.contains("orvalle_alarm_threshold_celsius{kind=\"low\"}")) << "no low limit, no low threshold";

    // Back under 23 − 0.2 once the mean has followed.
    instrument().command("temp 22");
    ASSERT_TRUE(saysWithin(QStringLiteral("fin de l'alarme ("))) << said().toStdString();
    ASSERT_TRUE(watcher.waitFor(topic("alarm"), QByteArray("ok"), kPatientMs));

    unplug();
    ASSERT_TRUE(saysWithin(QStringLiteral("alarme : pas de mesure depuis"))) << said().toStdString();
    ASSERT_TRUE(watcher.waitFor(topic("alarm"), QByteArray("nodata"), kPatientMs));
    ASSERT_TRUE(waitFor([&] { return readFileBytes(commandOutput).count('\n') >= 3; }, kPatientMs))
        << readFileBytes(commandOutput).toStdString();
    const QList<QByteArray> runs = readFileBytes(commandOutput).split('\n');
    EXPECT_EQ(runs.at(0), "high 23.50 " + kBench);
    EXPECT_TRUE(runs.at(1).startsWith("ok 2")) << runs.at(1).toStdString();
    EXPECT_EQ(runs.at(2), "nodata  " + kBench);
    EXPECT_EQ(stop(SIGTERM), 0) << said().toStdString();
    EXPECT_TRUE(records() >= 1) << "the recording is never touched";
}

// The network outlets are a module loaded only when an option asks for
// them; without it (a damaged installation) the run says so once and records.
TEST_F(LiveRun, TheLabModuleIsLoadedOnlyWhenAskedAndItsAbsenceIsSaid)
{
    ASSERT_NO_FATAL_FAILURE(plug());
    const auto mapsModule = [this] {
        return readFileBytes(QStringLiteral("/proc/%1/maps").arg(program.processId())).contains("orvalle-lab.so");
    };
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        ASSERT_NO_FATAL_FAILURE(start(asked ? QStringList{QStringLiteral("--metrics"), QStringLiteral("0")} : QStringList{}));
        ASSERT_TRUE(saysWithin(QStringLiteral("enregistrement commencé"))) << said().toStdString();
        if (asked) {
            ASSERT_NE(metricsPort(), 0) << said().toStdString();
        }
        EXPECT_EQ(mapsModule(), asked);
        EXPECT_EQ(stop(SIGTERM), 0) << said().toStdString();
    }

    // The program alone in a folder of its own, its module nowhere to be found.
    const QString alone = dir.filePath(QStringLiteral("seul/orvalle"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(alone).path()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORVALLE_EXE_PATH), alone));
    executable = alone;
    QFile::remove(log());
    ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--mqtt"), QStringLiteral("mqtt://127.0.0.1"), QStringLiteral("--bench"),
                                   QString::fromLatin1(kBench), QStringLiteral("--metrics"), QStringLiteral("0")}));
    ASSERT_TRUE(saysWithin(QStringLiteral("MQTT et point de mesure Prometheus indisponibles : orvalle-lab.so introuvable")))
        << said().toStdString();
    ASSERT_TRUE(waitFor([&] { return records() >= 2; }, kPatientMs)) << "the recording goes on";
    EXPECT_EQ(said().count(QStringLiteral("indisponibles")), 1) << said().toStdString();
    EXPECT_EQ(stop(SIGTERM), 0) << said().toStdString();
}

} // namespace
