#include "app/commandline.h"

#include "core/version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace HelpTexts {
const char kProgram[] = "orvalle";
const char kVersion[] = ORVALLE_VERSION;
const char kArguments[] = "[options] [fichier]";
const char kSummary[] = "Acquisition de température sur liaison série (RS232).";
const Option kOptions[8] = {
    {"p", "port", "périphérique",
     "port série de l'instrument, par exemple\n"
     "/dev/ttyUSB0 (sinon celui de la dernière\n"
     "ouverture, ou COM1 ; à changer dans\n"
     "« Configurer »)"},
    {"r", "record", "fichier",
     "au démarrage, ouvre le port, valide l'échelle\n"
     "mémorisée et enregistre dans ce fichier\n"
     "(comme « Sauvegarde »)"},
    {nullptr, "headless", nullptr,
     "avec --record, enregistre sans fenêtre ni\n"
     "affichage ; les messages datés vont sur la\n"
     "sortie d'erreur ; SIGTERM, SIGINT ou SIGHUP\n"
     "termine l'enregistrement"},
    {nullptr, "plot", "enregistrement",
     "trace tout l'enregistrement dans une image\n"
     "PNG, SVG ou PDF, sans affichage, puis quitte"},
    {"o", "output", "image",
     "l'image de --plot, son format d'après son\n"
     "extension (par défaut : l'enregistrement\n"
     "avec l'extension .png)"},
    {nullptr, "view", nullptr,
     "ouvre la fenêtre de relecture du fichier\n"
     "donné (sans fichier : choix du fichier)"},
    {"h", "help", nullptr, "affiche cette aide et quitte"},
    {"v", "version", nullptr, "affiche la version et quitte"},
};
} // namespace HelpTexts

namespace {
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

QCommandLineOption parserOption(const HelpTexts::Option &o)
{
    QStringList names{QString::fromUtf8(o.longName)};
    if (o.shortName)
        names.prepend(QString::fromUtf8(o.shortName));
    return QCommandLineOption(names, QString::fromUtf8(o.description).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                              o.valueName ? QString::fromUtf8(o.valueName) : QString());
}

// "-p, --port <périphérique>", "    --headless"
QString optionNames(const HelpTexts::Option &o)
{
    QString names = o.shortName ? QStringLiteral("-%1, ").arg(QString::fromUtf8(o.shortName)) : QStringLiteral("    ");
    names += QStringLiteral("--%1").arg(QString::fromUtf8(o.longName));
    if (o.valueName)
        names += QStringLiteral(" <%1>").arg(QString::fromUtf8(o.valueName));
    return names;
}

struct Options {
    QCommandLineOption port = parserOption(HelpTexts::kOptions[0]);
    QCommandLineOption record = parserOption(HelpTexts::kOptions[1]);
    QCommandLineOption headless = parserOption(HelpTexts::kOptions[2]);
    QCommandLineOption plot = parserOption(HelpTexts::kOptions[3]);
    QCommandLineOption output = parserOption(HelpTexts::kOptions[4]);
    QCommandLineOption view = parserOption(HelpTexts::kOptions[5]);
    QCommandLineOption help = parserOption(HelpTexts::kOptions[6]);
    QCommandLineOption version = parserOption(HelpTexts::kOptions[7]);
};

// The option given last on the command line names a value: which option.
const HelpTexts::Option *optionNamed(const QString &arg)
{
    for (const HelpTexts::Option &o : HelpTexts::kOptions)
        if (o.valueName
            && (arg == QLatin1String("--") + QString::fromUtf8(o.longName)
                || (o.shortName && arg == QLatin1String("-") + QString::fromUtf8(o.shortName))))
            return &o;
    return nullptr;
}
} // namespace

QString helpText(const QString &program)
{
    // The descriptions start in one column, two spaces past the longest names.
    qsizetype width = 0;
    for (const HelpTexts::Option &o : HelpTexts::kOptions)
        width = std::max(width, optionNames(o).size());
    const QString indent(2 + width + 2, QLatin1Char(' '));

    QString text = QStringLiteral("Utilisation : %1 %2\n%3\n\nOptions :\n")
                       .arg(program, QString::fromUtf8(HelpTexts::kArguments), QString::fromUtf8(HelpTexts::kSummary));
    for (const HelpTexts::Option &o : HelpTexts::kOptions) {
        text += QStringLiteral("  ") + optionNames(o).leftJustified(width + 2);
        text += QString::fromUtf8(o.description).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent);
        text += QLatin1Char('\n');
    }
    return text;
}

