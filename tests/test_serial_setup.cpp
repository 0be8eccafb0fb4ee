// The port settings dialog behind "Configurer", and how its choices reach
// the line.
#include "platform/serial/comport.h"
#include "platform/serial/setupdialog.h"
#include "simulatorprocess.h"
#include "serialtesting.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>

namespace {
// The texts come back in list order, so comparing them also checks the order of the choices.
QStringList itemsOf(const QComboBox *c)
{
    QStringList items;
    for (int i = 0; i < c->count(); ++i)
        items << c->itemText(i);
    return items;
}

// Drives the settings dialog once it is open: `act` reads or fills it and
// says which button to press ("OK" or "Cancel").
class DialogDriver : public QObject {
public:
    // The click that opens the dialog returns only once the dialog has closed, so a test cannot
    // act on it from its next line. The timer fires inside the dialog's own event loop and runs
    // `act` there.
    explicit DialogDriver(std::function<QString(LineSettingsDialog *)> act) : act_(std::move(act))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto *dlg = qobject_cast<LineSettingsDialog *>(QApplication::activeModalWidget());
            // Until the dialog is both the active modal widget and visible, a tick does nothing
            // and the next one looks again.
            if (!dlg || !dlg->isVisible())
                return;
            // Counts each tick that finds the dialog, before `act` runs, so a dialog that stays
            // open or opens a second time gives more than 1.
            ++seen;
            const QString press = act_(dlg);
            for (QPushButton *b : dlg->findChildren<QPushButton *>())
                if (b->text() == press) {
                    b->click();
                    return;
                }
            ADD_FAILURE() << "no button " << press.toStdString();
            // Ends the dialog's event loop; with no button pressed, the click that opened it would
            // otherwise not return.
            dlg->reject();
        });
        // The timer runs for as long as the driver lives, so a driver kept alive acts on later
        // dialogs too.
        timer_.start(20);
    }
    int seen = 0;

private:
    std::function<QString(LineSettingsDialog *)> act_;
    QTimer timer_;
};
} // namespace

using SetupTest = FormTest;

TEST_F(SetupTest, DialogShowsSixListsPresetToTheCurrentSettingsAndCancelChangesNothing)
{
    // A copy, not a reference: if Cancel let a change through to the port, the comparison at the
    // end would see it.
    const ComSettings before = form->ComPort1->settings;
    // Filled in while the dialog is open and checked after it has closed, when its widgets can no
    // longer be relied on to exist.
    QString title, frame, okText;
    bool okDefault = false;
    QStringList labels, ports, bauds, dataBits, stopBits, parities, flows, current;
    DialogDriver driver([&](LineSettingsDialog *d) {
        title = d->windowTitle();
        frame = d->findChild<QGroupBox *>()->title();
        for (QLabel *l : d->findChildren<QLabel *>())
            labels << l->text();
        ports = itemsOf(d->portCombo);
        bauds = itemsOf(d->baudRateCombo);
        dataBits = itemsOf(d->dataBitsCombo);
        stopBits = itemsOf(d->stopBitsCombo);
        parities = itemsOf(d->parityCombo);
        flows = itemsOf(d->flowControlCombo);
        for (QComboBox *c :
             {d->portCombo, d->baudRateCombo, d->dataBitsCombo, d->stopBitsCombo, d->parityCombo, d->flowControlCombo})
            current << c->currentText();
        auto *ok = d->findChild<QPushButton *>(QStringLiteral("OkButton"));
        okText = ok->text();
        okDefault = ok->isDefault();
        // Change everything, then think better of it.
        d->portCombo->setEditText(QStringLiteral("/dev/pts/999"));
        d->baudRateCombo->setCurrentText(QStringLiteral("110"));
        // Each value chosen here differs from its preset (110 against 9600, Odd and Hardware
        // against None), so one that slipped past Cancel would show.
        d->parityCombo->setCurrentText(QStringLiteral("Odd"));
        d->flowControlCombo->setCurrentText(QStringLiteral("Hardware"));
        return QStringLiteral("Cancel");
    });
    form->Button6->click();
    ASSERT_EQ(driver.seen, 1);

    EXPECT_EQ(title, QStringLiteral("Setup"));
    EXPECT_EQ(frame, QStringLiteral(" Settings "));
    EXPECT_EQ(okText, QStringLiteral("OK"));
    EXPECT_TRUE(okDefault);
    EXPECT_EQ(labels, (QStringList{"Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"}));
    QStringList systemPorts;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        systemPorts << info.portName();
    // The dialog lists the ports sorted by name, while the system may report them in another
    // order.
    systemPorts.sort();
    EXPECT_EQ(ports, systemPorts);
    EXPECT_EQ(bauds, (QStringList{"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200",
                                  "38400", "56000", "57600", "115200", "128000", "256000"}));
    EXPECT_EQ(dataBits, (QStringList{"5", "6", "7", "8"}));
    EXPECT_EQ(stopBits, (QStringList{"1", "1.5", "2"}));
    EXPECT_EQ(parities, (QStringList{"None", "Odd", "Even", "Mark", "Space"}));
    EXPECT_EQ(flows, (QStringList{"Hardware", "Software", "None", "Custom"}));
    // The port box is editable, so it can show COM1 even when the system has no such port and the
    // list lacks it.
    EXPECT_EQ(current, (QStringList{"COM1", "9600", "8", "1", "None", "None"}));
    EXPECT_TRUE(form->ComPort1->settings == before);
}

