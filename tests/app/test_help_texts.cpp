// The texts of --help and the manual page made from them at build time
// (tools/manpage): --help keeps its layout's rules, and the page, as man
// shows it, says what --help says.
#include "app/commandline.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The names of an option as --help shows them: "-p, --port <périphérique>".
QString namesOf(const CommandLineOption &o)
{
    QString names = o.shortName ? QStringLiteral("-%1, ").arg(QString::fromUtf8(o.shortName)) : QStringLiteral("    ");
    names += QStringLiteral("--") + QString::fromUtf8(o.longName);
    if (o.valueName)
        names += QStringLiteral(" <%1>").arg(QString::fromUtf8(o.valueName));
    return names;
}

// --help's layout, by its rules: the usage and the summary, then every
// option of the table in its order, its names two columns in, its
// description in one column for all (on the lines below names too long to
// leave room), broken where the table breaks it, no line past 80 columns.
TEST(HelpTexts, HelpIsLaidOutInColumnsWithEveryOption)
{
    for (const QString &called : {QStringLiteral("/usr/bin/orvalle"), QStringLiteral("./orvalle-essai")}) {
        SCOPED_TRACE(called.toStdString());
        const QString program = QFileInfo(called).fileName();
        const QString text = parseCommandLine({called, QStringLiteral("--help")}).output;
        ASSERT_TRUE(text.endsWith(QLatin1Char('\n')));
        const QStringList lines = text.chopped(1).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 4);
        EXPECT_EQ(lines[0], QStringLiteral("Utilisation : %1 [options] [fichier]").arg(program));
        EXPECT_EQ(lines[1], QString::fromUtf8(HelpTexts::kSummary));
        EXPECT_EQ(lines[2], QString());
        EXPECT_EQ(lines[3], QStringLiteral("Options :"));
        for (const QString &line : lines)
            EXPECT_LE(line.size(), 80) << line.toStdString();

        // The one column the descriptions start in.
        qsizetype column = -1;
        qsizetype at = 4;
        for (const CommandLineOption &o : commandLineOptions()) {
            SCOPED_TRACE(o.longName);
            ASSERT_LT(at, lines.size());
            const QString names = QStringLiteral("  ") + namesOf(o);
            ASSERT_TRUE(lines[at].startsWith(names)) << lines[at].toStdString();
            const QStringList description = QString::fromUtf8(o.description).split(QLatin1Char('\n'));
            static const QRegularExpression printed(QStringLiteral("\\S"));
            qsizetype starts = lines[at].indexOf(printed, names.size());
            if (starts < 0) {
                // Names too long for the column: the description below.
                ++at;
                ASSERT_LT(at, lines.size());
                starts = lines[at].indexOf(printed);
            }
            if (column < 0)
                column = starts;
            EXPECT_EQ(starts, column) << lines[at].toStdString();
            EXPECT_EQ(lines[at].mid(starts), description[0]);
            for (qsizetype d = 1; d < description.size(); ++d) {
                ++at;
                ASSERT_LT(at, lines.size());
                EXPECT_EQ(lines[at], QString(column, QLatin1Char(' ')) + description[d]);
            }
            ++at;
        }
        EXPECT_EQ(at, lines.size()) << "nothing after the last option";
        EXPECT_GT(column, 2 + QStringLiteral("-p, --port <périphérique>").size()) << "a column past the names";
    }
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
