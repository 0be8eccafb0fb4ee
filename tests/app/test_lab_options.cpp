// The lab's configuration as a run takes it: the command line's options over
// the remembered ones, "aucun" forgetting, the password from the environment
// or its file (never from anywhere else), and every value that cannot be used
// said and left out while the rest goes on.
#include "app/sessionsetup.h"

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Options = QMap<QString, QString>;

// Runs two maps of option texts, one standing for the command line and one for the settings,
// through LiveOptions and checks the LiveConfig that comes out. labConfig does the parsing, the
// merge and the final conversion; configure wraps it and keeps the messages beside the result, so
// a test can check both what was taken and what was said. The alarm tests call labConfig directly,
// because they also need the refusal text, which configure does not ask for. The password tests
// depend on the process environment as well, so the variable has to be set before the
// configuration is built.
struct Configured {
    LiveConfig config;
    QStringList said;
};

// The command line's options over the remembered ones, as a run takes them.
LiveConfig labConfig(const Options &given, const Options &remembered, const QString &port,
                      const std::function<void(const QString &)> &say, QString *refusal = nullptr)
{
    // Precedence comes from which side calls over(): the given options lie on top, and a
    // remembered one shows through where nothing was given. Each map is parsed with its own origin
    // because the origin changes the outcome: on-alarm without a limit is refused from the command
    // line, but dropped without a refusal from the settings.
    return LiveOptions::parse(given, LiveOptions::CommandLine)
        .over(LiveOptions::parse(remembered, LiveOptions::Settings))
        .config(port, say, refusal);
}

Configured configure(const Options &given, const Options &remembered, const QString &port = QStringLiteral("/nonexistent/instrument/ttyUSB0"))
{
    Configured c;
    // Messages are appended in the order they are said, which lets tests check them by index.
    c.config = labConfig(given, remembered, port, [&](const QString &what) { c.said << what; });
    return c;
}

// The password's environment variable, set for one test and put back.
struct PasswordInEnvironment {
    // The variable belongs to the whole process, so this must be a named local that outlives the
    // call to configure; an unnamed temporary would unset it at the end of its own statement.
    explicit PasswordInEnvironment(const QByteArray &value) { qputenv("ORVALLE_MQTT_PASSWORD", value); }
    ~PasswordInEnvironment() { qunsetenv("ORVALLE_MQTT_PASSWORD"); }
};

