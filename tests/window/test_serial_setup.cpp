// The line settings dialog behind "Configurer", and how its choices reach the
// line: read back from the pseudo-terminal's own settings (termios).
//
// A pseudo-terminal keeps 8 data bits and no parity enable bit whatever it is
// asked (the kernel rewrites both), and Qt sets one and a half stop bits as
// one: those three choices cannot be read back from it. The odd, mark and
// space flags, two stop bits, the rate and the flow control can.
#include "platform/serial/serialerror.h"
#include "platform/serial/serialline.h"
#include "simulatorprocess.h"
#include "serialtesting.h"
#include "settingsdialogdriver.h"
#include "testsupport.h"
#include "window/linesettingsdialog.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSerialPortInfo>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// The order here is the order of the texts currentTexts returns, so the expected lists in the
// tests ("COM1", "9600", "8", "1", "None", "None") must follow it position by position.
const char *const kComboNames[] = {"PortCombo",     "BaudRateCombo", "DataBitsCombo",
                                   "StopBitsCombo", "ParityCombo",   "FlowControlCombo"};

QComboBox *comboOf(QDialog *d, const char *name) { return findIn<QComboBox>(d, name); }

// A null combo gives an empty list: a list missing from the dialog then shows as a failed
// comparison in the test, not as a crash.
QStringList itemsOf(const QComboBox *c)
{
    QStringList items;
    for (int i = 0; c && i < c->count(); ++i)
        items << c->itemText(i);
    return items;
}

// A combo that is not found is skipped rather than given an empty text, so the result is shorter
// than six and the comparison with the expected list fails.
QStringList currentTexts(QDialog *d)
{
    QStringList current;
    for (const char *name : kComboNames)
        if (QComboBox *c = comboOf(d, name))
            current << c->currentText();
    return current;
}

// The pseudo-terminal's settings as the system holds them, read on a
// descriptor of the test's own, taken before the line opens (an open line
// holds its device for itself). Only read while the line is open: closing
// it puts back the settings it found.
class PtySettings {
public:
    // Reading the settings needs no write access. O_NOCTTY keeps the pseudo-terminal from becoming
    // the controlling terminal of the test process, and O_CLOEXEC keeps the descriptor out of
    // programs executed later. A failed open leaves -1, so check isValid() before calling now().
    explicit PtySettings(const QString &path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    { }
    ~PtySettings()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The descriptor has one owner: a copy would close the same number a second time, by then
    // perhaps another file's.
    PtySettings(const PtySettings &) = delete;
    PtySettings &operator=(const PtySettings &) = delete;
    bool isValid() const { return fd_ >= 0; }
    termios now() const
    {
        // Zeroed because EXPECT_EQ reports a failed tcgetattr without leaving the function, and
        // the caller still gets a defined value.
        termios t{};
        EXPECT_EQ(::tcgetattr(fd_, &t), 0);
        return t;
    }

private:
    int fd_;
};

enum class Flow { None, Hardware, Software };

// Names the flow control found in the flags. CRTSCTS alone is Hardware, IXON and IXOFF together
// are Software. IXON alone, or CRTSCTS along with both software flags, matches neither branch: the
// expectation below records a failure and None is returned.
Flow flowOf(const termios &t)
{
    const bool hardware = t.c_cflag & CRTSCTS;
    // Compared with the full mask because a plain non-zero test would take one direction alone,
    // IXON or IXOFF, for software flow control.
    const bool software = (t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF);
    if (hardware && !software)
        return Flow::Hardware;
    if (software && !hardware)
        return Flow::Software;
    EXPECT_FALSE(hardware || (t.c_iflag & (IXON | IXOFF))) << "mixed flow control";
    return Flow::None;
}

std::ostream &operator<<(std::ostream &os, Flow f)
{
    return os << (f == Flow::Hardware ? "Hardware" : f == Flow::Software ? "Software" : "None");
}
} // namespace

using SetupTest = WindowTest;