CommandLine parseCommandLine(const QStringList &args)
{
    const QString program =
        args.isEmpty() ? QString::fromUtf8(HelpTexts::kProgram) : QFileInfo(args.first()).fileName();
    Options o;
    QCommandLineParser parser;
    // "-platform xcb" is one long option, as the application object reads it.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({o.help, o.version, o.port, o.record, o.headless, o.plot, o.output, o.view});
    for (const char *name : kQtValueOptions) {
        QCommandLineOption opt{QString::fromLatin1(name), QString(), QStringLiteral("valeur")};
        opt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(opt);
    }
    for (const char *name : kQtSwitches) {
        QCommandLineOption opt{QString::fromLatin1(name)};
        opt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(opt);
    }

    CommandLine cl;
    auto fail = [&](const QString &what) {
        cl = CommandLine{};
        cl.action = CommandLine::Fail;
        cl.output = QStringLiteral("%1 : %2 (voir « %1 --help »)").arg(program, what);
        return cl;
    };
    if (!parser.parse(args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return fail(
                QStringLiteral("option inconnue « %1%2 »")
                    .arg(unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), unknown.first()));
        // The only other refusal: an option that needs a value came last.
        const QString last = args.last();
        if (const HelpTexts::Option *o = optionNamed(last); o && std::strcmp(o->longName, "port") == 0)
            return fail(QStringLiteral("il manque le nom du périphérique après %1").arg(last));
        if (const HelpTexts::Option *o = optionNamed(last); o && std::strcmp(o->longName, "port") != 0)
            return fail(QStringLiteral("il manque le nom du fichier après %1").arg(last));
        return fail(QStringLiteral("il manque une valeur après %1").arg(last));
    }
    if (parser.isSet(o.help)) {
        cl.action = CommandLine::ShowHelp;
        cl.output = helpText(program);
        return cl;
    }
    if (parser.isSet(o.version)) {
        cl.action = CommandLine::ShowVersion;
        cl.output = QStringLiteral("%1 %2\n").arg(QString::fromUtf8(HelpTexts::kProgram),
                                                  QString::fromUtf8(HelpTexts::kVersion));
        return cl;
    }
    const QStringList files = parser.positionalArguments();
    const bool view = parser.isSet(o.view), plot = parser.isSet(o.plot);
    const bool acquire = parser.isSet(o.port) || parser.isSet(o.record) || parser.isSet(o.headless);
    if (files.size() > (view ? 1 : 0))
        return fail(QStringLiteral("argument inattendu « %1 »").arg(files.value(view ? 1 : 0)));
    if (view + plot + acquire > 1)
        return fail(QStringLiteral("--plot, --view et l'acquisition (--port, --record, --headless) "
                                   "ne vont pas ensemble"));
    if (parser.isSet(o.output) && !plot)
        return fail(QStringLiteral("--output va avec --plot"));
    if (plot) {
        cl.action = CommandLine::Plot;
        cl.recording = parser.value(o.plot);
        cl.image = parser.value(o.output);
        if (cl.recording.isEmpty() || (parser.isSet(o.output) && cl.image.isEmpty()))
            return fail(QStringLiteral("le nom du fichier est vide"));
        return cl;
    }
    if (view) {
        cl.action = CommandLine::View;
        cl.recording = files.value(0);
        return cl;
    }
    if (parser.isSet(o.port)) {
        cl.port = parser.value(o.port);
        if (cl.port.isEmpty())
            return fail(QStringLiteral("le nom du périphérique est vide"));
    }
    if (parser.isSet(o.record)) {
        cl.record = parser.value(o.record);
        if (cl.record.isEmpty())
            return fail(QStringLiteral("le nom du fichier est vide"));
    }
    if (parser.isSet(o.headless)) {
        if (cl.record.isEmpty())
            return fail(QStringLiteral("--headless demande --record : sans fenêtre, il n'y a rien d'autre à faire"));
        cl.action = CommandLine::Headless;
    }
    return cl;
}

CommandLine parseCommandLine(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return parseCommandLine(args);
}

int finishCommandLine(const CommandLine &cl)
{
    const QByteArray text = cl.output.toLocal8Bit();
    if (cl.action == CommandLine::Fail) {
        std::fprintf(stderr, "%s\n", text.constData());
        return 2;
    }
    std::fputs(text.constData(), stdout);
    return 0;
}