TEST_F(SetupTest, OkWithATypedPathIsUsedByTheNextOpening)
{
    Simulator sim;
    // Held by pointer so that it can be destroyed before the dialog is opened a second time.
    auto driver = std::make_unique<DialogDriver>([&](LineSettingsDialog *d) {
        d->portCombo->setEditText(sim.path());
        d->baudRateCombo->setCurrentText(QStringLiteral("19200"));
        d->dataBitsCombo->setCurrentText(QStringLiteral("5"));
        d->stopBitsCombo->setCurrentText(QStringLiteral("2"));
        d->parityCombo->setCurrentText(QStringLiteral("Odd"));
        d->flowControlCombo->setCurrentText(QStringLiteral("Software"));
        return QStringLiteral("OK");
    });
    form->Button6->click();
    ASSERT_EQ(driver->seen, 1);
    // Stops the first driver's timer. Left running, it could reach the second dialog before
    // `again` does, fill it in and press OK, and the check of the remembered choices would prove
    // nothing.
    driver.reset();
    const ComSettings &s = form->ComPort1->settings;
    EXPECT_EQ(s.port, sim.path());
    EXPECT_EQ(s.baudRate, QStringLiteral("19200"));
    EXPECT_EQ(s.dataBits, QStringLiteral("5"));
    EXPECT_EQ(s.stopBits, QStringLiteral("2"));
    EXPECT_EQ(s.parity, QStringLiteral("Odd"));
    EXPECT_EQ(s.flowControl, QStringLiteral("Software"));

    BoxCloser boxes;
    form->Button7->click();
    // A failed opening is reported in a message box, which `boxes` closes and records; its text
    // then explains the failure here. The test for an empty list comes first because front() needs
    // an element.
    ASSERT_TRUE(form->ComPort1->Connected())
        << (boxes.boxes().empty() ? std::string() : boxes.boxes().front().text.toStdString());
    const QSerialPort &line = form->ComPort1->line();
    EXPECT_EQ(line.baudRate(), 19200);
    EXPECT_EQ(line.dataBits(), QSerialPort::Data5);
    EXPECT_EQ(line.stopBits(), QSerialPort::TwoStop);
    EXPECT_EQ(line.parity(), QSerialPort::OddParity);
    EXPECT_EQ(line.flowControl(), QSerialPort::SoftwareControl);
    // The 't' sent after the opening reaches the simulator, another process, a little later, so
    // this has to wait. It shows that the line carries data with these settings, not merely that
    // it holds them.
    EXPECT_TRUE(waitFor([&] { return sim.received().contains('t'); }));
    form->Button8->click();

    // The dialog is built anew and opens on what was chosen.
    QStringList current;
    DialogDriver again([&](LineSettingsDialog *d) {
        for (QComboBox *c :
             {d->portCombo, d->baudRateCombo, d->dataBitsCombo, d->stopBitsCombo, d->parityCombo, d->flowControlCombo})
            current << c->currentText();
        return QStringLiteral("Cancel");
    });
    form->Button6->click();
    ASSERT_EQ(again.seen, 1);
    EXPECT_EQ(current, (QStringList{sim.path(), "19200", "5", "2", "Odd", "Software"}));
}

