// The log file: starting a recording (the file layer moves earlier files
// aside, creates the file and writes its header, or reports one outcome), the
// record step at the end of each sampling tick, the notice of a log that
// vanished, and closing when the port closes.
#include "app/acquisitionstate.h"
#include "app/form1.h"
#include "app/version.h"
#include "log/logsync.h"
#include "platform/serial/comport.h"
#include "platform/text/cp1252.h"
#include "platform/system/files.h"
#include "platform/widgets/messagebox.h"
#include "platform/text/regional.h"
#include "platform/widgets/savedialog.h"

#include <QDir>
#include <QPushButton>

namespace {
// Line 2 of every log file.
const char *const kAttribution = "Enregistrement de température, Orvalle " ORVALLE_VERSION;

const QString kCaptionBackup = QStringLiteral("Erreur 5");
const QString kCaptionCreate = QStringLiteral("Erreur 6");
const QString kCaptionInUse = QStringLiteral("Erreur 7");
const QString kCaptionWrite = QStringLiteral("Erreur 8");

// The file being recorded, for the message if a write fails.
QString g_recordingPath;

QString shown(const QString &path) { return QDir::toNativeSeparators(path); }

QByteArray lineEnd() { return QByteArray(1, acq.lineEndCR) + acq.lineEndLF; }

// The five header lines, written in one piece so they are whole or absent.
QByteArray headerBytes()
{
    const QByteArray eol = lineEnd();
    QByteArray h;
    h += "Orvalle" + eol;
    h += toCp1252(QString::fromUtf8(kAttribution)) + eol;
    h += eol;
    h += QByteArray("Date       ") + acq.fieldSeparator + QByteArray("Heure      ") + acq.fieldSeparator
         + toCp1252(QStringLiteral("Température (°C)")) + eol;
    h += eol;
    return h;
}

// The one message for a recording that could not start, from the outcome
// of the whole start.
struct Refusal {
    QString caption, text;
};

Refusal refusalFor(const QString &path, const LogStart &r)
{
    const QString notStarted = QStringLiteral(" L'enregistrement n'a pas commencé.");
    const QString untouched = QStringLiteral(" L'enregistrement n'a pas commencé et le fichier n'a pas été modifié.");
    const QString nothingChanged =
        QStringLiteral(" L'enregistrement n'a pas commencé et aucun fichier n'a été modifié.");
    // What the undoing of the steps before the failure left.
    QString restored;
    if (!r.fileLeftAt.isEmpty())
        restored += QStringLiteral(" Le fichier existant a été renommé en %1 et n'a pas pu reprendre son nom (%2).")
                        .arg(shown(r.fileLeftAt), frenchSystemError(r.undoError));
    if (!r.olderLeftAt.isEmpty())
        restored += QStringLiteral(" La copie de sauvegarde précédente a été renommée en %1 et n'a pas pu "
                                   "reprendre son nom.")
                        .arg(shown(r.olderLeftAt));
    const bool allBack = restored.isEmpty();
    if (allBack && !r.backup.isEmpty())
        restored = QStringLiteral(" Le fichier existant n'a pas été modifié.");
    switch (r.step) {
    case LogStartStep::Started: break;
    case LogStartStep::NotRegularFile:
        return {kCaptionBackup, QStringLiteral("%1 n'est pas un fichier ordinaire : choisissez un autre nom.%2")
                                    .arg(shown(path), notStarted)};
    case LogStartStep::OwnBackupName:
        return {kCaptionBackup, QStringLiteral("Le fichier %1 porte déjà le nom de sa copie de sauvegarde : "
                                               "choisissez un autre nom.%2")
                                    .arg(shown(path), untouched)};
    case LogStartStep::ExistingInUse:
        return {kCaptionInUse, QStringLiteral("Le fichier %1 est déjà utilisé par un autre enregistrement.%2")
                                   .arg(shown(path), untouched)};
    case LogStartStep::OpenExisting:
        return {kCaptionCreate, QStringLiteral("Impossible d'ouvrir le fichier existant %1 (%2).%3")
                                    .arg(shown(path), frenchSystemError(r.error), untouched)};
    case LogStartStep::OlderBackupAside:
        return {kCaptionBackup,
                QStringLiteral("Impossible de mettre de côté la copie de sauvegarde précédente %1 sous le nom %2 "
                               "(%3) : elle aurait été remplacée.%4")
                    .arg(shown(r.backup), shown(r.olderBackup), frenchSystemError(r.error),
                         allBack ? nothingChanged : notStarted + restored)};
    case LogStartStep::Backup:
        return {kCaptionBackup, QStringLiteral("Impossible de renommer le fichier existant %1 en %2 (%3).%4")
                                    .arg(shown(path), shown(r.backup), frenchSystemError(r.error),
                                         allBack ? nothingChanged : notStarted + restored)};
    case LogStartStep::Create:
        if (r.locked)
            return {kCaptionInUse, QStringLiteral("Le fichier %1 est déjà utilisé par un autre enregistrement.%2%3")
                                       .arg(shown(path), notStarted, restored)};
        return {kCaptionCreate, QStringLiteral("Impossible de créer le fichier %1 (%2).%3%4")
                                    .arg(shown(path), frenchSystemError(r.error), notStarted, restored)};
    case LogStartStep::Header:
        return {kCaptionWrite, QStringLiteral("Impossible d'écrire l'en-tête dans le fichier %1 (%2).%3%4")
                                   .arg(shown(path), frenchSystemError(r.error), notStarted, restored)};
    }
    return {};
}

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

// Each recording's number, so a notice about an earlier one is dropped.
quint64 g_recording = 0;
} // namespace

