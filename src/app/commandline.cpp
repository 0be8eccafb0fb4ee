#include "app/commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <cstdio>

namespace {
const QString kVersion = QStringLiteral("1.2");

// Options that the application object takes for itself, so the parser must
// not refuse them: those with a value, then the switches.
const char *const kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                       "qwindowgeometry", "qwindowicon", "qwindowtitle", "display",
                                       "style", "stylesheet", "session", "name", "title", "visual"};
const char *const kQtSwitches[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

struct Options {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("affiche cette aide et quitte")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("affiche la version et quitte")};
    QCommandLineOption port{{QStringLiteral("p"), QStringLiteral("port")},
                            QStringLiteral("port série de l'instrument"),
                            QStringLiteral("périphérique")};
};

QString helpText(const QString &program)
{
    return QStringLiteral("Utilisation : %1 [options]\n"
                          "Acquisition de température sur liaison série (RS232).\n"
                          "\n"
                          "Options :\n"
                          "  -p, --port <périphérique>  port série de l'instrument, par exemple\n"
                          "                             /dev/ttyUSB0 (sinon COM1, à changer dans\n"
                          "                             « Configurer »)\n"
                          "  -h, --help                 affiche cette aide et quitte\n"
                          "  -v, --version              affiche la version et quitte\n")
        .arg(program);
}
} // namespace

CommandLine parseCommandLine(const QStringList &args)
{
    const QString program = args.isEmpty() ? QStringLiteral("orvalle") : QFileInfo(args.first()).fileName();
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
            return fail(QStringLiteral("option inconnue « %1%2 »")
                            .arg(unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                                 unknown.first()));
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
        cl.output = QStringLiteral("orvalle %1\n").arg(kVersion);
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
