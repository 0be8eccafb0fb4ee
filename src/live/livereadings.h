#pragma once
// The bench's live state as the lab sees it, taken from a session: the
// temperature once a second while the instrument answers (the smoothed value
// a record takes), whether the instrument answers, and the run's counters.
// Whatever publishes the state (MQTT, the metrics endpoint, alarms) follows
// this one object, the same in the window and in the headless run.
#include "live/livesnapshot.h"

#include <QObject>
#include <QTimer>
#include <functional>

class Session;

class LiveReadings : public QObject {
    Q_OBJECT
public:
    // Milliseconds since the epoch; tests give their own clock.
    using Clock = std::function<qint64()>;

    explicit LiveReadings(const Session &session, QObject *parent = nullptr);

    // The instrument counts as away once no reading has come for this long
    // while the session acquires (an outage makes it away at once): 3 s, or
    // three periods of a slow instrument (Session::silenceMs()).
    static constexpr int kSilenceMs = 3000;

    void setClock(Clock clock);
    // Tests shorten the silence; 0 leaves a silent instrument up (nobody
    // outside is told of it: no timer runs for it).
    void setSilence(int ms)
    {
        silenceMs_ = ms;
        silenceSet_ = true;
    }

    const LiveSnapshot &snapshot() const { return snapshot_; }

signals:
    // The first complete reading of each second of the clock, while the
    // instrument answers; `atMs` since the epoch.
    void temperature(double celsius, qint64 atMs);
    void instrumentChanged(bool up);
    // Anything in the snapshot changed.
    void changed(const LiveSnapshot &snapshot);

private:
    void takeMean(double mean, bool complete);
    void setInstrumentUp(bool up);
    void checkSilence();

    Clock clock_;
    LiveSnapshot snapshot_;
    qint64 lastSecond_ = -1;
    int silenceMs_ = kSilenceMs;
    bool answering_ = false; // the session's state says the instrument may answer
    bool silenceSet_ = false; // a test's or the publisher's, kept over the session's
    QTimer silence_;
};
