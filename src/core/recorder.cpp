#include "core/recorder.h"

#include "core/version.h"
#include "platform/text/recordformat.h"
#include "platform/text/regional.h"

#include <QDir>
#include <ctime>


Recorder::Recorder(QObject *parent) : QObject(parent) { }

Recorder::~Recorder() { stop(); }

QByteArray Recorder::header() { return recordformat::header(QStringLiteral(ORVALLE_VERSION)); }

std::optional<LogStart> Recorder::start(const QString &path)
{
    if (isRecording())
        return std::nullopt;
    const LogStart started = startLog(path, header());
    if (started.step != LogStartStep::Started)
        return started;
    path_ = path;
    const quint64 recording = ++recording_;
    sync_.watch(started.fd, path, this, [this, recording, path](const LogFileCheck &c) {
        if (!isRecording() || recording != recording_)
            return;
        // As for a write failure: the recording ends, acquisition goes on.
        stop();
        if (c.fate == LogFileFate::Present && c.flushError)
            emit stoppedOnError(RecordingStop{RecordingStop::WriteFailed, path, c.flushError, {}});
        else
            emit stoppedOnError(RecordingStop{RecordingStop::Vanished, path, 0, c});
    });
    file_ = started.fd;
    emit recordingChanged(true);
    return std::nullopt;
}

void Recorder::stop()
{
    if (!isRecording())
        return;
    // Never waits: the log's thread releases the lock, puts the last records
    // on the storage and closes the file.
    sync_.release(file_);
    file_ = kNoFile;
    ++recording_;
    emit recordingChanged(false);
}

void Recorder::takeMean(double mean, bool complete)
{
    mean_ = mean;
    complete_ = complete;
    readingSinceRecord_ = true;
}

void Recorder::sample()
{
    if (!isRecording())
        return;
    // Date and time from one reading of the clock, so a record taken at
    // midnight never pairs the old day's time with the new day's date.
    const std::tm now = localNow();
    const QByteArray timeText = recordformat::timeField(now, region_);
    // Only what was measured: a reading since the last record (silence and a
    // held reception leave a gap, not repeated values), and none before the
    // mean covers 30 readings.
    if (timeText != previousTimeText_ && readingSinceRecord_ && complete_)
        writeRecord(timeText, now);
    previousTimeText_ = timeText;
}

void Recorder::writeRecord(const QByteArray &timeText, const std::tm &now)
{
    const QByteArray line =
        recordformat::record(recordformat::dateField(now, region_), timeText,
                             recordformat::temperatureField(mean_, region_));
    const WriteResult w = writePiece(file_, line);
    if (!w.ok) {
        // End the recording before telling: ticks go on behind a message.
        const QString path = path_;
        stop();
        emit stoppedOnError(RecordingStop{RecordingStop::WriteFailed, path, w.error, {}});
        return;
    }
    sync_.written();
    readingSinceRecord_ = false;
    emit recordWritten();
}
