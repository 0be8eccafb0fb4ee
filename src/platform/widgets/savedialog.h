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

// The dialog keeps its settings in a folder of the run, named after the
// program and its process id ("orvalle-<pid>-XXXXXX" in the temporary
// folder). Removes such folders, owned by this user, whose run has ended
// without removing its own (a killed run).
void removeDialogFoldersOfEndedRuns();
