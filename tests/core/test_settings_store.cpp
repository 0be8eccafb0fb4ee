// The settings remembered between runs: what is saved comes back exactly,
// under any region; a file that is missing says nothing; a file that cannot
// be read, or holds junk or values that make no sense, gives the start values
// for what is wrong and one line on standard error for the whole load; two
// programs saving at once leave a file that loads cleanly.
#include "core/session.h"
#include "core/settingsstore.h"
#include "platform/serial/serialsettings.h"
#include "platform/text/regional.h"

#include "eventwait.h"
#include "stderrcapture.h"
#include "testchild.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
std::string s(const QString &q) { return q.toStdString(); }

// True only when the file opened and the whole byte count was accepted. Truncate drops what an
// earlier case left, and the QFile closes as it goes out of scope, so the bytes are in the file
// before a store reads it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened and an empty one both give an empty array, so a comparison with
// expected bytes fails in either case.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Starts from the default line settings and applies one change, so a case names just the fields it
// is about and keeps the defaults for the rest.
LineSettings lineWith(std::function<void(LineSettings &)> change)
{
    LineSettings l;
    change(l);
    return l;
}

// A scale as the program takes it from the window, typed in `region`:
// through its own rules.
Scale scaleOf(double tMax, double tMin, double period, SweepUnit unit,
              const RegionalSettings &region = RegionalSettings::frenchLike())
{
    const QChar sep = region.decimalSeparator;
    // Seventeen significant digits are enough for any double to read back as the same double.
    // QString::number writes a point, which is then swapped for the region's separator: 40.5
    // becomes "40,5" where that separator is a comma.
    auto text = [&](double v) { return QString::number(v, 'g', 17).replace(QLatin1Char('.'), sep); };
    const ScaleValidation v = validateScale(ScaleEntry{text(tMax), text(tMin), text(period), unit}, Scale{}, sep);
    // An EXPECT, since an ASSERT cannot be used in a function that returns a value. A refused
    // scale marks the test as failed, and the function still returns what the validation gave.
    EXPECT_TRUE(v.accepted()) << "not a scale the program takes: " << tMax << " " << tMin << " " << period;
    return v.scale;
}

void expectSameScale(const Scale &got, const Scale &want)
{
    // Exactly: a value read back one bit off moves the chart's labels.
    EXPECT_EQ(got.tMax, want.tMax);
    EXPECT_EQ(got.tMin, want.tMin);
    EXPECT_EQ(got.period, want.period);
    EXPECT_EQ(got.unit, want.unit);
    // The scale group in soundGroups() has no key for this field, so a loaded scale can match here
    // only if the sample period is worked out again from the stored values.
    EXPECT_EQ(got.samplePeriod, want.samplePeriod);
}

class SettingsStoreTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, so the file does not exist until the test writes or
    // saves it.
    QString path() const { return dir.filePath(QStringLiteral("orvalle.ini")); }
    QTemporaryDir dir;
};

// --- What is saved comes back -----------------------------------------------

using SettingsStoreRoundTrip = SettingsStoreTest;

// Varies one setting at a time from the defaults, through every text its list offers, then adds a
// custom rate and a port full of special characters. All the lines go through the same file one
// after another, so each save must also fully replace the line before it.
TEST_F(SettingsStoreRoundTrip, EveryChoiceOfEveryLineSettingComesBack)
{
    using namespace serialsettings;
    std::vector<LineSettings> lines;
    for (const QString &t : textsOf(kBaudRates))
        lines.push_back(lineWith([&](LineSettings &l) { l.baudRate = t; }));
    for (const QString &t : textsOf(kDataBits))
        lines.push_back(lineWith([&](LineSettings &l) { l.dataBits = t; }));
    for (const QString &t : textsOf(kStopBits))
        lines.push_back(lineWith([&](LineSettings &l) { l.stopBits = t; }));
    for (const QString &t : textsOf(kParities))
        lines.push_back(lineWith([&](LineSettings &l) { l.parity = t; }));
    for (const QString &t : textsOf(kFlowControls))
        lines.push_back(lineWith([&](LineSettings &l) { l.flowControl = t; }));
    lines.push_back(lineWith([](LineSettings &l) {
        l.baudRate = QStringLiteral("Custom");
        l.customBaudRate = 31250;
    }));
    // Characters an INI file must escape or quote: spaces, commas, '=', ';', '"', '\', non-ASCII.
    lines.push_back(lineWith(
        [](LineSettings &l) { l.port = QStringLiteral("/dev/serial/by-id/usb-Électronique, été=2; \"Ω\" \\ 1"); }));

    for (const LineSettings &line : lines) {
        SCOPED_TRACE(s(line.port + QLatin1Char(' ') + line.baudRate + QLatin1Char(' ') + line.dataBits
                       + QLatin1Char(' ') + line.stopBits + QLatin1Char(' ') + line.parity + QLatin1Char(' ')
                       + line.flowControl));
        // One store object saves and another loads, so the values have to come back from the file
        // and not from anything the first object holds.
        ASSERT_TRUE(SettingsStore(path()).saveLine(line));
        StderrCapture err;
        const RememberedSettings r = SettingsStore(path()).load();
        ASSERT_TRUE(r.line.has_value());
        EXPECT_EQ(*r.line, line);
        EXPECT_TRUE(r.problem.isEmpty()) << s(r.problem);
        EXPECT_TRUE(err.lines().isEmpty());
    }
}

