#include "platform/serial/serialerror.h"

SerialLineError::SerialLineError(const QString &text, int errorCode)
    : Exception(QStringLiteral("%1 (win error code: %2)").arg(text).arg(errorCode)), code_(errorCode)
{ }
