#pragma once
// The file-save dialog: Qt's own dialog (not the desktop's), no filter, no
// default extension, no overwrite question; reopens on the last confirmed path.
#include <QString>

class QWidget;

class SaveDialog {
public:
    // True when the user confirmed; fileName() then holds the full path.
    bool execute(QWidget *parent);
    const QString &fileName() const { return fileName_; }
    // Where the dialog opens before any file was confirmed in this run (the
    // folder of the last recording of an earlier run).
    void setFolder(const QString &folder) { folder_ = folder; }

private:
    QString fileName_;
    QString folder_;
};

// Qt's file dialogs keep their folder history and last folder in the user's
// configuration and reads them at the next run. The program remembers only
// what it chooses to (the folder of the last recording, in its own settings
// file): the dialog's own settings live in a folder of this run, removed
// when it ends.
// Every dialog of the program uses it; the save dialog calls it itself.
void keepDialogStateForThisRunOnly();

// The dialog keeps its settings in a folder of the run, named after the
// program and its process id ("orvalle-<pid>-XXXXXX" in the temporary
// folder). Removes such folders, owned by this user, whose run has ended
// without removing its own (a killed run).
void removeDialogFoldersOfEndedRuns();
