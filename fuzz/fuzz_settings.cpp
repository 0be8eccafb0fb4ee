// libFuzzer target for the settings file: the input is the file the store
// loads (SettingsStore takes its path, as the tests give it one). Aborts when
// - the load reads the file otherwise under a comma region than under a
//   point region (the file holds points whatever the region);
// - what the load used, saved into a new file, does not save or does not
//   come back exactly and silently;
// - a save over the file refuses yet changes it, or writes its group and a
//   load then does not give that group back.
// The load says what it cannot use on standard error: run with
// -close_fd_mask=2 (scripts/fuzz.sh does) to keep those lines out of the log.
#include "core/settingsstore.h"
#include "platform/text/regional.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
std::string gFolder;
int gReport = STDERR_FILENO; // standard error as it was before libFuzzer closed it

void check(bool ok, const char *what)
{
    if (!ok) {
        ::dprintf(gReport, "fuzz_settings: %s\n", what);
        std::abort();
    }
}

QString pathOf(const char *name) { return QString::fromStdString(gFolder + "/" + name); }

// A new name for each run's written files: Qt keeps what it parsed of a file
// by its name and parses it again only when its size or its time (to the
// millisecond) changed, and inputs of one size follow each other faster.
QString freshPath(const char *stem)
{
    static quint64 count = 0;
    return QString::fromStdString(gFolder + "/" + stem + "-" + std::to_string(++count) + ".ini");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    check(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size(),
          "cannot write the input file");
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Exactly: a scale one bit off moves the chart's labels.
bool sameScale(const std::optional<Scale> &a, const std::optional<Scale> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a
           || (a->tMax == b->tMax && a->tMin == b->tMin && a->period == b->period && a->unit == b->unit
               && a->samplePeriod == b->samplePeriod);
}

bool sameSettings(const RememberedSettings &a, const RememberedSettings &b)
{
    return a.line == b.line && sameScale(a.scale, b.scale) && a.saveFolder == b.saveFolder;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gReport = ::dup(STDERR_FILENO);
    // In memory where there is a tmpfs, for these files and the load's own
    // copy (Qt's temporary folder): each input writes and replaces several.
    const char *tmp = std::getenv("TMPDIR");
    if (!(tmp && *tmp) && ::access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 1);
    tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_settings-XXXXXX";
    check(::mkdtemp(pattern.data()) != nullptr, "cannot make a temporary folder");
    gFolder = pattern;
    // Each input removes its files; the folder goes when the run ends (an
    // interrupted run, which libFuzzer ends at once, leaves it empty).
    std::atexit([] { ::rmdir(gFolder.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString file = pathOf("orvalle.ini");
    writeFile(file, bytes);

    RegionalSettings::setCurrent(RegionalSettings::frenchLike());
    const RememberedSettings loaded = SettingsStore(file).load();
    RegionalSettings::setCurrent(RegionalSettings::englishLike());
    const RememberedSettings pointLoaded = SettingsStore(file).load();
    check(sameSettings(loaded, pointLoaded) && loaded.problem == pointLoaded.problem,
          "the file reads otherwise under another region");
    check(readFile(file) == bytes, "a load changed the file");
    check(loaded.saveFolder.isEmpty() || loaded.saveFolder.startsWith(QLatin1Char('/')), "a relative folder");

    // What was used comes back exactly, and silently, from a file of its own.
    if (loaded.line || loaded.scale || !loaded.saveFolder.isEmpty()) {
        const QString saved = freshPath("saved");
        const SettingsStore store(saved);
        if (loaded.line)
            check(store.saveLine(*loaded.line), "a line setting loaded does not save");
        if (loaded.scale)
            check(store.saveScale(*loaded.scale), "a scale loaded does not save");
        if (!loaded.saveFolder.isEmpty())
            check(store.saveFolder(loaded.saveFolder), "a folder loaded does not save");
        const RememberedSettings again = store.load();
        QFile::remove(saved);
        check(sameSettings(again, loaded) && again.problem.isEmpty(), "what was loaded does not come back");
    }

    // A save over the file: its group comes back, or the file is left alone.
    const QString over = freshPath("over");
    writeFile(over, bytes);
    const QString folder = QStringLiteral("/srv/mesures été");
    const bool written = SettingsStore(over).saveFolder(folder);
    const RememberedSettings after = SettingsStore(over).load();
    const QByteArray left = readFile(over);
    QFile::remove(over);
    QFile::remove(over + QStringLiteral(".lock"));
    QFile::remove(file);
    if (written)
        check(after.saveFolder == folder, "a folder saved over the file does not come back");
    else
        check(left == bytes, "a refused save changed the file");
    return 0;
}
