#pragma once
// The fixture of the tests that run the window end to end: a fresh window,
// a temporary folder of the test's own for the files it writes (recordings,
// devices), and every message box recorded and closed, so that a failure
// shows in the test's output instead of waiting for a click.
#include "testsupport.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

class WindowFixture : public WindowTest {
protected:
    void SetUp() override;
    void TearDown() override; // the box closer goes first, then the window

    // A file in the test's folder.
    QString at(const QString &name) const { return dir.filePath(name); }

    // The window's core. The parts a test looks at go through session()
    // alone, so that the window's accessor is named here once.
    Session &session() { return window->session(); }
    const InstrumentLink &link() { return session().link(); }
    const RunningMean &mean() { return session().mean(); }
    const Recorder &recorder() { return session().recorder(); }

    QTemporaryDir dir;
    // Replaced by a test that wants its boxes held open a while.
    std::unique_ptr<BoxCloser> boxes;
};