// Two regions to save under, two to load under and six scales make 24 round trips. Each scale is
// read twice, by the store alone and then by a session, so a failure shows which of the two
// changed the value.
TEST_F(SettingsStoreRoundTrip, ScalesComeBackExactlyInEveryUnitAndUnderEitherRegion)
{
    const RegionalSettings regions[] = {RegionalSettings::frenchLike(), RegionalSettings::englishLike()};
    for (const RegionalSettings &savedUnder : regions) {
        for (const RegionalSettings &loadedUnder : regions) {
            // Typed in one region, saved by a session in it, taken back by
            // a session in the other.
            // 0.1 and 0.1 + 0.2 have no exact decimal form: a rounded text reads back as another double.
            const std::vector<Scale> scales = {
                scaleOf(40, 8, 60, SweepUnit::Seconds, savedUnder),
                scaleOf(0.1 + 0.2, 0.1, 61.7, SweepUnit::Seconds, savedUnder),
                scaleOf(-12.345678901234567, -273.15, 0.1, SweepUnit::Hours, savedUnder),
                scaleOf(1e-300, -1e-300, 1.0 / 3, SweepUnit::Hours, savedUnder),
                scaleOf(1234567.891, 2.5e-7, 0.1, SweepUnit::Days, savedUnder),
                scaleOf(1e300, -1e300, 1e6, SweepUnit::Days, savedUnder),
            };
            for (const Scale &scale : scales) {
                SCOPED_TRACE(std::to_string(scale.tMax) + " " + std::to_string(scale.period) + " unit "
                             + std::to_string(static_cast<int>(scale.unit)));
                {
                    // Nothing here calls a save: the scale gets into the file because restore()
                    // was given ReadAndWrite before applyScale(). From the second scale on,
                    // restore() also finds the previous scale in the file, and the new one must
                    // replace it.
                    Session saving;
                    saving.setRegion(savedUnder);
                    saving.restore(SettingsStore(path()), Session::Remembering::ReadAndWrite);
                    saving.applyScale(ScaleValidation{scale, {}});
                }
                const RememberedSettings r = SettingsStore(path()).load();
                ASSERT_TRUE(r.scale.has_value()) << s(r.problem);
                expectSameScale(*r.scale, scale);
                EXPECT_TRUE(r.problem.isEmpty()) << s(r.problem);
                Session loading;
                loading.setRegion(loadedUnder);
                EXPECT_FALSE(loading.restore(SettingsStore(path()), Session::Remembering::ReadOnly).scaleRefused);
                expectSameScale(loading.scale(), scale);
            }
        }
    }
    // The file is the same whatever the region: a point, never a comma.
    ASSERT_TRUE(SettingsStore(path()).saveScale(scaleOf(40.5, 8, 0.1, SweepUnit::Hours)));
    // Looks at the raw bytes, since a load that undid a regional separator would hide it. The
    // newline after period=0.1 matters: it rules out a longer text such as 0.10000000000000001,
    // which reads back as the same double.
    const QByteArray text = readFile(path());
    EXPECT_TRUE(text.contains("tMax=40.5")) << text.toStdString();
    EXPECT_TRUE(text.contains("period=0.1\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("unit=hours")) << text.toStdString();
}

// Puts the awkward characters both in the stored value and in the path of the settings file, which
// take different routes: one is escaped inside the INI text, the other goes to the file system.
// The test does not make the folders it saves.
TEST_F(SettingsStoreRoundTrip, FolderWithAnyCharactersComesBackFromAFileInAFolderWithAnyCharacters)
{
    QDir(dir.path()).mkpath(QStringLiteral("réglages ü Ω"));
    const QString file = dir.filePath(QStringLiteral("réglages ü Ω/orvalle.ini"));
    const QStringList folders = {QStringLiteral("/home/opérateur/Mesures été 2024/Ω, ü; ünïcødé = \"ok\""),
                                 QStringLiteral("/"), QStringLiteral("/media/clé USB/données#1 [copie]")};
    for (const QString &folder : folders) {
        SCOPED_TRACE(s(folder));
        ASSERT_TRUE(SettingsStore(file).saveFolder(folder));
        const RememberedSettings r = SettingsStore(file).load();
        EXPECT_EQ(r.saveFolder, folder);
        EXPECT_TRUE(r.problem.isEmpty()) << s(r.problem);
    }
}

TEST_F(SettingsStoreRoundTrip, EachSaveReplacesItsOwnGroupOnly)
{
    const SettingsStore store(path());
    const LineSettings first =
        lineWith([](LineSettings &l) { l.port = QStringLiteral("/nonexistent/instrument-usb0"); });
    const LineSettings second = lineWith([](LineSettings &l) {
        l.port = QStringLiteral("/nonexistent/instrument-acm3");
        l.parity = QStringLiteral("Odd");
    });
    const Scale scale = scaleOf(30, -5, 2, SweepUnit::Minutes);
    const QString folder = QStringLiteral("/srv/mesures");

    ASSERT_TRUE(store.saveLine(first));
    ASSERT_TRUE(store.saveScale(scale));
    ASSERT_TRUE(store.saveFolder(folder));
    // The line is saved again last, when the other two groups are already in the file, so a save
    // that wrote out its own group alone would lose them. The second line differs from the first
    // in both port and parity, which shows a mix of the two.
    ASSERT_TRUE(store.saveLine(second));

    const RememberedSettings r = store.load();
    ASSERT_TRUE(r.line && r.scale);
    EXPECT_EQ(*r.line, second);
    expectSameScale(*r.scale, scale);
    EXPECT_EQ(r.saveFolder, folder);
}

// Options are remembered one by one, as last given, beside the other
// groups; an empty value forgets one and leaves the rest.
TEST_F(SettingsStoreRoundTrip, OptionsAreRememberedAsLastGivenAndForgottenOneByOne)
{
    const SettingsStore store(path());
    ASSERT_TRUE(store.saveFolder(QStringLiteral("/srv/mesures")));
    ASSERT_TRUE(store.saveOptions({{QStringLiteral("mqtt"), QStringLiteral("mqtts://banc@broker.labo:8883")},
                                   {QStringLiteral("metrics"), QStringLiteral("[::1]:9101")},
                                   {QStringLiteral("mqtt-ca"), QStringLiteral("/etc/orvalle/ca, labo.pem")}}));
    // Names two of the three options: metrics gets a new value, mqtt-ca is forgotten through its
    // null string, and mqtt, not mentioned, must stay as it was.
    ASSERT_TRUE(store.saveOptions({{QStringLiteral("metrics"), QStringLiteral("9102")},
                                   {QStringLiteral("mqtt-ca"), QString()}}));

    const RememberedSettings r = store.load();
    const QMap<QString, QString> want{{QStringLiteral("mqtt"), QStringLiteral("mqtts://banc@broker.labo:8883")},
                                      {QStringLiteral("metrics"), QStringLiteral("9102")}};
    // Comparing whole maps also checks that mqtt-ca is gone: an entry left with an empty value
    // would make them differ.
    EXPECT_EQ(r.options, want);
    EXPECT_EQ(r.saveFolder, QStringLiteral("/srv/mesures"));
    EXPECT_TRUE(r.problem.isEmpty()) << s(r.problem);
}

TEST_F(SettingsStoreRoundTrip, FirstSaveCreatesTheMissingConfigurationFolder)
{
    // A first run: ~/.config/orvalle does not exist yet.
    const QString file = dir.filePath(QStringLiteral("config/orvalle/orvalle.ini"));
    // Two levels are missing, config and config/orvalle, and the save has to make both before it
    // can write the file.
    ASSERT_TRUE(SettingsStore(file).saveFolder(QStringLiteral("/srv/mesures")));
    EXPECT_EQ(SettingsStore(file).load().saveFolder, QStringLiteral("/srv/mesures"));
}

TEST_F(SettingsStoreRoundTrip, SavesRefuseWhatALoadWouldRefuseAndLeaveTheFileAlone)
{
    const SettingsStore store(path());
    EXPECT_FALSE(store.saveLine(lineWith([](LineSettings &l) { l.baudRate = QStringLiteral("9601"); })));
    EXPECT_FALSE(store.saveLine(lineWith([](LineSettings &l) { l.parity = QStringLiteral("none"); })));
    EXPECT_FALSE(store.saveLine(lineWith([](LineSettings &l) { l.customBaudRate = 0; })));
    // The bad scales are filled in field by field because scaleOf() goes through the validation
    // and would fail the test on them.
    Scale upsideDown;
    upsideDown.tMax = 5;
    upsideDown.tMin = 10;
    EXPECT_FALSE(store.saveScale(upsideDown));
    Scale tooShort;
    // One short of the 60 seconds that the round trip above stores with success. The unit is left
    // at the default of Scale.
    tooShort.period = 59;
    EXPECT_FALSE(store.saveScale(tooShort));
    EXPECT_FALSE(store.saveFolder(QStringLiteral("mesures/janvier")));
    EXPECT_FALSE(store.saveFolder(QString()));
    // No save above was accepted, so not even an empty file may have been created.
    EXPECT_FALSE(QFile::exists(path()));
}

// --- Where the file is --------------------------------------------------------

TEST(SettingsStoreLocation, UserConfigurationFolderEvenAfterQtSettingsPathIsMoved)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString expected = config + QStringLiteral("/orvalle/orvalle.ini");
    // Checked before and after the move, with a new store each time: the location must not follow
    // Qt's user-scope path, whenever the store is built.
    EXPECT_EQ(SettingsStore().fileName(), expected);
    // The save dialog moves Qt's user-scope settings into a folder of the run.
    QTemporaryDir runFolder;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, runFolder.path());
    EXPECT_EQ(SettingsStore().fileName(), expected);
    // QSettings::setPath() acts on the whole process, so the path is put back for the tests that
    // run after this one.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
}

