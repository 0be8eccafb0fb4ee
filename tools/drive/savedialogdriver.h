#pragma once
// Drives the real save dialog as a user would (tests, benchmarks): finds the modal QFileDialog, reads
// what it opened on, types a path into it and confirms, or cancels.
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class SaveDialogDriver : public QObject {
public:
    // An empty path cancels the dialog.
    explicit SaveDialogDriver(const QString &path);
    // The dialog is held open until holdWhile() turns false.
    std::function<bool()> holdWhile;

    bool seen() const { return seen_; }
    // The dialog was confirmed or cancelled.
    bool done() const { return done_; }
    // The folder and file name the dialog opened on.
    QString openedDirectory() const { return openedDirectory_; }
    QString openedFileName() const { return openedFileName_; }

private:
    void poll();
    QTimer timer_;
    QString path_;
    bool seen_ = false;
    bool done_ = false;
    QString openedDirectory_, openedFileName_;
};
