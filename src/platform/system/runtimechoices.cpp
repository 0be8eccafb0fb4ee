#include "platform/system/runtimechoices.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>

namespace {
// Numbers, dates, messages and the rest keep the region LC_ALL names; only the
// collation becomes C. An empty variable counts as unset, as for the C library.
void leaveCollationToC()
{
    if (!qEnvironmentVariableIsEmpty("LC_COLLATE"))
        return;
    const QByteArray all = qgetenv("LC_ALL");
    if (!all.isEmpty()) {
        for (const char *category : {"LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",
                                     "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"})
            qputenv(category, all);
        qunsetenv("LC_ALL");
    }
    qputenv("LC_COLLATE", QByteArrayLiteral("C"));
}

void unmapLocaleArchive()
{
    FILE *maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return;
    static const char kArchive[] = "/locale-archive\n";
    char line[4096 + 256];
    while (std::fgets(line, sizeof line, maps)) {
        const size_t length = std::strlen(line);
        if (length < sizeof kArchive - 1 || std::strcmp(line + length - (sizeof kArchive - 1), kArchive) != 0)
            continue;
        unsigned long start = 0, end = 0;
        char permissions[5] = {};
        // Only a private mapping nobody writes to: its pages come back from
        // the file unchanged.
        if (std::sscanf(line, "%lx-%lx %4s", &start, &end, permissions) == 3 && std::strcmp(permissions, "r--p") == 0
            && end > start)
            madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED);
    }
    std::fclose(maps);
}
} // namespace

void lightenCLibraryLocale()
{
    std::setlocale(LC_MESSAGES, "C");
    unmapLocaleArchive();
}

void chooseLightRuntime()
{
    const struct {
        const char *name;
        QByteArray value;
    } choices[] = {
        {"QT_NO_GLIB", QByteArrayLiteral("1")},
        {"QT_XCB_NO_MITSHM", QByteArrayLiteral("1")},
        {"QT_ENABLE_REGEXP_JIT", QByteArrayLiteral("0")},
    };
    for (const auto &choice : choices)
        if (!qEnvironmentVariableIsSet(choice.name))
            qputenv(choice.name, choice.value);
    leaveCollationToC();
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 1);
    // Run by QCoreApplication's constructor, after its setlocale(LC_ALL, "").
    qAddPreRoutine(lightenCLibraryLocale);
}
