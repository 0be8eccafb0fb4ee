#include "window/linesettingsdialog.h"

#include "platform/serial/serialsettings.h"
#include "platform/widgets/filelist.h"
#include "platform/widgets/notifier.h"
#include "platform/widgets/savedialog.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>
#include <algorithm>

const char *const LineSettingsDialog::kLongestUsualPort =
    "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

namespace {
QComboBox *list(QWidget *parent, const char *name, const QStringList &choices, const QString &current)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->addItems(choices);
    c->setCurrentIndex(std::max(0, static_cast<int>(choices.indexOf(current))));
    return c;
}

void showText(QComboBox *c, const QString &text)
{
    const int i = c->findText(text);
    if (i >= 0)
        c->setCurrentIndex(i);
}

// What the instrument list loads for an entry: a built-in's name or a file's
// absolute path. The last entry, "Autre fichier…", has none.
constexpr int kProfileKey = Qt::UserRole;

QString keyOf(const InstrumentProfile &profile) { return profile.file.isEmpty() ? profile.name : profile.file; }

// A network address of the longest kind the port field shows whole.
const char *const kLongestAddress = "tcp://192.168.100.200:65535";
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

LineSettingsDialog::LineSettingsDialog(const LineSettings &current, const InstrumentProfile &profile, QWidget *parent)
    : QDialog(parent), base_(current), shown_(profile)
{
    setObjectName(QStringLiteral("ComSetupFrm"));
    setWindowTitle(QStringLiteral("Setup"));
    setModal(true);

    auto *frame = new QGroupBox(QStringLiteral(" Settings "), this);
    frame->setObjectName(QStringLiteral("SettingsFrame"));
    auto *grid = new QGridLayout(frame);

    // Pseudo-terminals and some adapters are not listed: the port box also
    // takes a typed device path, or a serial device server's tcp:// address.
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
    fields_[0] = {baudRateCombo, &InstrumentProfile::baudRate, &LineSettings::baudRate, false, QString()};
    fields_[1] = {dataBitsCombo, &InstrumentProfile::dataBits, &LineSettings::dataBits, false, QString()};
    fields_[2] = {stopBitsCombo, &InstrumentProfile::stopBits, &LineSettings::stopBits, false, QString()};
    fields_[3] = {parityCombo, &InstrumentProfile::parity, &LineSettings::parity, false, QString()};
    fields_[4] = {flowControlCombo, &InstrumentProfile::flowControl, &LineSettings::flowControl, false, QString()};

    // The instrument: a frame of its own below the line's, its title the
    // list's label.
    auto *instrumentFrame = new QGroupBox(QStringLiteral("Instrument"), this);
    instrumentFrame->setObjectName(QStringLiteral("InstrumentFrame"));
    instrumentCombo = new QComboBox(instrumentFrame);
    instrumentCombo->setObjectName(QStringLiteral("InstrumentCombo"));
    instrumentCombo->setAccessibleName(QStringLiteral("Instrument"));
    // A long file path is shown cut rather than widening the dialog.
    instrumentCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    instrumentCombo->setMinimumContentsLength(16);
    auto *instrumentLayout = new QHBoxLayout(instrumentFrame);
    instrumentLayout->addWidget(instrumentCombo);
    fillInstruments(profile);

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
    layout->addWidget(instrumentFrame);
    layout->addLayout(buttons);

    showProfile(profile);
    connect(portCombo, &QComboBox::currentTextChanged, this, &LineSettingsDialog::followPort);
    connect(instrumentCombo, QOverload<int>::of(&QComboBox::activated), this, &LineSettingsDialog::pickInstrument);
    fitPortField();
    // The port is what is changed most: typed at once, Enter for OK.
    portCombo->setFocus(Qt::OtherFocusReason);
}

// The built-ins, the user's files, the file in use if it is elsewhere, and
// a way to another file.
void LineSettingsDialog::fillInstruments(const InstrumentProfile &profile)
{
    for (const QString &name : builtInInstruments())
        instrumentCombo->addItem(name, name);
    const QString folder = userInstrumentFolder();
    const QStringList builtIns = builtInInstruments();
    for (const QString &name : userInstruments()) {
        // A file named like a built-in is told apart by its extension.
        const QString shown = builtIns.contains(name) ? name + QStringLiteral(".ini") : name;
        instrumentCombo->addItem(
            shown, QFileInfo(folder + QLatin1Char('/') + name + QStringLiteral(".ini")).absoluteFilePath());
    }
    instrumentCombo->addItem(QStringLiteral("Autre fichier…"));
    selectInstrumentEntry(profile);
}

