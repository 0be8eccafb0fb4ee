// What the window remembers between runs: the line settings once a port
// opens with them, the scale after a "Valider" that took it, the save
// dialog's folder. A new window shows them; with nothing remembered it is as
// it has always been. And `--port DEV --record FILE` starts a recording at
// start-up, the given port winning over the remembered one.
#include "core/settingsstore.h"
#include "logtesting.h"
#include "savedialogdriver.h"
#include "serialtesting.h"
#include "simulatorprocess.h"
#include "stderrcapture.h"
#include "windowfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <csignal>

namespace {
// The test's folder is also its configuration folder, for the window and
// the store: given before the first window exists, which is the first run.
class Remembered : public WindowFixture {
protected:
    void SetUp() override
    {
        previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        WindowFixture::SetUp();
    }
    void TearDown() override
    {
        WindowFixture::TearDown();
        qputenv("XDG_CONFIG_HOME", previous);
    }
    QString text(const char *edit) { return control<QLineEdit>(edit)->text(); }
    bool checked(const char *radio) { return control<QRadioButton>(radio)->isChecked(); }

    QByteArray previous;
};

TEST_F(Remembered, WithNothingRememberedTheWindowIsAsAlways)
{
    EXPECT_EQ(text("tMaxEdit"), QStringLiteral("40,00"));
    EXPECT_EQ(text("tMinEdit"), QStringLiteral("8,00"));
    EXPECT_EQ(text("periodEdit"), QStringLiteral("60,00"));
    EXPECT_TRUE(checked("sweepInSeconds"));
    EXPECT_EQ(captionOf(window.get(), "samplingReadout"), QStringLiteral("0,125 s"));
    EXPECT_EQ(link().settings(), LineSettings{});
    EXPECT_FALSE(QFile::exists(SettingsStore().fileName())) << "a window that did nothing wrote settings";
}

// The window takes what the setup restored: a damaged settings file is
// said once, not once more by the window.
TEST(RememberedSettingsDamaged, AreSaidOnceWhenTheWindowOpens)
{
    // The test's own configuration folder (tests/support/testmain.cpp).
    const QString file = SettingsStore().fileName();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x01\x02 garbage \xff\xfe\n");
    f.close();
    StderrCapture err;
    ProgramWindow window(RegionalSettings::frenchLike());
    const QStringList lines = err.lines();
    EXPECT_EQ(lines.filter(QStringLiteral("réglages enregistrés illisibles")).size(), 1)
        << lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Remembered, WhatOneRunTookTheNextShows)
{
    Simulator sim;
    LineSettings line = link().settings();
    line.baudRate = QStringLiteral("19200");
    line.stopBits = QStringLiteral("2");
    line.port = sim.path();
    session().setLineSettings(line);
    button("openPortButton")->click();
    ASSERT_TRUE(link().isOpen()) << boxes->boxes().size();
    findIn<QLineEdit>(window.get(), "tMaxEdit")->setText(QStringLiteral("30,5"));
    findIn<QLineEdit>(window.get(), "tMinEdit")->setText(QStringLiteral("-5"));
    findIn<QLineEdit>(window.get(), "periodEdit")->setText(QStringLiteral("2"));
    findIn<QRadioButton>(window.get(), "sweepInHours")->setChecked(true);
    button("validateButton")->click();
    QTemporaryDir folder;
    {
        SaveDialogDriver driver(folder.filePath(QStringLiteral("essai.txt")));
        button("saveButton")->click();
        ASSERT_TRUE(driver.seen());
    }
    window.reset();

    // The next run.
    window = std::make_unique<ProgramWindow>(RegionalSettings::frenchLike());
    EXPECT_EQ(text("tMaxEdit"), QStringLiteral("30,50"));
    EXPECT_EQ(text("tMinEdit"), QStringLiteral("-5,00"));
    EXPECT_EQ(text("periodEdit"), QStringLiteral("2,00"));
    EXPECT_TRUE(checked("sweepInHours"));
    EXPECT_FALSE(checked("sweepInSeconds"));
    EXPECT_EQ(captionOf(window.get(), "samplingReadout"), QStringLiteral("15,000 s"));
    EXPECT_EQ(captionOf(window.get(), "temperatureAxisLabel8"), QStringLiteral("30,50°C"));
    EXPECT_EQ(link().settings(), line);
    // The save dialog opens where the last recording went.
    session().setLineSettings(line);
    button("openPortButton")->click();
    SaveDialogDriver driver(QString{}); // cancels
    button("saveButton")->click();
    ASSERT_TRUE(driver.seen());
    EXPECT_EQ(QDir(driver.openedDirectory()).canonicalPath(), QDir(folder.path()).canonicalPath());
}

// A "Valider" that refused the entry remembers nothing; one that took it,
// the scale it took.
TEST_F(Remembered, ARefusedScaleIsNotRemembered)
{
    Simulator sim;
    usePort(*window, sim.path());
    button("openPortButton")->click();
    findIn<QLineEdit>(window.get(), "tMaxEdit")->setText(QStringLiteral("5"));
    button("validateButton")->click(); // T max under T min: "Erreur 1"
    ASSERT_EQ(boxes->titles(), std::vector<QString>{QStringLiteral("Erreur 1")});
    EXPECT_FALSE(SettingsStore().load().scale) << "a refused scale was remembered";
}

// The real program with a remembered port: --port wins, and --record starts
// the recording with no click.
TEST_F(Remembered, PortFromTheCommandLineWinsAndRecordStartsAtStartUp)
{
    Simulator remembered, given;
    LineSettings line;
    line.port = remembered.path();
    ASSERT_TRUE(SettingsStore().saveLine(line));
    const QString log = at(QStringLiteral("mesures.txt"));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ORVALLE_EXE_PATH),
                  {QStringLiteral("--port"), given.path(), QStringLiteral("--record"), log});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(waitFor(
        [&] {
            const QByteArray content = readFileBytes(log);
            return content.startsWith(kLogHeader) && !logRecordsOf(content).empty();
        },
        kPatientMs))
        << "no record from the recording started at start-up";
    EXPECT_FALSE(given.requestTimesNs().empty());
    EXPECT_TRUE(remembered.requestTimesNs().empty()) << "the remembered port was used";
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    EXPECT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
}
} // namespace
