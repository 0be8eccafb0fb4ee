// Instrument profiles read from their INI text: every mistake refused with
// one message naming the file, the line and what is wrong; the escapes; the
// number a profile takes from a reply, or why none; the built-ins; the
// user's folder, found by name.
#include "core/instrumentprofile.h"
#include "logtesting.h"
#include "serialtesting.h"

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {
// The path is only handed to the parser beside the text, so that it comes back in the problem: the
// profile's bytes are given in memory and no such file has to exist.
const QString kFile = QStringLiteral("/labo/bain.ini");

// The last argument becomes the profile's name: EveryKeyIsRead expects "bain" back, and so does
// any profile text parsed through here, a built-in's included.
ProfileLoad parse(const QByteArray &text) { return parseInstrumentProfile(text, kFile, QStringLiteral("bain")); }

// One profile text with the mistake it must be refused for. The line counts from 1 over the whole
// text, and the reason is compared entire, so rewording a message in the parser means changing its
// row here.
struct RefusalCase {
    const char *name;
    QByteArray text;
    int line;         // 0: the file as a whole
    const char *what; // the whole reason, after "ligne N : "
};
// GoogleTest prints a failing parameter through this operator, found because it stands in the
// type's own namespace; without it the case would be shown as raw bytes.
std::ostream &operator<<(std::ostream &os, const RefusalCase &c) { return os << c.name; }

// Three lines of comments and blanks first: the lines are the file's, not
// the keys'.
const QByteArray kHead = "# un bain thermostaté\n\n; réglé en 2023\n[instrument]\n";

const RefusalCase kRefusals[] = {
    {"unknown_key", kHead + "kind = poll\nrequest = KRDG? A\\r\\n\nbaudrate = 57600\n", 7,
     "clé inconnue « baudrate »"},
    {"unknown_escape", kHead + "kind = poll\nrequest = KRDG? A\\q\n", 6,
     "request : échappement inconnu « \\q » (\\r, \\n, \\t, \\\\ ou \\xHH)"},
    {"hex_escape_one_digit", kHead + "kind = lines\nend = \\x0\n", 6,
     "end : « \\x » demande deux chiffres hexadécimaux"},
    {"hex_escape_not_hex", kHead + "kind = lines\nend = \\xZZ\n", 6, "end : « \\x » demande deux chiffres hexadécimaux"},
    {"backslash_at_the_end", kHead + "kind = poll\nrequest = MEAS:TEMP?\\\n", 6,
     "request : « \\ » seul en fin de valeur"},
    {"empty_request", kHead + "kind = poll\nrequest =\n", 6, "request : la demande est vide"},
    {"empty_end", kHead + "kind = lines\nend =\n", 6, "end : la fin de réponse est vide"},
    {"poll_without_request", kHead + "period = 1000\nkind = poll\n", 6,
     "kind = poll demande une clé request (ce qui est envoyé)"},
    {"request_for_lines", kHead + "kind = lines\nrequest = X\n", 6, "request ne va qu'avec kind = poll"},
    {"unknown_kind", kHead + "kind = modbus\n", 5, "kind : « modbus » n'est pas poll, lines ni orvalle"},
    {"end_with_orvalle", kHead + "kind = orvalle\nend = \\n\n", 6,
     "end et reply ne vont pas avec kind = orvalle (quatre caractères)"},
    {"period_zero", kHead + "kind = lines\nperiod = 0\n", 6,
     "period : « 0 » n'est pas un nombre de millisecondes de 1 à 3600000"},
    {"period_in_seconds", kHead + "kind = lines\nperiod = 1s\n", 6,
     "period : « 1s » n'est pas un nombre de millisecondes de 1 à 3600000"},
    {"timeout_negative", kHead + "kind = poll\nrequest = X\ntimeout = -5\n", 7,
     "timeout : « -5 » n'est pas un nombre de millisecondes de 1 à 3600000"},
    {"mean_zero", kHead + "kind = lines\nmean = 0\n", 6, "mean : « 0 » n'est pas un nombre de mesures de 1 à 1000"},
    {"mean_too_large", kHead + "kind = lines\nmean = 1001\n", 6,
     "mean : « 1001 » n'est pas un nombre de mesures de 1 à 1000"},
    {"baud_not_a_number", kHead + "kind = lines\nbaud = rapide\n", 6, "baud : « rapide » n'est pas une vitesse en bauds"},
    {"baud_zero", kHead + "kind = lines\nbaud = 0\n", 6, "baud : « 0 » n'est pas une vitesse en bauds"},
    {"data_bits_nine", kHead + "kind = lines\ndata = 9\n", 6, "data : « 9 » n'est pas 5, 6, 7 ou 8"},
    {"parity_mark", kHead + "kind = lines\nparity = mark\n", 6, "parity : « mark » n'est pas none, even ou odd"},
    {"parity_letter", kHead + "kind = lines\nparity = O\n", 6, "parity : « O » n'est pas none, even ou odd"},
    {"stop_bits_three", kHead + "kind = lines\nstop = 3\n", 6, "stop : « 3 » n'est pas 1, 1.5 ou 2"},
    {"flow_dtr", kHead + "kind = lines\nflow = dtrdsr\n", 6, "flow : « dtrdsr » n'est pas none, rtscts ou xonxoff"},
    {"scale_zero", kHead + "kind = lines\nscale = 0\n", 6,
     "scale : « 0 » n'est pas un nombre non nul (avec un point décimal)"},
    {"scale_with_comma", kHead + "kind = lines\nscale = 1,5\n", 6,
     "scale : « 1,5 » n'est pas un nombre non nul (avec un point décimal)"},
    {"offset_text", kHead + "kind = lines\noffset = moins deux\n", 6,
     "offset : « moins deux » n'est pas un nombre (avec un point décimal)"},
    {"min_nan", kHead + "kind = lines\nmin = nan\n", 6, "min : « nan » n'est pas un nombre (avec un point décimal)"},
    {"max_infinite", kHead + "kind = lines\nmax = inf\n", 6, "max : « inf » n'est pas un nombre (avec un point décimal)"},
    {"min_above_max", kHead + "kind = lines\nmax = 10\nmin = 20\n", 7, "min est au-dessus de max"},
    {"key_twice", kHead + "kind = lines\nmean = 1\nmean = 2\n", 7, "clé « mean » donnée deux fois"},
    {"unknown_section", kHead + "kind = lines\n[ligne]\nbaud = 9600\n", 6,
     "section inconnue « [ligne] » (seule [instrument] existe)"},
    {"section_not_closed", "[instrument\nkind = lines\n", 1, "section mal fermée « [instrument »"},
    {"key_before_the_section", "kind = lines\n[instrument]\n", 1, "« kind = lines » avant la section [instrument]"},
    {"line_without_equals", kHead + "kind lines\n", 5, "ligne sans « clé = valeur » : « kind lines »"},
    {"no_section", "# rien\n", 0, "pas de section [instrument]"},
};

// Instantiated below with one test per row of kRefusals, so a new refusal needs only a new row.
class RefusalTable : public ::testing::TestWithParam<RefusalCase> { };
} // namespace

