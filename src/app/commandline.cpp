/*
 * Turns the program's arguments into one CommandLine value, which says what to do and with which
 * ports, files and settings. One table, kOptions, feeds the parser, the check of which options go
 * together, the storing of values and the help text, so a new option is mostly a new row.
 * parseCommandLine builds the parser from the table, then gives an accepted line to takeLine and a
 * refused one to parseRefusal. Steps report by text: an empty string means taken, anything else is
 * the reason for refusal. finishCommandLine prints the outcome and gives the exit code.
 */
#include "app/commandline.h"

#include "core/version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

namespace HelpTexts {
const char kProgram[] = "orvalle";
const char kVersion[] = ORVALLE_VERSION;
const char kArguments[] = "[options] [fichier]";
const char kSummary[] = "Acquisition de température sur liaison série (RS232).";
} // namespace HelpTexts

namespace {
using Option = CommandLineOption;
using Actions = Option::Actions;
// Actions are sets of bits, joined with | and compared with &, so whether two options can go
// together is whether their sets intersect.
constexpr Actions of(CommandLine::Action a) { return Option::of(a); }
constexpr Actions kAcquisition = of(CommandLine::Run) | of(CommandLine::Headless);
// What talks to an instrument: the acquisition and the probe.
constexpr Actions kInstrument = kAcquisition | of(CommandLine::Probe);
// Asked for, they end the reading at once, whatever else the line holds.
constexpr Actions kAtOnce = of(CommandLine::ShowHelp) | of(CommandLine::ShowVersion);

template <QString CommandLine::*field> QString into(CommandLine &cl, const QString &value)
{
    // The field is a template argument, so each use in the table is a plain function of the same
    // signature as intoLab. It takes any text: takeLine has refused an empty value before it
    // calls.
    cl.*field = value;
    return {};
}

// A lab option's value, read into its place ("aucun", which forgets, is
// always taken); returns why it is refused.
template <const char *name> QString intoLab(CommandLine &cl, const QString &value)
{
    // The same constant is the row's long name and the key given to read(), so the name on the
    // line and the setting it fills cannot drift apart.
    return cl.lab.read(QLatin1String(name), value);
}

using namespace LabOptions;

// Written with their article because they are put inside sentences: a line ending in -p gives « il
// manque le nom du périphérique après -p », and an empty value « le nom du périphérique est vide
// ».
const char kDevice[] = "le nom du périphérique";
const char kFile[] = "le nom du fichier";

// In the order --help lists them: names, value, description; the actions it
// goes with, whether it selects its action; where its value goes and what
// the value is; where a file alone on the line goes.
const Option kOptions[] = {
    {"p", "port", "périphérique",
     "port série de l'instrument, par exemple\n"
     "/dev/ttyUSB0 (sinon celui de la dernière\n"
     "ouverture, ou COM1 ; à changer dans\n"
     "« Configurer ») ; tcp://HÔTE:PORT pour un\n"
     "serveur de port série sur le réseau",
     kInstrument, false, into<&CommandLine::port>, kDevice},
    {"i", "instrument", "nom|fichier",
     "le profil de l'instrument : orvalle (par\n"
     "défaut), scpi, lines, un profil de\n"
     "~/.config/orvalle/instruments, ou un fichier\n"
     "(mémorisé ; voir --list-instruments)",
     kInstrument, false, into<&CommandLine::instrument>, "le nom ou le fichier du profil"},
    {"r", "record", "fichier",
     "au démarrage, ouvre le port, valide l'échelle\n"
     "mémorisée et enregistre dans ce fichier\n"
     "(comme « Sauvegarde »)",
     kAcquisition, false, into<&CommandLine::record>, kFile},
    {nullptr, "headless", nullptr,
     "avec --record, enregistre sans fenêtre ni\n"
     "affichage ; les messages datés vont sur la\n"
     "sortie d'erreur ; SIGTERM, SIGINT ou SIGHUP\n"
     "termine l'enregistrement",
     of(CommandLine::Headless), true},
    {nullptr, kMqtt, "adresse",
     "publie les mesures sur un courtier MQTT :\n"
     "mqtt://[UTILISATEUR@]HÔTE[:PORT], ou mqtts://...\n"
     "pour TLS ; le mot de passe vient de\n"
     "ORVALLE_MQTT_PASSWORD ou --mqtt-password-file",
     kAcquisition, false, intoLab<kMqtt>, "l'adresse du courtier"},
    {nullptr, kMqttCa, "fichier",
     "mqtts : les autorités qui garantissent le\n"
     "courtier (sinon celles du système)",
     kAcquisition, false, intoLab<kMqttCa>, kFile},
    {nullptr, kMqttPasswordFile, "fichier",
     "le mot de passe MQTT, lu dans ce fichier",
     kAcquisition, false, intoLab<kMqttPasswordFile>, kFile},
    {nullptr, kBench, "nom",
     "le nom du banc dans les sujets MQTT (par\n"
     "défaut : l'hôte et le port, comme\n"
     "labo3-ttyUSB0)",
     kAcquisition, false, intoLab<kBench>, "le nom du banc"},
    {nullptr, kMetrics, "[adresse:]port",
     "sert les mesures à Prometheus (GET /metrics)\n"
     "sur ce port de 127.0.0.1, ou de l'adresse\n"
     "donnée",
     kAcquisition, false, intoLab<kMetrics>, "le port"},
    {nullptr, kAlarmHigh, "T",
     "alarme quand la température reste au-dessus\n"
     "de T °C pendant tout le délai",
     kAcquisition, false, intoLab<kAlarmHigh>, "la température"},
    {nullptr, kAlarmLow, "T",
     "alarme quand elle reste au-dessous de T °C\n"
     "pendant tout le délai",
     kAcquisition, false, intoLab<kAlarmLow>, "la température"},
    {nullptr, kAlarmHysteresis, "D",
     "l'alarme cesse à D °C en deçà de la limite\n"
     "(0,5 par défaut)",
     kAcquisition, false, intoLab<kAlarmHysteresis>, "l'écart"},
    {nullptr, kAlarmDelay, "S",
     "le délai, en secondes (10 par défaut)",
     kAcquisition, false, intoLab<kAlarmDelay>, "la durée"},
    {nullptr, kAlarmNoData, "S",
     "alarme quand aucune mesure ne vient depuis S\n"
     "secondes, le port ouvert (30 par défaut)",
     kAcquisition, false, intoLab<kAlarmNoData>, "la durée"},
    {nullptr, kOnAlarm, "commande",
     "lancée par /bin/sh -c à chaque changement\n"
     "de l'alarme, qui lui est donné dans\n"
     "ORVALLE_ALARM, ORVALLE_TEMPERATURE,\n"
     "ORVALLE_BENCH et ORVALLE_TIME ; les options\n"
     "de --mqtt à --on-alarm sont mémorisées,\n"
     "« aucun » en oublie une",
     kAcquisition, false, intoLab<kOnAlarm>, "la commande"},
    {nullptr, "plot", "enregistrement",
     "trace tout l'enregistrement dans une image\n"
     "PNG, SVG ou PDF, sans affichage, puis quitte",
     of(CommandLine::Plot), true, into<&CommandLine::recording>, kFile},
    {"o", "output", "image",
     "l'image de --plot, son format d'après son\n"
     "extension (par défaut : l'enregistrement\n"
     "avec l'extension .png)",
     of(CommandLine::Plot), false, into<&CommandLine::image>, kFile},
    {nullptr, "view", nullptr,
     "ouvre la fenêtre de relecture du fichier\n"
     "donné, aussi sans --view (sans fichier :\n"
     "choix du fichier)",
     of(CommandLine::View), true, nullptr, nullptr, into<&CommandLine::recording>},
    {nullptr, "probe", nullptr,
     "avec --port, interroge l'instrument cinq fois\n"
     "selon son profil et affiche ce qui est\n"
     "envoyé, reçu et lu, sans fenêtre",
     of(CommandLine::Probe), true},
    {nullptr, "list-instruments", nullptr,
     "liste les profils d'instrument et quitte",
     of(CommandLine::ListInstruments), true},
    {nullptr, "show-instrument", "nom|fichier",
     "affiche le texte commenté d'un profil, à\n"
     "copier et adapter, et quitte",
     of(CommandLine::ShowInstrument), true, into<&CommandLine::instrument>, "le nom du profil"},
    {"h", "help", nullptr, "affiche cette aide et quitte", of(CommandLine::ShowHelp), true},
    {"v", "version", nullptr, "affiche la version et quitte", of(CommandLine::ShowVersion), true},
};

// Options that the application object takes for itself, so the parser must
// not refuse them: those with a value, then the switches.
const char *const kQtValueOptions[] = {"platform",        "platformpluginpath",
                                       "platformtheme",   "plugin",
                                       "qwindowgeometry", "qwindowicon",
                                       "qwindowtitle",    "display",
                                       "style",           "stylesheet",
                                       "session",         "name",
                                       "title",           "visual"};
const char *const kQtSwitches[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

QString dashes(const Option &o) { return QStringLiteral("--") + QString::fromUtf8(o.longName); }

// The one action of a set that holds one.
CommandLine::Action actionOf(Actions one)
{
    // Tries the bits from 0 upward and has no upper bound, so the set must not be empty. Callers
    // pass the sets of options that select an action, or of --help and --version; a new row of
    // that kind must hold exactly one action.
    int a = 0;
    while (!(one & of(CommandLine::Action(a))))
        ++a;
    return CommandLine::Action(a);
}

// Neither selects an action nor goes with the plain run: it only goes with
// the option that selects its action.
bool needsAnother(const Option &o) { return !o.selects && !(o.actions & of(CommandLine::Run)); }

QCommandLineOption parserOption(const Option &o)
{
    QStringList names{QString::fromUtf8(o.longName)};
    // An option without a value name is a switch to the parser and takes no argument after it.
    if (o.shortName)
        names.prepend(QString::fromUtf8(o.shortName));
    // The line breaks in the table serve the columns of helpText, so they become spaces here.
    return QCommandLineOption(names, QString::fromUtf8(o.description).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                              o.valueName ? QString::fromUtf8(o.valueName) : QString());
}

// "-p, --port <périphérique>", "    --headless"
QString optionNames(const Option &o)
{
    // Four spaces stand in for "-p, ", so the long names line up whether or not there is a short
    // one.
    QString names = o.shortName ? QStringLiteral("-%1, ").arg(QString::fromUtf8(o.shortName)) : QStringLiteral("    ");
    names += dashes(o);
    if (o.valueName)
        names += QStringLiteral(" <%1>").arg(QString::fromUtf8(o.valueName));
    return names;
}

// The table's options, in its order (the parser's index is the table's),
// and Qt's own, hidden.
std::vector<QCommandLineOption> addOptions(QCommandLineParser &parser)
{
    // "-platform xcb" is one long option, as the application object reads it.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // One entry for each row, in the same order: takeLine pairs options[i] with kOptions[i], so
    // skipping or sorting here would send values to the wrong fields.
    std::vector<QCommandLineOption> options;
    for (const Option &o : kOptions)
        options.push_back(parserOption(o));
    parser.addOptions(QList<QCommandLineOption>(options.begin(), options.end()));
    for (const char *name : kQtValueOptions) {
        // The value name makes the parser consume the next argument. Without it, the xcb of
        // "-platform xcb" would be left over as a file name and takeLine would treat it as a
        // recording.
        QCommandLineOption opt{QString::fromLatin1(name), QString(), QStringLiteral("valeur")};
        opt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(opt);
    }
    for (const char *name : kQtSwitches) {
        QCommandLineOption opt{QString::fromLatin1(name)};
        opt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(opt);
    }
    return options;
}

// What the parser refused: an unknown option, or an option that needs a
// value came last (the parser's only other refusal).
QString parseRefusal(const QCommandLineParser &parser, const QStringList &args)
{
    const QStringList unknown = parser.unknownOptionNames();
    // The parser gives the names without their dashes, so they are put back by length: x is shown
    // as -x, couleur as --couleur. Only the first unknown name is reported.
    if (!unknown.isEmpty())
        return QStringLiteral("option inconnue « %1%2 »")
            .arg(unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), unknown.first());
    const QString last = args.last();
    // Looks for the row whose long or short spelling is the last argument, to say what value it
    // lacks. Qt's own options have no row, so a line ending in -platform gets « une valeur ».
    const auto named = std::find_if(std::begin(kOptions), std::end(kOptions), [&](const Option &o) {
        return o.valueName
               && (last == dashes(o) || (o.shortName && last == QLatin1String("-") + QString::fromUtf8(o.shortName)));
    });
    const QString value =
        named != std::end(kOptions) ? QString::fromUtf8(named->valueIs) : QStringLiteral("une valeur");
    return QStringLiteral("il manque %1 après %2").arg(value, last);
}

// "--plot, --view et l'acquisition (--port, --record, --headless) ne vont pas ensemble"
QString conflictText()
{
    // Built from the table, so the message follows it. --port and --instrument also go with the
    // probe, but the acquisition test comes first and lists them there. --output is in neither
    // list, since it selects nothing, nor are --help and --version.
    QStringList modes, acquisition;
    for (const Option &o : kOptions)
        if (o.actions & kAcquisition)
            acquisition << dashes(o);
        else if (o.selects && !(o.actions & kAtOnce))
            modes << dashes(o);
    return QStringLiteral("%1 et l'acquisition (%2) ne vont pas ensemble")
        .arg(modes.join(QStringLiteral(", ")), acquisition.join(QStringLiteral(", ")));
}

// The action the options given ask for, or why they do not go together.
QString chooseAction(const std::vector<const Option *> &given, CommandLine &cl)
{
    // Starts with all bits set and keeps the actions that the options share. --record (Run,
    // Headless) with --headless leaves Headless; --record with --plot leaves nothing, a conflict.
    // Options such as --output are passed over here, so that they get the more precise message
    // below.
    Actions common = ~0u;
    for (const Option *o : given)
        if (!needsAnother(*o))
            common &= o->actions;
    if (!common)
        return conflictText();
    // Selecting options hold one action each, so two different ones would have emptied the
    // intersection above. At most one is left here, and the order of the loop does not matter.
    // When none is given, cl.action keeps its initial value.
    for (const Option *o : given)
        if (o->selects)
            cl.action = actionOf(o->actions);
    // Catches the options passed over above: --output with --view reaches this point with the
    // action View, and the answer is « --output va avec --plot ».
    for (const Option *o : given)
        if (!(o->actions & of(cl.action))) {
            // The result is used without comparing it to the table's end, so a row that neither
            // selects an action nor goes with the plain run must share its action with a row that
            // selects it.
            const Option *selector = std::find_if(std::begin(kOptions), std::end(kOptions), [&](const Option &s) {
                return s.selects && (s.actions & o->actions);
            });
            return QStringLiteral("%1 va avec %2").arg(dashes(*o), dashes(*selector));
        }
    return {};
}

// A line the parser took: the action and where each value goes, or why not.
QString takeLine(const QCommandLineParser &parser, const std::vector<QCommandLineOption> &options,
                 const QString &program, CommandLine &cl)
{
    // Filled in table order, not in the order typed, so the same options give the same result or
    // the same refusal however they are arranged. The pointers lead into kOptions, which the
    // lookup of values below relies on.
    std::vector<const Option *> given;
    for (size_t i = 0; i < options.size(); ++i)
        if (parser.isSet(options[i]))
            given.push_back(&kOptions[i]);
    // --help and --version end it at once, --help first.
    for (const Option *o : given)
        if (o->actions & kAtOnce) {
            cl.action = actionOf(o->actions);
            cl.output = cl.action == CommandLine::ShowHelp
                            ? helpText(program)
                            : QStringLiteral("%1 %2\n").arg(QString::fromUtf8(HelpTexts::kProgram),
                                                            QString::fromUtf8(HelpTexts::kVersion));
            return {};
        }
    const QStringList files = parser.positionalArguments();
    // A recording named alone opens the review, as after --view. Anything
    // else named alone is refused with what it is: a port was meant for
    // --port, and nothing is opened.
    if (given.empty() && files.size() == 1) {
        // Qt's own options are not in given, so "-platform xcb mesures.txt" still counts as a file
        // named alone.
        const QString &file = files.first();
        const QFileInfo info(file);
        // True for regular files only: a device such as /dev/ttyUSB0 exists but is not one, and
        // goes on to the refusal. A regular file that happens to be called COM3 is opened as a
        // recording.
        if (info.isFile()) {
            cl.action = CommandLine::View;
            cl.recording = file;
            return {};
        }
        // COM needs digits up to the end, so com3 matches but commande does not; the other forms
        // match by their beginning.
        static const QRegularExpression port(QStringLiteral("^(/dev/|tcp://|COM\\d+$|tty)"),
                                             QRegularExpression::CaseInsensitiveOption);
        // The port test comes before exists(), because a device that is plugged in exists too and
        // would otherwise be told only that it is not a recording.
        const QString why = port.match(file).hasMatch() ? QStringLiteral("un port se donne avec --port %1").arg(file)
                            : info.exists()              ? QStringLiteral("ce n'est pas un enregistrement")
                                                         : QStringLiteral("aucun fichier de ce nom");
        return QStringLiteral("argument inattendu « %1 » : %2").arg(file, why);
    }
    const auto withFile = std::find_if(given.begin(), given.end(), [](const Option *o) { return o->file; });
    // One file may stand alone beside an option that has a place for it, as --view does. This
    // number is also the index of the first file too many: "--view a b" names b, "--plot a b" also
    // names b, since a was consumed as the value of --plot.
    const int allowed = withFile != given.end() ? 1 : 0;
    if (files.size() > allowed)
        return QStringLiteral("argument inattendu « %1 »").arg(files.at(allowed));
    // Settled before any value is stored, so options that do not go together are reported ahead of
    // a bad value.
    if (QString why = chooseAction(given, cl); !why.isEmpty())
        return why;
    for (const Option *o : given) {
        if (!o->store)
            continue;
        // The distance from the table's start is the row's index, and so that of its parser
        // option. An option given twice yields its last value.
        const QString value = parser.value(options[size_t(o - kOptions)]);
        // Reached with "--port=" or a quoted empty argument. A lab setting is forgotten with the
        // word « aucun », not with an empty value.
        if (value.isEmpty())
            return QStringLiteral("%1 est vide").arg(QString::fromUtf8(o->valueIs));
        if (QString why = o->store(cl, value); !why.isEmpty())
            return why;
    }
    if (withFile != given.end() && !files.isEmpty())
        if (QString why = (*withFile)->file(cl, files.first()); !why.isEmpty())
            return why;
    // The table says which options may go together, not which ones are required, so the two
    // requirements are checked here, once the values are in place.
    if (cl.action == CommandLine::Headless && cl.record.isEmpty())
        return QStringLiteral("--headless demande --record : sans fenêtre, il n'y a rien d'autre à faire");
    // The probe writes to the port: only to one named on this line.
    if (cl.action == CommandLine::Probe && cl.port.isEmpty())
        return QStringLiteral("--probe demande --port : le port de l'instrument à interroger");
    return {};
}
} // namespace

