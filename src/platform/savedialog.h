#pragma once
// The file-save dialog: Qt's own dialog (not the desktop's), no filter, no
// default extension, no overwrite question; reopens on the last confirmed path.
#include <QString>

class QWidget;

class TSaveDialog {
public:
    // True when the user confirmed; FileName() then holds the full path.
    bool Execute(QWidget *parent);
    const QString &FileName() const { return fileName_; }
    void setFileName(const QString &name) { fileName_ = name; }

private:
    QString fileName_;
};
