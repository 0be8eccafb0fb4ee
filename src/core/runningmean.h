#pragma once
// The mean of the last 30 readings. It starts from 30 zeros; it is complete
// once 30 readings have come since the program started. A reply that is not
// a number still ages the history (the oldest reading goes, the newest is
// held twice) and leaves the mean as it was.
#include <QObject>
#include <array>

class RunningMean : public QObject {
    Q_OBJECT
public:
    static constexpr int kLength = 30;

    explicit RunningMean(QObject *parent = nullptr) : QObject(parent) { }
    double value() const { return mean_; }
    bool isComplete() const { return readings_ >= kLength; }

public slots:
    void add(double reading);
    void age();

signals:
    void changed(double mean, bool complete);

private:
    void shift();
    std::array<double, kLength> history_{};
    double mean_ = 0.0;
    int readings_ = 0; // counted up to kLength
};