// --- Files that say nothing -------------------------------------------------------

struct QuietCase {
    const char *name;
    const char *bytes; // null: no file
};
// Lets GoogleTest print the case by its name in messages; without an operator it would dump the
// raw bytes of the object.
std::ostream &operator<<(std::ostream &os, const QuietCase &c) { return os << c.name; }

class SettingsStoreQuiet : public SettingsStoreTest, public ::testing::WithParamInterface<QuietCase> { };

TEST_P(SettingsStoreQuiet, NothingStoredGivesStartValuesAndNoMessage)
{
    // A null pointer leaves the file missing, while "" writes an empty file; both must be as quiet
    // as a file with nothing of ours in it.
    if (GetParam().bytes) {
        ASSERT_TRUE(writeFile(path(), GetParam().bytes));
    }
    StderrCapture err;
    const RememberedSettings r = SettingsStore(path()).load();
    EXPECT_FALSE(r.line.has_value());
    EXPECT_FALSE(r.scale.has_value());
    EXPECT_TRUE(r.saveFolder.isEmpty());
    EXPECT_TRUE(r.problem.isEmpty()) << s(r.problem);
    EXPECT_EQ(err.lines(), QStringList());
}

const QuietCase kQuietCases[] = {
    {"missing_file", nullptr},
    {"empty_file", ""},
    {"comments_only", "; nothing yet\n\n"},
    {"groups_of_a_later_version_only", "[window]\ngeometry=10 10 640 480\n"},
};
// The name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores and wants no duplicates. New cases must keep to that.
INSTANTIATE_TEST_SUITE_P(Files, SettingsStoreQuiet, ::testing::ValuesIn(kQuietCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Files that cannot be used ---------------------------------------------------

// A file holding three sound groups; a case changes one key or breaks the file.
using Keys = std::vector<std::pair<QByteArray, QByteArray>>;
using Groups = std::vector<std::pair<QByteArray, Keys>>;

// The order of groups and keys matters: garbageCases() changes some of them by index. The values
// must also stay in step with kSoundLine and with the scale and folder that the garbage test
// expects for a group that is kept.
Groups soundGroups()
{
    return {{"line",
             {{"port", "/nonexistent/instrument-usb0"},
              {"baudRate", "19200"},
              {"customBaudRate", "9600"},
              {"dataBits", "7"},
              {"stopBits", "2"},
              {"parity", "Even"},
              {"flowControl", "Hardware"}}},
            {"scale", {{"tMax", "50.5"}, {"tMin", "-10"}, {"period", "2"}, {"unit", "hours"}}},
            {"save", {{"folder", "/home/labo/mesures"}}}};
}

// Writes the values raw, with no quoting or escaping, so that a case can put in text a proper save
// would not produce, such as a bare comma that QSettings reads as a list.
QByteArray iniOf(const Groups &groups)
{
    QByteArray text;
    for (const auto &g : groups) {
        text += "[" + g.first + "]\n";
        for (const auto &k : g.second)
            text += k.first + "=" + k.second + "\n";
        text += "\n";
    }
    return text;
}

// The sound file with some keys given other raw values (null: the key left out).
QByteArray withKeys(const QByteArray &group, const std::vector<std::pair<QByteArray, const char *>> &changes)
{
    Groups groups = soundGroups();
    for (const auto &change : changes) {
        // Set once the key is met in the wanted group. A misspelt key would otherwise leave the
        // file sound, and the case would test nothing.
        bool found = false;
        for (auto &g : groups) {
            // The group's name is part of the loop condition, so the other groups are passed over
            // without looking at their keys.
            for (auto k = g.second.begin(); g.first == group && k != g.second.end(); ++k) {
                if (k->first != change.first)
                    continue;
                found = true;
                if (change.second)
                    k->second = change.second;
                else
                    g.second.erase(k);
                // Needed after the erase, which invalidates k: going on to ++k would be undefined
                // behaviour.
                break;
            }
        }
        if (!found)
            ADD_FAILURE() << "no key " << change.first.toStdString() << " in " << group.toStdString();
    }
    return iniOf(groups);
}

QByteArray withKey(const QByteArray &group, const QByteArray &key, const char *value)
{
    return withKeys(group, {{key, value}});
}

// The sound file with a line that is no setting at the start of a group.
QByteArray withJunkLineIn(const QByteArray &group)
{
    // The junk goes straight after the header, so it falls inside that group and ahead of its
    // keys. It has no '=', which makes it no key and value at all, while the real keys below it
    // stay intact.
    QByteArray text = iniOf(soundGroups());
    const QByteArray header = "[" + group + "]\n";
    return text.replace(header, header + QByteArray("\x01\x02 garbage \xff\xfe\n"));
}

// Makes the same 4096 bytes on every run, since the seed is fixed and quint32 arithmetic wraps
// around in a defined way. The top byte of each step is taken because the low bits of such a
// multiply-and-add sequence repeat after a short cycle.
QByteArray binaryJunk()
{
    QByteArray bytes;
    quint32 x = 12345;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1103515245u + 12345u;
        bytes += static_cast<char>(x >> 24);
    }
    return bytes;
}

// What the line group of soundGroups() must load as. The custom rate is not set here, so the 9600
// in that group has to equal the default of LineSettings for the comparison to hold.
const LineSettings kSoundLine = lineWith([](LineSettings &l) {
    l.port = QStringLiteral("/nonexistent/instrument-usb0");
    l.baudRate = QStringLiteral("19200");
    l.dataBits = QStringLiteral("7");
    l.stopBits = QStringLiteral("2");
    l.parity = QStringLiteral("Even");
    l.flowControl = QStringLiteral("Hardware");
});

// One bad file and what must survive it. A group that is not kept comes back without a value, or
// for the folder as an empty string, and the message has to say which group that was.
struct GarbageCase {
    std::string name;
    QByteArray bytes;
    bool lineKept, scaleKept, folderKept;
    const char *named; // the groups the message names; null: the message names none
};
std::ostream &operator<<(std::ostream &os, const GarbageCase &c) { return os << c.name; }

std::vector<GarbageCase> garbageCases()
{
    const char *line = "pour la liaison série.";
    const char *scale = "pour l'échelle.";
    const char *folder = "pour le dossier d'enregistrement.";
    // Changes one key of the line group and expects the scale and the folder to be kept. A null
    // value leaves the key out, which loses the whole group just as a wrong value does. Texts must
    // match to the letter: "even" is refused where "Even" is taken.
    auto lineCase = [&](const char *name, const char *key, const char *value) {
        return GarbageCase{name, withKey("line", key, value), false, true, true, line};
    };
    // Starts from tMax 50.5, tMin -10 and a period of 2 hours, so one change is enough to break a
    // rule. A tMin of 60 lies above 50.5, and 0.016 hours is 57.6 seconds, under the minute. In
    // the two overflow cases below, each number fits a double but the result does not: the span
    // from -1e308 to 1.79e308, and 1e306 days turned into seconds.
    auto scaleCase = [&](const char *name, const char *key, const char *value) {
        return GarbageCase{name, withKey("scale", key, value), true, false, true, scale};
    };
    auto folderCase = [&](const char *name, const char *value) {
        return GarbageCase{name, withKey("save", "folder", value), true, true, false, folder};
    };
    Groups allBad = soundGroups();
    // By index in soundGroups(): the baud rate becomes a word, tMax falls below the tMin of -10,
    // and the folder loses its leading slash. With all three groups wrong the message names none,
    // as for a file that is junk throughout.
    allBad[0].second[1].second = "fast";
    allBad[1].second[0].second = "-20";
    allBad[2].second[0].second = "relative/folder";
    return {
        // Nothing of the file can be trusted.
        {"binary_junk", binaryJunk(), false, false, false, nullptr},
        {"text_that_is_no_settings", "Ceci n'est pas un fichier de réglages\nmais une lettre.\n", false, false, false,
         nullptr},
        {"junk_before_the_groups", QByteArray("\x7f\x45\x4c\x46\x02\x01\n", 7) + iniOf(soundGroups()), false, false,
         false, nullptr},
        {"broken_group_header", "[line\n" + iniOf(soundGroups()), false, false, false, nullptr},
        {"every_group_wrong", iniOf(allBad), false, false, false, nullptr},
        // One group wrong: the others are kept.
        {"junk_line_in_the_line_group", withJunkLineIn("line"), false, true, true, line},
        {"junk_line_in_the_scale_group", withJunkLineIn("scale"), true, false, true, scale},
        lineCase("unknown_baud_rate", "baudRate", "9601"),
        lineCase("baud_rate_in_other_case", "baudRate", "custom"),
        lineCase("data_bits_nine", "dataBits", "9"),
        lineCase("unknown_stop_bits", "stopBits", "3"),
        lineCase("parity_in_other_case", "parity", "even"),
        lineCase("unknown_flow_control", "flowControl", "XonXoff"),
        lineCase("custom_rate_not_a_number", "customBaudRate", "rapide"),
        lineCase("custom_rate_negative", "customBaudRate", "-9600"),
        lineCase("custom_rate_beyond_an_int", "customBaudRate", "99999999999"),
        lineCase("port_read_as_a_list", "port", "/nonexistent/instrument-a,/nonexistent/instrument-b"),
        lineCase("port_as_bytes", "port", "@ByteArray(/nonexistent/instrument-a)"),
        lineCase("key_missing", "parity", nullptr),
        scaleCase("t_max_not_a_number", "tMax", "chaud"),
        scaleCase("t_max_empty", "tMax", ""),
        scaleCase("t_max_with_a_comma", "tMax", "\"50,5\""),
        scaleCase("t_max_with_a_comma_read_as_a_list", "tMax", "50,5"),
        scaleCase("t_max_infinite", "tMax", "inf"),
        scaleCase("t_max_nan", "tMax", "nan"),
        scaleCase("t_max_beyond_a_double", "tMax", "1e999"),
        scaleCase("t_max_equal_to_t_min", "tMax", "-10"),
        scaleCase("t_max_below_t_min", "tMin", "60"),
        {"temperature_labels_overflow", withKeys("scale", {{"tMax", "1.7976931348623157e308"}, {"tMin", "-1e308"}}),
         true, false, true, scale},
        {"sample_period_overflows", withKeys("scale", {{"period", "1e306"}, {"unit", "days"}}), true, false, true,
         scale},
        scaleCase("period_shorter_than_a_minute", "period", "0.016"),
        scaleCase("period_zero", "period", "0"),
        scaleCase("period_negative", "period", "-2"),
        scaleCase("unknown_unit", "unit", "weeks"),
        scaleCase("unit_as_a_number", "unit", "2"),
        scaleCase("unit_missing", "unit", nullptr),
        folderCase("folder_relative", "mesures/janvier"),
        folderCase("folder_empty", ""),
        folderCase("folder_as_bytes", "@ByteArray(/home/labo)"),
    };
}

class SettingsStoreGarbage : public SettingsStoreTest, public ::testing::WithParamInterface<GarbageCase> { };

TEST_P(SettingsStoreGarbage, StartValuesForWhatIsWrongAndOneLineOnStandardError)
{
    const GarbageCase &c = GetParam();
    ASSERT_TRUE(writeFile(path(), c.bytes));
    // A second load in the same run judges the file alike.
    for (int load = 1; load <= 2; ++load) {
        SCOPED_TRACE("load " + std::to_string(load));
        // A new capture for each load, so the second must write its own single line: a message
        // given once per run would fail here.
        StderrCapture err;
        const RememberedSettings r = SettingsStore(path()).load();
        const QStringList lines = err.lines();

        EXPECT_EQ(r.line.has_value(), c.lineKept);
        // The value is tested again because the EXPECT above does not stop the test, and an empty
        // optional must not be dereferenced.
        if (c.lineKept && r.line) {
            EXPECT_EQ(*r.line, kSoundLine);
        }
        EXPECT_EQ(r.scale.has_value(), c.scaleKept);
        if (c.scaleKept && r.scale) {
            expectSameScale(*r.scale, scaleOf(50.5, -10, 2, SweepUnit::Hours));
        }
        EXPECT_EQ(r.saveFolder, c.folderKept ? QStringLiteral("/home/labo/mesures") : QString());

        // An ASSERT, because the checks below read lines[0], which does not exist if nothing was
        // written.
        ASSERT_EQ(lines.size(), 1) << s(lines.join(QLatin1Char('\n')));
        EXPECT_EQ(lines[0], r.problem);
        const QString start =
            QStringLiteral("Orvalle : réglages enregistrés illisibles (%1) : valeurs de départ utilisées")
                .arg(QDir::toNativeSeparators(path()));
        EXPECT_TRUE(lines[0].startsWith(start)) << s(lines[0]);
        // Compares everything after the common start, so nothing may follow it unnoticed. With a
        // group named, the rest is a space and its phrase, as in " pour l'échelle."; otherwise it
        // is the full stop alone.
        const QString end = c.named ? QStringLiteral(" ") + QString::fromUtf8(c.named) : QStringLiteral(".");
        EXPECT_EQ(lines[0].mid(start.size()), end);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsStoreGarbage, ::testing::ValuesIn(garbageCases()),
                         [](const auto &info) { return info.param.name; });

// Junk that can be read does not stop a save, unlike the file in expectUnreadable(), where the
// save must return false. Afterwards the load must find the new line and have nothing to report
// about the old bytes.
TEST_F(SettingsStoreTest, ASaveOverAGarbageFileLeavesAFileThatLoadsCleanly)
{
    ASSERT_TRUE(writeFile(path(), binaryJunk()));
    const LineSettings line =
        lineWith([](LineSettings &l) { l.port = QStringLiteral("/nonexistent/instrument-usb1"); });
    ASSERT_TRUE(SettingsStore(path()).saveLine(line));
    StderrCapture err;
    const RememberedSettings r = SettingsStore(path()).load();
    ASSERT_TRUE(r.line.has_value());
    EXPECT_EQ(*r.line, line);
    EXPECT_TRUE(r.problem.isEmpty()) << s(r.problem);
    EXPECT_EQ(err.lines(), QStringList());
}

// Qt reads a key that ends in '/' but writes it back as a line it cannot
// read: a save over a file holding one must still leave a file that loads,
// with every other group in it.
TEST_F(SettingsStoreTest, ASaveOverAKeyEndingInASlashLeavesAFileThatLoadsCleanly)
{
    const std::pair<QByteArray, QByteArray> extras[] = {
        {"[save]\n", "[save]\nold/=1\n"},          // in the group saved
        {"[scale]\n", "[scale]\na/b/ = 2\n"},      // in another of ours
        {"[line]\n", "[notes]\nk/=3\n\n[line]\n"}, // in a group not ours
        {"[line]\n", "[]\nk/=4\n\n[line]\n"},      // under a group without a name
    };
    for (const auto &extra : extras) {
        SCOPED_TRACE(extra.second.toStdString());
        // Puts the extra text in by replacing a group header, which occurs once in the sound file.
        // The file is written afresh for each case, so the keys of one do not carry over to the
        // next.
        ASSERT_TRUE(writeFile(path(), iniOf(soundGroups()).replace(extra.first, extra.second)));
        // Saves the folder alone, although three of the four extras lie outside its group: the
        // save must leave the whole file loadable, not just the part it changes.
        ASSERT_TRUE(SettingsStore(path()).saveFolder(QStringLiteral("/srv/mesures")));
        StderrCapture err;
        const RememberedSettings r = SettingsStore(path()).load();
        EXPECT_EQ(r.saveFolder, QStringLiteral("/srv/mesures"));
        ASSERT_TRUE(r.line.has_value());
        EXPECT_EQ(*r.line, kSoundLine);
        EXPECT_TRUE(r.scale.has_value());
        EXPECT_TRUE(r.problem.isEmpty()) << s(r.problem);
        EXPECT_EQ(err.lines(), QStringList());
    }
}

// The file cannot be read: start values, one line; a save leaves it as it was.
void expectUnreadable(const QString &path)
{
    StderrCapture err;
    const RememberedSettings r = SettingsStore(path).load();
    const QStringList lines = err.lines();
    EXPECT_FALSE(r.line.has_value());
    EXPECT_FALSE(r.scale.has_value());
    EXPECT_TRUE(r.saveFolder.isEmpty());
    // In a helper, a failed ASSERT leaves only the helper: the save below is then not tried, but
    // the calling test goes on.
    ASSERT_EQ(lines.size(), 1) << s(lines.join(QLatin1Char('\n')));
    EXPECT_EQ(lines[0], r.problem);
    EXPECT_EQ(lines[0], QStringLiteral("Orvalle : réglages enregistrés illisibles (%1) : valeurs de départ utilisées.")
                            .arg(QDir::toNativeSeparators(path)));
    // The save must refuse: with the old contents out of reach, writing would replace them by a
    // file holding the folder alone. The callers check afterwards that what was at the path is
    // still there.
    EXPECT_FALSE(SettingsStore(path).saveFolder(QStringLiteral("/srv/mesures")));
}

TEST_F(SettingsStoreTest, UnreadableFileGivesStartValuesAndOneLine)
{
    const QByteArray stored = iniOf(soundGroups());
    ASSERT_TRUE(writeFile(path(), stored));
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::Permissions()));
    // Asks the system instead of comparing user ids: root passes permission checks, so the file
    // would load normally and the test would prove nothing.
    if (::access(QFile::encodeName(path()).constData(), R_OK) == 0) {
        QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        GTEST_SKIP() << "this user reads a file whatever its permissions (root)";
    }
    expectUnreadable(path());
    // Without this readFile() could not open the file either, and its empty result would look like
    // lost contents.
    QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(readFile(path()), stored);
}