// Hands out the bounds of the table, which lives for the whole run.
CommandLineOptions commandLineOptions() { return {std::begin(kOptions), std::end(kOptions)}; }

QString helpText(const QString &program)
{
    // The descriptions start in one column, two spaces past the longest
    // names that fit before it; longer names have their description on the
    // lines below, so no line passes 80 columns.
    constexpr qsizetype kWidestNames = 29;
    // Names are measured as QString, so an accented letter counts as one column and not as its two
    // UTF-8 bytes. "-p, --port <périphérique>" takes 25 and fits; "-i, --instrument <nom|fichier>"
    // takes 30, one too many, and does not widen the column.
    qsizetype width = 0;
    for (const Option &o : kOptions)
        if (optionNames(o).size() <= kWidestNames)
            width = std::max(width, optionNames(o).size());
    // Two columns of margin, the names, then two of gap. A description line has 76 - width
    // characters before column 80, so a longer name that still fits shifts the whole column and
    // shortens that room.
    const QString indent(2 + width + 2, QLatin1Char(' '));

    QString text = QStringLiteral("Utilisation : %1 %2\n%3\n\nOptions :\n")
                       .arg(program, QString::fromUtf8(HelpTexts::kArguments), QString::fromUtf8(HelpTexts::kSummary));
    for (const Option &o : kOptions) {
        const QString names = optionNames(o);
        // Short names are padded to width + 2, which after the margin lands exactly on the indent;
        // long ones get a line break and the full indent.
        text += QStringLiteral("  ") + (names.size() <= width ? names.leftJustified(width + 2) : names + QLatin1Char('\n') + indent);
        text += QString::fromUtf8(o.description).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent);
        text += QLatin1Char('\n');
    }
    return text;
}

