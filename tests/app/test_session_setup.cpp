// What the start-up both views share says on standard error about the sleep
// lock: where logind cannot be reached, one dated line for the whole run,
// however many recordings it makes. The run is this program again in a child
// process (its standard error is read whole, and the system bus's address is
// read once per process), with a system bus where nothing listens.
#include "app/sessionsetup.h"
#include "testchild.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
const char *const kFolderVariable = "ORVALLE_SESSION_SETUP_FOLDER";

// In the child: three recordings one after the other, waiting for an
// instrument that is not there, in the folder the parent gives.
TEST_CHILD(SessionSetupChild, RecordsThreeTimes)
{
    const QString folder = qEnvironmentVariable(kFolderVariable);
    CommandLine commandLine;
    commandLine.action = CommandLine::Headless;
    commandLine.port = folder + QStringLiteral("/no-instrument");
    SessionSetup setup(commandLine, Session::Remembering::ReadOnly);
    ASSERT_TRUE(setup.refusal().isEmpty());
    Session &session = setup.session();
    for (int i = 1; i <= 3; ++i) {
        const QString path = folder + QStringLiteral("/mesures%1.txt").arg(i);
        ASSERT_FALSE(i == 1 ? session.startRecordingAtStart(path) : session.startRecording(path)) << i;
        ASSERT_TRUE(isRecording(session.state())) << i;
        session.stopRecording();
        ASSERT_FALSE(isRecording(session.state())) << i;
    }
}

TEST(SessionSetupSleepLock, WithoutLogindOneDatedLineTellsItForTheWholeRun)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env = testChildEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-system-bus")));
    env.insert(QString::fromLatin1(kFolderVariable), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path()); // else Qt says it chose one
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    QProcess child;
    startTestChild(child, "SessionSetupChild", "RecordsThreeTimes", env);
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();
    const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << err.toStdString();
    static const QRegularExpression line(
        QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Orvalle : impossible d'empêcher la mise en veille "
                       "pendant l'enregistrement \\(.+\\)$"));
    EXPECT_TRUE(line.match(lines[0]).hasMatch()) << lines[0].toStdString();
}
} // namespace
