#pragma once
// The mean of the last 30 readings. At start-up it counts 30 zeros and is
// complete once 30 readings have come. A reply that is not a number still
// ages the history (the oldest reading goes, the newest is held twice) and
// leaves the mean as it was.
//
// After an outage of the line it starts afresh: the mean is that of the
// readings since the line came back (all 30 once there are 30), so it never
// mixes readings from both sides of the outage, and it is complete from the
// first of them.
#include <QObject>
#include <array>

class RunningMean : public QObject {
    Q_OBJECT
public:
    static constexpr int kLength = 30;

    explicit RunningMean(QObject *parent = nullptr) : QObject(parent) { }
    double value() const { return mean_; }
    bool isComplete() const { return readings_ >= kLength || (afresh_ && readings_ > 0); }

public slots:
    void add(double reading);
    void age();
    void restart();

signals:
    void changed(double mean, bool complete);

private:
    void shift();
    std::array<double, kLength> history_{};
    double mean_ = 0.0;
    int readings_ = 0;    // since start-up or the restart, counted up to kLength
    bool afresh_ = false; // restarted, and not yet 30 readings since
};
