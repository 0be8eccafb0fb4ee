/*
 * Turns the core's result values into French captions and texts, with no dialog, file access or
 * state of its own. Each public function picks a sentence by cause or step and fills in paths and,
 * where one applies, the words frenchSystemError gives for an error number. A recording that fails
 * to start also needs an account of the disk, so logStartRefusalText first builds the sentences on
 * what could not be undone, then appends them to the step's message. An outcome that is no failure
 * yields an empty text.
 */
#include "messages/messages.h"

#include "platform/system/files.h"


namespace {
const QString kCaptionBackup = QStringLiteral("Erreur 5");
const QString kCaptionCreate = QStringLiteral("Erreur 6");
const QString kCaptionInUse = QStringLiteral("Erreur 7");
const QString kCaptionWrite = QStringLiteral("Erreur 8");

// Words for a log file lost during recording, chosen by its fate; Present gives an empty string.
// The strings go in through one multi-argument arg() call, so a %1 or %2 inside a path is not
// taken for a placeholder.
QString vanishedText(const QString &path, const LogFileCheck &c)
{
    const QString stopped = QStringLiteral(" : l'enregistrement est arrêté.");
    switch (c.fate) {
    case LogFileFate::Present: break;
    case LogFileFate::Deleted:
        return QStringLiteral("Le fichier d'enregistrement %1 a été supprimé ou remplacé par un autre%2")
            .arg(shownPath(path), stopped);
    case LogFileFate::Moved:
        // The new place is named only when the check found one; otherwise the text also allows for
        // a moved folder.
        if (!c.nowAt.isEmpty())
            return QStringLiteral("Le fichier d'enregistrement %1 a été renommé ou déplacé en %2%3 "
                                  "Les mesures déjà écrites y sont conservées.")
                .arg(shownPath(path), shownPath(c.nowAt), stopped);
        return QStringLiteral("Le fichier d'enregistrement %1 a été renommé ou déplacé, ou son dossier%2 "
                              "Les mesures déjà écrites restent dans le fichier déplacé.")
            .arg(shownPath(path), stopped);
    case LogFileFate::Detached:
        return QStringLiteral("Le support du fichier d'enregistrement %1 a été détaché (démonté)%2 "
                              "Les mesures déjà écrites restent sur ce support.")
            .arg(shownPath(path), stopped);
    case LogFileFate::Unreachable:
        return QStringLiteral("Le fichier d'enregistrement %1 n'est plus accessible (%2)%3")
            .arg(shownPath(path), frenchSystemError(c.error), stopped);
    }
    return {};
}
} // namespace

MessageText scaleProblemText(ScaleProblem problem)
{
    switch (problem) {
    case ScaleProblem::NotANumber: return {QStringLiteral("Erreur 4"), QStringLiteral("Valeur non valide !")};
    case ScaleProblem::TMaxNotAboveTMin:
        return {QStringLiteral("Erreur 1"), QStringLiteral("T max doit être supérieure à T min !")};
    case ScaleProblem::SweepTooShort:
        return {QStringLiteral("Erreur2"), QStringLiteral("La période doit être supérieure à 60 s !")};
    }
    // Reached only by a value outside the cases above; caption and text are then both empty.
    return {};
}

// Vanished is the only cause with wording of its own; any other is reported as a write error from
// stop.error, where 0 reads "écriture incomplète, disque plein ?".
MessageText recordingStopText(const RecordingStop &stop)
{
    if (stop.cause == RecordingStop::Vanished)
        return {kCaptionWrite, vanishedText(stop.path, stop.check)};
    return {kCaptionWrite, QStringLiteral("Erreur d'écriture dans le fichier %1 (%2) : "
                                          "l'enregistrement est arrêté. Les mesures déjà "
                                          "écrites sont conservées.")
                               .arg(shownPath(stop.path), frenchSystemError(stop.error))};
}

