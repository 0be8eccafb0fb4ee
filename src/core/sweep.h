#pragma once
// The sweep: at each sampling tick the trace moves one column to the right,
// 480 columns across the chart, and comes back to the left. Before the trace
// enters a half of the chart, that half is wiped (the right half at column
// 240, the left half on coming back). The rows are the mean temperature on
// the scale's range, 320 rows from T max at the top to T min at the bottom.
// It computes; a chart view draws what each step says.
#include "core/scale.h"

#include <QObject>
#include <cstdint>

class QTimer;

struct SweepStep {
    enum Wipe { NoWipe, WipeLeftHalf, WipeRightHalf };
    Wipe wipe = NoWipe;
    // After a wipe the pen starts anew at (penX, penRow): the previous row,
    // at the wiped half's left edge.
    int penX = 0;
    std::int32_t penRow = 0;
    // The trace goes from the pen to (x, row).
    int x = 0;
    std::int32_t row = 0;
    // No reading since the line failed: the column passes with no trace.
    bool drawn = true;
    // The first point after such a gap: the trace starts anew there, with
    // no line across the gap.
    bool joined = true;
};

class Sweep : public QObject {
    Q_OBJECT
public:
    static constexpr int kColumns = 480, kRows = 320;

    explicit Sweep(QObject *parent = nullptr);

    // Starts sweeping at the scale's sampling interval, from the left edge.
    void start(const Scale &scale);
    void stop();
    bool isRunning() const;
    // Back to the left edge, the chart blank.
    void rewind();
    // The column of the last step; 0 before the first.
    int column() const { return x_; }

    // The row of a temperature on a scale from tMax (row 0) to tMin (row
    // kRows), truncated toward zero and held within 32 bits; `exactRow`, when
    // given, receives it before truncation.
    static std::int32_t rowOf(double temperature, double tMax, double tMin, double *exactRow = nullptr);

public slots:
    void setTemperature(double temperature);
    // The line failed: no trace until the next reading, and none across the gap.
    void breakTrace() { awaitingReading_ = true; }
    // One sampling tick: the next step (the timer calls it).
    void advance();

signals:
    // Back at the left edge on a blank chart (start or rewind).
    void rewound();
    // One step of the trace.
    void stepped(const SweepStep &step);
    // Each tick, after the step: what samples at the sweep's pace.
    void sampled();

private:
    QTimer *timer_;
    Scale scale_;
    double temperature_ = 0.0;
    int x_ = 0;
    double row_ = 0.0; // the last row, unclipped
    bool awaitingReading_ = false;
    bool startAnew_ = false;
};
