#include "window/linesettingsdialog.h"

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
QComboBox *list(QWidget *parent, const char *name, const QStringList &choices, const QString &current)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->addItems(choices);
    c->setCurrentIndex(std::max(0, static_cast<int>(choices.indexOf(current))));
    return c;
}
} // namespace

QStringList LineSettingsDialog::systemPortNames()
{
    QStringList names;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        names << info.portName();
    names.sort();
    names.removeDuplicates();
    return names;
}

LineSettingsDialog::LineSettingsDialog(const LineSettings &current, QWidget *parent) : QDialog(parent), base_(current)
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
    portCombo->setInsertPolicy(QComboBox::NoInsert);
    portCombo->setEditText(current.port);
    baudRateCombo = list(frame, "BaudRateCombo", serialsettings::textsOf(serialsettings::kBaudRates), current.baudRate);
    dataBitsCombo = list(frame, "DataBitsCombo", serialsettings::textsOf(serialsettings::kDataBits), current.dataBits);
    stopBitsCombo = list(frame, "StopBitsCombo", serialsettings::textsOf(serialsettings::kStopBits), current.stopBits);
    parityCombo = list(frame, "ParityCombo", serialsettings::textsOf(serialsettings::kParities), current.parity);
    flowControlCombo =
        list(frame, "FlowControlCombo", serialsettings::textsOf(serialsettings::kFlowControls), current.flowControl);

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

LineSettings LineSettingsDialog::chosenSettings() const
{
    LineSettings s = base_;
    s.port = portCombo->currentText().trimmed();
    s.baudRate = baudRateCombo->currentText();
    s.dataBits = dataBitsCombo->currentText();
    s.stopBits = stopBitsCombo->currentText();
    s.parity = parityCombo->currentText();
    s.flowControl = flowControlCombo->currentText();
    return s;
}
