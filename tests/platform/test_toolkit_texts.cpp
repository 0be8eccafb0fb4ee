// The toolkit's own texts are French, as the rest of the program; the
// program's own English texts (the port settings dialog) stay as they are.
#include "platform/widgets/savedialog.h"
#include "platform/widgets/toolkittexts.h"
#include "savedialogdriver.h"
#include "settingsdialogdriver.h"
#include "testsupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

namespace {
// Checks that Qt's own dialogs show French texts once useFrenchToolkitTexts() has run, and that
// texts the program words itself are left alone. The translation is set up once for the suite,
// before either test builds a dialog. Each test prepares a driver first, then makes the call that
// opens the dialog; the driver's callback copies the texts into locals while the dialog is up, and
// the expectations run after it has closed.
class ToolkitTexts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(useFrenchToolkitTexts()) << "Qt's French translation is missing"; }
};
} // namespace

TEST_F(ToolkitTexts, SaveDialogSpeaksFrench)
{
    QString title, accept, cancel;
    QStringList labels;
    SaveDialog dialog;
    SaveDialogDriver driver{QString()}; // cancels
    // The dialog can be found as the active modal widget only while it is open, so its texts are
    // copied out here and compared after execute() returns.
    driver.holdWhile = [&] {
        auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        title = dlg->windowTitle();
        auto *box = dlg->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        for (QAbstractButton *b : box->buttons()) {
            // Buttons are told apart by role, because their wording is what is being tested.
            if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
                accept = b->text();
            else if (box->buttonRole(b) == QDialogButtonBox::RejectRole)
                cancel = b->text();
        }
        for (QLabel *l : dlg->findChildren<QLabel *>())
            labels << l->text();
        return false;
    };
    dialog.execute(nullptr);
    ASSERT_TRUE(driver.seen());
    EXPECT_EQ(title, QStringLiteral("Enregistrer sous"));
    EXPECT_EQ(cancel, QStringLiteral("Annuler"));
    // The '&' marks the keyboard shortcut and is dropped first, so "&Enregistrer" and
    // "Enregistrer" both pass.
    EXPECT_EQ(accept.remove(QLatin1Char('&')), QStringLiteral("Enregistrer"));
    // contains() compares whole labels, so each English text must be spelled as Qt has it, '&'
    // included.
    for (const char *english : {"Look in:", "File &name:", "Files of type:"})
        EXPECT_FALSE(labels.contains(QLatin1String(english))) << english;
}

TEST_F(ToolkitTexts, ProgramsOwnTextsStayAsTheyAre)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Erreur 3"), QStringLiteral("Erreur de format de réception !"),
                    QMessageBox::Ok);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text().remove(QLatin1Char('&')), QStringLiteral("OK"));

    // The port settings dialog, as "Configurer" opens it.
    ProgramWindow window(RegionalSettings::frenchLike());
    QPushButton *configure = findIn<QPushButton>(&window, "configureButton");
    ASSERT_NE(configure, nullptr);
    QString cancel, ok;
    SettingsDialogDriver driver([&](LineSettingsDialog *dlg) {
        // A button that is not found leaves its string empty, and the comparison after the click
        // then fails with a readable message.
        if (QPushButton *b = findIn<QPushButton>(dlg, "OkButton"))
            ok = b->text();
        if (QPushButton *b = findIn<QPushButton>(dlg, "CancelButton"))
            cancel = b->text();
        return cancel; // whatever it says
    });
    configure->click();
    ASSERT_EQ(driver.answered(), 1) << "\"Configurer\" opened no dialog";
    EXPECT_EQ(ok, QStringLiteral("OK"));
    EXPECT_EQ(cancel, QStringLiteral("Cancel"));
}
