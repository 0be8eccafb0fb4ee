// A recording started from the command line with no window and no display:
// `orvalle --headless --port DEV --record FILE`, the real program driven end
// to end against the instrument simulator behind a link that the test
// removes and points anew.
#include "logtesting.h"
#include "programrun.h"
#include "serialtesting.h"
#include "simulatorprocess.h"
#include "testsupport.h"

#include "core/settingsstore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>

namespace {
class Headless : public ProgramRun {
protected:
    // The program with no display at all: no X, no Wayland, no platform.
    void start(const QString &record)
    {
        launch({QStringLiteral("--headless"), QStringLiteral("--port"), device(), QStringLiteral("--record"), record},
               environment());
    }
    bool saysWithin(const QString &what, int ms = kPatientMs) { return ProgramRun::saysWithin(what, ms); }

    // Every stderr line starts with the date and time, the one line about
    // the missing sleep lock too.
    void expectDatedLines()
    {
        static const QRegularExpression dated(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Orvalle : "));
        int sleepLines = 0;
        for (const QString &line : said().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            EXPECT_TRUE(dated.match(line).hasMatch()) << line.toStdString();
            if (line.contains(QStringLiteral("impossible d'empêcher la mise en veille pendant l'enregistrement (")))
                ++sleepLines;
        }
        EXPECT_EQ(sleepLines, 1) << "once per run: " << said().toStdString();
    }
};

TEST_F(Headless, RecordsThenEndsOnEachSignalWithEveryRecordWhole)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        stderrText.clear();
        QFile::remove(log());
        QFile::remove(dir.filePath(QStringLiteral("mesures.BAK")));
        ASSERT_NO_FATAL_FAILURE(plug());
        ASSERT_NO_FATAL_FAILURE(start(log()));
        ASSERT_TRUE(saysWithin(QStringLiteral("enregistrement commencé"))) << said().toStdString();
        ASSERT_TRUE(waitFor([&] { return records() >= 2; }, kPatientMs));
        EXPECT_EQ(stop(signal), 0) << said().toStdString();
        EXPECT_TRUE(said().contains(QStringLiteral("enregistrement terminé"))) << said().toStdString();
        expectDatedLines();
        // The same bytes as a recording made through the window: the header,
        // then whole records in the C region's formats.
        const QByteArray content = readFileBytes(log());
        EXPECT_TRUE(content.startsWith(kLogHeader));
        EXPECT_TRUE(content.endsWith("\r\n"));
        static const QRegularExpression record(
            QStringLiteral("^\\d\\d/\\d\\d/\\d\\d\\t\\d\\d:\\d\\d:\\d\\d\\t23\\.50$"));
        for (const LogRecord &r : logRecordsOf(content)) {
            EXPECT_TRUE(record.match(QString::fromLatin1(r.date + '\t' + r.time + '\t' + r.temperature)).hasMatch());
        }
        unplug();
    }
}

TEST_F(Headless, GoesOnThroughAnUnplugAndTheReturn)
{
    ASSERT_NO_FATAL_FAILURE(plug());
    ASSERT_NO_FATAL_FAILURE(start(log()));
    ASSERT_TRUE(waitFor([&] { return records() >= 1; }, kPatientMs)) << said().toStdString();
    unplug();
    ASSERT_TRUE(saysWithin(QStringLiteral("liaison perdue"))) << said().toStdString();
    const std::size_t before = records();
    ASSERT_NO_FATAL_FAILURE(plug());
    ASSERT_TRUE(saysWithin(QStringLiteral("instrument de retour"))) << said().toStdString();
    ASSERT_TRUE(waitFor([&] { return records() >= before + 2; }, kPatientMs)) << "no record after the return";
    EXPECT_EQ(stop(SIGTERM), 0);
    expectDatedLines();
}