TEST_P(RefusalTable, RefusedWithTheFileTheLineAndWhatIsWrong)
{
    // By reference, as the parameter outlives the test body; the row is not copied.
    const RefusalCase &c = GetParam();
    const ProfileLoad load = parse(c.text);
    // Fatal, because the problem checked next means something only when no profile came out.
    ASSERT_FALSE(load.profile.has_value());
    EXPECT_EQ(load.problem.file, kFile);
    EXPECT_EQ(load.problem.line, c.line);
    // The expected reasons hold accents and guillemets as UTF-8 bytes, hence fromUtf8 rather than
    // a Latin-1 conversion, which would turn each of those characters into two or more.
    EXPECT_EQ(load.problem.what, QString::fromUtf8(c.what));
    const QString expected = c.line > 0 ? QStringLiteral("profil d'instrument %1, ligne %2 : %3").arg(kFile).arg(c.line).arg(QString::fromUtf8(c.what))
                                        : QStringLiteral("profil d'instrument %1 : %2").arg(kFile, QString::fromUtf8(c.what));
    EXPECT_EQ(load.problem.text(), expected);
}

// The row's name becomes the end of the test's name, so it must be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Mistakes, RefusalTable, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// A regular expression that does not compile: Qt's reason and where.
TEST(InstrumentProfile, ARegularExpressionThatDoesNotCompileIsRefusedAtItsLine)
{
    // The group is opened and not closed. The value itself holds an equals sign, so the key has to
    // end at the first one: the reason below must begin with "reply", not with "reply = T".
    const ProfileLoad load = parse(kHead + "kind = lines\nreply = T=([0-9.]+\n");
    ASSERT_FALSE(load.profile.has_value());
    EXPECT_EQ(load.problem.line, 6);
    // Only the start and the word "position" are compared: the text between them is Qt's own and
    // may change with its version.
    EXPECT_TRUE(load.problem.what.startsWith(QStringLiteral("reply : expression régulière invalide (")))
        << load.problem.what.toStdString();
    EXPECT_TRUE(load.problem.what.contains(QStringLiteral("position"))) << load.problem.what.toStdString();
}

