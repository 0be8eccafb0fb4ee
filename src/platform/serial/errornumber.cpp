#include "platform/serial/errornumber.h"

#include "platform/system/syscalls.h"

#include <cstring>
#include <locale.h>

int systemErrorNumber(const QString &errorText, int fallback)
{
    if (errorText.isEmpty())
        return fallback;
    // First the C library's untranslated texts, which is what Qt words with
    // while the C library's messages are in C (runtimechoices.h): looking them
    // up loads no translation. Then those of the messages' language.
    const locale_t c = cLocale();
    for (int e = 1; c && e < 134; ++e)
        if (QString::fromLocal8Bit(strerror_l(e, c)) == errorText)
            return e;
    for (int e = 1; e < 134; ++e)
        if (qt_error_string(e) == errorText)
            return e;
    return fallback;
}