void TForm1::ButtonSauvegardeClick(QObject *)
{
    if (acq.logging)
        return;
    // Sampling ticks go on while the dialog is open; logging stays false
    // until the whole header is in the file, so they write nothing.
    if (!SaveDialog1->Execute(this))
        return;
    const QString path = SaveDialog1->FileName();
    const LogStart started = startLog(path, headerBytes());
    if (started.step != LogStartStep::Started) {
        const Refusal refusal = refusalFor(path, started);
        showMessage(this, refusal.text, refusal.caption);
        return;
    }
    g_recordingPath = path;
    const quint64 recording = ++g_recording;
    logsync::watch(started.fd, path, this, [this, recording, path](const LogFileCheck &c) {
        if (!acq.logging || recording != g_recording)
            return;
        // As for a write failure: the recording ends, acquisition goes on.
        closeLogFile();
        if (ComPort1->Connected())
            ButtonSauvegarde->setEnabled(true);
        showMessage(this, vanishedText(path, c), kCaptionWrite);
    });
    acq.logFile = started.fd;
    acq.logging = true;
    ButtonSauvegarde->setEnabled(false);
}

void TForm1::recordStep()
{
    if (!acq.logging)
        return;
    // Date and time from one reading of the clock, so a record taken at
    // midnight never pairs the old day's time with the new day's date.
    const std::tm now = localNow();
    acq.currentTimeText = toCp1252(formatTime(now));
    // Only what was measured: a reading since the last record (silence and a
    // held reception leave a gap, not repeated values), and none before the
    // mean covers 30 readings.
    if (acq.currentTimeText != acq.previousTimeText && acq.readingSinceRecord && acq.goodReadings >= 30) {
        QByteArray line = toCp1252(formatDate(now));
        line += acq.fieldSeparator;
        line += acq.currentTimeText;
        line += acq.fieldSeparator;
        line += toCp1252(formatFixed(acq.temperature, 2));
        line += lineEnd();
        const WriteResult w = writePiece(acq.logFile, line);
        if (!w.ok) {
            acq.previousTimeText = acq.currentTimeText;
            // End the recording before the box: ticks go on behind it.
            closeLogFile();
            if (ComPort1->Connected())
                ButtonSauvegarde->setEnabled(true);
            showMessage(this,
                        QStringLiteral("Erreur d'écriture dans le fichier %1 (%2) : l'enregistrement est "
                                       "arrêté. Les mesures déjà écrites sont conservées.")
                            .arg(shown(g_recordingPath), frenchSystemError(w.error)),
                        kCaptionWrite);
            return;
        }
        logsync::written();
        acq.readingSinceRecord = false;
    }
    acq.previousTimeText = acq.currentTimeText;
}

void TForm1::closeLogFile()
{
    // Never waits: the log's thread releases the lock, puts the last records
    // on the storage and closes the file. Safe to call again, and at exit.
    logsync::release(acq.logFile);
    acq.logFile = kNoFile;
    acq.logging = false;
    ++g_recording;
}
