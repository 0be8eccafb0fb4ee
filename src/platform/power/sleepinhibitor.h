#pragma once
// Keeps the computer awake while a recording runs: a sleep lock taken from
// logind on the system bus. The lock lasts as long as the descriptor logind
// hands back stays open, so releasing it is closing that descriptor.
// The request is sent without waiting for the answer, so a slow bus never
// holds up the window; a release that comes first closes the descriptor as
// soon as it arrives. Where there is no system bus or no logind the
// recording goes on without the lock and unavailable() tells why; what the
// user is told, and how often, is the owner's choice.
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    explicit SleepInhibitor(QObject *parent = nullptr);
    // Frees the lock if it is held.
    ~SleepInhibitor() override;

    // Asks for the lock. Holding already, or waiting for the answer, asks
    // nothing more.
    void hold();
    // Frees the lock, or drops the one still on its way when it arrives.
    void release();
    // True once logind has granted the lock, until release().
    bool isHeld() const { return fd_ >= 0; }

signals:
    void heldChanged(bool held);
    // The lock could not be had; the recording goes on without it. Sent at
    // every failed request.
    void unavailable(const QString &reason);

private:
    void answered(QDBusPendingCallWatcher *call);
    void fail(const QString &reason);

    int fd_ = -1;
    bool wanted_ = false; // hold() came after the last release()
    QDBusPendingCallWatcher *pending_ = nullptr;
};