namespace {
// Choices a pseudo-terminal accepts: its kernel refuses 6 or 7 data bits and
// even parity (the port then reports "SetCommState function failed").
struct MappingCase {
    const char *name;
    const char *baud, *dataBits, *stopBits, *parity, *flow;
    QSerialPort::FlowControl flowBefore; // in force from an earlier opening
    // What the line must report after the second opening. It is spelled out because it does not
    // always follow from the text: "Custom" as baud rate gives 9600.
    qint32 expectBaud;
    QSerialPort::DataBits expectDataBits;
    QSerialPort::StopBits expectStopBits;
    QSerialPort::Parity expectParity;
    QSerialPort::FlowControl expectFlow;
};
// Lets a failure message name the case instead of dumping the struct's bytes.
std::ostream &operator<<(std::ostream &os, const MappingCase &c) { return os << c.name; }

// The flow control rows depend on the earlier opening. "space_none" starts with Hardware and must
// end with none, so "None" clears what was in force; "custom_flow_keeps_software" starts with
// Software and must still have it, so "Custom" leaves it alone.
const MappingCase kMappings[] = {
    {"start_up", "9600", "8", "1", "None", "None", QSerialPort::NoFlowControl, 9600, QSerialPort::Data8,
     QSerialPort::OneStop, QSerialPort::NoParity, QSerialPort::NoFlowControl},
    {"custom_baud_is_9600", "Custom", "5", "1.5", "Odd", "Hardware", QSerialPort::NoFlowControl, 9600,
     QSerialPort::Data5, QSerialPort::OneAndHalfStop, QSerialPort::OddParity, QSerialPort::HardwareControl},
    {"mark_software", "115200", "5", "2", "Mark", "Software", QSerialPort::NoFlowControl, 115200, QSerialPort::Data5,
     QSerialPort::TwoStop, QSerialPort::MarkParity, QSerialPort::SoftwareControl},
    {"space_none", "57600", "8", "1", "Space", "None", QSerialPort::HardwareControl, 57600, QSerialPort::Data8,
     QSerialPort::OneStop, QSerialPort::SpaceParity, QSerialPort::NoFlowControl},
    {"custom_flow_keeps_software", "38400", "8", "1", "Odd", "Custom", QSerialPort::SoftwareControl, 38400,
     QSerialPort::Data8, QSerialPort::OneStop, QSerialPort::OddParity, QSerialPort::SoftwareControl},
    {"custom_flow_keeps_hardware", "1200", "8", "1", "None", "Custom", QSerialPort::HardwareControl, 1200,
     QSerialPort::Data8, QSerialPort::OneStop, QSerialPort::NoParity, QSerialPort::HardwareControl},
};

class SettingsMapping : public ::testing::TestWithParam<MappingCase> { };

// The settings hold flow control as the dialog's text, so the enum value is turned back into that
// text; any other value becomes "None".
const char *flowName(QSerialPort::FlowControl f)
{
    return f == QSerialPort::HardwareControl ? "Hardware" : f == QSerialPort::SoftwareControl ? "Software" : "None";
}
} // namespace

TEST_P(SettingsMapping, ChoicesReachTheLine)
{
    const MappingCase &c = GetParam();
    Simulator sim({"--silent"});
    TComPort port;
    port.settings.port = sim.path();
    port.settings.flowControl = QLatin1String(flowName(c.flowBefore));
    // This first opening only puts `flowBefore` in force. The same port object is then closed and
    // reopened, since a new one would have no earlier flow control for "Custom" to keep.
    ASSERT_NO_THROW(port.setConnected(true));
    port.setConnected(false);

    port.settings.baudRate = QLatin1String(c.baud);
    port.settings.dataBits = QLatin1String(c.dataBits);
    port.settings.stopBits = QLatin1String(c.stopBits);
    port.settings.parity = QLatin1String(c.parity);
    port.settings.flowControl = QLatin1String(c.flow);
    ASSERT_NO_THROW(port.setConnected(true));
    EXPECT_EQ(port.line().baudRate(), c.expectBaud);
    EXPECT_EQ(port.line().dataBits(), c.expectDataBits);
    EXPECT_EQ(port.line().stopBits(), c.expectStopBits);
    EXPECT_EQ(port.line().parity(), c.expectParity);
    EXPECT_EQ(port.line().flowControl(), c.expectFlow);
    // The port's own account of its flow control has to agree with the line, also for "Custom",
    // where the setting's text does not tell which one is in force.
    EXPECT_EQ(port.effectiveFlowControl(), c.expectFlow);
    port.setConnected(false);
}

// The case names become part of the test names, so they must be unique and hold no spaces or
// dashes.
INSTANTIATE_TEST_SUITE_P(Choices, SettingsMapping, ::testing::ValuesIn(kMappings),
                         [](const auto &info) { return std::string(info.param.name); });