// Every key read, CRLF lines, comments after a blank, and a regular
// expression that holds # and ; of its own.
TEST(InstrumentProfile, EveryKeyIsRead)
{
    // In the request line the doubled backslashes reach the parser as the four characters \r\n, to
    // be unescaped into two bytes, and the plain \r\n after them ends the line. "; fin" and "#
    // demandé" go because a blank comes before them; the # and ; in reply follow other characters
    // directly and stay.
    const ProfileLoad load = parse("[instrument]\r\n"
                                   "kind = poll   # demandé\r\n"
                                   "request = KRDG? A\\r\\n\r\n"
                                   "end = \\r\\n ; fin\r\n"
                                   "reply = ^#;([-+0-9.]+)\r\n"
                                   "period = 500\r\n"
                                   "timeout = 450\r\n"
                                   "mean = 4\r\n"
                                   "baud = 57600\r\n"
                                   "data = 7\r\n"
                                   "parity = odd\r\n"
                                   "stop = 2\r\n"
                                   "flow = xonxoff\r\n"
                                   "scale = 0.5\r\n"
                                   "offset = -273.15\r\n"
                                   "min = -300\r\n"
                                   "max = 1500.5\r\n");
    ASSERT_TRUE(load.profile.has_value()) << load.problem.text().toStdString();
    // A reference into load, which must therefore live as long as p is used.
    const InstrumentProfile &p = *load.profile;
    EXPECT_EQ(p.name, QStringLiteral("bain"));
    EXPECT_EQ(p.kind, InstrumentProfile::Kind::Poll);
    EXPECT_EQ(p.request, QByteArray("KRDG? A\r\n"));
    EXPECT_EQ(p.end, QByteArray("\r\n"));
    // The pattern is kept as text exactly as written, its # and ; included, with the carriage
    // return of the line's end gone.
    EXPECT_EQ(p.reply, QStringLiteral("^#;([-+0-9.]+)"));
    EXPECT_EQ(p.periodMs, 500);
    EXPECT_EQ(p.timeoutMs, 450);
    EXPECT_EQ(p.mean, 4);
    EXPECT_EQ(p.baudRate, QStringLiteral("57600"));
    // 57600 is a speed the dialog lists, so it is held as text alone; the number is filled only
    // beside "Custom", as 250000 shows in DefaultsFollowTheKind.
    EXPECT_FALSE(p.customBaudRate.has_value());
    EXPECT_EQ(p.dataBits, QStringLiteral("7"));
    // The profile's words become those of LineSettings: odd is "Odd" here, and xonxoff is
    // "Software" below.
    EXPECT_EQ(p.parity, QStringLiteral("Odd"));
    EXPECT_EQ(p.stopBits, QStringLiteral("2"));
    EXPECT_EQ(p.flowControl, QStringLiteral("Software"));
    EXPECT_EQ(p.scale, 0.5);
    EXPECT_EQ(p.offset, -273.15);
    EXPECT_EQ(p.min, -300.0);
    EXPECT_EQ(p.max, 1500.5);
    // The profile's line settings replace the dialog's, the port kept.
    LineSettings chosen;
    // Only the port is set, to a value no default would give, so that finding it again after
    // applyTo proves it was carried over.
    chosen.port = QStringLiteral("tcp://127.0.0.1:4001");
    const LineSettings used = p.applyTo(chosen);
    EXPECT_EQ(used.port, chosen.port);
    EXPECT_EQ(used.baudRate, QStringLiteral("57600"));
    EXPECT_EQ(used.dataBits, QStringLiteral("7"));
    EXPECT_EQ(used.parity, QStringLiteral("Odd"));
    EXPECT_EQ(used.stopBits, QStringLiteral("2"));
    EXPECT_EQ(used.flowControl, QStringLiteral("Software"));
    // The group takes "+023.50", read as 23.5; times 0.5 is 11.75, less 273.15 is -261.4, inside
    // -300 to 1500.5. The comparison is exact, so the scale has to be applied before the offset,
    // as in the expression here.
    EXPECT_EQ(readReply(p, "#;+023.50").value, 23.5 * 0.5 - 273.15);
}

