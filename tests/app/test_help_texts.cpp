// The texts of --help and the manual page made from them at build time
// (tools/manpage): --help keeps its exact layout, and the page, as man
// shows it, says what --help says.
#include "app/commandline.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const char kHelp[] = "Utilisation : orvalle [options] [fichier]\n"
                     "Acquisition de température sur liaison série (RS232).\n"
                     "\n"
                     "Options :\n"
                     "  -p, --port <périphérique>    port série de l'instrument, par exemple\n"
                     "                               /dev/ttyUSB0 (sinon celui de la dernière\n"
                     "                               ouverture, ou COM1 ; à changer dans\n"
                     "                               « Configurer ») ; tcp://HÔTE:PORT pour un\n"
                     "                               serveur de port série sur le réseau\n"
                     "  -i, --instrument <nom|fichier>\n"
                     "                               le profil de l'instrument : orvalle (par\n"
                     "                               défaut), scpi, lines, un profil de\n"
                     "                               ~/.config/orvalle/instruments, ou un fichier\n"
                     "                               (mémorisé ; voir --list-instruments)\n"
                     "  -r, --record <fichier>       au démarrage, ouvre le port, valide l'échelle\n"
                     "                               mémorisée et enregistre dans ce fichier\n"
                     "                               (comme « Sauvegarde »)\n"
                     "      --headless               avec --record, enregistre sans fenêtre ni\n"
                     "                               affichage ; les messages datés vont sur la\n"
                     "                               sortie d'erreur ; SIGTERM, SIGINT ou SIGHUP\n"
                     "                               termine l'enregistrement\n"
                     "      --mqtt <adresse>         publie les mesures sur un courtier MQTT :\n"
                     "                               mqtt://[UTILISATEUR@]HÔTE[:PORT], ou mqtts://...\n"
                     "                               pour TLS ; le mot de passe vient de\n"
                     "                               ORVALLE_MQTT_PASSWORD ou --mqtt-password-file\n"
                     "      --mqtt-ca <fichier>      mqtts : les autorités qui garantissent le\n"
                     "                               courtier (sinon celles du système)\n"
                     "      --mqtt-password-file <fichier>\n"
                     "                               le mot de passe MQTT, lu dans ce fichier\n"
                     "      --bench <nom>            le nom du banc dans les sujets MQTT (par\n"
                     "                               défaut : l'hôte et le port, comme\n"
                     "                               labo3-ttyUSB0)\n"
                     "      --metrics <[adresse:]port>\n"
                     "                               sert les mesures à Prometheus (GET /metrics)\n"
                     "                               sur ce port de 127.0.0.1, ou de l'adresse\n"
                     "                               donnée\n"
                     "      --alarm-high <T>         alarme quand la température reste au-dessus\n"
                     "                               de T °C pendant tout le délai\n"
                     "      --alarm-low <T>          alarme quand elle reste au-dessous de T °C\n"
                     "                               pendant tout le délai\n"
                     "      --alarm-hysteresis <D>   l'alarme cesse à D °C en deçà de la limite\n"
                     "                               (0,5 par défaut)\n"
                     "      --alarm-delay <S>        le délai, en secondes (10 par défaut)\n"
                     "      --alarm-no-data <S>      alarme quand aucune mesure ne vient depuis S\n"
                     "                               secondes, le port ouvert (30 par défaut)\n"
                     "      --on-alarm <commande>    lancée par /bin/sh -c à chaque changement\n"
                     "                               de l'alarme, qui lui est donné dans\n"
                     "                               ORVALLE_ALARM, ORVALLE_TEMPERATURE,\n"
                     "                               ORVALLE_BENCH et ORVALLE_TIME ; les options\n"
                     "                               de --mqtt à --on-alarm sont mémorisées,\n"
                     "                               « aucun » en oublie une\n"
                     "      --plot <enregistrement>  trace tout l'enregistrement dans une image\n"
                     "                               PNG, SVG ou PDF, sans affichage, puis quitte\n"
                     "  -o, --output <image>         l'image de --plot, son format d'après son\n"
                     "                               extension (par défaut : l'enregistrement\n"
                     "                               avec l'extension .png)\n"
                     "      --view                   ouvre la fenêtre de relecture du fichier\n"
                     "                               donné (sans fichier : choix du fichier)\n"
                     "      --probe                  avec --port, interroge l'instrument cinq fois\n"
                     "                               selon son profil et affiche ce qui est\n"
                     "                               envoyé, reçu et lu, sans fenêtre\n"
                     "      --list-instruments       liste les profils d'instrument et quitte\n"
                     "      --show-instrument <nom|fichier>\n"
                     "                               affiche le texte commenté d'un profil, à\n"
                     "                               copier et adapter, et quitte\n"
                     "  -h, --help                   affiche cette aide et quitte\n"
                     "  -v, --version                affiche la version et quitte\n";