TEST_F(SetupTest, DialogShowsSixListsPresetToTheCurrentSettingsAndCancelChangesNothing)
{
    // A copy taken before the dialog opens, so the last check compares with the earlier values and
    // not with the live settings.
    const LineSettings before = window->session().lineSettings();
    QString title, frame, okText;
    bool okDefault = false;
    QStringList labels, ports, bauds, dataBits, stopBits, parities, flows, current;
    // The callback only copies what the dialog shows into locals; the checks on them wait until
    // click() has returned and the driver has counted one answer.
    SettingsDialogDriver driver([&](LineSettingsDialog *d) {
        title = d->windowTitle();
        if (auto *box = d->findChild<QGroupBox *>())
            frame = box->title();
        for (QLabel *l : d->findChildren<QLabel *>())
            labels << l->text();
        ports = itemsOf(comboOf(d, "PortCombo"));
        bauds = itemsOf(comboOf(d, "BaudRateCombo"));
        dataBits = itemsOf(comboOf(d, "DataBitsCombo"));
        stopBits = itemsOf(comboOf(d, "StopBitsCombo"));
        parities = itemsOf(comboOf(d, "ParityCombo"));
        flows = itemsOf(comboOf(d, "FlowControlCombo"));
        // Read before the choices below, which would otherwise appear in place of the presets.
        current = currentTexts(d);
        if (auto *ok = findIn<QPushButton>(d, "OkButton")) {
            okText = ok->text();
            okDefault = ok->isDefault();
        }
        // Change everything, then think better of it.
        chooseSetting(d, "PortCombo", QStringLiteral("/dev/pts/999"));
        chooseSetting(d, "BaudRateCombo", QStringLiteral("110"));
        chooseSetting(d, "ParityCombo", QStringLiteral("Odd"));
        chooseSetting(d, "FlowControlCombo", QStringLiteral("Hardware"));
        return QStringLiteral("Cancel");
    });
    button("configureButton")->click();
    ASSERT_EQ(driver.answered(), 1);

    EXPECT_EQ(title, QStringLiteral("Setup"));
    EXPECT_EQ(frame, QStringLiteral(" Settings "));
    EXPECT_EQ(okText, QStringLiteral("OK"));
    EXPECT_TRUE(okDefault);
    EXPECT_EQ(labels, (QStringList{"Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"}));
    // The ports depend on the machine, so the expected list is built from what Qt reports here,
    // sorted and with each name once.
    QStringList systemPorts;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        systemPorts << info.portName();
    systemPorts.sort();
    systemPorts.removeDuplicates();
    EXPECT_EQ(ports, systemPorts);
    EXPECT_EQ(bauds, (QStringList{"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200",
                                  "38400", "56000", "57600", "115200", "128000", "256000"}));
    EXPECT_EQ(dataBits, (QStringList{"5", "6", "7", "8"}));
    EXPECT_EQ(stopBits, (QStringList{"1", "1.5", "2"}));
    EXPECT_EQ(parities, (QStringList{"None", "Odd", "Even", "Mark", "Space"}));
    EXPECT_EQ(flows, (QStringList{"Hardware", "Software", "None", "Custom"}));
    // The port shown is the current setting even when the system has no such port: COM1 need not
    // be among the items compared above.
    EXPECT_EQ(current, (QStringList{"COM1", "9600", "8", "1", "None", "None"}));
    EXPECT_TRUE(window->session().lineSettings() == before);
}

