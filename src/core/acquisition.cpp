#include "core/acquisition.h"

Acquisition::Acquisition(QObject *parent)
    : QObject(parent), link_(new InstrumentLink(this)), mean_(new RunningMean(this)), sweep_(new Sweep(this)),
      recorder_(new Recorder(this))
{
    // Made first, so the mean has moved before anyone else hears of a reply.
    connect(link_, &InstrumentLink::readingTaken, mean_, &RunningMean::add);
    connect(link_, &InstrumentLink::replyRefused, mean_, &RunningMean::age);
    connect(mean_, &RunningMean::changed, sweep_, &Sweep::setTemperature);
    connect(mean_, &RunningMean::changed, recorder_, &Recorder::takeMean);
    connect(sweep_, &Sweep::sampled, recorder_, &Recorder::sample);
    // An outage of the line is a gap: the mean starts afresh, the trace too.
    connect(link_, &InstrumentLink::lineLost, mean_, &RunningMean::restart);
    connect(link_, &InstrumentLink::lineLost, sweep_, &Sweep::breakTrace);
}

void Acquisition::open()
{
    link_->open();
    sweep_->rewind();
}

void Acquisition::close()
{
    link_->close();
    sweep_->stop();
    recorder_->stop();
}

void Acquisition::applyScale(const Scale &scale)
{
    scale_ = scale;
    sweep_->start(scale);
}
