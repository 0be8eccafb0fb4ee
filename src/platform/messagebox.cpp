/*
 * Blocks in a modal box until it is closed; plain text keeps markup characters in paths literal.
 */
#include "platform/messagebox.h"

#include <QMessageBox>

void showMessage(QWidget *parent, const QString &text, const QString &caption)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
