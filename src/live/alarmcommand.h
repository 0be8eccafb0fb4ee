#pragma once
// Runs the user's command at each change of the alarm: `/bin/sh -c COMMAND`,
// with the change in its environment only (never pasted into the command's
// text, so no bench name or value can become shell code):
//   ORVALLE_ALARM        ok, high, low or nodata
//   ORVALLE_TEMPERATURE  "23.47" (celsiusText's hundredths: a decimal point
//                        whatever the region, no "-0.00"), empty when the
//                        state stands on no reading
//   ORVALLE_BENCH        the bench's name
//   ORVALLE_TIME         when the state began, ISO 8601 with the local
//                        offset: 2026-12-18T02:10:00+01:00
// One command at a time, in the order of the changes; the Qt thread never
// waits for one. Its output goes to the program's own standard output and
// error. A failure is said and changes nothing else.
#include "live/alarm.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>
#include <deque>

class QProcess;

class AlarmCommand : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeLimitMs = 60000;
    // Between the polite end (SIGTERM) and the forced one (SIGKILL).
    static constexpr int kGraceMs = 2000;
    // Changes waiting while a command runs; beyond, the oldest is dropped.
    static constexpr int kMostWaiting = 16;

    AlarmCommand(const QString &command, const QString &bench, QObject *parent = nullptr);
    // A command still running is ended as at its time limit, waited for at
    // most the grace time, then killed.
    ~AlarmCommand() override;

    // Tests shorten them.
    void setTimeLimit(int limitMs, int graceMs = kGraceMs);

    // A change of the alarm: the command runs for it now, or after those
    // before it.
    void run(const AlarmChange &change);

    // A command runs or waits.
    bool isBusy() const;

signals:
    // A command that could not start, failed, or was ended (French, one
    // line); or a change dropped from a full queue.
    void said(const QString &text);

private:
    struct Job {
        QByteArray keyword;
        QString time;
        QProcessEnvironment environment;
    };

    void startNext();
    void ended(const QString &failure);
    void signalCommand(int signal);
    QString described(const Job &job) const;

    QString command_;
    QString bench_;
    int limitMs_ = kTimeLimitMs;
    int graceMs_ = kGraceMs;
    std::deque<Job> waiting_;
    QProcess *process_ = nullptr;
    Job current_;
    bool timedOut_ = false;
    QTimer limit_;
    QTimer grace_;
};