MessageText logStartRefusalText(const QString &path, const LogStart &r)
{
    // These sentences start with a space so that they can be joined directly behind the step's own
    // sentence.
    const QString notStarted = QStringLiteral(" L'enregistrement n'a pas commencé.");
    const QString untouched = QStringLiteral(" L'enregistrement n'a pas commencé et le fichier n'a pas été modifié.");
    const QString nothingChanged =
        QStringLiteral(" L'enregistrement n'a pas commencé et aucun fichier n'a été modifié.");
    // What the undoing of the steps before the failure left.
    QString restored;
    // Both leftovers can be reported together: the existing file still under another name, with
    // the reason, and the older backup still set aside, without one.
    if (!r.fileLeftAt.isEmpty())
        restored += QStringLiteral(" Le fichier existant a été renommé en %1 et n'a pas pu reprendre son nom (%2).")
                        .arg(shownPath(r.fileLeftAt), frenchSystemError(r.undoError));
    if (!r.olderLeftAt.isEmpty())
        restored += QStringLiteral(" La copie de sauvegarde précédente a été renommée en %1 et n'a pas pu "
                                   "reprendre son nom.")
                        .arg(shownPath(r.olderLeftAt));
    // Must be taken before the reassurance below is added: after that, restored can be non-empty
    // with nothing left displaced, and the OlderBackupAside and Backup cases would pick the wrong
    // ending.
    const bool allBack = restored.isEmpty();
    // With a backup path and nothing left over, a Create or Header failure adds that the existing
    // file is unchanged; with no backup path, restored stays empty and adds nothing.
    if (allBack && !r.backup.isEmpty())
        restored = QStringLiteral(" Le fichier existant n'a pas été modifié.");
    switch (r.step) {
    case LogStartStep::Started: break;
    case LogStartStep::NotRegularFile:
        return {kCaptionBackup, QStringLiteral("%1 n'est pas un fichier ordinaire : choisissez un autre nom.%2")
                                    .arg(shownPath(path), notStarted)};
    case LogStartStep::OwnBackupName:
        return {kCaptionBackup, QStringLiteral("Le fichier %1 porte déjà le nom de sa copie de sauvegarde : "
                                               "choisissez un autre nom.%2")
                                    .arg(shownPath(path), untouched)};
    case LogStartStep::ExistingInUse:
        return {kCaptionInUse, QStringLiteral("Le fichier %1 est déjà utilisé par un autre enregistrement.%2")
                                   .arg(shownPath(path), untouched)};
    case LogStartStep::OpenExisting:
        return {kCaptionCreate, QStringLiteral("Impossible d'ouvrir le fichier existant %1 (%2).%3")
                                    .arg(shownPath(path), frenchSystemError(r.error), untouched)};
    case LogStartStep::OlderBackupAside:
        return {kCaptionBackup,
                QStringLiteral("Impossible de mettre de côté la copie de sauvegarde précédente %1 sous le nom %2 "
                               "(%3) : elle aurait été remplacée.%4")
                    .arg(shownPath(r.backup), shownPath(r.olderBackup), frenchSystemError(r.error),
                         allBack ? nothingChanged : notStarted + restored)};
    case LogStartStep::Backup:
        return {kCaptionBackup, QStringLiteral("Impossible de renommer le fichier existant %1 en %2 (%3).%4")
                                    .arg(shownPath(path), shownPath(r.backup), frenchSystemError(r.error),
                                         allBack ? nothingChanged : notStarted + restored)};
    case LogStartStep::Create:
        // A lock held elsewhere gives "Erreur 7" without a system error; other creation failures
        // give "Erreur 6" with one.
        if (r.locked)
            return {kCaptionInUse, QStringLiteral("Le fichier %1 est déjà utilisé par un autre enregistrement.%2%3")
                                       .arg(shownPath(path), notStarted, restored)};
        return {kCaptionCreate, QStringLiteral("Impossible de créer le fichier %1 (%2).%3%4")
                                    .arg(shownPath(path), frenchSystemError(r.error), notStarted, restored)};
    case LogStartStep::Header:
        return {kCaptionWrite, QStringLiteral("Impossible d'écrire l'en-tête dans le fichier %1 (%2).%3%4")
                                   .arg(shownPath(path), frenchSystemError(r.error), notStarted, restored)};
    }
    return {};
}
