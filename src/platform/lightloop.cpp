/*
 * Sets each variable to 1 unless already set, even to an empty value.
 */
#include "platform/lightloop.h"

#include <QByteArray>
#include <QtGlobal>

void chooseLightEventLoop()
{
    for (const char *name : {"QT_NO_GLIB", "QT_XCB_NO_MITSHM"})
        if (!qEnvironmentVariableIsSet(name))
            qputenv(name, QByteArrayLiteral("1"));
}