// Selects the profile's entry, adding one for a file from elsewhere.
void LineSettingsDialog::selectInstrumentEntry(const InstrumentProfile &profile)
{
    const QString key = keyOf(profile);
    int index = instrumentCombo->findData(key, kProfileKey);
    if (index < 0) {
        index = instrumentCombo->count() - 1; // before "Autre fichier…"
        instrumentCombo->insertItem(index, QDir::toNativeSeparators(key), key);
        instrumentCombo->setItemData(index, QDir::toNativeSeparators(key), Qt::ToolTipRole);
    }
    instrumentCombo->setCurrentIndex(index);
    instrumentCombo->setToolTip(profile.file.isEmpty() ? QString() : QDir::toNativeSeparators(profile.file));
    shownIndex_ = index;
}

void LineSettingsDialog::pickInstrument(int index)
{
    QString key = instrumentCombo->itemData(index, kProfileKey).toString();
    if (key.isEmpty()) { // "Autre fichier…"
        instrumentCombo->setCurrentIndex(shownIndex_);
        keepDialogStateForThisRunOnly();
        QFileDialog dlg(this);
        dlg.setObjectName(QStringLiteral("instrumentFileDialog"));
        dlg.setWindowTitle(QStringLiteral("Profil d'instrument"));
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
        showFileListInFrench(dlg);
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setNameFilters({QStringLiteral("Profils d'instrument (*.ini)"), QStringLiteral("Tous les fichiers (*)")});
        const QString folder = shown_.file.isEmpty() ? userInstrumentFolder() : QFileInfo(shown_.file).absolutePath();
        dlg.setDirectory(QFileInfo(folder).isDir() ? folder : QDir::homePath());
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return;
        key = dlg.selectedFiles().constFirst();
    }
    const ProfileLoad load = loadInstrumentProfile(key);
    if (!load.profile) {
        // Refused: the dialog stays as it was.
        instrumentCombo->setCurrentIndex(shownIndex_);
        QString text = load.problem.text();
        text[0] = text[0].toUpper();
        Notifier::instance().showMessage(this, text, QStringLiteral("Instrument"));
        return;
    }
    picked_ = *load.profile;
    selectInstrumentEntry(*picked_);
    showProfile(*picked_);
}

// The line settings the profile gives are shown in place of the user's,
// who cannot change them for this instrument; the user's own come back
// for one that does not give them.
void LineSettingsDialog::showProfile(const InstrumentProfile &profile)
{
    const QString givenTip = QStringLiteral("Donné par le profil d'instrument %1").arg(profile.shownName());
    for (LineField &f : fields_) {
        if (!f.showsProfile)
            f.own = f.combo->currentText();
        const std::optional<QString> &given = profile.*f.given;
        f.showsProfile = given.has_value();
        showText(f.combo, f.showsProfile ? *given : f.own);
        QString tip;
        if (f.showsProfile) {
            tip = givenTip;
            if (f.combo == baudRateCombo && profile.customBaudRate)
                tip += QStringLiteral(" : %1 bauds").arg(*profile.customBaudRate);
        }
        f.combo->setToolTip(tip);
    }
    shown_ = profile;
    followPort();
}

// A serial device server on the network has no line settings of its own to
// set: they are the server's.
void LineSettingsDialog::followPort()
{
    const bool lineApplies = !isNetworkPort(portCombo->currentText().trimmed());
    for (const LineField &f : fields_)
        f.combo->setEnabled(lineApplies && !f.showsProfile);
}

// Wide enough for a whole device path or address: the field scrolls a text
// longer than itself, and a path seen by its tail ("ttyUSB0") hides which
// device it is.
void LineSettingsDialog::fitPortField()
{
    const QFontMetrics fm = portCombo->fontMetrics();
    const int textWidth = std::max(fm.horizontalAdvance(QLatin1String(kLongestUsualPort)),
                                   fm.horizontalAdvance(QLatin1String(kLongestAddress)));
    // What the line edit keeps around its text: its margins, two pixels each
    // side, and the cursor after the last character.
    const QLineEdit *edit = portCombo->lineEdit();
    const QMargins margins = edit->textMargins();
    const int editWidth = textWidth + margins.left() + margins.right() + 2 * 2 + 2;
    // What the combo box keeps around its edit field: its frame and arrow.
    QStyleOptionComboBox opt;
    opt.initFrom(portCombo);
    opt.editable = true;
    opt.frame = portCombo->hasFrame();
    opt.rect = QRect(0, 0, 1000, portCombo->sizeHint().height());
    const QRect field =
        portCombo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, portCombo);
    portCombo->setMinimumWidth(editWidth + opt.rect.width() - field.width());
}

void LineSettingsDialog::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange)
        fitPortField();
}

LineSettings LineSettingsDialog::chosenSettings() const
{
    LineSettings s = base_;
    s.port = portCombo->currentText().trimmed();
    for (const LineField &f : fields_)
        s.*f.setting = f.showsProfile ? f.own : f.combo->currentText();
    return s;
}
