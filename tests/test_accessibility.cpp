// What a screen reader is told about the window, read in-process through
// Qt's accessibility interfaces (those its AT-SPI bridge serves): every
// control's name and role, the lights' state, the readouts' current text.
#include "platform/widgets/canvas.h"
#include "platform/serial/comled.h"
#include "testsupport.h"

#include <QAccessible>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {
// A missing interface fails the test but does not end it, so the caller gets null and checks for
// it before using the result.
QAccessibleInterface *accessible(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(iface, nullptr) << object->objectName().toStdString();
    return iface;
}

// An object without an interface gives an empty name here, so a caller that compares or tests the
// name fails as well instead of dereferencing null.
QString nameOf(QObject *object)
{
    QAccessibleInterface *iface = accessible(object);
    return iface ? iface->text(QAccessible::Name) : QString();
}

QString descriptionOf(QObject *object)
{
    QAccessibleInterface *iface = accessible(object);
    return iface ? iface->text(QAccessible::Description) : QString();
}
} // namespace

using AccessibilityTest = FormTest;

TEST_F(AccessibilityTest, EveryControlHasAFrenchNameThatSaysWhatItIs)
{
    using R = QAccessible::Role;
    const struct {
        QWidget *control;
        const char *name;
        QAccessible::Role role;
    } cases[] = {
        {form->Edit1, "T max (°C)", R::EditableText},
        {form->Edit2, "T min (°C)", R::EditableText},
        {form->Edit3, "Période", R::EditableText},
        {form->RadioButton4, "Période en secondes", R::RadioButton},
        {form->RadioButton1, "Période en minutes", R::RadioButton},
        {form->RadioButton2, "Période en heures", R::RadioButton},
        {form->RadioButton3, "Période en jours", R::RadioButton},
        {form->Button1, "Valider", R::PushButton},
        {form->Button6, "Configurer", R::PushButton},
        {form->Button7, "Ouvrir Port COM", R::PushButton},
        {form->Button8, "Fermer Port COM", R::PushButton},
        {form->ButtonSauvegarde, "Sauvegarde", R::PushButton},
        {form->ComLed1, "Port ouvert", R::Graphic},
        {form->ComLed2, "Transmission", R::Graphic},
        {form->ComLed3, "Réception", R::Graphic},
        {form->Image1, "Graphique de température", R::Chart},
        {form->GroupBox1, "Echelle", R::Grouping},
        {form->GroupBox2, "Date / Heure", R::Grouping},
        {form->GroupBox6, "RS232", R::Grouping},
        {form->Label1, "T max (°C)", R::StaticText},
        {form->Label4, "Transmission", R::StaticText},
        {form->Labelx[8], "40,00°C", R::StaticText},
        {form->Labelt[12], "60,00", R::StaticText},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.control->objectName().toStdString());
        QAccessibleInterface *iface = accessible(c.control);
        // Ends the whole test at the first control without an interface, since the lines below
        // dereference it.
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_EQ(iface->role(), c.role);
    }
    // Nothing a reader meets is unnamed, or read with a blank at an end.
    for (QWidget *w : form->findChildren<QWidget *>()) {
        // QAbstractButton takes in both the push buttons and the radio buttons. A widget that
        // matches none of these casts is passed over, so a plain container may stay unnamed.
        const bool control = qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w)
                             || qobject_cast<QLineEdit *>(w) || qobject_cast<QGroupBox *>(w)
                             || qobject_cast<Led *>(w) || qobject_cast<ChartImage *>(w);
        if (!control)
            continue;
        SCOPED_TRACE(w->objectName().toStdString());
        const QString name = nameOf(w);
        EXPECT_FALSE(name.isEmpty());
        // A name with a blank at either end differs from its trimmed form: "Fermer Port COM "
        // would fail where "Fermer Port COM" passes.
        EXPECT_EQ(name, name.trimmed());
    }
    // The caption itself keeps its trailing blank.
    EXPECT_EQ(form->Button8->text(), QStringLiteral("Fermer Port COM "));
}

// Each edit box is labelled by the label above it, not by its group.
TEST_F(AccessibilityTest, EditBoxesAreLabelledByTheirLabels)
{
    const struct {
        QWidget *edit, *label;
    } cases[] = {{form->Edit1, form->Label1}, {form->Edit2, form->Label2}, {form->Edit3, form->Label3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.edit->objectName().toStdString());
        QAccessibleInterface *iface = accessible(c.edit);
        ASSERT_NE(iface, nullptr);
        // The box may have several label relations, so one that leads to the expected label is
        // enough. With no relation at all the flag stays false and the check fails.
        bool labelled = false;
        for (const auto &relation : iface->relations(QAccessible::Label))
            labelled |= relation.first->object() == c.label;
        EXPECT_TRUE(labelled);
    }
}

// A light is read with what the screen shows of it: an activity light that
// flashed stays "allumé" for its hold, then reads "éteint".
TEST_F(AccessibilityTest, LightsReportWhetherTheyAreLit)
{
    for (Led *led : {form->ComLed1, form->ComLed2, form->ComLed3}) {
        SCOPED_TRACE(led->objectName().toStdString());
        // The interface is fetched once per light and asked again after each change, so its
        // answers have to follow the light's current state.
        QAccessibleInterface *iface = accessible(led);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Description), QStringLiteral("éteint"));
        led->setLit(true);
        EXPECT_EQ(iface->text(QAccessible::Description), QStringLiteral("allumé"));
        EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("allumé"));
        led->setLit(false);
        // Right after switching off, the light may still be in its hold. The check accepts both
        // cases as long as the reader and the screen agree: "allumé" with showsLit() true, or
        // another text with showsLit() false.
        EXPECT_EQ(iface->text(QAccessible::Description) == QStringLiteral("allumé"), led->showsLit());
        // Waits for the hold to run out, for two seconds at most.
        EXPECT_TRUE(waitFor([&] { return iface->text(QAccessible::Description) == QStringLiteral("éteint"); }, 2000));
        EXPECT_FALSE(led->showsLit());
    }
}

TEST_F(AccessibilityTest, ReadoutsAreReadWithTheirCurrentTextAndSayWhatTheyAre)
{
    // 21.25 is exact in binary, so it lies right on the half: the "21,3" expected below shows
    // rounding away from zero, where rounding to even would give "21,2".
    acq.temperature = 21.25;
    // The timer's handler is called directly, so the labels are refreshed without waiting for a
    // tick.
    form->Timer1Timer(form->Timer1);
    const struct {
        CaptionLabel *label;
        const char *description;
    } cases[] = {
        {form->Label6temp, "Température moyenne"},
        {form->Label7time, "Heure"},
        {form->Label7date, "Date"},
        {form->Labelsamplingperiod, "Période d'échantillonnage"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label->objectName().toStdString());
        // A readout's name is its current text, so the name alone would not say what the number or
        // the time stands for. The description carries that.
        EXPECT_EQ(nameOf(c.label), c.label->text());
        EXPECT_EQ(descriptionOf(c.label), QString::fromUtf8(c.description));
    }
    EXPECT_EQ(nameOf(form->Label6temp), QStringLiteral("21,3 °C"));
    // A second value shows that the name follows the label instead of keeping the first text. It
    // also shows that a whole number keeps its decimal: 19.0 is read as "19,0".
    acq.temperature = 19.0;
    form->Timer1Timer(form->Timer1);
    EXPECT_EQ(nameOf(form->Label6temp), QStringLiteral("19,0 °C"));
    // The chart says what it shows.
    EXPECT_TRUE(descriptionOf(form->Image1).contains(QStringLiteral("température")));
}
