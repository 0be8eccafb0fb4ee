/*
 * Words a line failure twice from one system error number: as the exception's fixed text, and as a
 * French phrase that may depend on the step.
 */
#include "platform/serial/serialerror.h"

#include "platform/system/files.h"

#include <cerrno>

// The text must hold no %1-style marker, since the second arg() would fill that one with the
// number.
SerialLineError::SerialLineError(const QString &text, int errorCode)
    : Exception(QStringLiteral("%1 (win error code: %2)").arg(text).arg(errorCode)), code_(errorCode)
{ }

QString lineErrorText(int error, LineStep step)
{
    // Only the first four codes depend on the step: EIO reads as an input-output error while
    // opening, but as a removed device in use.
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return step == LineStep::Opening ? QStringLiteral("ce port n'existe pas") : QStringLiteral("périphérique retiré");
    case EIO: return step == LineStep::Opening ? QStringLiteral("erreur d'entrée-sortie") : QStringLiteral("périphérique retiré");
    case EBUSY: return QStringLiteral("déjà utilisé par un autre programme");
    case ENOTTY: return QStringLiteral("ce n'est pas un port série");
    case EACCES:
    case EPERM: return QStringLiteral("accès refusé : ajoutez-vous au groupe dialout");
    case EINVAL: return QStringLiteral("réglages de la ligne refusés par le port");
    case ETIMEDOUT: return QStringLiteral("la ligne ne prend plus les demandes");
    case EBADF: return QStringLiteral("le port est fermé");
    default: return frenchSystemError(error);
    }
}
