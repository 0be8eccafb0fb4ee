/*
 * Runs the program under test as a child process, with simulated instruments behind a symbolic
 * link at device(). launch() starts it with an environment such as environment() builds, the
 * polling helpers watch its stderr and its log, and stop() or TearDown() ends it.
 */
#include "programrun.h"

#include "eventwait.h"
#include "logtesting.h"
#include "simulatorprocess.h"

#include <QFile>
#include <csignal>

ProgramRun::ProgramRun() = default;
ProgramRun::~ProgramRun() = default;

void ProgramRun::TearDown()
{
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished(5000);
    }
}

void ProgramRun::plug()
{
    sims.push_back(std::make_unique<Simulator>());
    // A link cannot replace an existing one, so the old goes first.
    QFile::remove(device());
    ASSERT_TRUE(QFile::link(sims.back()->path(), device()));
}

void ProgramRun::unplug()
{
    sims.back()->command("unplug");
    QFile::remove(device());
}

QProcessEnvironment ProgramRun::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "ORVALLE_MQTT_PASSWORD"})
        env.remove(QString::fromLatin1(var));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-system-bus")));
    return env;
}

void ProgramRun::launch(const QStringList &args, const QProcessEnvironment &env)
{
    stderrText.clear();
    program.setProcessEnvironment(env);
    program.start(executable, args);
    ASSERT_TRUE(program.waitForStarted(10000));
}

QString ProgramRun::said()
{
    // Each read returns only what is new, so the text is accumulated and a phrase split across two
    // reads is still found.
    stderrText += QString::fromLocal8Bit(program.readAllStandardError());
    return stderrText;
}

bool ProgramRun::saysWithin(const QString &what, int ms)
{
    return waitFor([&] { return said().contains(what); }, ms);
}

std::size_t ProgramRun::records()
{
    const QByteArray content = readFileBytes(log());
    // While the header is not there yet the count is 0; logRecordsOf() would fail the test, which
    // polling must not do.
    return content.startsWith(kLogHeader) ? logRecordsOf(content).size() : 0;
}

bool ProgramRun::ends(int ms)
{
    // waitForFinished() returns false for a process that has already ended, hence the state check
    // first.
    return program.state() == QProcess::NotRunning || program.waitForFinished(ms);
}

int ProgramRun::stop(int signal)
{
    ::kill(static_cast<pid_t>(program.processId()), signal);
    EXPECT_TRUE(program.waitForFinished(10000));
    said();
    // -1 stands for death by a signal, as opposed to an exit of the program's own.
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
}
