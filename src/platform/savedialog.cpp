#include "platform/savedialog.h"

#include <QFileDialog>
#include <QFileInfo>

bool TSaveDialog::Execute(QWidget *parent)
{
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
