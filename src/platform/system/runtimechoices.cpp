#include "platform/system/runtimechoices.h"

#include <QByteArray>
#include <QtGlobal>
#include <malloc.h>

void chooseLightRuntime()
{
    const struct { const char *name; QByteArray value; } choices[] = {
        {"QT_NO_GLIB", QByteArrayLiteral("1")},
        {"QT_XCB_NO_MITSHM", QByteArrayLiteral("1")},
        {"QT_ENABLE_REGEXP_JIT", QByteArrayLiteral("0")},
    };
    for (const auto &choice : choices)
        if (!qEnvironmentVariableIsSet(choice.name))
            qputenv(choice.name, choice.value);
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 1);
}
