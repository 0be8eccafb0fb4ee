#pragma once
// The recording: started as one transaction into a chosen file, then one
// record (date, time, mean temperature) at the first sampling tick of each
// new second of the clock, put on the storage by the log's own thread within
// about a second. It ends when asked, when a write fails, or when the file
// vanishes from under it; the last two say why through stoppedOnError().
#include "core/logstart.h"
#include "core/logsync.h"
#include "platform/text/regional.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

class Recorder : public QObject {
    Q_OBJECT
public:
    explicit Recorder(QObject *parent = nullptr);
    // Ends a recording still running: every record written is whole. Its
    // last records go to the storage, waited for at most
    // LogSync::kExitWaitMs (this is the program's end).
    ~Recorder() override;

    // Starts recording into `path` (the earlier file there kept as its
    // backup). On failure nothing is recording and the failed start's
    // outcome says why, with what was left on disk.
    std::optional<LogStart> start(const QString &path);
    // Ends the recording, never waiting for the storage. Safe to call again.
    void stop();
    bool isRecording() const { return file_ != kNoFile; }
    // The file being recorded; empty when none.
    QString path() const { return isRecording() ? path_ : QString(); }

    // The region of the records' date, time and temperature; the next
    // record is written in it.
    void setRegion(const RegionalSettings &region) { region_ = region; }
    const RegionalSettings &region() const { return region_; }

    // The five header lines every recording starts with, CR LF ended, in
    // this version (the format is platform/text/recordformat.h's).
    static QByteArray header();

    // What puts this recorder's records on the storage instead of fdatasync
    // (tests and benchmarks make the storage slow through it); nullptr puts
    // fdatasync back.
    void setSyncFunction(LogSync::SyncFunction sync) { sync_.setSyncFunction(sync); }
    // True while a log is recorded, or an ended one not yet on the storage
    // and closed.
    bool syncing() const { return sync_.busy(); }

public slots:
    // The running mean after each reading; `complete` once it covers 30
    // readings. Only what was measured is recorded: nothing before the mean
    // is complete, and no second without a reading since the last record.
    void takeMean(double mean, bool complete);
    // A sampling tick: writes the record of this second if it is the first
    // tick of a new second and there is something measured to record.
    void sample();

signals:
    // A recording started or ended, however it ended.
    void recordingChanged(bool recording);
    // The recording ended by itself: a write failed or the file vanished.
    // The records already written are kept.
    void stoppedOnError(const RecordingStop &stop);
    // A record went to the file whole.
    void recordWritten();

private:
    static constexpr int kNoFile = -1;
    void writeRecord(const QByteArray &timeText, const std::tm &now);

    int file_ = kNoFile;
    QString path_;
    // Each recording's number, so a notice about an earlier one is dropped.
    quint64 recording_ = 0;
    double mean_ = 0.0;
    bool complete_ = false;
    bool readingSinceRecord_ = false;
    QByteArray previousTimeText_; // Windows-1252
    RegionalSettings region_;
    // Puts the records on the storage and watches the file.
    LogSync sync_;
};
