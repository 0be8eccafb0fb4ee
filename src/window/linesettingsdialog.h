#pragma once
// The serial line's settings dialog: six drop-down lists in a frame,
// "OK" (default) and "Cancel". Built anew for each use.
#include "platform/serial/serialline.h"

#include <QDialog>
#include <QStringList>

class QComboBox;

class LineSettingsDialog : public QDialog {
    Q_OBJECT
public:
    LineSettingsDialog(const LineSettings &current, QWidget *parent = nullptr);

    // The six choices as one change; the rest of `current` carried over.
    LineSettings chosenSettings() const;

    // The serial ports the system reports, sorted by name.
    static QStringList systemPortNames();

private:
    QComboBox *portCombo, *baudRateCombo, *dataBitsCombo, *stopBitsCombo, *parityCombo, *flowControlCombo;
    LineSettings base_;
};