TEST_F(SetupTest, OkWithATypedPathIsUsedByTheNextOpening)
{
    Simulator sim;
    auto driver = std::make_unique<SettingsDialogDriver>([&](LineSettingsDialog *d) {
        chooseSetting(d, "PortCombo", sim.path());
        chooseSetting(d, "BaudRateCombo", QStringLiteral("19200"));
        chooseSetting(d, "DataBitsCombo", QStringLiteral("5"));
        chooseSetting(d, "StopBitsCombo", QStringLiteral("2"));
        chooseSetting(d, "ParityCombo", QStringLiteral("Odd"));
        chooseSetting(d, "FlowControlCombo", QStringLiteral("Software"));
        return QStringLiteral("OK");
    });
    button("configureButton")->click();
    ASSERT_EQ(driver->answered(), 1);
    // Destroys the first driver before the second one is created further down, so that the second
    // dialog meets one driver only.
    driver.reset();
    const LineSettings s = window->session().lineSettings();
    EXPECT_EQ(s.port, sim.path());
    EXPECT_EQ(s.baudRate, QStringLiteral("19200"));
    EXPECT_EQ(s.dataBits, QStringLiteral("5"));
    EXPECT_EQ(s.stopBits, QStringLiteral("2"));
    EXPECT_EQ(s.parity, QStringLiteral("Odd"));
    EXPECT_EQ(s.flowControl, QStringLiteral("Software"));

    PtySettings pty(sim.path());
    ASSERT_TRUE(pty.isValid());
    BoxCloser boxes;
    button("openPortButton")->click();
    // The text of the first message box explains a failed opening. The emptiness test is needed
    // because front() on an empty container is undefined.
    ASSERT_TRUE(window->session().link().isOpen())
        << (boxes.boxes().empty() ? std::string() : boxes.boxes().front().text.toStdString());
    const termios t = pty.now();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    EXPECT_EQ(cfgetispeed(&t), speed_t(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // The mask keeps the two flags that tell the parities apart: PARODD alone is Odd, CMSPAR alone
    // is Space, both together are Mark.
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), tcflag_t(PARODD));
    EXPECT_EQ(flowOf(t), Flow::Software);
    EXPECT_TRUE(waitFor([&] { return sim.received().contains('t'); }));
    button("closePortButton")->click();

    // The dialog is built anew and opens on what was chosen.
    QStringList current;
    SettingsDialogDriver again([&](LineSettingsDialog *d) {
        current = currentTexts(d);
        return QStringLiteral("Cancel");
    });
    button("configureButton")->click();
    ASSERT_EQ(again.answered(), 1);
    EXPECT_EQ(current, (QStringList{sim.path(), "19200", "5", "2", "Odd", "Software"}));
}

namespace {
// Choices a pseudo-terminal accepts: Qt refuses 6 or 7 data bits and even
// parity on it (the line then reports "SetCommState function failed").
struct MappingCase {
    // Also the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    const char *baud, *dataBits, *stopBits, *parity, *flow;
    int customBaudRate; // 0: the start-up one
    Flow flowBefore;    // in force from an earlier opening
    speed_t expectSpeed;
    bool expectTwoStopBits;
    tcflag_t expectParityFlags; // of PARODD and CMSPAR
    Flow expectFlow;
};
std::ostream &operator<<(std::ostream &os, const MappingCase &c) { return os << c.name; }

// Rows with a flowBefore check what a second opening does to the flow control of the first.
// "space_none" starts from Hardware so that None has something to clear, while the two
// "custom_flow" rows expect the earlier Software or Hardware to be still in force.
const MappingCase kMappings[] = {
    {"start_up", "9600", "8", "1", "None", "None", 0, Flow::None, B9600, false, 0, Flow::None},
    {"custom_baud_is_9600_at_start_up", "Custom", "5", "1.5", "Odd", "Hardware", 0, Flow::None, B9600, false, PARODD,
     Flow::Hardware},
    {"custom_baud_is_the_custom_rate", "Custom", "8", "1", "None", "None", 4800, Flow::None, B4800, false, 0,
     Flow::None},
    {"mark_software", "115200", "5", "2", "Mark", "Software", 0, Flow::None, B115200, true, PARODD | CMSPAR,
     Flow::Software},
    {"space_none", "57600", "8", "1", "Space", "None", 0, Flow::Hardware, B57600, false, CMSPAR, Flow::None},
    {"custom_flow_keeps_software", "38400", "8", "1", "Odd", "Custom", 0, Flow::Software, B38400, false, PARODD,
     Flow::Software},
    {"custom_flow_keeps_hardware", "1200", "8", "1", "None", "Custom", 0, Flow::Hardware, B1200, false, 0,
     Flow::Hardware},
};

// Not based on WindowTest: these cases set the fields of a SerialLine directly, with no window or
// dialog.
class SettingsMapping : public ::testing::TestWithParam<MappingCase> { };

// The reverse of flowOf, giving the text the settings use. "Custom" is never produced, as it names
// no definite state to start from.
QString flowText(Flow f)
{
    return f == Flow::Hardware   ? QStringLiteral("Hardware")
           : f == Flow::Software ? QStringLiteral("Software")
                                 : QStringLiteral("None");
}
} // namespace

