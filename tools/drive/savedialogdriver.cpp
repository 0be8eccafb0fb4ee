#include "savedialogdriver.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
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
    if (path_.isEmpty()) {
        done_ = true;
        timer_.stop(); // no more wake-ups once the dialog is answered
        buttons->button(QDialogButtonBox::Cancel)->click();
        return;
    }
    // A file still selected in the views (the one the dialog reopened on)
    // wins over the typed name unless the name field has the focus, which an
    // offscreen window may not give it: clear it as a user's typing would.
    for (QAbstractItemView *view : dlg->findChildren<QAbstractItemView *>())
        if (view->selectionModel())
            view->selectionModel()->clearSelection();
    edit->setFocus(Qt::OtherFocusReason);
    edit->setText(path_);
    if (dlg->selectedFiles().value(0) != path_)
        return; // not settled yet: try again at the next poll
    done_ = true;
    timer_.stop(); // no more wake-ups once the dialog is answered
    for (QAbstractButton *b : buttons->buttons()) {
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) {
            b->click();
            return;
        }
    }
}