TEST(LabOptions, TheCommandLineWinsAndAucunForgets)
{
    const Options remembered{{"mqtt", "mqtt://ancien.labo"}, {"metrics", "9101"}, {"bench", "etuve-1"}};
    {
        const Configured c = configure({}, remembered);
        ASSERT_TRUE(c.config.mqtt && c.config.metrics);
        EXPECT_EQ(c.config.mqtt->host, QStringLiteral("ancien.labo"));
        EXPECT_EQ(c.config.metrics->port, 9101);
        // A bare port number such as 9101 listens on the loopback address.
        EXPECT_EQ(c.config.metrics->address, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(c.config.bench, QStringLiteral("etuve-1"));
        EXPECT_TRUE(c.said.isEmpty()) << c.said.join('\n').toStdString();
    }
    {
        const Configured c = configure({{"mqtt", "mqtts://banc@nouveau.labo"}, {"metrics", "aucun"}}, remembered);
        ASSERT_TRUE(c.config.mqtt);
        EXPECT_EQ(c.config.mqtt->host, QStringLiteral("nouveau.labo"));
        // The URL gives no port: 8883 and TLS both follow from the mqtts scheme.
        EXPECT_EQ(c.config.mqtt->port, 8883);
        EXPECT_TRUE(c.config.mqtt->tls);
        EXPECT_EQ(c.config.mqtt->user, QStringLiteral("banc"));
        // "aucun" must hide the remembered 9101, not fall back to it.
        EXPECT_FALSE(c.config.metrics);
    }
}

TEST(LabOptions, ABenchIsNamedAfterTheHostAndThePortUnlessGivenAName)
{
    // The host is cut at its first dot and the port reduced to its last path component, then both
    // are joined with a hyphen.
    EXPECT_EQ(defaultBenchName(QStringLiteral("labo3.chimie.example"), QStringLiteral("/nonexistent/instrument/ttyUSB0")),
              QStringLiteral("labo3-ttyUSB0"));
    // Characters outside the accepted set are dropped, not replaced: "é", the space and "+"
    // vanish, while "-" and "_" stay.
    EXPECT_EQ(defaultBenchName(QStringLiteral("étuve 2"), QStringLiteral("/nonexistent/by-id/usb-FTDI_A1+B2")),
              QStringLiteral("tuve2-usb-FTDI_A1B2"));
    // With one part empty no stray hyphen is left; with both empty a fixed name is used.
    EXPECT_EQ(defaultBenchName(QString(), QStringLiteral("COM1")), QStringLiteral("COM1"));
    EXPECT_EQ(defaultBenchName(QString(), QString()), QStringLiteral("orvalle"));
    const Configured c = configure({{"mqtt", "mqtt://127.0.0.1"}}, {}, QStringLiteral("/nonexistent/instrument/ttyACM1"));
    EXPECT_EQ(c.config.bench, defaultBenchName(QSysInfo::machineHostName(), QStringLiteral("/nonexistent/instrument/ttyACM1")));
}

// A settings file edited by hand can hold anything: what cannot be used is
// said, once, and the rest of the configuration stands.
TEST(LabOptions, RememberedValuesThatCannotBeUsedAreSaidAndLeftOut)
{
    // Four entries but three messages: mqtt-ca gets none of its own here, where the mqtt address
    // is itself unusable.
    const Configured c = configure(
        {}, {{"mqtt", "http://broker"}, {"metrics", "toutes"}, {"bench", "x;touch /tmp/x"}, {"mqtt-ca", "/x"}});
    EXPECT_FALSE(c.config.mqtt);
    EXPECT_FALSE(c.config.metrics);
    EXPECT_EQ(c.config.bench, defaultBenchName(QSysInfo::machineHostName(), QStringLiteral("/nonexistent/instrument/ttyUSB0")));
    // Fatal on a wrong count, since the at() calls below would index out of range.
    ASSERT_EQ(c.said.size(), 3) << c.said.join('\n').toStdString();
    EXPECT_TRUE(c.said.at(0).startsWith(QStringLiteral("réglage --bench inutilisable")));
    EXPECT_TRUE(c.said.at(1).startsWith(QStringLiteral("réglage --mqtt inutilisable")));
    EXPECT_TRUE(c.said.at(2).startsWith(QStringLiteral("réglage --metrics inutilisable")));
}

TEST(LabOptions, ThePasswordComesFromTheEnvironmentFirstThenItsFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("mdp"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The password is the first line without its CR LF; the second line must not leak into it.
    f.write("du-fichier\r\nligne suivante\n");
    f.close();
    const Options given{{"mqtt", "mqtt://banc@127.0.0.1"}, {"mqtt-password-file", file}};
    {
        const Configured c = configure(given, {});
        ASSERT_TRUE(c.config.mqtt);
        EXPECT_EQ(c.config.mqtt->password, QStringLiteral("du-fichier"));
    }
    {
        // The options still name the file, so both sources are present and the environment has to
        // win.
        PasswordInEnvironment env("de-l-environnement");
        const Configured c = configure(given, {});
        ASSERT_TRUE(c.config.mqtt);
        EXPECT_EQ(c.config.mqtt->password, QStringLiteral("de-l-environnement"));
        EXPECT_FALSE(c.config.mqtt->shown().contains(QStringLiteral("environnement")));
    }
}

// Publishing without the password the user meant to give would only meet a
// refusal, or publish anonymously: neither happens, and why is said.
TEST(LabOptions, APasswordThatCannotBeUsedStopsMqttOnlyAndIsSaid)
{
    {
        const Configured c = configure({{"mqtt", "mqtt://banc@127.0.0.1"},
                                        {"mqtt-password-file", "/nonexistent/orvalle/mdp"},
                                        {"metrics", "9101"}},
                                       {});
        EXPECT_FALSE(c.config.mqtt);
        EXPECT_TRUE(c.config.metrics) << "the rest goes on";
        ASSERT_EQ(c.said.size(), 1);
        EXPECT_TRUE(c.said.at(0).contains(QStringLiteral("/nonexistent/orvalle/mdp")));
    }
    {
        // A password with no user in the URL also drops MQTT, and the message must not quote the
        // password.
        PasswordInEnvironment env("secret-sans-utilisateur");
        const Configured c = configure({{"mqtt", "mqtt://127.0.0.1"}}, {});
        EXPECT_FALSE(c.config.mqtt);
        ASSERT_EQ(c.said.size(), 1);
        EXPECT_FALSE(c.said.at(0).contains(QStringLiteral("secret")));
    }
}

// The alarm's options, from the command line over the remembered ones, and
// judged together: limits that make no sense start nothing.
TEST(LabOptions, AlarmLimitsAreJudgedTogetherWhateverTheyComeFrom)
{
    // In rows with a refusal, the limits and delay are not compared. Decimal commas are accepted
    // and delays are in seconds: "2,5" becomes 2500 ms, and no delay gives 10000.
    const struct {
        const char *name;
        Options given, remembered;
        const char *refusal; // nullptr: taken
        std::optional<double> high, low;
        int delayMs;
    } cases[] = {
        {"both_given", {{"alarm-high", "37,5"}, {"alarm-low", "20"}}, {}, nullptr, 37.5, 20.0, 10000},
        {"remembered_with_a_given_delay", {{"alarm-delay", "2,5"}}, {{"alarm-high", "30"}}, nullptr, 30.0, {}, 2500},
        {"low_above_high", {{"alarm-low", "40"}, {"alarm-high", "30"}}, {}, "le seuil bas", {}, {}, 10000},
        {"given_low_above_remembered_high", {{"alarm-low", "40"}}, {{"alarm-high", "30"}},
         "valeurs mémorisées comprises", {}, {}, 10000},
        {"forgetting_the_remembered_high", {{"alarm-low", "40"}, {"alarm-high", "aucun"}}, {{"alarm-high", "30"}},
         nullptr, {}, 40.0, 10000},
        {"a_delay_and_no_limit", {{"alarm-delay", "5"}}, {}, "demande --alarm-high ou --alarm-low", {}, {}, 10000},
        {"a_command_and_no_limit", {{"on-alarm", "true"}}, {}, "--on-alarm demande", {}, {}, 10000},
        {"a_remembered_command_and_no_limit", {}, {{"on-alarm", "true"}}, nullptr, {}, {}, 10000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString refusal;
        QStringList said;
        const LiveConfig config = labConfig(c.given, c.remembered, QStringLiteral("/nonexistent/instrument/ttyUSB0"),
                                             [&](const QString &what) { said << what; }, &refusal);
        if (c.refusal) {
            EXPECT_TRUE(refusal.contains(QString::fromUtf8(c.refusal))) << refusal.toStdString();
            EXPECT_FALSE(config.alarm.any()) << "nothing starts half-configured";
            EXPECT_TRUE(config.onAlarm.isEmpty());
            continue;
        }
        EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
        EXPECT_EQ(config.alarm.high, c.high);
        EXPECT_EQ(config.alarm.low, c.low);
        EXPECT_EQ(config.alarm.delayMs, c.delayMs);
        // Reached by the row with a remembered command and no limit: nothing is refused, yet the
        // command must be gone.
        if (!config.alarm.any()) {
            EXPECT_TRUE(config.onAlarm.isEmpty()) << "no alarm, no command";
        }
    }
}

// Limits set in the window are remembered as a command line would give
// them, and read back the same; clearing them forgets every alarm option.
TEST(LabOptions, RememberedAlarmLimitsReadBackTheSame)
{
    AlarmLimits limits;
    limits.high = 37.25;
    limits.low = -18.5;
    limits.hysteresis = 0.2;
    // 2500 ms comes back intact only if the half second survives being written as text.
    limits.delayMs = 2500;
    limits.noDataMs = 45000;
    const Options remembered = LiveOptions::ofAlarm(limits).toSettings();
    QString refusal;
    const LiveConfig config = labConfig({}, remembered, QString(), [](const QString &) {}, &refusal);
    EXPECT_TRUE(refusal.isEmpty());
    EXPECT_EQ(config.alarm.high, limits.high);
    EXPECT_EQ(config.alarm.low, limits.low);
    EXPECT_EQ(config.alarm.hysteresis, limits.hysteresis);
    EXPECT_EQ(config.alarm.delayMs, limits.delayMs);
    EXPECT_EQ(config.alarm.noDataMs, limits.noDataMs);
    // Iterating a QMap yields its values, so this checks that limits left at their defaults are
    // written as empty texts.
    for (const QString &value : LiveOptions::ofAlarm(AlarmLimits{}).toSettings())
        EXPECT_TRUE(value.isEmpty());
}

} // namespace
