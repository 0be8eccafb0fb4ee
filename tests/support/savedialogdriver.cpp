/*
 * Answers one file dialog from a timer that ticks while the dialog is open. It notes the folder
 * and name first proposed, waits as long as holdWhile says so, then types the path and accepts, or
 * cancels when the path is empty.
 */
#include "savedialogdriver.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

SaveDialogDriver::SaveDialogDriver(const QString &path) : path_(path)
{
    connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start(20);
}

void SaveDialogDriver::poll()
{
    auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    if (done_ || !dlg || !dlg->isVisible())
        return;
    auto *edit = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *buttons = dlg->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    if (!edit || !buttons)
        return;
    if (!seen_) {
        seen_ = true;
        openedDirectory_ = dlg->directory().absolutePath();
        openedFileName_ = edit->text();
    }
    if (holdWhile && holdWhile())
        return;
    // Set before the click, so that ticks arriving during it do nothing. The accepting button is
    // found by its role, whatever its label.
    done_ = true;
    if (path_.isEmpty()) {
        buttons->button(QDialogButtonBox::Cancel)->click();
        return;
    }
    edit->setText(path_);
    for (QAbstractButton *b : buttons->buttons()) {
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) {
            b->click();
            return;
        }
    }
}
