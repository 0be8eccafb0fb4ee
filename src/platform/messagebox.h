#pragma once
#include <QString>
class QWidget;

// The program's own modal boxes: French text, caption, one OK button, no icon.
void showMessage(QWidget *parent, const QString &text, const QString &caption);
