// Writes the manual page orvalle(1) in French, made from the texts of
// "orvalle --help", so the page and the program cannot say different things.
// The build runs it and installs the page compressed.
//
//   manpage FILE.1
#include "app/commandline.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>

namespace {

// roff input in plain ASCII: a text line taken literally, whatever the
// encoding man assumes. The spaces inside French quotation marks do not break.
QByteArray roff(QString text)
{
    text.replace(QStringLiteral("« "), QStringLiteral("«\u00a0"));
    text.replace(QStringLiteral(" »"), QStringLiteral("\u00a0»"));
    QByteArray out;
    for (const char32_t c : text.toUcs4()) {
        if (c == U'\\')
            out += "\\e";
        else if (c == U'-')
            out += "\\-"; // a minus, as typed in a terminal, not a hyphen
        else if (c == 0xa0)
            out += "\\~";
        else if (c == U'\n')
            out += ' ';
        else if (c < 0x80)
            out += char(c);
        else
            out += "\\[u" + QByteArray::number(uint(c), 16).toUpper().rightJustified(4, '0') + ']';
    }
    // A line that begins with a dot or an apostrophe would be a request.
    if (out.startsWith('.') || out.startsWith('\''))
        out.prepend("\\&");
    return out;
}

QByteArray roff(const char *utf8) { return roff(QString::fromUtf8(utf8)); }

QByteArray page()
{
    using namespace HelpTexts;
    QString name = QString::fromUtf8(kProgram);
    // The summary as a whatis line: "orvalle - acquisition de ... (RS232)".
    QString whatis = QString::fromUtf8(kSummary);
    if (whatis.endsWith(QLatin1Char('.')))
        whatis.chop(1);
    whatis[0] = whatis[0].toLower();

    QByteArray p;
    p += ".\\\" Made by tools/manpage from the texts of \"orvalle --help\".\n";
    p += ".TH " + roff(name.toUpper()) + " 1 \"\" \"" + roff(name) + ' ' + roff(kVersion)
         + "\" \"Commandes utilisateur\"\n";
    p += ".SH NOM\n" + roff(name) + " \\- " + roff(whatis) + '\n';
    p += ".SH SYNOPSIS\n.B " + roff(name) + '\n' + roff(kArguments) + '\n';
    p += ".SH DESCRIPTION\n" + roff(kSummary) + '\n';
    p += ".SH OPTIONS\n";
    for (const CommandLineOption &o : commandLineOptions()) {
        p += ".TP\n";
        if (o.shortName)
            p += "\\fB\\-" + roff(o.shortName) + "\\fR, ";
        p += "\\fB\\-\\-" + roff(o.longName) + "\\fR";
        if (o.valueName)
            p += " \\fI" + roff(o.valueName) + "\\fR";
        p += '\n' + roff(o.description) + '\n';
    }
    p += ".SH FICHIERS\n";
    p += ".TP\n.I ~/.config/orvalle/orvalle.ini\n"
         + roff("les réglages de la liaison, l'échelle et le dossier d'enregistrement de la dernière utilisation")
         + '\n';
    p += ".SH \"CODE DE RETOUR\"\n";
    p += ".TP\n.B 0\n"
         + roff("après --help, --version, la fermeture de la fenêtre, la fin d'un enregistrement sans fenêtre "
                "(SIGTERM, SIGINT, SIGHUP) ou une image tracée")
         + '\n';
    p += ".TP\n.B 1\n"
         + roff("sans fenêtre : le port ou l'enregistrement n'a pas pu commencer, ou l'enregistrement s'est arrêté "
                "sur une erreur ; avec --plot : l'image n'a pas pu être écrite")
         + '\n';
    p += ".TP\n.B 2\n"
         + roff("erreur sur la ligne de commande, décrite en une ligne sur la sortie d'erreur, ou, avec --plot, "
                "un fichier qui n'est pas un enregistrement")
         + '\n';
    p += ".TP\n.B 3\n"
         + roff("sans fenêtre : l'enregistrement s'est terminé sans aucune mesure écrite, l'instrument n'étant "
                "jamais venu ou n'ayant donné aucune mesure")
         + '\n';
    return p;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: manpage FILE.1\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    const QByteArray text = page();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() || !file.flush()) {
        std::fprintf(stderr, "manpage: cannot write %s: %s\n", argv[1], qPrintable(file.errorString()));
        return 1;
    }
    return 0;
}
