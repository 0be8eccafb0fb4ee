#include "platform/widgets/savedialog.h"

#include "platform/system/termination.h"
#include "platform/widgets/filelist.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPixmapCache>
#include <QSettings>
#include <QTemporaryDir>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// "orvalle-<pid>-" and the six letters QTemporaryDir puts for XXXXXX: the
// pid tells, at a later start, whether the run that made it still lives.
QString runFolderTemplate()
{
    return QDir::tempPath() + QStringLiteral("/orvalle-") + QString::number(::getpid()) + QStringLiteral("-XXXXXX");
}

// The pid in a name of that pattern, 0 for any other name.
long long runFolderPid(const char *name)
{
    if (std::strncmp(name, "orvalle-", 8) != 0)
        return 0;
    const char *p = name + 8;
    if (*p < '1' || *p > '9')
        return 0;
    long long pid = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits)
        pid = pid * 10 + (*p - '0');
    if (digits > 9 || *p != '-')
        return 0;
    ++p;
    for (int i = 0; i < 6; ++i, ++p)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9')))
            return 0;
    return *p == '\0' ? pid : 0;
}

// Qt's style keeps what it draws (button faces, frames) in a pixmap cache of
// up to 10 MB. While the dialog is open the cache is held small, so the
// dialog's many frames and buttons are drawn as they are needed and not kept:
// the program's peak memory is reached while the dialog is open. The window's
// own pixmaps are drawn again once, after the dialog.
class SmallPixmapCacheWhileOpen {
public:
    SmallPixmapCacheWhileOpen() : limit_(QPixmapCache::cacheLimit()) { QPixmapCache::setCacheLimit(kKilobytes); }
    ~SmallPixmapCacheWhileOpen() { QPixmapCache::setCacheLimit(limit_); }
    SmallPixmapCacheWhileOpen(const SmallPixmapCacheWhileOpen &) = delete;
    SmallPixmapCacheWhileOpen &operator=(const SmallPixmapCacheWhileOpen &) = delete;

private:
    static constexpr int kKilobytes = 128;
    const int limit_;
};

} // namespace

void keepDialogStateForThisRunOnly()
{
    static QTemporaryDir runFolder(runFolderTemplate());
    static bool done = false;
    if (done || !runFolder.isValid())
        return;
    done = true;
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, runFolder.path());
}

bool SaveDialog::execute(QWidget *parent)
{
    keepDialogStateForThisRunOnly();
    const SmallPixmapCacheWhileOpen smallCache;
    QFileDialog dlg(parent);
    dlg.setObjectName(QStringLiteral("saveDialog"));
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    // Names as a French reader expects them (filenameorder.h), whatever the
    // collation Qt's file model sorts with underneath: the program leaves
    // that at C so no region's collator is opened for it.
    showFileListInFrench(dlg);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    if (!fileName_.isEmpty()) {
        const QFileInfo fi(fileName_);
        dlg.setDirectory(fi.absolutePath());
        dlg.selectFile(fi.fileName());
    } else if (!folder_.isEmpty() && QFileInfo(folder_).isDir()) {
        dlg.setDirectory(folder_);
    }
    if (dlg.exec() != QDialog::Accepted)
        return false;
    const QStringList files = dlg.selectedFiles();
    if (files.isEmpty())
        return false;
    fileName_ = files.first();
    return true;
}

void removeDialogFoldersOfEndedRuns()
{
    const QString tempPath = QDir::tempPath();
    const uid_t me = ::geteuid();
    QStringList ended;
    visitEntriesOf(tempPath, [&](int dir, const char *name) {
        const long long pid = runFolderPid(name);
        if (pid == 0)
            return;
        // A real folder of this user, not a link to one nor anyone else's.
        struct stat st;
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me)
            return;
        if (processIsGone(pid))
            ended << tempPath + QLatin1Char('/') + QFile::decodeName(name);
    });
    // Links inside are removed, never followed.
    for (const QString &path : ended)
        QDir(path).removeRecursively();
}