// The lines the program adds say what happened in its own French, from the
// error number, never in the serial component's English.
TEST_F(Headless, SaysWhatHappenedToTheLineInItsOwnFrench)
{
    ASSERT_NO_FATAL_FAILURE(plug());
    ASSERT_NO_FATAL_FAILURE(start(log()));
    ASSERT_TRUE(waitFor([&] { return records() >= 1; }, kPatientMs)) << said().toStdString();
    unplug();
    ASSERT_TRUE(saysWithin(QStringLiteral("liaison perdue avec l'instrument sur %1 (périphérique retiré) : "
                                          "en attente de son retour.")
                               .arg(device())))
        << said().toStdString();
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_FALSE(said().contains(QStringLiteral("win error code"))) << said().toStdString();

    // A port that cannot be opened: why, in French, and a failure status.
    struct Case {
        QString port;
        QString why;
    };
    const Case cases[] = {
        {QStringLiteral("/dev/null"), QStringLiteral("ce n'est pas un port série")},
        {dir.filePath(QStringLiteral("pas-un-port.txt")), QStringLiteral("ce n'est pas un port série")},
    };
    writeFile(dir.filePath(QStringLiteral("pas-un-port.txt")), "texte");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port.toStdString());
        stderrText.clear();
        launch({QStringLiteral("--headless"), QStringLiteral("--port"), c.port, QStringLiteral("--record"), log()},
               environment());
        ASSERT_TRUE(saysWithin(QStringLiteral("impossible d'ouvrir le port %1 : %2").arg(c.port, c.why)))
            << said().toStdString();
        ASSERT_TRUE(ends(kPatientMs));
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_FALSE(said().contains(QStringLiteral("win error code"))) << said().toStdString();
    }
}

TEST_F(Headless, WaitsForAnInstrumentAbsentAtStart)
{
    ASSERT_NO_FATAL_FAILURE(start(log()));
    ASSERT_TRUE(saysWithin(QStringLiteral("pas d'instrument"))) << said().toStdString();
    ASSERT_TRUE(saysWithin(QStringLiteral("enregistrement commencé"))) << said().toStdString();
    EXPECT_TRUE(readFileBytes(log()).startsWith(kLogHeader)) << "the recording starts, waiting for readings";
    EXPECT_EQ(records(), 0u);
    ASSERT_NO_FATAL_FAILURE(plug());
    ASSERT_TRUE(saysWithin(QStringLiteral("instrument de retour"))) << said().toStdString();
    ASSERT_TRUE(waitFor([&] { return records() >= 1; }, kPatientMs));
    EXPECT_EQ(stop(SIGTERM), 0);
}

// A file that cannot be started: the French message, a failure status, and
// nothing changed on disk.
TEST_F(Headless, AFileThatCannotBeStartedChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(plug());
    // An earlier recording that another program holds: its lock says so.
    const QString held = dir.filePath(QStringLiteral("tenu.txt"));
    {
        QFile f(held);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Orvalle\r\n");
    }
    QProcess holder;
    holder.start(QStringLiteral("flock"), {QStringLiteral("-x"), held, QStringLiteral("sleep"), QStringLiteral("60")});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(
        waitFor([&] { return ::system(qPrintable(QStringLiteral("flock -n -x %1 true").arg(held))) != 0; }, 5000));

    auto listing = [&] {
        QStringList entries;
        QDirIterator it(dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (!it.filePath().contains(QStringLiteral("/config")))
                entries << it.filePath() + QLatin1Char(' ') + QString::number(it.fileInfo().size());
        }
        entries.sort();
        return entries;
    };
    const QStringList before = listing();
    ASSERT_NO_FATAL_FAILURE(start(held));
    ASSERT_TRUE(program.waitForFinished(kPatientMs));
    said();
    EXPECT_NE(program.exitCode(), 0);
    EXPECT_TRUE(stderrText.contains(QStringLiteral("est déjà utilisé par un autre enregistrement")))
        << stderrText.toStdString();
    EXPECT_EQ(listing(), before);
    holder.kill();
    holder.waitForFinished();
}
} // namespace

// A remembered scale that the rules refuse (T max under T min, written by
// hand) is said on standard error and the start values record; an
// unattended run writes nothing back into the user's settings.
TEST_F(Headless, ARefusedRememberedScaleIsSaidAndTheStartValuesRecord)
{
    const QString settings = dir.filePath(QStringLiteral("config/orvalle/orvalle.ini"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).absolutePath()));
    const QByteArray remembered = "[scale]\ntMax=5\ntMin=10\nperiod=60\nunit=seconds\n";
    writeFile(settings, remembered);
    ASSERT_NO_FATAL_FAILURE(plug());
    ASSERT_NO_FATAL_FAILURE(start(log()));
    ASSERT_TRUE(saysWithin(QStringLiteral("enregistrement commencé"))) << said().toStdString();
    EXPECT_TRUE(said().contains(QStringLiteral("valeurs de départ utilisées"))) << said().toStdString();
    // The start values sample every 0,125 s: a record each second.
    ASSERT_TRUE(waitFor([&] { return records() >= 2; }, kPatientMs)) << said().toStdString();
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_EQ(readFileBytes(settings), remembered);
}