TEST(InstrumentProfile, DefaultsFollowTheKind)
{
    // The three numbers are expected after parsing; a row's text gives at most the period.
    struct Case {
        QByteArray text;
        InstrumentProfile::Kind kind;
        int period, timeout, mean;
    };
    const Case cases[] = {
        {"[instrument]\nkind = poll\nrequest = X\n", InstrumentProfile::Kind::Poll, 30, 30, 30},
        {"[instrument]\nkind = poll\nrequest = X\nperiod = 2000\n", InstrumentProfile::Kind::Poll, 2000, 2000, 30},
        {"[instrument]\nkind = lines\n", InstrumentProfile::Kind::Lines, 1000, 1000, 30},
        {"[instrument]\nkind = orvalle\n", InstrumentProfile::Kind::Orvalle, 30, 30, 30},
    };
    for (const Case &c : cases) {
        // Names the profile text in any failure below, since the loop's line number alone would
        // not tell which row failed.
        SCOPED_TRACE(c.text.toStdString());
        const ProfileLoad load = parse(c.text);
        ASSERT_TRUE(load.profile.has_value()) << load.problem.text().toStdString();
        EXPECT_EQ(load.profile->kind, c.kind);
        EXPECT_EQ(load.profile->periodMs, c.period);
        EXPECT_EQ(load.profile->timeoutMs, c.timeout);
        EXPECT_EQ(load.profile->mean, c.mean);
        EXPECT_TRUE(load.profile->end.isEmpty());
        EXPECT_EQ(load.profile->scale, 1.0);
        EXPECT_EQ(load.profile->offset, 0.0);
        // Both are optionals, so this asks whether a bound was given, not whether it is zero: a
        // profile with min = 0 would have one.
        EXPECT_FALSE(load.profile->min || load.profile->max);
        // None of the rows has a baud, data, parity, stop or flow key, so the dialog's line
        // settings stand.
        EXPECT_FALSE(load.profile->overridesLine());
    }
    // A speed the dialog does not list is a custom one.
    const ProfileLoad odd = parse("[instrument]\nkind = lines\nbaud = 250000\n");
    ASSERT_TRUE(odd.profile.has_value());
    EXPECT_EQ(odd.profile->baudRate, QStringLiteral("Custom"));
    // An empty optional equals no number, so this also proves that the speed was set.
    EXPECT_EQ(odd.profile->customBaudRate, 250000);
}