// Opens the same SerialLine twice: first with only the port and the earlier flow control set, then
// with the full row, whose effect is read from the pseudo-terminal.
TEST_P(SettingsMapping, ChoicesReachTheLine)
{
    const MappingCase &c = GetParam();
    Simulator sim({"--silent"});
    PtySettings pty(sim.path());
    ASSERT_TRUE(pty.isValid());
    SerialLine line;
    line.settings.port = sim.path();
    line.settings.flowControl = flowText(c.flowBefore);
    ASSERT_NO_THROW(line.open());
    // Confirms the starting point. Without it "space_none" could pass although Hardware had never
    // been in force.
    ASSERT_EQ(flowOf(pty.now()), c.flowBefore);
    line.close();

    line.settings.baudRate = QLatin1String(c.baud);
    line.settings.dataBits = QLatin1String(c.dataBits);
    line.settings.stopBits = QLatin1String(c.stopBits);
    line.settings.parity = QLatin1String(c.parity);
    line.settings.flowControl = QLatin1String(c.flow);
    // A 0 leaves the line's own custom rate alone, which is how "custom_baud_is_9600_at_start_up"
    // comes to expect B9600.
    if (c.customBaudRate)
        line.settings.customBaudRate = c.customBaudRate;
    ASSERT_NO_THROW(line.open());
    const termios t = pty.now();
    EXPECT_EQ(cfgetospeed(&t), c.expectSpeed);
    EXPECT_EQ(cfgetispeed(&t), c.expectSpeed);
    // The masked value is the CSTOPB bit itself, not 1, so it is turned into a bool before being
    // compared with one.
    EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.expectTwoStopBits);
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.expectParityFlags);
    EXPECT_EQ(flowOf(t), c.expectFlow);
    line.close();
}

INSTANTIATE_TEST_SUITE_P(Choices, SettingsMapping, ::testing::ValuesIn(kMappings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LineSettings, TextsNoTableHoldsAreRefusedAndTheLineStaysClosed)
{
    Simulator sim({"--silent"});
    struct Refused {
        const char *what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*set)(LineSettings &);
    };
    const Refused cases[] = {
        {"9 data bits", [](LineSettings &s) { s.dataBits = QStringLiteral("9"); }},
        {"3 stop bits", [](LineSettings &s) { s.stopBits = QStringLiteral("3"); }},
        {"a rate with a unit", [](LineSettings &s) { s.baudRate = QStringLiteral("9600 bauds"); }},
        {"a custom rate of 0",
         [](LineSettings &s) {
             // Both fields are set because the custom rate belongs to the "Custom" choice.
             s.baudRate = QStringLiteral("Custom");
             s.customBaudRate = 0;
         }},
        {"odd parity in lower case", [](LineSettings &s) { s.parity = QStringLiteral("odd"); }},
    };
    for (const Refused &r : cases) {
        SCOPED_TRACE(r.what);
        // A new line for each case, so that one bad setting does not carry over into the next.
        SerialLine line;
        line.settings.port = sim.path();
        r.set(line.settings);
        try {
            line.open();
            // Reached only when open() did not throw. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "opened";
        } catch (const SerialLineError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("SetCommState function failed (win error code: 22)"));
        }
        EXPECT_FALSE(line.isOpen());
    }
    // Each refusal closed the device again: it opens with good settings.
    SerialLine good;
    good.settings.port = sim.path();
    EXPECT_NO_THROW(good.open());
}