CommandLine parseCommandLine(const QStringList &args)
{
    const QString program =
        args.isEmpty() ? QString::fromUtf8(HelpTexts::kProgram) : QFileInfo(args.first()).fileName();
    QCommandLineParser parser;
    const std::vector<QCommandLineOption> options = addOptions(parser);
    CommandLine cl;
    const QString refusal = parser.parse(args) ? takeLine(parser, options, program, cl) : parseRefusal(parser, args);
    if (refusal.isEmpty())
        return cl;
    // A fresh value, because takeLine may have set the action and stored some fields before it
    // refused.
    CommandLine failed;
    failed.action = CommandLine::Fail;
    // Both texts go in by one call to arg(): a file name containing %1 inside the refusal is then
    // left as typed, where chained calls would replace it.
    failed.output = QStringLiteral("%1 : %2 (voir « %1 --help »)").arg(program, refusal);
    return failed;
}

CommandLine parseCommandLine(int argc, char *argv[])
{
    QStringList args;
    // Decoded from the locale's encoding, and finishCommandLine encodes back to it, so an accented
    // file name is shown as it was typed.
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return parseCommandLine(args);
}

int finishCommandLine(const CommandLine &cl)
{
    const QByteArray text = cl.output.toLocal8Bit();
    if (cl.action == CommandLine::Fail) {
        // A refusal has no line break of its own, so one is added; the help and version texts
        // already end with theirs. Refusals go to standard error with code 2, which keeps standard
        // output for what was asked for.
        std::fprintf(stderr, "%s\n", text.constData());
        return 2;
    }
    std::fputs(text.constData(), stdout);
    return 0;
}
