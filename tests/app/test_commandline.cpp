// The command line: the acquisition's options (--port, --record,
// --headless), the review's (--plot, --output, --view), --help, --version
// and mistakes, read by the parser and by the program itself in a terminal
// with no display.
#include "app/commandline.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(CommandLineParsing, EachLineGivesItsActionAndPort)
{
    const struct {
        QStringList args;
        CommandLine::Action action;
        const char *port;
    } cases[] = {
        {{}, CommandLine::Run, ""},
        {{"--port", "/nonexistent/instrument-a"}, CommandLine::Run, "/nonexistent/instrument-a"},
        {{"--port=/nonexistent/instrument-b"}, CommandLine::Run, "/nonexistent/instrument-b"},
        {{"-p", "/nonexistent/instrument-c"}, CommandLine::Run, "/nonexistent/instrument-c"},
        {{"--port", "/nonexistent/instrument-c", "--port", "/nonexistent/instrument-d"},
         CommandLine::Run,
         "/nonexistent/instrument-d"},
        // The application object's own options are let through to it.
        {{"-platform", "offscreen", "--port", "/nonexistent/instrument-e"},
         CommandLine::Run,
         "/nonexistent/instrument-e"},
        {{"-style", "fusion", "-reverse"}, CommandLine::Run, ""},
        {{"--help"}, CommandLine::ShowHelp, ""},
        {{"-h", "--port", "/nonexistent/instrument-c"}, CommandLine::ShowHelp, ""},
        {{"--version"}, CommandLine::ShowVersion, ""},
        {{"-v"}, CommandLine::ShowVersion, ""},
        {{"--bogus"}, CommandLine::Fail, ""},
        {{"-x"}, CommandLine::Fail, ""},
        {{"--port"}, CommandLine::Fail, ""},
        {{"-p"}, CommandLine::Fail, ""},
        {{"--port="}, CommandLine::Fail, ""},
        {{"/nonexistent/instrument-a"}, CommandLine::Fail, ""},
        {{"-platform"}, CommandLine::Fail, ""},
        {{"--record", "/tmp/m.txt"}, CommandLine::Run, ""},
        {{"-p", "/nonexistent/instrument-usb0", "-r", "/tmp/m.txt"}, CommandLine::Run, "/nonexistent/instrument-usb0"},
        {{"--headless", "--port", "/nonexistent/instrument-usb0", "--record", "/tmp/m.txt"},
         CommandLine::Headless,
         "/nonexistent/instrument-usb0"},
        {{"--headless", "--record", "/tmp/m.txt"}, CommandLine::Headless, ""},
        {{"--headless"}, CommandLine::Fail, ""},
        {{"--headless", "--port", "/nonexistent/instrument-usb0"}, CommandLine::Fail, ""},
        {{"--record"}, CommandLine::Fail, ""},
        {{"--record="}, CommandLine::Fail, ""},
        {{"--plot", "/tmp/m.txt"}, CommandLine::Plot, ""},
        {{"--plot", "/tmp/m.txt", "-o", "/tmp/m.svg"}, CommandLine::Plot, ""},
        {{"--plot"}, CommandLine::Fail, ""},
        {{"--output", "/tmp/m.svg"}, CommandLine::Fail, ""},
        {{"--plot", "/tmp/m.txt", "--port", "/nonexistent/instrument-usb0"}, CommandLine::Fail, ""},
        {{"--view"}, CommandLine::View, ""},
        {{"--view", "/tmp/m.txt"}, CommandLine::View, ""},
        {{"--view", "/tmp/m.txt", "/tmp/n.txt"}, CommandLine::Fail, ""},
        {{"--view", "--plot", "/tmp/m.txt"}, CommandLine::Fail, ""},
        {{"--view", "--record", "/tmp/m.txt"}, CommandLine::Fail, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CommandLine cl = parseCommandLine(QStringList{QStringLiteral("/usr/bin/orvalle")} + c.args);
        EXPECT_EQ(cl.action, c.action) << cl.output.toStdString();
        EXPECT_EQ(cl.port, QString::fromUtf8(c.port));
        if (c.action == CommandLine::Fail) {
            EXPECT_TRUE(cl.output.startsWith(QStringLiteral("orvalle : "))) << cl.output.toStdString();
            EXPECT_FALSE(cl.output.contains(QLatin1Char('\n')));
        }
    }
}

TEST(CommandLineParsing, FilesGoWhereTheirOptionSays)
{
    auto parse = [](QStringList args) {
        args.prepend(QStringLiteral("orvalle"));
        return parseCommandLine(args);
    };
    const CommandLine headless = parse({"--headless", "-r", "/tmp/nuit.txt", "-p", "/nonexistent/instrument-usb1"});
    EXPECT_EQ(headless.record, QStringLiteral("/tmp/nuit.txt"));
    EXPECT_EQ(headless.port, QStringLiteral("/nonexistent/instrument-usb1"));
    const CommandLine plot = parse({"--plot", "semaine.txt", "--output", "semaine.pdf"});
    EXPECT_EQ(plot.recording, QStringLiteral("semaine.txt"));
    EXPECT_EQ(plot.image, QStringLiteral("semaine.pdf"));
    EXPECT_EQ(parse({"--plot", "semaine.txt"}).image, QString()) << "the default is the reader's to make";
    EXPECT_EQ(parse({"--view", "semaine.txt"}).recording, QStringLiteral("semaine.txt"));
    EXPECT_EQ(parse({"semaine.txt", "--view"}).recording, QStringLiteral("semaine.txt"));
    EXPECT_EQ(parse({"--view"}).recording, QString());
}

TEST(CommandLineParsing, ErrorsNameWhatIsWrongInFrench)
{
    const struct {
        QStringList args;
        const char *says;
    } cases[] = {
        {{"--bogus"}, "option inconnue « --bogus »"},
        {{"-x"}, "option inconnue « -x »"},
        {{"--port"}, "il manque le nom du périphérique après --port"},
        {{"--port="}, "le nom du périphérique est vide"},
        {{"COM2"}, "argument inattendu « COM2 »"},
        {{"--record"}, "il manque le nom du fichier après --record"},
        {{"-o"}, "il manque le nom du fichier après -o"},
        {{"-platform"}, "il manque une valeur après -platform"},
        {{"--headless"}, "--headless demande --record"},
        {{"--output", "m.png"}, "--output va avec --plot"},
        {{"--view", "--output", "m.png"}, "--output va avec --plot"},
        {{"--view", "a", "b"}, "argument inattendu « b »"},
        {{"--plot", "m.txt", "--record", "n.txt"},
         "--plot, --view, --probe, --list-instruments, --show-instrument et l'acquisition (--port, "
         "--instrument, --record, --headless, --mqtt, --mqtt-ca, "
         "--mqtt-password-file, --bench, --metrics, --alarm-high, --alarm-low, --alarm-hysteresis, "
         "--alarm-delay, --alarm-no-data, --on-alarm) ne vont pas ensemble"},
        {{"--view", "--headless"}, "ne vont pas ensemble"},
    };
    for (const auto &c : cases) {
        const CommandLine cl = parseCommandLine(QStringList{QStringLiteral("orvalle")} + c.args);
        EXPECT_TRUE(cl.output.contains(QString::fromUtf8(c.says))) << cl.output.toStdString();
    }
}

// A file named alone, as the usage line "orvalle [options] [fichier]" allows:
// a recording opens the review as after --view; a port or anything else that
// is no file is refused with what it is, and nothing is opened.
TEST(CommandLineParsing, AFileNamedAloneOpensTheReview)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString recording = dir.filePath(QStringLiteral("essai.txt"));
    {
        QFile f(recording);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    for (const QStringList &args : {QStringList{recording}, QStringList{"-platform", "offscreen", recording}}) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const CommandLine cl = parseCommandLine(QStringList{QStringLiteral("orvalle")} + args);
        EXPECT_EQ(cl.action, CommandLine::View) << cl.output.toStdString();
        EXPECT_EQ(cl.recording, recording);
    }
    const struct {
        QStringList args;
        QString says;
    } refused[] = {
        {{"/dev/null"}, "argument inattendu « /dev/null » : un port se donne avec --port /dev/null"},
        {{"COM2"}, "argument inattendu « COM2 » : un port se donne avec --port COM2"},
        {{"tcp://127.0.0.1:4001"}, "un port se donne avec --port tcp://127.0.0.1:4001"},
        {{dir.path()}, QStringLiteral("argument inattendu « %1 » : ce n'est pas un enregistrement").arg(dir.path())},
        {{"/nonexistent/essai.txt"}, "argument inattendu « /nonexistent/essai.txt » : aucun fichier de ce nom"},
        // Beside an option, a file goes only where the option says.
        {{"--port", "/nonexistent/instrument-a", recording}, QStringLiteral("argument inattendu « %1 »").arg(recording)},
        {{recording, recording}, QStringLiteral("argument inattendu « %1 »").arg(recording)},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CommandLine cl = parseCommandLine(QStringList{QStringLiteral("orvalle")} + c.args);
        EXPECT_EQ(cl.action, CommandLine::Fail);
        EXPECT_TRUE(cl.output.contains(c.says)) << cl.output.toStdString();
    }
}

