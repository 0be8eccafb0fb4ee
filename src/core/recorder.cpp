#include "core/recorder.h"

#include "core/version.h"
#include "platform/text/recordformat.h"
#include "platform/text/regional.h"

#include <QDir>
#include <ctime>

namespace {
const QString kCaptionWrite = QStringLiteral("Erreur 8");

QString shown(const QString &path) { return QDir::toNativeSeparators(path); }

QString vanishedText(const QString &path, const LogFileCheck &c)
{
    const QString stopped = QStringLiteral(" : l'enregistrement est arrêté.");
    switch (c.fate) {
    case LogFileFate::Present: break;
    case LogFileFate::Deleted:
        return QStringLiteral("Le fichier d'enregistrement %1 a été supprimé ou remplacé par un autre%2")
            .arg(shown(path), stopped);
    case LogFileFate::Moved:
        if (!c.nowAt.isEmpty())
            return QStringLiteral("Le fichier d'enregistrement %1 a été renommé ou déplacé en %2%3 "
                                  "Les mesures déjà écrites y sont conservées.")
                .arg(shown(path), shown(c.nowAt), stopped);
        return QStringLiteral("Le fichier d'enregistrement %1 a été renommé ou déplacé, ou son dossier%2 "
                              "Les mesures déjà écrites restent dans le fichier déplacé.")
            .arg(shown(path), stopped);
    case LogFileFate::Detached:
        return QStringLiteral("Le support du fichier d'enregistrement %1 a été détaché (démonté)%2 "
                              "Les mesures déjà écrites restent sur ce support.")
            .arg(shown(path), stopped);
    case LogFileFate::Unreachable:
        return QStringLiteral("Le fichier d'enregistrement %1 n'est plus accessible (%2)%3")
            .arg(shown(path), frenchSystemError(c.error), stopped);
    }
    return {};
}

} // namespace

Recorder::Recorder(QObject *parent) : QObject(parent) { }

Recorder::~Recorder() { stop(); }

QByteArray Recorder::header() { return recordformat::header(QStringLiteral(ORVALLE_VERSION)); }

std::optional<LogStartRefusal> Recorder::start(const QString &path)
{
    if (isRecording())
        return std::nullopt;
    const LogStart started = startLog(path, header());
    if (started.step != LogStartStep::Started)
        return refusalFor(path, started);
    path_ = path;
    const quint64 recording = ++recording_;
    sync_.watch(started.fd, path, this, [this, recording, path](const LogFileCheck &c) {
        if (!isRecording() || recording != recording_)
            return;
        // As for a write failure: the recording ends, acquisition goes on.
        stop();
        emit stoppedOnError(kCaptionWrite, vanishedText(path, c));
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
        emit stoppedOnError(kCaptionWrite, QStringLiteral("Erreur d'écriture dans le fichier %1 (%2) : "
                                                          "l'enregistrement est arrêté. Les mesures déjà "
                                                          "écrites sont conservées.")
                                               .arg(shown(path), frenchSystemError(w.error)));
        return;
    }
    sync_.written();
    readingSinceRecord_ = false;
}
