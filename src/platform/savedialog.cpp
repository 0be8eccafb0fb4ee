#include "platform/savedialog.h"

#include "platform/filenameorder.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPixmapCache>
#include <QSettings>
#include <QTemporaryDir>

namespace {
// Qt's file dialog keeps its folder history and last folder in the user's
// configuration and reads them at the next run. The program remembers
// nothing between runs: the dialog's settings live in a folder of this run,
// removed when it ends.
void keepDialogStateForThisRunOnly()
{
    static QTemporaryDir runFolder;
    static bool done = false;
    if (done || !runFolder.isValid())
        return;
    done = true;
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, runFolder.path());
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

// The dialog lists names as a French reader expects them (filenameorder.h),
// whatever the collation Qt's file model sorts with underneath: the program
// leaves that at C so no region's collator is opened for it.
void orderNamesForTheReader(QFileDialog &dlg)
{
    dlg.setProxyModel(new FileListOrder(&dlg));
}
} // namespace

bool TSaveDialog::Execute(QWidget *parent)
{
    keepDialogStateForThisRunOnly();
    const SmallPixmapCacheWhileOpen smallCache;
    QFileDialog dlg(parent);
    dlg.setObjectName(QStringLiteral("SaveDialog1"));
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    orderNamesForTheReader(dlg);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    if (!fileName_.isEmpty()) {
        const QFileInfo fi(fileName_);
        dlg.setDirectory(fi.absolutePath());
        dlg.selectFile(fi.fileName());
    }
    if (dlg.exec() != QDialog::Accepted)
        return false;
    const QStringList files = dlg.selectedFiles();
    if (files.isEmpty())
        return false;
    fileName_ = files.first();
    return true;
}
