#pragma once
// Watches a window through a fault run: the mean after every reply,
// how many message boxes are open at once, and whether the event loop still
// answers.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <vector>

class MainWindow;

class FaultWatch : public QObject {
public:
    explicit FaultWatch(MainWindow &window);
    ~FaultWatch() override;

    // Reception events seen; complete replies taken, and how many of those
    // became a reading (the mean recomputed) or were refused (history
    // shifted, mean kept).
    int receptions() const { return receptions_; }
    int replies() const { return replies_; }
    int readings() const { return readings_; }
    int refusals() const { return refusals_; }
    // Bytes the receptions announced (each reception reads all of them).
    qint64 bytes() const { return bytes_; }
    // The first reply after which the mean disagreed with the readings the
    // link reported ("" if none).
    const QString &inconsistency() const { return inconsistency_; }
    // The most message boxes seen open at one time.
    int mostBoxesOpen() const { return mostOpen_; }
    // The longest a 10 ms single-shot timer was late through the program's
    // own doing, in ms: the time the GUI thread spent waiting for a CPU (a
    // busy machine) is not counted. worstWallLatenessMs() counts it.
    qint64 worstLatenessMs() const { return worstLateMs_; }
    qint64 worstWallLatenessMs() const { return worstWallLateMs_; }

private:
    void afterReply(bool reading, const QString &text);
    bool eventFilter(QObject *watched, QEvent *event) override;
    void armProbe();

    MainWindow &window_;
    std::array<double, 30> history_{};
    double temperature_ = 0;
    int receptions_ = 0, replies_ = 0, readings_ = 0, refusals_ = 0;
    qint64 bytes_ = 0;
    QString inconsistency_;
    int mostOpen_ = 0;
    QElapsedTimer probeClock_;
    qint64 probeRunQueueNs_ = 0;
    qint64 worstLateMs_ = 0, worstWallLateMs_ = 0;
};

// The mean as the program forms it: the sum oldest first, times 1/30.
double meanOf(const std::array<double, 30> &history);

// Fault runs last a few seconds in CI; ORVALLE_LONG_TESTS=1 makes them long.
bool longTestsWanted();
