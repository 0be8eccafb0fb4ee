/*
 * Fills the line settings dialog from a timer, because the click that opens it returns only once
 * the dialog is closed. poll() finds the open dialog, lets the callback act on it, then clicks the
 * button it names; configureLine() builds such a callback from chooseSetting().
 */
#include "settingsdialogdriver.h"

#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

SettingsDialogDriver::SettingsDialogDriver(std::function<QString(LineSettingsDialog *)> act) : act_(std::move(act))
{
    connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start(20);
}

void SettingsDialogDriver::poll()
{
    auto *dlg = qobject_cast<LineSettingsDialog *>(QApplication::activeModalWidget());
    // `act` may open a box or a file dialog of the settings dialog's own:
    // the settings dialog is active again once it closes, before `act` returns.
    if (acting_ || !dlg || !dlg->isVisible())
        return;
    ++answered_;
    acting_ = true;
    const QString press = act_(dlg);
    acting_ = false;
    if (press.isEmpty())
        return; // answered from the keyboard
    for (QPushButton *b : dlg->findChildren<QPushButton *>())
        if (b->text() == press) {
            b->click();
            return;
        }
    // Rejected so that the dialog closes: left open, it would be found and answered again at the
    // next tick.
    ADD_FAILURE() << "no button " << press.toStdString();
    dlg->reject();
}

void chooseSetting(QDialog *dialog, const char *list, const QString &text)
{
    QComboBox *c = findIn<QComboBox>(dialog, list);
    if (!c)
        return;
    if (c->isEditable()) {
        QTest::keyClick(c->lineEdit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(c->lineEdit(), text);
    } else if (c->currentText() != text) {
        QTest::keyClicks(c, text);
    }
    // Catches a text that matches no entry, as typing then leaves another choice selected.
    EXPECT_EQ(c->currentText(), text) << list;
}

void configureLine(QPushButton *configure, const std::vector<std::pair<const char *, QString>> &choices)
{
    ASSERT_NE(configure, nullptr);
    // The driver must exist before the click. A count of 0 means no dialog was seen, 2 that it was
    // still open after OK.
    SettingsDialogDriver driver([&](LineSettingsDialog *dlg) {
        for (const auto &[list, text] : choices)
            chooseSetting(dlg, list, text);
        return QStringLiteral("OK");
    });
    configure->click();
    ASSERT_EQ(driver.answered(), 1) << "no settings dialog, or it stayed open";
}
