#pragma once
// A D-Bus daemon of the test's own, listening in a temporary folder, ended
// with the test (or with the test program, should that crash). Tests point
// the program's bus address at it and put their stand-in services on it.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PrivateBus {
public:
    // Listening at `socketPath` when given (where a program would look for a
    // per-user bus), otherwise in its own folder.
    explicit PrivateBus(const QString &socketPath = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // Empty when the daemon did not start (the `dbus-daemon` package is missing).
    QString address() const { return address_; }
    // Why it did not.
    QString problem() const { return problem_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QString problem_;
};
