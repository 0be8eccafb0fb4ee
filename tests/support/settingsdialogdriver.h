#pragma once
// Drives the line settings dialog behind "Configurer" as a user would, for
// the tests (the save dialog's driver, which benchmarks and tools use too, is
// in tools/drive/).
#include "window/linesettingsdialog.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

class QDialog;
class QPushButton;

// Watches for the dialog from construction on: each time it is open, `act`
// reads or fills it and names the button to press ("OK" or "Cancel"; empty
// when `act` has closed it itself, from the keyboard).
class SettingsDialogDriver : public QObject {
public:
    explicit SettingsDialogDriver(std::function<QString(LineSettingsDialog *)> act);
    // Times the dialog was found open and answered: 1 for one click on
    // "Configurer" (more if it stayed open after its button).
    int answered() const { return answered_; }

private:
    void poll();
    std::function<QString(LineSettingsDialog *)> act_;
    QTimer timer_;
    int answered_ = 0;
    bool acting_ = false;
};

// Picks `text` in one of the dialog's lists, found by its name, with the
// keyboard: typed over what the list held when it takes a typed value (the
// port's), else the start of the choice typed to select it.
void chooseSetting(QDialog *dialog, const char *list, const QString &text);

// Clicks `configure`, makes the choices in the dialog and presses "OK".
// Fails like ASSERT_*: wrap in ASSERT_NO_FATAL_FAILURE.
void configureLine(QPushButton *configure, const std::vector<std::pair<const char *, QString>> &choices);