// The lab's options: each value checked as the line is read, kept under the
// option's name for the settings, and "aucun" taken to forget.
TEST(CommandLineParsing, LabOptionsAreCheckedAndKeptByName)
{
    const struct {
        QStringList args;
        const char *key;   // where the value goes; nullptr: the line is refused
        const char *value; // kept, or what the refusal says
    } cases[] = {
        {{"--mqtt", "mqtt://broker.labo:1884"}, "mqtt", "mqtt://broker.labo:1884"},
        {{"--mqtt", "mqtts://banc@broker.labo"}, "mqtt", "mqtts://banc@broker.labo"},
        {{"--mqtt", "aucun"}, "mqtt", "aucun"},
        {{"--mqtt", "http://broker.labo"}, nullptr, "adresse du courtier MQTT illisible"},
        {{"--mqtt", "broker.labo"}, nullptr, "adresse du courtier MQTT illisible"},
        {{"--mqtt", "mqtt://broker.labo/orvalle"}, nullptr, "rien ne va après l'hôte et le port"},
        {{"--mqtt"}, nullptr, "il manque l'adresse du courtier après --mqtt"},
        {{"--metrics", "9101"}, "metrics", "9101"},
        {{"--metrics", "0.0.0.0:9101"}, "metrics", "0.0.0.0:9101"},
        {{"--metrics", "[::1]:9101"}, "metrics", "[::1]:9101"},
        {{"--metrics", "0"}, "metrics", "0"},
        {{"--metrics", "70000"}, nullptr, "n'est pas un port"},
        {{"--metrics", "::1:9101"}, nullptr, "n'est pas un port"},
        {{"--metrics", "labo:9101"}, nullptr, "n'est pas un port"},
        {{"--metrics", "+9101"}, nullptr, "n'est pas un port"},
        {{"--bench", "etuve_2-nord"}, "bench", "etuve_2-nord"},
        {{"--bench", "étuve"}, nullptr, "ne va pas comme nom de banc"},
        {{"--bench", "a/b"}, nullptr, "ne va pas comme nom de banc"},
        {{"--bench", "x;touch /tmp/x"}, nullptr, "ne va pas comme nom de banc"},
        {{"--mqtt-ca", "/etc/orvalle/ca.pem"}, "mqtt-ca", "/etc/orvalle/ca.pem"},
        {{"--mqtt-password-file", "/etc/orvalle/mdp"}, "mqtt-password-file", "/etc/orvalle/mdp"},
        {{"--headless", "-r", "/tmp/m.txt", "--mqtt", "mqtt://127.0.0.1"}, "mqtt", "mqtt://127.0.0.1"},
        {{"--plot", "/tmp/m.txt", "--metrics", "9101"}, nullptr, "ne vont pas ensemble"},
        {{"--alarm-high", "37,5"}, "alarm-high", "37,5"},
        {{"--alarm-low", "-18.5"}, "alarm-low", "-18.5"},
        {{"--alarm-high", "chaud"}, nullptr, "--alarm-high"},
        {{"--alarm-low", "-300"}, nullptr, "zéro absolu"},
        {{"--alarm-delay", "2,5"}, "alarm-delay", "2,5"},
        {{"--alarm-delay", "-3"}, nullptr, "--alarm-delay"},
        {{"--alarm-no-data", "aucun"}, "alarm-no-data", "aucun"},
        {{"--on-alarm", "notify-send \"$ORVALLE_ALARM\""}, "on-alarm", "notify-send \"$ORVALLE_ALARM\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CommandLine cl = parseCommandLine(QStringList{QStringLiteral("orvalle")} + c.args);
        if (c.key) {
            EXPECT_NE(cl.action, CommandLine::Fail) << cl.output.toStdString();
            EXPECT_EQ(cl.lab.text(QLatin1String(c.key)), QString::fromUtf8(c.value));
        } else {
            EXPECT_EQ(cl.action, CommandLine::Fail);
            EXPECT_TRUE(cl.output.contains(QString::fromUtf8(c.value))) << cl.output.toStdString();
        }
    }
}

// A password in the broker's address would be in the process list and the
// shell's history: it is refused, and the refusal does not repeat it.
TEST(CommandLineParsing, APasswordInTheBrokersAddressIsRefusedWithoutBeingRepeated)
{
    const CommandLine cl = parseCommandLine({"orvalle", "--mqtt", "mqtt://banc:s3cr3t-mdp@broker.labo"});
    EXPECT_EQ(cl.action, CommandLine::Fail);
    EXPECT_TRUE(cl.output.contains(QStringLiteral("ORVALLE_MQTT_PASSWORD"))) << cl.output.toStdString();
    EXPECT_FALSE(cl.output.contains(QStringLiteral("s3cr3t"))) << cl.output.toStdString();
    // Nor when the address is wrong in another way too.
    for (const char *wrong : {"http://banc:s3cr3t-mdp@broker.labo", "mqtt://banc:s3cr3t-mdp@broker.labo/x",
                              "mqtt://banc:s3cr3t-mdp@broker.labo:99999"}) {
        const CommandLine other = parseCommandLine({"orvalle", "--mqtt", QString::fromLatin1(wrong)});
        EXPECT_EQ(other.action, CommandLine::Fail) << wrong;
        EXPECT_FALSE(other.output.contains(QStringLiteral("s3cr3t"))) << other.output.toStdString();
    }
}

// What the parser counts on in each row, so a new option cannot leave a
// refusal without its words or an option without the one it goes with.
TEST(CommandLineTable, EveryRowSaysWhereItsValueGoesAndWhatItGoesWith)
{
    const auto one = [](CommandLineOption::Actions a) { return a != 0 && (a & (a - 1)) == 0; };
    for (const CommandLineOption &o : commandLineOptions()) {
        SCOPED_TRACE(o.longName);
        EXPECT_NE(o.actions, 0u);
        EXPECT_EQ(o.valueName != nullptr, o.store != nullptr) << "a value and where it goes come together";
        EXPECT_EQ(o.valueName != nullptr, o.valueIs != nullptr) << "a value is named in the refusals";
        if (o.selects) {
            EXPECT_TRUE(one(o.actions)) << "an option selects one action";
        }
        if (!o.selects && !(o.actions & CommandLineOption::of(CommandLine::Run))) {
            int selectors = 0;
            for (const CommandLineOption &s : commandLineOptions())
                selectors += s.selects && (s.actions & o.actions) ? 1 : 0;
            EXPECT_EQ(selectors, 1) << "one option selects what this one goes with";
        }
    }
}

// The real program in a terminal without a display: if it built its window
// (or only its application object) it would fail to reach the window system.
struct Finished {
    int exitCode = -1;
    QString out, err;
};

Finished runWithoutDisplay(const QStringList &args, const QStringList &alsoUnset = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    for (const QString &name : alsoUnset)
        env.remove(name);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ORVALLE_EXE_PATH), args);
    Finished r;
    if (!p.waitForStarted(5000) || !p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(3000);
        ADD_FAILURE() << "the program did not end by itself";
        return r;
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAllStandardError().toStdString();
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST(CommandLineProgram, HelpAndVersionPrintAndEndWithoutADisplay)
{
    const Finished help = runWithoutDisplay({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Utilisation : orvalle [options] [fichier]\n")))
        << help.out.toStdString();
    for (const char *option : {"--port <périphérique>", "--record <fichier>", "--headless", "--plot <enregistrement>",
                               "--output <image>", "--view", "--help", "--version"})
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(option))) << option;
    EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();

    const Finished version = runWithoutDisplay({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("orvalle 1.2\n"));
    EXPECT_TRUE(version.err.isEmpty()) << version.err.toStdString();
}

TEST(CommandLineProgram, MistakesGiveOneLineAndExitCodeTwoWithoutAWindow)
{
    const QStringList cases[] = {{QStringLiteral("--bogus")},
                                 {QStringLiteral("--port")},
                                 {QStringLiteral("--port"), QString()},
                                 {QStringLiteral("/nonexistent/instrument-a")}};
    for (const QStringList &args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const Finished r = runWithoutDisplay(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("orvalle : "))) << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith(QStringLiteral("(voir « orvalle --help »)\n"))) << r.err.toStdString();
    }
}

// A plot in a session without a runtime folder (a cron job, ssh without a
// login session): stderr holds what the plot has to say, and nothing from Qt.
TEST(CommandLineProgram, APlotWithoutARuntimeFolderWritesNothingButItsOwnLines)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString recording = dir.filePath(QStringLiteral("mesures.txt"));
    const QString picture = dir.filePath(QStringLiteral("mesures.png"));
    QFile f(recording);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("15/12/2026\t10:00:00\t21,50\r\n15/12/2026\t10:00:01\t21,75\r\n15/12/2026\t10:00:02\t22,00\r\n");
    f.close();
    const Finished r = runWithoutDisplay({QStringLiteral("--plot"), recording, QStringLiteral("--output"), picture},
                                         {QStringLiteral("XDG_RUNTIME_DIR")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Graphique écrit dans "))) << r.out.toStdString();
    EXPECT_GT(QFileInfo(picture).size(), 0);
}

} // namespace
