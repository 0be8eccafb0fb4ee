#include "platform/savedialog.h"

#include <QFileDialog>
#include <QFileInfo>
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
} // namespace

bool TSaveDialog::Execute(QWidget *parent)
{
    keepDialogStateForThisRunOnly();
    QFileDialog dlg(parent);
    dlg.setObjectName(QStringLiteral("SaveDialog1"));
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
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