TEST(HelpTexts, HelpIsLaidOutInColumnsAsBefore)
{
    EXPECT_EQ(parseCommandLine({QStringLiteral("/usr/bin/orvalle"), QStringLiteral("--help")}).output,
              QString::fromUtf8(kHelp));
    // Only the name the program was called by changes.
    QString renamed = QString::fromUtf8(kHelp);
    renamed.replace(QStringLiteral("Utilisation : orvalle"), QStringLiteral("Utilisation : orvalle-essai"));
    EXPECT_EQ(parseCommandLine({QStringLiteral("./orvalle-essai"), QStringLiteral("-h")}).output, renamed);
}

// The page as a reader sees it, on one long line per paragraph, with the
// typographic characters groff substitutes turned back into ASCII.
QString renderedPage(const QString &source)
{
    QProcess groff;
    groff.start(QStringLiteral("groff"),
                {QStringLiteral("-man"), QStringLiteral("-Tutf8"), QStringLiteral("-ww"), QStringLiteral("-rLL=1000n"),
                 QStringLiteral("-rHY=0"), QStringLiteral("-P-cbou"), source});
    if (!groff.waitForFinished(20000)) {
        ADD_FAILURE() << "groff did not finish";
        return {};
    }
    EXPECT_EQ(groff.exitCode(), 0);
    EXPECT_EQ(groff.readAllStandardError(), QByteArray()) << "groff warns about the page";
    QString text = QString::fromUtf8(groff.readAllStandardOutput());
    text.replace(QChar(0x2212), QLatin1Char('-')).replace(QChar(0x2010), QLatin1Char('-'));
    text.replace(QChar(0x2019), QLatin1Char('\'')).replace(QChar(0x00a0), QLatin1Char(' '));
    return text;
}

TEST(HelpTexts, ManualPageSaysWhatHelpSays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString page = dir.filePath(QStringLiteral("orvalle.1"));
    QProcess tool;
    tool.start(QStringLiteral(ORVALLE_TOOLS_DIR "/manpage"), {page});
    ASSERT_TRUE(tool.waitForFinished(20000)) << "the manpage tool did not run (is it built?)";
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray source = file.readAll();
    // Plain ASCII: man reads it the same whatever encoding it assumes.
    for (const char c : source)
        ASSERT_TRUE(c > 0 && c < 0x7f) << "non-ASCII byte in the page source";
    EXPECT_TRUE(source.startsWith(".\\\"")) << "a comment first";
    EXPECT_TRUE(source.contains("\n.TH ORVALLE 1 \"\" \"orvalle 1.2\" ")) << source.toStdString();

    if (QStandardPaths::findExecutable(QStringLiteral("groff")).isEmpty())
        GTEST_SKIP() << "groff is not installed";
    const QString shown = renderedPage(page);
    const auto says = [&](const QString &text) {
        EXPECT_TRUE(shown.contains(text)) << text.toStdString() << "\nnot in:\n" << shown.toStdString();
    };
    // The whatis line that man -k and lintian read.
    says(QStringLiteral("NOM\n       orvalle - acquisition de température sur liaison série (RS232)\n"));
    says(QStringLiteral("orvalle [options] [fichier]"));
    says(QString::fromUtf8(HelpTexts::kSummary));
    for (const CommandLineOption &o : commandLineOptions()) {
        QString names = QStringLiteral("--%1").arg(QString::fromUtf8(o.longName));
        if (o.shortName)
            names.prepend(QStringLiteral("-%1, ").arg(QString::fromUtf8(o.shortName)));
        if (o.valueName)
            names += QLatin1Char(' ') + QString::fromUtf8(o.valueName);
        // A name shorter than the indent shares its line with the description.
        EXPECT_TRUE(shown.contains(QStringLiteral("       ") + names + QLatin1Char('\n'))
                    || shown.contains(QStringLiteral("       ") + names + QLatin1Char(' ')))
            << names.toStdString();
        says(QString::fromUtf8(o.description).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    }
}

} // namespace