// A run that takes its port and other settings from an earlier one says so,
// one line each, before it starts: the port named as remembered, the scale,
// the alarm's limits, and each lab option in use that this line did not give.
TEST_F(Headless, SaysEachRememberedSettingItUsesAtStart)
{
    const SettingsStore store(settingsFile());
    LineSettings line;
    line.port = device();
    ASSERT_TRUE(store.saveLine(line));
    Scale scale;
    scale.tMax = 30;
    scale.tMin = 10;
    scale.period = 2;
    scale.unit = SweepUnit::Minutes;
    ASSERT_TRUE(store.saveScale(scale));
    // As the window's "Alarmes" dialog leaves them, with two lab options.
    ASSERT_TRUE(store.saveOptions({{QStringLiteral("alarm-high"), QStringLiteral("37.5")},
                                   {QStringLiteral("alarm-hysteresis"), QStringLiteral("0.5")},
                                   {QStringLiteral("alarm-delay"), QStringLiteral("10")},
                                   {QStringLiteral("alarm-no-data"), QStringLiteral("30")},
                                   {QStringLiteral("on-alarm"), QStringLiteral("true")},
                                   {QStringLiteral("bench"), QStringLiteral("banc-memorise")},
                                   {QStringLiteral("metrics"), QStringLiteral("0")}}));
    ASSERT_NO_FATAL_FAILURE(plug());

    // No --port: every line about the port says where it came from.
    launch({QStringLiteral("--headless"), QStringLiteral("--record"), log(), QStringLiteral("--bench"),
            QStringLiteral("banc-donne")},
           environment());
    ASSERT_TRUE(saysWithin(QStringLiteral("enregistrement commencé"))) << said().toStdString();
    const QString opening = said();
    for (const QString &line : {
             QStringLiteral("Orvalle : port mémorisé %1 ouvert.\n").arg(device()),
             QStringLiteral("Orvalle : échelle mémorisée : de 10 à 30 °C, balayage de 2 minutes.\n"),
             QStringLiteral("Orvalle : alarme mémorisée : haute 37.5 °C, hystérésis 0.5 °C, délai 10 s, "
                            "pas de mesure après 30 s.\n"),
             QStringLiteral("Orvalle : option mémorisée : --on-alarm true.\n"),
             QStringLiteral("Orvalle : option mémorisée : --metrics 0.\n"),
         })
        EXPECT_TRUE(opening.contains(line)) << line.toStdString() << "\nin:\n" << opening.toStdString();
    // Given on this line, so not taken from memory.
    EXPECT_FALSE(opening.contains(QStringLiteral("--bench"))) << opening.toStdString();
    // Said before the recording starts.
    EXPECT_LT(opening.indexOf(QStringLiteral("mémorisé")), opening.indexOf(QStringLiteral("enregistrement commencé")));
    EXPECT_EQ(stop(SIGTERM), 0) << said().toStdString();

    // The port given on the line, and nothing remembered beside it.
    ASSERT_TRUE(QFile::remove(settingsFile()));
    ASSERT_NO_FATAL_FAILURE(start(log()));
    ASSERT_TRUE(saysWithin(QStringLiteral("enregistrement commencé"))) << said().toStdString();
    EXPECT_TRUE(said().contains(QStringLiteral("Orvalle : port %1 ouvert.\n").arg(device()))) << said().toStdString();
    EXPECT_FALSE(said().contains(QStringLiteral("mémorisé"))) << said().toStdString();
    EXPECT_EQ(stop(SIGTERM), 0) << said().toStdString();
}

// A mistyped port waits for its instrument as a late adapter's does; if it
// never comes, the end says that nothing was written and why, with a status
// of its own, which a service manager shows as a failure.
TEST_F(Headless, ARunWhoseInstrumentNeverCameEndsWithStatusThree)
{
    const QString mistyped = dir.filePath(QStringLiteral("ttyNOPE9"));
    launch({QStringLiteral("--headless"), QStringLiteral("--port"), mistyped, QStringLiteral("--record"), log()},
           environment());
    ASSERT_TRUE(saysWithin(QStringLiteral("en attente de son arrivée"))) << said().toStdString();
    ASSERT_TRUE(saysWithin(QStringLiteral("enregistrement commencé"))) << said().toStdString();
    EXPECT_EQ(stop(SIGTERM), 3) << said().toStdString();
    EXPECT_TRUE(said().contains(QStringLiteral("aucune mesure écrite dans %1 : l'instrument n'est jamais venu sur %2.")
                                    .arg(log(), mistyped)))
        << said().toStdString();
    EXPECT_FALSE(said().contains(QStringLiteral("chaque mesure écrite est complète"))) << said().toStdString();
    EXPECT_TRUE(readFileBytes(log()).startsWith(kLogHeader));
    EXPECT_EQ(records(), 0u);
}
