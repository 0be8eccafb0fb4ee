#pragma once
// The real program run as a process by a test, against instrument simulators
// behind a device link the test removes and points anew (an unplug, a plug),
// in a folder of the test's own (its settings there too), with what it says
// on standard error gathered as it comes.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

class Simulator;

class ProgramRun : public ::testing::Test {
protected:
    ProgramRun();
    ~ProgramRun() override;
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override;

    // The device the program is given, a link to the simulator in place.
    QString device() const { return dir.filePath(QStringLiteral("ttyUSB0")); }
    // The recording it is told to make.
    QString log() const { return dir.filePath(QStringLiteral("mesures.txt")); }
    QString settingsFile() const { return dir.filePath(QStringLiteral("config/orvalle/orvalle.ini")); }

    // A new simulator behind device(); fails like ASSERT_*.
    void plug();
    // The simulator's line closed and the device gone.
    void unplug();
    Simulator &instrument() { return *sims.back(); }

    // The environment a run starts from: no display (no X, no Wayland, no
    // platform), the C region, settings in the test's folder, and no logind
    // (a system bus where nothing listens).
    QProcessEnvironment environment() const;
    // Starts the program with `args`; fails like ASSERT_*.
    void launch(const QStringList &args, const QProcessEnvironment &env);

    // Standard error so far.
    QString said();
    bool saysWithin(const QString &what, int ms);
    // Records in log() so far; none while the file is not there yet.
    std::size_t records();
    // Waits for the end: true once it has ended, also when it ended while
    // the event loop ran (saysWithin), which waitForFinished() takes for a
    // failure.
    bool ends(int ms);
    // Sends `signal` and waits for the end: the exit code, or -1 for a crash.
    int stop(int signal);

    QTemporaryDir dir;
    // The program started (a copy elsewhere to run it without what lies beside it).
    QString executable = QStringLiteral(ORVALLE_EXE_PATH);
    QProcess program;
    QString stderrText;
    std::vector<std::unique_ptr<Simulator>> sims;
};
