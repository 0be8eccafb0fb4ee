// The instrument's profile chosen in the port dialog behind "Configurer":
// the built-ins, the user's files and any other file, a broken one refused
// in the dialog; the line settings a profile or a serial device server
// takes out of the user's hands; and the "Port ouvert" light naming the
// instrument. Each test's configuration folder is its own (support/
// testmain.cpp), so the user's profiles are written there.
#include "core/instrumentprofile.h"
#include "core/settingsstore.h"
#include "savedialogdriver.h"
#include "serialtesting.h"
#include "settingsdialogdriver.h"
#include "windowfixture.h"
#include "window/led.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>

namespace {
const char *const kLineLists[] = {"BaudRateCombo", "DataBitsCombo", "StopBitsCombo", "ParityCombo", "FlowControlCombo"};

QStringList itemsOf(const QComboBox *c)
{
    QStringList items;
    for (int i = 0; c && i < c->count(); ++i)
        items << c->itemText(i);
    return items;
}

void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
}

QString userProfile(const QString &name) { return userInstrumentFolder() + QLatin1Char('/') + name + ".ini"; }

const QByteArray kKeithley = "[instrument]\nkind = poll\nrequest = MEAS:TEMP?\\n\nperiod = 500\nmean = 2\n";
// The third line's key is not one a profile has.
const QByteArray kBroken = "[instrument]\nkind = lines\ncolour = red\n";

class InstrumentChoice : public WindowFixture {
protected:
    QComboBox *instruments(QDialog *d) { return findIn<QComboBox>(d, "InstrumentCombo"); }

    // Picks an instrument entry as the keyboard does: the list opened, the
    // entry reached with the arrows, Enter.
    void pick(QDialog *d, const QString &entry)
    {
        QComboBox *c = instruments(d);
        ASSERT_NE(c, nullptr);
        const int row = c->findText(entry);
        ASSERT_GE(row, 0) << "no entry " << entry.toStdString();
        c->showPopup();
        QAbstractItemView *list = c->view();
        ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
        QTest::keyClick(list, Qt::Key_Home);
        for (int i = 0; i < row; ++i)
            QTest::keyClick(list, Qt::Key_Down);
        ASSERT_EQ(list->currentIndex().row(), row);
        QTest::keyClick(list, Qt::Key_Return);
    }
    // "Autre fichier…", the last entry.
    void pickAnotherFile(QDialog *d) { pick(d, QStringLiteral("Autre fichier…")); }

    // Opens the dialog, runs `act` in it and presses the button it names.
    void configure(const std::function<QString(LineSettingsDialog *)> &act)
    {
        SettingsDialogDriver driver(act);
        button("configureButton")->click();
        ASSERT_EQ(driver.answered(), 1) << "no settings dialog, or it stayed open";
    }

    QString currentInstrument()
    {
        QString current;
        configure([&](LineSettingsDialog *d) {
            current = instruments(d)->currentText();
            return QStringLiteral("Cancel");
        });
        return current;
    }

    QString remembered() { return SettingsStore().load().options.value(QStringLiteral("instrument")); }

    Led *portLed() { return control<Led>("portOpenLed"); }
    QString portLedDescription()
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(portLed());
        return iface ? iface->text(QAccessible::Description) : QString();
    }
};
} // namespace

TEST_F(InstrumentChoice, ListOffersTheBuiltInsTheUsersFilesAndAnotherFileAndOpensOnTheOneInForce)
{
    writeFile(userProfile(QStringLiteral("keithley")), kKeithley);
    writeFile(userProfile(QStringLiteral("scpi")), kKeithley); // named like a built-in
    writeFile(userInstrumentFolder() + "/notes.txt", "not a profile");
    QStringList items;
    QString current, frame;
    bool portFocused = false;
    configure([&](LineSettingsDialog *d) {
        items = itemsOf(instruments(d));
        current = instruments(d)->currentText();
        if (auto *box = findIn<QGroupBox>(d, "InstrumentFrame"))
            frame = box->title();
        // An editable list takes the focus for its line edit.
        portFocused = d->focusWidget() && d->focusWidget() == findIn<QComboBox>(d, "PortCombo");
        return QStringLiteral("Cancel");
    });
    EXPECT_EQ(items, (QStringList{"orvalle", "scpi", "lines", "keithley", "scpi.ini", "Autre fichier…"}));
    EXPECT_EQ(current, QStringLiteral("orvalle"));
    EXPECT_EQ(frame, QStringLiteral("Instrument"));
    EXPECT_TRUE(portFocused) << "the port field has not the focus";
    EXPECT_TRUE(session().profile().isDefault());
}