TEST(InstrumentProfile, EscapesStandForTheirBytesAndAreWrittenBack)
{
    // The value as typed in a profile, and the bytes it must stand for.
    struct Case {
        const char *text;
        QByteArray bytes;
    };
    // The bytes with a zero in them need their length given, or the array would end before the
    // first one. The last literal is cut in two because a C++ hex escape takes every hex digit
    // that follows: joined, the c of "chappement" would be read as part of \xa9. \xAb shows that
    // either case of digit is accepted, and the last row that text outside ASCII becomes UTF-8.
    const Case cases[] = {
        {"MEAS:TEMP?\\n", "MEAS:TEMP?\n"},
        {"KRDG? A\\r\\n", "KRDG? A\r\n"},
        {"a\\tb", "a\tb"},
        {"C:\\\\", "C:\\"},
        {"\\x02T\\x03", "\x02T\x03"},
        {"\\x00\\xff\\xAb", QByteArray("\x00\xff\xab", 3)},
        {"sans échappement", "sans \xc3\xa9" "chappement"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QByteArray> bytes = unescapeProfileBytes(QString::fromUtf8(c.text));
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, c.bytes);
    }
    // The probe writes control bytes as the profile would.
    EXPECT_EQ(escapedBytes(QByteArray("+023.50\r\n")), QStringLiteral("+023.50\\r\\n"));
    // Tab and backslash have short forms; 0x01, 0x7f and 0xff have none and come out as \x with
    // two lower-case digits.
    EXPECT_EQ(escapedBytes(QByteArray("\t\\\x01\x7f\xff", 5)), QStringLiteral("\\t\\\\\\x01\\x7f\\xff"));
    // Always two digits, even for zero: the parser refuses \x0, as hex_escape_one_digit checks.
    EXPECT_EQ(escapedBytes(QByteArray("\x00", 1)), QStringLiteral("\\x00"));
    // What it writes reads back as the same bytes.
    QByteArray all;
    // An int counter, because a char cannot hold 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        all += char(b);
    EXPECT_EQ(unescapeProfileBytes(escapedBytes(all)), all);
}

