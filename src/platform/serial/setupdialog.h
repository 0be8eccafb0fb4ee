#pragma once
// The serial component's settings dialog: six drop-down lists in a frame,
// "OK" (default) and "Cancel". Built anew for each use.
#include "platform/serial/comport.h"

#include <QDialog>
#include <QStringList>

class QComboBox;

class TComSetupFrm : public QDialog {
    Q_OBJECT
public:
    TComSetupFrm(const ComSettings &current, QWidget *parent = nullptr);

    // The six choices as one change; the rest of `current` carried over.
    ComSettings chosenSettings() const;

    // The lists' fixed choices, in their order: the texts of the settings' tables.
    static const QStringList &baudRateChoices();
    static const QStringList &dataBitsChoices();
    static const QStringList &stopBitsChoices();
    static const QStringList &parityChoices();
    static const QStringList &flowControlChoices();
    // The serial ports the system reports, sorted by name.
    static QStringList systemPortNames();

    QComboBox *portCombo, *baudRateCombo, *dataBitsCombo, *stopBitsCombo, *parityCombo, *flowControlCombo;

private:
    ComSettings base_;
};
