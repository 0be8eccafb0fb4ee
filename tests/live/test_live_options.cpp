// The lab's options as one value: the same parse for the command line's
// texts and the remembered ones, the given ones laid over the remembered,
// and the given ones written back as the settings keep them.
#include "live/liveoptions.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

using Texts = QMap<QString, QString>;

// The options parsed from the command line are the ones over() is called on, so they win, and the
// remembered ones fill in what was not given. Swapping the two would let an old setting beat a
// typed option.
LiveOptions merged(const Texts &given, const Texts &remembered)
{
    return LiveOptions::parse(given, LiveOptions::CommandLine)
        .over(LiveOptions::parse(remembered, LiveOptions::Settings));
}

TEST(LiveOptions, EachGivenOptionWinsOverTheRememberedOne)
{
    const struct {
        const char *name;
        // Both maps go from an option's name to its text. An empty map stands for nothing typed,
        // or nothing remembered.
        Texts given, remembered;
        QString mqttText;
        bool mqttValue, mqttRemembered;
        bool mqttRefused;
    } cases[] = {
        {"remembered_only", {}, {{"mqtt", "mqtt://ancien.labo"}}, "mqtt://ancien.labo", true, true, false},
        {"given_over_remembered", {{"mqtt", "mqtt://nouveau.labo"}}, {{"mqtt", "mqtt://ancien.labo"}},
         "mqtt://nouveau.labo", true, false, false},
        {"aucun_forgets_the_remembered", {{"mqtt", "aucun"}}, {{"mqtt", "mqtt://ancien.labo"}}, "aucun", false,
         false, false},
        {"a_remembered_value_that_cannot_be_used", {}, {{"mqtt", "http://broker"}}, "http://broker", false, true,
         true},
        {"an_unusable_remembered_value_under_a_given_one", {{"mqtt", "mqtt://nouveau.labo"}},
         {{"mqtt", "http://broker"}}, "mqtt://nouveau.labo", true, false, false},
        {"a_forgotten_setting_is_no_option", {}, {{"mqtt", ""}}, "", false, true, false},
        {"neither", {}, {}, "", false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LiveOptions options = merged(c.given, c.remembered);
        EXPECT_EQ(options.mqtt.text, c.mqttText);
        EXPECT_EQ(options.mqtt.value.has_value(), c.mqttValue);
        // Where an option came from is compared only if the merged result counts as given, so
        // mqttRemembered has no bearing on a row where it does not.
        if (options.mqtt.given()) {
            EXPECT_EQ(options.mqtt.remembered, c.mqttRemembered);
        }
        EXPECT_EQ(!options.mqtt.refusal.isEmpty(), c.mqttRefused) << options.mqtt.refusal.toStdString();
        // Every row whose value comes from the command line names nouveau.labo, so one host serves
        // for them all. The remembered_only row has ancien.labo and is kept out by mqttRemembered.
        if (options.mqtt.value && !c.mqttRemembered) {
            EXPECT_EQ(options.mqtt.value->host, QStringLiteral("nouveau.labo"));
        }
    }
}

// The same parse for every option, whichever place it came from: the
// command line's refusal and the remembered one are one text.
TEST(LiveOptions, EachOptionIsReadByItsOwnRule)
{
    const struct {
        const char *name;
        const char *text;
        // A fragment the refusal must contain, either the option or form it names or the French
        // reason, and not the whole sentence.
        const char *refusal; // nullptr: read
    } cases[] = {
        {"mqtt", "mqtts://banc@broker.labo", nullptr},
        {"mqtt", "http://broker", "mqtt://"},
        {"mqtt-ca", "/etc/orvalle/ca.pem", nullptr},
        {"mqtt-password-file", "/etc/orvalle/mdp", nullptr},
        {"bench", "etuve_2-nord", nullptr},
        {"bench", "x;touch /tmp/x", "ne va pas comme nom de banc"},
        {"metrics", "[::1]:9101", nullptr},
        {"metrics", "toutes", "n'est pas un port"},
        {"alarm-high", "37,5", nullptr},
        {"alarm-high", "chaud", "--alarm-high"},
        {"alarm-low", "-300", "zéro absolu"},
        {"alarm-hysteresis", "0.2", nullptr},
        {"alarm-delay", "-3", "--alarm-delay"},
        {"alarm-no-data", "45", nullptr},
        {"on-alarm", "notify-send \"$ORVALLE_ALARM\"", nullptr},
        {"alarm-high", "aucun", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.text);
        const QString name = QString::fromLatin1(c.name), text = QString::fromUtf8(c.text);
        LiveOptions fromLine;
        // read() hands the refusal back at once, yet still keeps the text and counts the option as
        // given, as the checks below require for refused rows too.
        const QString why = fromLine.read(name, text);
        const LiveOptions fromSettings = LiveOptions::parse({{name, text}}, LiveOptions::Settings);
        // The text is kept as written and not put in a standard form: "37,5" keeps its comma.
        EXPECT_EQ(fromLine.text(name), text);
        EXPECT_EQ(fromSettings.text(name), text);
        EXPECT_TRUE(fromLine.any());
        if (c.refusal) {
            EXPECT_TRUE(why.contains(QString::fromUtf8(c.refusal))) << why.toStdString();
        } else {
            EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        }
        // The remembered text's refusal is said later, word for word.
        QStringList said;
        // parse() returns no refusal, so the remembered one comes out here, through the callback,
        // before config() returns.
        fromSettings.config(QStringLiteral("tcp://127.0.0.1:4001"), [&](const QString &s) { said << s; });
        if (c.refusal) {
            ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
            // Both texts go into one arg() call, which replaces %1 and %2 together. With chained
            // calls, a percent sign and digit inside the first text could be taken for a place
            // marker.
            EXPECT_EQ(said.first(), QStringLiteral("réglage --%1 inutilisable (%2) : laissé de côté.").arg(name, why));
        }
    }
    LiveOptions none;
    // An empty answer does not prove that the option was taken: a name outside the lab's options
    // is passed over without a refusal, and any() stays false.
    EXPECT_TRUE(none.read(QStringLiteral("instrument"), QStringLiteral("scpi")).isEmpty());
    EXPECT_FALSE(none.any()) << "the instrument is remembered beside the lab's options, not among them";
    EXPECT_FALSE(LiveOptions::parse({{"instrument", "scpi"}}, LiveOptions::Settings).any());
}

// A value the command line replaces is not judged: it is not in use.
TEST(LiveOptions, OnlyTheRememberedValuesInUseAreSaidUnusable)
{
    QStringList said;
    const LiveConfig config =
        merged({{"mqtt", "mqtt://127.0.0.1"}, {"metrics", "aucun"}},
               {{"mqtt", "http://broker"}, {"metrics", "toutes"}, {"bench", "a/b"}})
            .config(QStringLiteral("tcp://127.0.0.1:4001"), [&](const QString &s) { said << s; });
    // Three remembered texts are unusable, but mqtt and metrics are replaced by the command line,
    // so only bench "a/b" is said. The assertion also guards first(), which needs a list that is
    // not empty.
    ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
    EXPECT_TRUE(said.first().startsWith(QStringLiteral("réglage --bench inutilisable")));
    ASSERT_TRUE(config.mqtt);
    EXPECT_EQ(config.mqtt->host, QStringLiteral("127.0.0.1"));
    // "aucun" typed for metrics leaves no endpoint, and the remembered "toutes" does not come back
    // in its place.
    EXPECT_FALSE(config.metrics);
}

// What is written to the settings: every given option, its text, or
// nothing for one forgotten; read back, it is what was given.
TEST(LiveOptions, TheGivenOptionsAreSavedAsTheSettingsKeepThem)
{
    const struct {
        const char *name;
        Texts given;
        Texts saved;
    } cases[] = {
        {"nothing_given", {}, {}},
        {"values", {{"mqtt", "mqtt://banc@broker"}, {"alarm-high", "37,5"}},
         {{"mqtt", "mqtt://banc@broker"}, {"alarm-high", "37,5"}}},
        {"a_forgotten_option", {{"metrics", "aucun"}, {"bench", "etuve-1"}}, {{"metrics", ""}, {"bench", "etuve-1"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LiveOptions given = LiveOptions::parse(c.given, LiveOptions::CommandLine);
        // A forgotten option keeps its key with an empty text, while one that was not given has no
        // key: "aucun" for metrics is saved as "".
        EXPECT_EQ(given.toSettings(), c.saved);
        // Forgetting counts as giving, so any() is true even for an option typed as "aucun".
        EXPECT_EQ(given.any(), !c.given.isEmpty());
        const LiveOptions back = LiveOptions::parse(given.toSettings(), LiveOptions::Settings);
        // The loop goes over what was given, not what was saved, so an option lost in saving would
        // show. A forgotten one reads back as an empty text, not as "aucun".
        for (auto it = c.given.begin(); it != c.given.end(); ++it)
            EXPECT_EQ(back.text(it.key()), isForgetting(it.value()) ? QString() : it.value())
                << it.key().toStdString();
    }
}

// Limits set in the window are kept as a command line would give them: a
// point, seconds; without a limit, every alarm option is forgotten.
TEST(LiveOptions, TheAlarmsLimitsAreSavedAsACommandLineWouldGiveThem)
{
    AlarmLimits limits;
    limits.high = 37.25;
    limits.hysteresis = 0.2;
    limits.delayMs = 2500;
    limits.noDataMs = 45000;
    // All five keys are written even though no low limit is set; alarm-low is there with an empty
    // text. The times turn from milliseconds to seconds: 2500 becomes "2.5" and 45000 becomes
    // "45".
    EXPECT_EQ(LiveOptions::ofAlarm(limits).toSettings(),
              (Texts{{"alarm-high", "37.25"},
                     {"alarm-low", ""},
                     {"alarm-hysteresis", "0.2"},
                     {"alarm-delay", "2.5"},
                     {"alarm-no-data", "45"}}));
    // With neither limit set, the hysteresis and the two times are written empty as well, whatever
    // values the struct holds for them.
    EXPECT_EQ(LiveOptions::ofAlarm(AlarmLimits{}).toSettings(),
              (Texts{{"alarm-high", ""},
                     {"alarm-low", ""},
                     {"alarm-hysteresis", ""},
                     {"alarm-delay", ""},
                     {"alarm-no-data", ""}}));
    // The way back: the saved texts are parsed as settings and made into a config, which must hold
    // the limits set above.
    const LiveConfig config = LiveOptions::parse(LiveOptions::ofAlarm(limits).toSettings(), LiveOptions::Settings)
                                  .config(QString(), [](const QString &) {});
    // The comparison is exact, with no tolerance, so the saved text must carry enough digits to
    // give the same double again.
    EXPECT_EQ(config.alarm.high, limits.high);
    EXPECT_FALSE(config.alarm.low);
    EXPECT_EQ(config.alarm.hysteresis, limits.hysteresis);
    // "2.5" seconds must come back as exactly 2500 ms.
    EXPECT_EQ(config.alarm.delayMs, limits.delayMs);
    EXPECT_EQ(config.alarm.noDataMs, limits.noDataMs);
}

} // namespace
