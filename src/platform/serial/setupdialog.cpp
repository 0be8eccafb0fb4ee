/*
 * Shows six serial settings as drop-down lists and hands the choice back as a ComSettings.
 * Settings travel through the dialog as texts: the constructor keeps the ones it is given, fills
 * each list from the shared tables or the system's ports and preselects the matching entry.
 * chosenSettings() then overlays the boxes' texts on the kept copy. OK and Cancel only end the
 * dialog with a result; no setting is applied to a line here.
 */
#include "platform/serial/setupdialog.h"

#include "platform/serial/serialsettings.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// indexOf() gives -1 for a text the list lacks, and max() turns that into 0, the first entry. So
// "9600" selects index 7 of the baud rates, while an unlisted "12345" selects "Custom".
QComboBox *list(QWidget *parent, const char *name, const QStringList &choices, const QString &current)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->addItems(choices);
    c->setCurrentIndex(std::max(0, static_cast<int>(choices.indexOf(current))));
    return c;
}
} // namespace

const QStringList &TComSetupFrm::baudRateChoices()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid. The other fixed lists work the same way.
    static const QStringList c = serialsettings::textsOf(serialsettings::kBaudRates);
    return c;
}
const QStringList &TComSetupFrm::dataBitsChoices()
{
    static const QStringList c = serialsettings::textsOf(serialsettings::kDataBits);
    return c;
}
const QStringList &TComSetupFrm::stopBitsChoices()
{
    static const QStringList c = serialsettings::textsOf(serialsettings::kStopBits);
    return c;
}
const QStringList &TComSetupFrm::parityChoices()
{
    static const QStringList c = serialsettings::textsOf(serialsettings::kParities);
    return c;
}
const QStringList &TComSetupFrm::flowControlChoices()
{
    static const QStringList c = serialsettings::textsOf(serialsettings::kFlowControls);
    return c;
}

// Asks the system at each call, so an adapter plugged in since the last dialog appears in the next
// one.
QStringList TComSetupFrm::systemPortNames()
{
    QStringList names;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        names << info.portName();
    // The order is that of plain text, not of numbers: ttyS10 comes before ttyS2.
    names.sort();
    names.removeDuplicates();
    return names;
}

TComSetupFrm::TComSetupFrm(const ComSettings &current, QWidget *parent) : QDialog(parent), base_(current)
{
    setObjectName(QStringLiteral("ComSetupFrm"));
    setWindowTitle(QStringLiteral("Setup"));
    setModal(true);

    auto *frame = new QGroupBox(QStringLiteral(" Settings "), this);
    frame->setObjectName(QStringLiteral("SettingsFrame"));
    auto *grid = new QGridLayout(frame);

    // Pseudo-terminals and some adapters are not listed: the port box also
    // takes a typed device path.
    portCombo = list(frame, "PortCombo", systemPortNames(), current.port);
    portCombo->setEditable(true);
    // Without this, pressing Enter in the box would add the typed text to the list.
    portCombo->setInsertPolicy(QComboBox::NoInsert);
    // list() falls back to the first port when the current one is not listed. Putting the text
    // back keeps that port if the user presses OK without touching the box. It must follow
    // setEditable(), which creates the edit field.
    portCombo->setEditText(current.port);
    baudRateCombo = list(frame, "BaudRateCombo", baudRateChoices(), current.baudRate);
    dataBitsCombo = list(frame, "DataBitsCombo", dataBitsChoices(), current.dataBits);
    stopBitsCombo = list(frame, "StopBitsCombo", stopBitsChoices(), current.stopBits);
    parityCombo = list(frame, "ParityCombo", parityChoices(), current.parity);
    flowControlCombo = list(frame, "FlowControlCombo", flowControlChoices(), current.flowControl);

    // The order here is the order of the rows on screen.
    const struct {
        const char *label;
        QComboBox *combo;
    } rows[] = {{"Port", portCombo},          {"Baud rate", baudRateCombo}, {"Data bits", dataBitsCombo},
                {"Stop bits", stopBitsCombo}, {"Parity", parityCombo},      {"Flow control", flowControlCombo}};
    int row = 0;
    for (const auto &r : rows) {
        auto *label = new QLabel(QLatin1String(r.label), frame);
        label->setBuddy(r.combo);
        grid->addWidget(label, row, 0);
        grid->addWidget(r.combo, row, 1);
        ++row;
    }

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addLayout(buttons);
}

ComSettings TComSetupFrm::chosenSettings() const
{
    // Starting from the kept copy preserves the fields that have no box here.
    ComSettings s = base_;
    // Only the port can be typed, so only it may carry stray spaces; the other texts come straight
    // from the tables.
    s.port = portCombo->currentText().trimmed();
    s.baudRate = baudRateCombo->currentText();
    s.dataBits = dataBitsCombo->currentText();
    s.stopBits = stopBitsCombo->currentText();
    s.parity = parityCombo->currentText();
    s.flowControl = flowControlCombo->currentText();
    return s;
}