TEST_F(SettingsStoreTest, FolderInPlaceOfTheFileGivesStartValuesAndOneLine)
{
    // Unreadable for root too.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("orvalle.ini")));
    expectUnreadable(path());
    // The refused save must not have put a file in the folder's place.
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

// --- Two programs saving at once -----------------------------------------------

// Each writer saves every group once per round; every value of a group tells
// the writer and the round, so a group mixed from two saves shows.
constexpr int kRounds = 120;
// Names of the environment variables through which the parent test tells each child which writer
// it is, which file to save to and which file to wait for.
const char *const kRoleVar = "ORVALLE_SETTINGS_WRITER";
const char *const kFileVar = "ORVALLE_SETTINGS_FILE";
const char *const kGoVar = "ORVALLE_SETTINGS_GO";

// The port each writer saves: a name of its own, never a device opened.
const QString kWriterPortPrefix = QStringLiteral("/nonexistent/instrument-");

// Every field follows from the writer and the round. Writer A in round 7 saves a port ending in
// A7, the rate 100007, and the texts at index 3, 1, 2 and 3 of their lists. The remainders must
// stay within the length of each list, or at() would go out of range.
LineSettings writerLine(QChar writer, int round)
{
    using namespace serialsettings;
    LineSettings l;
    l.port = kWriterPortPrefix + writer + QString::number(round);
    l.baudRate = QStringLiteral("Custom");
    l.customBaudRate = (writer == QLatin1Char('A') ? 100000 : 200000) + round;
    l.dataBits = textsOf(kDataBits).at(round % 4);
    l.stopBits = textsOf(kStopBits).at(round % 3);
    l.parity = textsOf(kParities).at(round % 5);
    l.flowControl = textsOf(kFlowControls).at(round % 4);
    return l;
}

// Writer B in round 7 gives tMax 2007.1, tMin -7.7, period 67.3 and the unit with value 3. The
// period starts above 60, so it lasts over a minute in any unit. The fractions have no exact
// binary form, so a value rounded on its way through the file no longer matches.
Scale writerScale(QChar writer, int round)
{
    Scale sc;
    sc.tMax = (writer == QLatin1Char('A') ? 1000 : 2000) + round + 0.1;
    sc.tMin = -round - 0.7;
    sc.period = 60 + round + 0.3;
    sc.unit = static_cast<SweepUnit>(round % 4);
    return sc;
}

QString writerFolder(QChar writer, int round) { return QStringLiteral("/data/%1/%2").arg(writer).arg(round); }

// Which writer and round a group came from, checking that all of it did.
struct Origin {
    // The default, a null writer and round -1, means that no single save explains the group;
    // isFromAWriter() turns it down.
    QChar writer;
    int round = -1;
};

Origin originOf(const LineSettings &l)
{
    const QString port = l.port;
    const qsizetype at = kWriterPortPrefix.size();
    // At least two characters must follow the prefix, the writer and one digit, so that the at()
    // below stays in range.
    if (!port.startsWith(kWriterPortPrefix) || port.size() < at + 2)
        return {};
    const QChar writer = port.at(at);
    bool ok = false;
    const int round = port.mid(at + 1).toInt(&ok);
    // The port only suggests an origin; building that writer's whole line again and comparing
    // proves it. A port ending in A7 beside the rate 100008 comes from two saves and gives the
    // default Origin.
    if (!ok || !(writerLine(writer, round) == l))
        return {};
    return {writer, round};
}

Origin originOf(const Scale &sc)
{
    // The ranges cannot meet: over 120 rounds A's tMax runs from 1000.1 to 1119.1 and B's from
    // 2000.1 to 2119.1. The cast below drops the fraction, so 2007.1 gives round 7, and the
    // rebuilt scale must then equal the stored one exactly.
    const QChar writer = sc.tMax >= 2000 ? QLatin1Char('B') : QLatin1Char('A');
    const int round = static_cast<int>(sc.tMax) - (writer == QLatin1Char('A') ? 1000 : 2000);
    const Scale want = writerScale(writer, round);
    if (want.tMax != sc.tMax || want.tMin != sc.tMin || want.period != sc.period || want.unit != sc.unit)
        return {};
    return {writer, round};
}

Origin originOfFolder(const QString &folder)
{
    const QStringList parts = folder.split(QLatin1Char('/'));
    bool ok = false;
    // The leading slash yields an empty first part, so "/data/A/7" splits into four. With any
    // other count ok stays false, and the condition below stops before it reads parts[2].
    const int round = parts.size() == 4 ? parts[3].toInt(&ok) : -1;
    if (!ok || parts[2].size() != 1 || writerFolder(parts[2].at(0), round) != folder)
        return {};
    return {parts[2].at(0), round};
}

// Besides the writer's letter, the round must be one that was really saved, 0 to 119.
bool isFromAWriter(const Origin &o)
{
    return (o.writer == QLatin1Char('A') || o.writer == QLatin1Char('B')) && o.round >= 0 && o.round < kRounds;
}

// Run by the test below in two copies of this program.
TEST_CHILD(SettingsStoreWriterRole, SavesEveryGroupEveryRound)
{
    const QString role = qEnvironmentVariable(kRoleVar);
    ASSERT_FALSE(role.isEmpty());
    const QChar writer = role.at(0);
    const SettingsStore store(qEnvironmentVariable(kFileVar));
    const QString go = qEnvironmentVariable(kGoVar);
    // Both children are held here until the parent creates the file. Since the file stays in
    // place, a child that gets here late still finds it and does not miss the start.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(go); }, 60000));
    for (int round = 0; round < kRounds; ++round) {
        // Each save must succeed even while the other program is saving, so giving up because the
        // file is busy counts as a failure. Over all rounds the two children make 720 saves.
        ASSERT_TRUE(store.saveLine(writerLine(writer, round))) << "round " << round;
        ASSERT_TRUE(store.saveScale(writerScale(writer, round))) << "round " << round;
        ASSERT_TRUE(store.saveFolder(writerFolder(writer, round))) << "round " << round;
    }
}

// Starts two copies of this program as writers A and B, lets them go together and loads the file
// again and again while they save. Once both have ended it checks their results, then the file,
// then what is left in the folder.
TEST_F(SettingsStoreTest, TwoProgramsSavingAtOnceLeaveAFileThatLoadsCleanly)
{
    const QString go = dir.filePath(QStringLiteral("go"));
    QProcess writers[2];
    const QChar names[2] = {QLatin1Char('A'), QLatin1Char('B')};
    for (int i = 0; i < 2; ++i) {
        QProcessEnvironment env = testChildEnvironment();
        env.insert(QLatin1String(kRoleVar), QString(names[i]));
        env.insert(QLatin1String(kFileVar), path());
        env.insert(QLatin1String(kGoVar), go);
        // Puts standard error in with standard output, so the readAll() below has all that a
        // failed child printed.
        writers[i].setProcessChannelMode(QProcess::MergedChannels);
        startTestChild(writers[i], "SettingsStoreWriterRole", "SavesEveryGroupEveryRound", env);
        ASSERT_TRUE(writers[i].waitForStarted(10000));
    }
    // Both go at once, so their saves overlap.
    ASSERT_TRUE(writeFile(go, "go"));

    // Meanwhile this program reads: every load finds whole groups, never a torn file.
    auto running = [&] {
        return writers[0].state() != QProcess::NotRunning || writers[1].state() != QProcess::NotRunning;
    };
    // The load is part of the condition, so the file is read at every poll. Early loads may find
    // no file or only some of the groups, hence the checks for presence. It also ends on the first
    // failure, so a true result does not yet mean that the writers are done.
    const bool ended = waitFor(
        [&] {
            const RememberedSettings r = SettingsStore(path()).load();
            EXPECT_TRUE(r.problem.isEmpty()) << s(r.problem);
            if (r.line) {
                EXPECT_TRUE(isFromAWriter(originOf(*r.line))) << s(r.line->port);
            }
            if (r.scale) {
                EXPECT_TRUE(isFromAWriter(originOf(*r.scale))) << r.scale->tMax;
            }
            if (!r.saveFolder.isEmpty()) {
                EXPECT_TRUE(isFromAWriter(originOfFolder(r.saveFolder))) << s(r.saveFolder);
            }
            return !running() || ::testing::Test::HasFailure();
        },
        240000);
    // Comes before the assertions, which may leave the test: a writer still running after a
    // failure or a timeout would go on saving into a folder about to be removed.
    for (QProcess &w : writers) {
        if (w.state() != QProcess::NotRunning) {
            w.kill();
            w.waitForFinished(5000);
        }
    }
    ASSERT_TRUE(ended) << "the writers did not finish";
    ASSERT_FALSE(::testing::Test::HasFailure());
    for (QProcess &w : writers) {
        const QString out = QString::fromLocal8Bit(w.readAll());
        EXPECT_EQ(w.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(w.exitCode(), 0) << s(out);
        // An exit code of 0 is not enough, since a run whose filter matches no test ends with 0
        // too. The summary line shows that the child's one test really ran.
        EXPECT_TRUE(out.contains(QLatin1String("[  PASSED  ] 1 test"))) << s(out);
    }

    // Whole groups, each from one save of one of them. Not necessarily the
    // last save: Qt tells a changed file by its size and time, so a save
    // made in the same instant as the other program's may write back the
    // group it had read just before.
    StderrCapture err;
    const RememberedSettings r = SettingsStore(path()).load();
    EXPECT_EQ(err.lines(), QStringList());
    // Now every group must be there, unlike during the run: both writers have saved all three in
    // every round.
    ASSERT_TRUE(r.line && r.scale) << s(r.problem);
    EXPECT_TRUE(isFromAWriter(originOf(*r.line))) << s(r.line->port);
    EXPECT_TRUE(isFromAWriter(originOf(*r.scale))) << r.scale->tMax;
    EXPECT_TRUE(isFromAWriter(originOfFolder(r.saveFolder))) << s(r.saveFolder);
    // Nothing is left behind: no lock, no half-written copy.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList({QStringLiteral("go"), QStringLiteral("orvalle.ini")}));
}
} // namespace