// The user's choice reaches the session and the settings file; the dialog
// opens on it next time, and the bench's own instrument is forgotten as a
// choice (it is the default).
TEST_F(InstrumentChoice, ChoosingScpiAndOkSetsTheSessionsProfileAndRemembersIt)
{
    configure([&](LineSettingsDialog *d) {
        pick(d, QStringLiteral("scpi"));
        EXPECT_EQ(instruments(d)->currentText(), QStringLiteral("scpi"));
        return QStringLiteral("Cancel");
    });
    EXPECT_TRUE(session().profile().isDefault()) << "Cancel changed the instrument";
    EXPECT_TRUE(remembered().isEmpty());

    configure([&](LineSettingsDialog *d) {
        pick(d, QStringLiteral("scpi"));
        return QStringLiteral("OK");
    });
    EXPECT_EQ(session().profile().name, QStringLiteral("scpi"));
    EXPECT_EQ(session().profile().request, QByteArray("MEAS:TEMP?\n"));
    EXPECT_EQ(session().mean().length(), 1);
    EXPECT_EQ(remembered(), QStringLiteral("scpi"));
    EXPECT_EQ(currentInstrument(), QStringLiteral("scpi"));

    configure([&](LineSettingsDialog *d) {
        pick(d, QStringLiteral("orvalle"));
        return QStringLiteral("OK");
    });
    EXPECT_TRUE(session().profile().isDefault());
    EXPECT_TRUE(remembered().isEmpty());
}

TEST_F(InstrumentChoice, AUsersFileOrAnotherFileIsReadWhenPickedAndRemembered)
{
    writeFile(userProfile(QStringLiteral("keithley")), kKeithley);
    configure([&](LineSettingsDialog *d) {
        pick(d, QStringLiteral("keithley"));
        return QStringLiteral("OK");
    });
    EXPECT_EQ(session().profile().name, QStringLiteral("keithley"));
    EXPECT_EQ(session().profile().periodMs, 500);
    EXPECT_EQ(remembered(), QStringLiteral("keithley"));

    // Elsewhere: through Qt's own file dialog.
    const QString elsewhere = at(QStringLiteral("banc/modele336.ini"));
    writeFile(elsewhere, "[instrument]\nkind = poll\nrequest = KRDG? A\\r\\n\nbaud = 57600\nperiod = 250\n");
    bool ownDialog = false;
    QString title;
    SaveDialogDriver files(elsewhere);
    files.holdWhile = [&] {
        if (auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            ownDialog = dlg->testOption(QFileDialog::DontUseNativeDialog);
            title = dlg->windowTitle();
        }
        return false;
    };
    QString current;
    configure([&](LineSettingsDialog *d) {
        pickAnotherFile(d);
        current = instruments(d)->currentText();
        return QStringLiteral("OK");
    });
    EXPECT_TRUE(files.seen()) << "\"Autre fichier…\" opened no file dialog";
    EXPECT_TRUE(ownDialog);
    EXPECT_EQ(title, QStringLiteral("Profil d'instrument"));
    EXPECT_EQ(current, elsewhere);
    EXPECT_EQ(session().profile().file, elsewhere);
    EXPECT_EQ(session().profile().periodMs, 250);
    EXPECT_EQ(remembered(), elsewhere);
    // The next dialog lists it, and opens on it.
    QStringList items;
    configure([&](LineSettingsDialog *d) {
        items = itemsOf(instruments(d));
        current = instruments(d)->currentText();
        return QStringLiteral("Cancel");
    });
    EXPECT_EQ(items, (QStringList{"orvalle", "scpi", "lines", "keithley", elsewhere, "Autre fichier…"}));
    EXPECT_EQ(current, elsewhere);
}

