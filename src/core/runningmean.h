#pragma once
// The mean of the last 30 readings (an instrument's profile may ask for
// another number). At start-up it counts 30 zeros and is complete once 30
// readings have come. A reply that is not a number still
// ages the history (the oldest reading goes, the newest is held twice) and
// leaves the mean as it was.
//
// After an outage of the line it starts afresh: the mean is that of the
// readings since the line came back (all 30 once there are 30), so it never
// mixes readings from both sides of the outage, and it is complete from the
// first of them.
#include <QObject>
#include <vector>

class RunningMean : public QObject {
    Q_OBJECT
public:
    static constexpr int kLength = 30;

    explicit RunningMean(QObject *parent = nullptr) : QObject(parent) { }
    double value() const { return mean_; }
    bool isComplete() const { return readings_ >= length() || (afresh_ && readings_ > 0); }
    int length() const { return int(history_.size()); }
    // How many readings the mean covers; starts it anew, as at start-up.
    void setLength(int length);

public slots:
    void add(double reading);
    void age();
    void restart();

signals:
    void changed(double mean, bool complete);

private:
    void shift();
    std::vector<double> history_ = std::vector<double>(kLength, 0.0);
    double reciprocal_ = 1.0 / kLength; // the mean is the sum times it, not a division
    double mean_ = 0.0;
    int readings_ = 0;    // since start-up or the restart, counted up to length()
    bool afresh_ = false; // restarted, and not yet 30 readings since
};
