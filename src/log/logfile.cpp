// The log file: starting a recording (backup, creation, header), the record
// step at the end of each sampling tick, and closing when the port closes.
#include "app/acquisitionstate.h"
#include "app/form1.h"
#include "platform/comport.h"
#include "platform/cp1252.h"
#include "platform/files.h"
#include "platform/messagebox.h"
#include "platform/regional.h"
#include "platform/savedialog.h"

#include <QDir>
#include <QPushButton>

namespace {
// Line 2 of every log file.
const char *const kAttribution = "Enregistrement de température, Orvalle 1.2";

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

struct OpenedLog {
    int fd = -1;    // -1: the recording cannot start
    QString backup; // where the chosen file was moved; empty when none was
};

// Puts a file moved aside back under its own name, so a recording that could
// not start leaves the user's files as they were. A sentence for the message.
QString undoBackup(const QString &path, const QString &backup)
{
    if (backup.isEmpty())
        return QString();
    const int err = renameNoReplace(backup, path);
    if (err == 0)
        return QStringLiteral(" Le fichier existant n'a pas été modifié.");
    return QStringLiteral(" Le fichier existant a été renommé en %1 et n'a pas pu reprendre son nom (%2).")
        .arg(shown(backup), frenchSystemError(err));
}

// Moves an existing file aside and creates the new one under a lock. Shows
// the reason and returns fd -1 when the recording cannot start; the chosen
// file is then left as it was.
OpenedLog openLogFile(QWidget *parent, const QString &path)
{
    const QString notStarted = QStringLiteral(" L'enregistrement n'a pas commencé.");
    const QString untouched =
        QStringLiteral(" L'enregistrement n'a pas commencé et le fichier n'a pas été modifié.");
    OpenedLog result;
    int held = -1; // lock on the existing file while it is moved aside
    if (fileExists(path)) {
        if (!isRegularFile(path)) {
            showMessage(parent,
                        QStringLiteral("%1 n'est pas un fichier ordinaire : choisissez un autre nom.%2")
                            .arg(shown(path), notStarted),
                        kCaptionBackup);
            return {};
        }
        const QString backup = backupPathFor(path);
        if (backup == path) {
            showMessage(parent,
                        QStringLiteral("Le fichier %1 porte déjà le nom de sa copie de sauvegarde : "
                                       "choisissez un autre nom.%2")
                            .arg(shown(path), untouched),
                        kCaptionBackup);
            return {};
        }
        const OpenResult old = lockExisting(path);
        if (old.fd < 0) {
            if (old.locked)
                showMessage(parent,
                            QStringLiteral("Le fichier %1 est déjà utilisé par un autre enregistrement.%2")
                                .arg(shown(path), untouched),
                            kCaptionInUse);
            else
                showMessage(parent,
                            QStringLiteral("Impossible d'ouvrir le fichier existant %1 (%2).%3")
                                .arg(shown(path), frenchSystemError(old.error), untouched),
                            kCaptionCreate);
            return {};
        }
        held = old.fd;
        const int err = renameFile(path, backup);
        // rename() succeeds without moving anything when both names are links
        // to one file: the original must really be gone before a new one is made.
        const bool moved = err == 0 && !fileExists(path);
        if (!moved) {
            closeFile(held);
            showMessage(parent,
                        QStringLiteral("Impossible de renommer le fichier existant %1 en %2 (%3).%4")
                            .arg(shown(path), shown(backup),
                                 err ? frenchSystemError(err) : QStringLiteral("même fichier"), untouched),
                        kCaptionBackup);
            return {};
        }
        result.backup = backup;
    }
    const OpenResult created = createLocked(path);
    if (created.fd < 0) {
        const QString restored = undoBackup(path, result.backup);
        closeFile(held);
        const QString text =
            created.locked
                ? QStringLiteral("Le fichier %1 est déjà utilisé par un autre enregistrement.%2%3")
                      .arg(shown(path), notStarted, restored)
                : QStringLiteral("Impossible de créer le fichier %1 (%2).%3%4")
                      .arg(shown(path), frenchSystemError(created.error), notStarted, restored);
        showMessage(parent, text, created.locked ? kCaptionInUse : kCaptionCreate);
        return {};
    }
    closeFile(held);
    result.fd = created.fd;
    return result;
}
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
    const OpenedLog opened = openLogFile(this, path);
    const int fd = opened.fd;
    if (fd < 0)
        return;
    const WriteResult w = writePiece(fd, headerBytes());
    if (!w.ok) {
        // A file without its header holds nothing: take it away and give the
        // earlier file its name back, so a retry never backs up an empty file
        // over the earlier measurements.
        removeFile(path);
        closeFile(fd);
        showMessage(this,
                    QStringLiteral("Impossible d'écrire l'en-tête dans le fichier %1 (%2). "
                                   "L'enregistrement n'a pas commencé.%3")
                        .arg(shown(path), frenchSystemError(w.error), undoBackup(path, opened.backup)),
                    kCaptionWrite);
        return;
    }
    g_recordingPath = path;
    acq.logFile = fd;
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
        acq.readingSinceRecord = false;
    }
    acq.previousTimeText = acq.currentTimeText;
}

void TForm1::closeLogFile()
{
    closeFile(acq.logFile);
    acq.logFile = kNoFile;
    acq.logging = false;
}