namespace {
// A reply read through a small profile, with either the number expected or the start of the reason
// for refusing it. A refused row must give a reason, as an empty one would match any text.
struct ReplyCase {
    const char *name;
    QByteArray profile; // the keys after "[instrument]\nkind = lines\n"
    QByteArray reply;
    std::optional<double> value;
    const char *why; // the reason's start, when refused
};
std::ostream &operator<<(std::ostream &os, const ReplyCase &c) { return os << c.name; }

// The number is converted, checked for overload, scaled, then held against the bounds, which are
// themselves allowed. So 11 with scale 10 is refused as 110 over 100, and 9.9E37 is refused even
// when a scale of 0.000001 would make it 9.9e31. Without a reply key the first number wins: "canal
// 2 : 21.0 C" gives 2. With one, the first group counts, or the whole match if there is no group,
// and it must be a number from end to end: "1.2.3" is not read as 1.2.
const ReplyCase kReplies[] = {
    {"scpi_scientific", "", "+2.35000000E+01", 23.5, ""},
    {"scpi_negative", "", "-1.25000000E+00", -1.25, ""},
    {"controller_padded", "", "+023.50", 23.5, ""},
    {"decimal_comma", "", "23,5", 23.5, ""},
    {"no_leading_digit", "", "-.5", -0.5, ""},
    {"first_number_of_a_line", "", "T=23.5", 23.5, ""},
    {"first_of_several_numbers", "", "canal 2 : 21.0 C", 2.0, ""},
    {"first_capture_group", "reply = T=([-+0-9.]+)", "H=40 T=21.0", 21.0, ""},
    {"whole_match_without_a_group", "reply = [0-9.]+(?=C)", "A=1 25.5C", 25.5, ""},
    {"group_with_a_comma", "reply = temp:(\\S+)", "temp:-4,75", -4.75, ""},
    {"scale_and_offset", "scale = 0.1\noffset = -273.15", "2966.5", 2966.5 * 0.1 - 273.15, ""},
    {"kelvin_to_celsius", "offset = -273.15", "+2.96650000E+02", 296.65 - 273.15, ""},
    {"min_is_allowed", "min = -50\nmax = 150", "-50", -50.0, ""},
    {"max_is_allowed", "min = -50\nmax = 150", "150", 150.0, ""},
    {"above_max_refused", "min = -50\nmax = 150", "150.01", std::nullopt, "150.01 hors des bornes min et max du profil"},
    {"below_min_refused", "min = -50", "-60", std::nullopt, "-60 hors des bornes min et max du profil"},
    {"bounds_after_scaling", "scale = 10\nmax = 100", "11", std::nullopt, "110 hors des bornes"},
    {"scpi_overload", "", "+9.90000000E+37", std::nullopt, "dépassement de calibre de l'instrument (+9.90000000E+37)"},
    {"scpi_negative_overload", "", "-9.9E37", std::nullopt, "dépassement de calibre"},
    {"overload_without_bounds_even_scaled", "scale = 0.000001", "9.9E37", std::nullopt, "dépassement de calibre"},
    {"beyond_a_double", "", "1e999", std::nullopt, "« 1e999 »"},
    {"nan_has_no_number", "", "nan", std::nullopt, "aucun nombre dans la réponse"},
    {"nan_captured", "reply = (\\S+)", "NaN", std::nullopt, "« NaN » n'est pas un nombre"},
    {"infinity_captured", "reply = (\\S+)", "inf", std::nullopt, "« inf » n'est pas un nombre"},
    {"no_number", "", "ERR", std::nullopt, "aucun nombre dans la réponse"},
    {"empty_reply", "", "", std::nullopt, "aucun nombre dans la réponse"},
    {"pattern_not_found", "reply = T=([0-9.]+)", "H=40", std::nullopt, "la réponse ne correspond pas à reply"},
    {"group_not_a_number", "reply = T=(\\w+)", "T=abc", std::nullopt, "« abc » n'est pas un nombre"},
    {"group_of_two_numbers", "reply = T=(\\S+)", "T=1.2.3", std::nullopt, "« 1.2.3 » n'est pas un nombre"},
};

class ReplyTable : public ::testing::TestWithParam<ReplyCase> { };
} // namespace

