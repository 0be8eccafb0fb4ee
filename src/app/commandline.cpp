#include "app/commandline.h"

#include "core/version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

namespace HelpTexts {
const char kProgram[] = "orvalle";
const char kVersion[] = ORVALLE_VERSION;
const char kArguments[] = "[options]";
const char kSummary[] = "Acquisition de température sur liaison série (RS232).";
const Option kOptions[3] = {
    {"p", "port", "périphérique",
     "port série de l'instrument, par exemple\n"
     "/dev/ttyUSB0 (sinon COM1, à changer dans\n"
     "« Configurer »)"},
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
    return QCommandLineOption({QString::fromUtf8(o.shortName), QString::fromUtf8(o.longName)},
                              QString::fromUtf8(o.description).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                              o.valueName ? QString::fromUtf8(o.valueName) : QString());
}

// "-p, --port <périphérique>"
QString optionNames(const HelpTexts::Option &o)
{
    QString names = QStringLiteral("-%1, --%2").arg(QString::fromUtf8(o.shortName), QString::fromUtf8(o.longName));
    if (o.valueName)
        names += QStringLiteral(" <%1>").arg(QString::fromUtf8(o.valueName));
    return names;
}

struct Options {
    QCommandLineOption port = parserOption(HelpTexts::kOptions[0]);
    QCommandLineOption help = parserOption(HelpTexts::kOptions[1]);
    QCommandLineOption version = parserOption(HelpTexts::kOptions[2]);
};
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
    parser.addOptions({o.help, o.version, o.port});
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
        if (last == QLatin1String("-p") || last == QLatin1String("--port"))
            return fail(QStringLiteral("il manque le nom du périphérique après %1").arg(last));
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
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("argument inattendu « %1 »").arg(parser.positionalArguments().first()));
    if (parser.isSet(o.port)) {
        cl.port = parser.value(o.port);
        if (cl.port.isEmpty())
            return fail(QStringLiteral("le nom du périphérique est vide"));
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
