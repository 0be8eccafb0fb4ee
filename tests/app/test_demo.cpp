// `sh scripts/run.sh --demo` (scripts/demo.sh once built): the simulator's
// pseudo-terminal is given to the window, which remembers the port it opens;
// the demo keeps those settings apart, so a later real run never finds a
// terminal number that by then belongs to another program.
#include "logtesting.h"
#include "programrun.h"
#include "serialtesting.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <unistd.h>

namespace {
class Demo : public ProgramRun {
protected:
    ~Demo() override
    {
        // The script, the window and the simulator: one process group.
        if (program.state() != QProcess::NotRunning) {
            ::kill(-static_cast<pid_t>(program.processId()), SIGKILL);
            program.waitForFinished(10000);
        }
    }
    QString userSettings() const { return settingsFile(); }
    QString demoSettings() const
    {
        return dir.filePath(QStringLiteral("home/.local/state/orvalle/demo/orvalle/orvalle.ini"));
    }
};

TEST_F(Demo, KeepsItsRememberedPortApartFromTheUsersSettings)
{
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("home"))));
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.remove(QStringLiteral("XDG_STATE_HOME"));
    // A platform given: the script runs the window as it is, no Xvfb.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setChildProcessModifier([] { ::setsid(); });
    executable = QStringLiteral("sh");
    const QString build = QFileInfo(QStringLiteral(ORVALLE_EXE_PATH)).absolutePath();
    // --record opens the port at start, as a click on "Ouvrir Port COM" does.
    ASSERT_NO_FATAL_FAILURE(launch({QStringLiteral(ORVALLE_SCRIPTS_DIR "/demo.sh"), build, QStringLiteral("--record"), log()},
                                   env));
    ASSERT_TRUE(waitFor([&] { return records() >= 1; }, kPatientMs)) << said().toStdString();

    // The window remembered the simulator's port, in the demo's own settings.
    ASSERT_TRUE(waitFor([&] { return readFileBytes(demoSettings()).contains("port=/dev/pts/"); }, kPatientMs))
        << readFileBytes(demoSettings()).toStdString();
    EXPECT_FALSE(QFileInfo::exists(userSettings())) << readFileBytes(userSettings()).toStdString();

    ::kill(-static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(kPatientMs));
    EXPECT_FALSE(QFileInfo::exists(userSettings())) << readFileBytes(userSettings()).toStdString();
}
} // namespace