TEST_P(ReplyTable, TheNumberTakenOrWhyNone)
{
    const ReplyCase &c = GetParam();
    // The row's keys follow kind = lines; an empty row just leaves a blank line. Backslashes in
    // reply go to the regular expression untouched, unlike those of request and end, where \S
    // would be an unknown escape.
    const ProfileLoad load = parse("[instrument]\nkind = lines\n" + c.profile + "\n");
    ASSERT_TRUE(load.profile.has_value()) << load.problem.text().toStdString();
    const ReplyReading r = readReply(*load.profile, c.reply);
    if (c.value) {
        ASSERT_TRUE(r.value.has_value()) << r.why.toStdString();
        // Equal to within a few units in the last place, which leaves room for rounding in the
        // scaling.
        EXPECT_DOUBLE_EQ(*r.value, *c.value);
        EXPECT_TRUE(r.why.isEmpty());
    } else {
        // The message is evaluated only on failure, that is when there is a value, so the empty
        // optional is not dereferenced.
        EXPECT_FALSE(r.value.has_value()) << *r.value;
        EXPECT_TRUE(r.why.startsWith(QString::fromUtf8(c.why))) << r.why.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyTable, ::testing::ValuesIn(kReplies),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(InstrumentProfile, BuiltInsAreTheBenchsInstrumentAnScpiMeterAndALineDevice)
{
    // The order counts too: the message for an absent name lists them in this order.
    EXPECT_EQ(builtInInstruments(), (QStringList{"orvalle", "scpi", "lines"}));
    struct Case {
        const char *name;
        InstrumentProfile::Kind kind;
        QByteArray request;
        QByteArray end;
        int period, mean;
    };
    const Case cases[] = {
        {"orvalle", InstrumentProfile::Kind::Orvalle, "t", "", 30, 30},
        {"scpi", InstrumentProfile::Kind::Poll, "MEAS:TEMP?\n", "\n", 1000, 1},
        {"lines", InstrumentProfile::Kind::Lines, "t", "", 1000, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const ProfileLoad load = loadInstrumentProfile(name);
        ASSERT_TRUE(load.profile.has_value()) << load.problem.text().toStdString();
        const InstrumentProfile &p = *load.profile;
        EXPECT_EQ(p.name, name);
        EXPECT_TRUE(p.file.isEmpty());
        EXPECT_EQ(p.shownName(), name);
        EXPECT_EQ(p.kind, c.kind);
        // Only a poll profile may give a request, so the one in the lines row is not compared.
        if (c.kind != InstrumentProfile::Kind::Lines) {
            EXPECT_EQ(p.request, c.request);
        }
        EXPECT_EQ(p.end, c.end);
        EXPECT_EQ(p.periodMs, c.period);
        EXPECT_EQ(p.mean, c.mean);
        EXPECT_FALSE(p.overridesLine()) << "a built-in keeps the dialog's line settings";
        EXPECT_EQ(p.isDefault(), name == QLatin1String("orvalle"));
        // The default instrument is remembered as an empty string, the others by their name.
        EXPECT_EQ(rememberedInstrument(p), p.isDefault() ? QString() : name);
        // Its text, as --show-instrument prints it, is commented and reads
        // back as the same profile.
        const std::optional<QByteArray> text = instrumentText(name);
        ASSERT_TRUE(text.has_value());
        EXPECT_TRUE(text->startsWith("# " + QByteArray(c.name)));
        EXPECT_TRUE(parse(*text).profile.has_value());
    }
    EXPECT_EQ(readReply(*loadInstrumentProfile(QStringLiteral("scpi")).profile, "+2.35000000E+01").value, 23.5);
    EXPECT_EQ(readReply(*loadInstrumentProfile(QStringLiteral("lines")).profile, "T=23.5").value, 23.5);
}

// The test's own configuration folder (XDG_CONFIG_HOME, fresh for each
// test) holds the user's profiles.
TEST(InstrumentProfile, TheUsersProfilesAreFoundByNameInTheirFolder)
{
    const QString folder = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("orvalle/instruments"));
    // Fatal: the files below are written to this folder, and a different one would make every
    // later check meaningless.
    ASSERT_EQ(userInstrumentFolder(), folder);
    // The folder does not exist yet, which must give an empty list and not an error.
    EXPECT_TRUE(userInstruments().isEmpty());
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray bath = "[instrument]\nkind = poll\nrequest = KRDG? A\\r\\n\nend = \\r\\n\nbaud = 57600\n";
    writeFile(folder + QStringLiteral("/bain.ini"), bath);
    writeFile(folder + QStringLiteral("/arduino.ini"), "[instrument]\nkind = lines\n");
    writeFile(folder + QStringLiteral("/notes.txt"), "pas un profil");
    writeFile(folder + QStringLiteral("/casse.ini"), "[instrument]\nkind = poll\n\nbaud = lent\n");
    // A file named like a built-in does not hide it.
    writeFile(folder + QStringLiteral("/scpi.ini"), "[instrument]\nkind = lines\n");
    // Sorted, without the extension. notes.txt is left out, but casse is listed although it does
    // not parse, and scpi although loading that name gives the built-in.
    EXPECT_EQ(userInstruments(), (QStringList{"arduino", "bain", "casse", "scpi"}));

    const ProfileLoad load = loadInstrumentProfile(QStringLiteral("bain"));
    ASSERT_TRUE(load.profile.has_value()) << load.problem.text().toStdString();
    EXPECT_EQ(load.profile->name, QStringLiteral("bain"));
    EXPECT_EQ(load.profile->file, folder + QStringLiteral("/bain.ini"));
    EXPECT_EQ(load.profile->request, QByteArray("KRDG? A\r\n"));
    EXPECT_EQ(rememberedInstrument(*load.profile), QStringLiteral("bain"));
    // The file's own bytes, escapes still as typed, not a text rebuilt from the parsed profile.
    EXPECT_EQ(instrumentText(QStringLiteral("bain")), bath);
    // The user's scpi.ini says lines, so Poll can only come from the built-in.
    EXPECT_EQ(loadInstrumentProfile(QStringLiteral("scpi")).profile->kind, InstrumentProfile::Kind::Poll);

    // A broken one names its whole path and its line.
    const ProfileLoad broken = loadInstrumentProfile(QStringLiteral("casse"));
    ASSERT_FALSE(broken.profile.has_value());
    EXPECT_EQ(broken.problem.text(), QStringLiteral("profil d'instrument %1/casse.ini, ligne 4 : baud : « lent » n'est "
                                                    "pas une vitesse en bauds")
                                         .arg(folder));

    // A name nobody has: what there is instead.
    const ProfileLoad absent = loadInstrumentProfile(QStringLiteral("absent"));
    ASSERT_FALSE(absent.profile.has_value());
    EXPECT_EQ(absent.problem.text(), QStringLiteral("profil d'instrument absent : aucun profil de ce nom (intégrés : "
                                                    "orvalle, scpi, lines ; ceux de l'utilisateur dans %1)")
                                         .arg(folder));
    EXPECT_FALSE(instrumentText(QStringLiteral("absent")).has_value());

    // A file elsewhere, by its path: remembered by its absolute path.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    writeFile(elsewhere.filePath(QStringLiteral("four.ini")), "[instrument]\nkind = lines\nmean = 5\n");
    const ProfileLoad byPath = loadInstrumentProfile(elsewhere.filePath(QStringLiteral("four.ini")));
    ASSERT_TRUE(byPath.profile.has_value()) << byPath.problem.text().toStdString();
    EXPECT_EQ(byPath.profile->name, QStringLiteral("four"));
    EXPECT_EQ(byPath.profile->mean, 5);
    // A profile found by name in the user's folder is remembered by that name; this one could not
    // be found again by "four" alone.
    EXPECT_EQ(rememberedInstrument(*byPath.profile), elsewhere.filePath(QStringLiteral("four.ini")));
    const ProfileLoad missing = loadInstrumentProfile(elsewhere.filePath(QStringLiteral("rien.ini")));
    ASSERT_FALSE(missing.profile.has_value());
    // The system's reason follows the bracket and is not compared.
    EXPECT_TRUE(missing.problem.text().startsWith(
        QStringLiteral("profil d'instrument %1 : illisible (").arg(elsewhere.filePath(QStringLiteral("rien.ini")))))
        << missing.problem.text().toStdString();

    // Not a profile at all: a large file is refused unread.
    writeFile(elsewhere.filePath(QStringLiteral("gros.ini")), QByteArray(70 * 1024, '#'));
    // 70 KiB is over the limit of 64. The content is one long comment, which would otherwise be
    // refused for having no section, so the reason must name the size.
    const ProfileLoad large = loadInstrumentProfile(elsewhere.filePath(QStringLiteral("gros.ini")));
    ASSERT_FALSE(large.profile.has_value());
    EXPECT_TRUE(large.problem.what.contains(QStringLiteral("64 Kio"))) << large.problem.what.toStdString();
}