// Refused in the dialog with the file, the line and what is wrong; the
// dialog keeps the instrument it had, and OK changes nothing.
TEST_F(InstrumentChoice, ABrokenProfileIsRefusedWithItsMessageAndNothingChanges)
{
    const QString inFolder = userProfile(QStringLiteral("broken"));
    writeFile(inFolder, kBroken);
    const QString elsewhere = at(QStringLiteral("other.ini"));
    writeFile(elsewhere, "[instrument]\nkind = poll\n");
    const struct {
        const char *how;
        QString file;
        int line;
        const char *what;
    } cases[] = {
        {"from the user's folder", inFolder, 3, "clé inconnue « colour »"},
        {"another file", elsewhere, 2, "kind = poll demande une clé request"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        const std::size_t boxesBefore = boxes->boxes().size();
        std::unique_ptr<SaveDialogDriver> files;
        if (c.file == elsewhere)
            files = std::make_unique<SaveDialogDriver>(elsewhere);
        QString after;
        configure([&](LineSettingsDialog *d) {
            if (files)
                pickAnotherFile(d);
            else
                pick(d, QStringLiteral("broken"));
            after = instruments(d)->currentText();
            return QStringLiteral("OK");
        });
        ASSERT_EQ(boxes->boxes().size(), boxesBefore + 1) << "no box, or more than one";
        const SeenBox &box = boxes->boxes().back();
        EXPECT_EQ(box.title, QStringLiteral("Instrument"));
        EXPECT_EQ(box.text, QStringLiteral("Profil d'instrument %1, ligne %2 : ").arg(c.file).arg(c.line)
                                + QString::fromUtf8(c.what)
                                + (c.file == elsewhere ? QStringLiteral(" (ce qui est envoyé)") : QString()));
        EXPECT_EQ(box.buttonCount, 1);
        EXPECT_EQ(after, QStringLiteral("orvalle")) << "the list did not go back";
        EXPECT_TRUE(session().profile().isDefault());
        EXPECT_TRUE(remembered().isEmpty());
    }
}

// Typed into the port field, a serial device server's address leaves the
// line settings to the server: they are shown, not chosen.
TEST_F(InstrumentChoice, ATcpAddressDisablesTheLineSettings)
{
    auto enabled = [](QDialog *d) {
        QList<bool> e;
        for (const char *name : kLineLists)
            e << findIn<QComboBox>(d, name)->isEnabled();
        return e;
    };
    const QList<bool> all(5, true), none(5, false);
    QList<bool> atOpen, withAddress, withDevice;
    configure([&](LineSettingsDialog *d) {
        atOpen = enabled(d);
        chooseSetting(d, "PortCombo", QStringLiteral("tcp://127.0.0.1:4001"));
        withAddress = enabled(d);
        chooseSetting(d, "PortCombo", at(QStringLiteral("instrument")));
        withDevice = enabled(d);
        chooseSetting(d, "PortCombo", QStringLiteral("tcp://127.0.0.1:4002"));
        return QStringLiteral("OK");
    });
    EXPECT_EQ(atOpen, all);
    EXPECT_EQ(withAddress, none);
    EXPECT_EQ(withDevice, all);
    EXPECT_EQ(session().lineSettings().port, QStringLiteral("tcp://127.0.0.1:4002"));
    QList<bool> reopened;
    configure([&](LineSettingsDialog *d) {
        reopened = enabled(d);
        return QStringLiteral("Cancel");
    });
    EXPECT_EQ(reopened, none);
}

// A profile's line settings replace the user's for that instrument: shown,
// fixed, while the user's stay underneath, and come back for an instrument
// that gives none; they are what the session keeps as the user's.
TEST_F(InstrumentChoice, AProfilesLineSettingsAreShownFixedAndTheUsersComeBack)
{
    writeFile(userProfile(QStringLiteral("modele336")),
              "[instrument]\nkind = poll\nrequest = KRDG? A\\r\\n\nbaud = 57600\ndata = 7\nparity = odd\n");
    auto shown = [](QDialog *d) {
        QStringList s;
        for (const char *name : kLineLists) {
            QComboBox *c = findIn<QComboBox>(d, name);
            s << c->currentText() + (c->isEnabled() ? "" : " (fixed)");
        }
        return s;
    };
    QStringList withProfile, backToOrvalle, atReopen;
    configure([&](LineSettingsDialog *d) {
        chooseSetting(d, "BaudRateCombo", QStringLiteral("19200"));
        chooseSetting(d, "ParityCombo", QStringLiteral("Even"));
        pick(d, QStringLiteral("modele336"));
        withProfile = shown(d);
        pick(d, QStringLiteral("orvalle"));
        backToOrvalle = shown(d);
        pick(d, QStringLiteral("modele336"));
        return QStringLiteral("OK");
    });
    EXPECT_EQ(withProfile, (QStringList{"57600 (fixed)", "7 (fixed)", "1", "Odd (fixed)", "None"}));
    EXPECT_EQ(backToOrvalle, (QStringList{"19200", "8", "1", "Even", "None"}));
    EXPECT_EQ(session().profile().name, QStringLiteral("modele336"));
    const LineSettings own = session().lineSettings();
    EXPECT_EQ(own.baudRate, QStringLiteral("19200"));
    EXPECT_EQ(own.dataBits, QStringLiteral("8"));
    EXPECT_EQ(own.parity, QStringLiteral("Even"));
    configure([&](LineSettingsDialog *d) {
        atReopen = shown(d);
        return QStringLiteral("Cancel");
    });
    EXPECT_EQ(atReopen, withProfile);
}

// The dialog opens with the port field focused: a path typed and Enter is OK.
TEST_F(InstrumentChoice, EnterInThePortFieldMeansOk)
{
    bool accepted = false;
    configure([&](LineSettingsDialog *d) {
        QWidget *focus = d->focusWidget();
        EXPECT_EQ(focus, findIn<QComboBox>(d, "PortCombo"));
        if (focus) {
            QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(focus, at(QStringLiteral("instrument")));
            QTest::keyClick(focus, Qt::Key_Return);
        }
        accepted = d->result() == QDialog::Accepted && !d->isVisible();
        return accepted ? QString() : QStringLiteral("Cancel");
    });
    EXPECT_TRUE(accepted) << "Enter did not close the dialog with OK";
    EXPECT_EQ(session().lineSettings().port, at(QStringLiteral("instrument")));
}

// The light's tool tip names the instrument always; a screen reader hears it
// for another instrument than the bench's own, whose light reads as it
// always has.
TEST_F(InstrumentChoice, ThePortLightNamesTheInstrument)
{
    EXPECT_EQ(portLed()->toolTip(), QStringLiteral("Port ouvert — instrument : orvalle"));
    EXPECT_EQ(portLedDescription(), QStringLiteral("éteint"));
    configure([&](LineSettingsDialog *d) {
        pick(d, QStringLiteral("scpi"));
        return QStringLiteral("OK");
    });
    EXPECT_EQ(portLed()->toolTip(), QStringLiteral("Port ouvert — instrument : scpi"));
    EXPECT_EQ(portLed()->accessibleDescription(), QStringLiteral("Instrument : scpi"));
    EXPECT_EQ(portLedDescription(), QStringLiteral("éteint ; Instrument : scpi"));

    const QString file = userProfile(QStringLiteral("keithley"));
    writeFile(file, kKeithley);
    configure([&](LineSettingsDialog *d) {
        pick(d, QStringLiteral("keithley"));
        return QStringLiteral("OK");
    });
    EXPECT_EQ(portLed()->toolTip(), QStringLiteral("Port ouvert — instrument : ") + file);
    EXPECT_TRUE(portLedDescription().endsWith(file)) << portLedDescription().toStdString();
}
