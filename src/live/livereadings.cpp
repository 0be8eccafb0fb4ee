#include "live/livereadings.h"

#include "core/session.h"

#include <QDateTime>

LiveReadings::LiveReadings(const Session &session, QObject *parent)
    : QObject(parent), clock_([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    // One timer, armed for the moment the last reading would become too
    // old, never restarted per reading: a reading every 30 ms costs nothing.
    silence_.setSingleShot(true);
    silence_.setTimerType(Qt::CoarseTimer);
    connect(&silence_, &QTimer::timeout, this, &LiveReadings::checkSilence);

    connect(&session, &Session::meanChanged, this, &LiveReadings::takeMean);
    connect(&session, &Session::stateChanged, this, [this](SessionState state) {
        answering_ = instrumentAnswers(state);
        const bool recording = isRecording(state);
        if (!answering_)
            setInstrumentUp(false);
        if (recording != snapshot_.recording) {
            snapshot_.recording = recording;
            emit changed(snapshot_);
        }
    });
    connect(&session, &Session::replyRefused, this, [this] {
        ++snapshot_.repliesRefused;
        emit changed(snapshot_);
    });
    connect(&session, &Session::replyMissing, this, [this] {
        ++snapshot_.repliesMissing;
        emit changed(snapshot_);
    });
    silenceMs_ = session.silenceMs();
    snapshot_.repliesCanGoMissing = session.profile().kind == InstrumentProfile::Kind::Poll;
    connect(&session, &Session::profileChanged, this, [this, &session] {
        if (!silenceSet_)
            silenceMs_ = session.silenceMs();
        snapshot_.repliesCanGoMissing = session.profile().kind == InstrumentProfile::Kind::Poll;
        emit changed(snapshot_);
    });
    connect(&session, &Session::lineLost, this, [this] {
        ++snapshot_.lineOutages;
        emit changed(snapshot_);
    });
    connect(&session, &Session::recordWritten, this, [this] {
        ++snapshot_.recordsWritten;
        emit changed(snapshot_);
    });
    answering_ = instrumentAnswers(session.state());
    snapshot_.recording = isRecording(session.state());
}

void LiveReadings::setClock(Clock clock) { clock_ = std::move(clock); }

void LiveReadings::takeMean(double mean, bool complete)
{
    // Only a mean over the full window is what a record would take.
    if (!complete)
        return;
    const qint64 now = clock_();
    snapshot_.lastReadingMs = now;
    if (silenceMs_ > 0 && !silence_.isActive())
        silence_.start(silenceMs_);
    if (!snapshot_.instrumentUp && answering_)
        setInstrumentUp(true);
    const qint64 second = now / 1000;
    if (second == lastSecond_ || !snapshot_.instrumentUp)
        return;
    lastSecond_ = second;
    snapshot_.hasTemperature = true;
    snapshot_.temperature = mean;
    // The snapshot first: whoever hears of the change from outside (a
    // subscriber) and asks the endpoint finds it there already.
    emit changed(snapshot_);
    emit temperature(mean, now);
}

void LiveReadings::checkSilence()
{
    const qint64 quiet = clock_() - snapshot_.lastReadingMs;
    if (quiet < silenceMs_) {
        silence_.start(int(silenceMs_ - quiet));
        return;
    }
    setInstrumentUp(false);
}

void LiveReadings::setInstrumentUp(bool up)
{
    if (up == snapshot_.instrumentUp)
        return;
    snapshot_.instrumentUp = up;
    if (!up) {
        // No value from before the outage is shown as current.
        snapshot_.hasTemperature = false;
        lastSecond_ = -1;
        silence_.stop();
    }
    emit changed(snapshot_);
    emit instrumentChanged(up);
}
