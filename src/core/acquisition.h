#pragma once
// The acquisition as one piece, without a window: the instrument link, the
// running mean, the sweep and the recorder, wired so that a reply travels
// link → mean → sweep and recorder, and each sampling tick of the sweep
// gives the recorder its chance to write the second's record.
#include "core/instrumentlink.h"
#include "core/recorder.h"
#include "core/runningmean.h"
#include "core/sweep.h"

#include <QObject>

class Acquisition : public QObject {
    Q_OBJECT
public:
    explicit Acquisition(QObject *parent = nullptr);

    InstrumentLink &link() { return *link_; }
    RunningMean &mean() { return *mean_; }
    Sweep &sweep() { return *sweep_; }
    Recorder &recorder() { return *recorder_; }
    const Scale &scale() const { return scale_; }

    // Opens the line; the sweep goes back to the left edge and waits for a
    // scale. Throws SerialLineError, and then changes nothing.
    void open();
    // Closes the line, stops the sweep and ends a recording. Throws
    // SerialLineError, and then changes nothing.
    void close();
    // Takes a validated scale and starts the sweep on it.
    void applyScale(const Scale &scale);
    // The scale in force before any is applied (one remembered from an
    // earlier run); the sweep waits for applyScale().
    void setScale(const Scale &scale) { scale_ = scale; }

private:
    InstrumentLink *link_;
    RunningMean *mean_;
    Sweep *sweep_;
    Recorder *recorder_;
    Scale scale_;
};
