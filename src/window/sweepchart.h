#pragma once
// The chart: a dotted blue grid of 12 × 8 squares of 40 pixels on white, and
// the red trace that the sweep draws over it, step by step.
#include "core/sweep.h"
#include "platform/widgets/canvas.h"

class SweepChart : public ChartImage {
    Q_OBJECT
public:
    // White until clear() first paints the grid, once the screen's scale is known.
    explicit SweepChart(QWidget *parent = nullptr);

public slots:
    // A blank chart: white, the whole grid repainted.
    void clear();
    // One step of the trace, wiping half the chart first when the step says so.
    void draw(const SweepStep &step);

private:
    enum class Area { Full, LeftHalf, RightHalf };
    void paintGrid(Area area);
};
