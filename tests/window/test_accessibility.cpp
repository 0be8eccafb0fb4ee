// What a screen reader is told about the window, read in-process through
// Qt's accessibility interfaces (those its AT-SPI bridge serves): every
// control's name and role, the lights' state, the readouts' current text.
#include "platform/widgets/canvas.h"
#include "platform/widgets/label.h"
#include "serialtesting.h"
#include "simulatorprocess.h"
#include "testsupport.h"
#include "window/led.h"

#include <QAccessible>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {
QAccessibleInterface *accessible(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(iface, nullptr) << object->objectName().toStdString();
    return iface;
}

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

using AccessibilityTest = WindowTest;

TEST_F(AccessibilityTest, EveryControlHasAFrenchNameThatSaysWhatItIs)
{
    using R = QAccessible::Role;
    const struct {
        const char *control;
        const char *name;
        QAccessible::Role role;
    } cases[] = {
        {"tMaxEdit", "T max (°C)", R::EditableText},
        {"tMinEdit", "T min (°C)", R::EditableText},
        {"periodEdit", "Période", R::EditableText},
        {"sweepInSeconds", "Période en secondes", R::RadioButton},
        {"sweepInMinutes", "Période en minutes", R::RadioButton},
        {"sweepInHours", "Période en heures", R::RadioButton},
        {"sweepInDays", "Période en jours", R::RadioButton},
        {"validateButton", "Valider", R::PushButton},
        {"configureButton", "Configurer", R::PushButton},
        {"openPortButton", "Ouvrir Port COM", R::PushButton},
        {"closePortButton", "Fermer Port COM", R::PushButton},
        {"saveButton", "Sauvegarde", R::PushButton},
        {"portOpenLed", "Port ouvert", R::Graphic},
        {"transmitLed", "Transmission", R::Graphic},
        {"receiveLed", "Réception", R::Graphic},
        {"chart", "Graphique de température", R::Chart},
        {"scaleBox", "Echelle", R::Grouping},
        {"dateTimeBox", "Date / Heure", R::Grouping},
        {"serialBox", "RS232", R::Grouping},
        {"tMaxLabel", "T max (°C)", R::StaticText},
        {"transmitLabel", "Transmission", R::StaticText},
        {"temperatureAxisLabel8", "40,00°C", R::StaticText},
        {"timeAxisLabel12", "60,00", R::StaticText},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.control);
        QWidget *w = control<QWidget>(c.control);
        ASSERT_NE(w, nullptr);
        QAccessibleInterface *iface = accessible(w);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_EQ(iface->role(), c.role);
    }
    // Nothing a reader meets is unnamed, or read with a blank at an end.
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const bool control = qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w)
                             || qobject_cast<QLineEdit *>(w) || qobject_cast<QGroupBox *>(w) || qobject_cast<Led *>(w)
                             || qobject_cast<ChartImage *>(w);
        if (!control)
            continue;
        SCOPED_TRACE(w->objectName().toStdString());
        const QString name = nameOf(w);
        EXPECT_FALSE(name.isEmpty());
        EXPECT_EQ(name, name.trimmed());
    }
    // The caption itself keeps its trailing blank.
    EXPECT_EQ(button("closePortButton")->text(), QStringLiteral("Fermer Port COM "));
}

// Each edit box is labelled by the label above it, not by its group.
TEST_F(AccessibilityTest, EditBoxesAreLabelledByTheirLabels)
{
    const struct {
        const char *edit, *label;
    } cases[] = {{"tMaxEdit", "tMaxLabel"}, {"tMinEdit", "tMinLabel"}, {"periodEdit", "periodLabel"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.edit);
        QWidget *edit = control<QLineEdit>(c.edit);
        QWidget *label = control<CaptionLabel>(c.label);
        ASSERT_TRUE(edit && label);
        QAccessibleInterface *iface = accessible(edit);
        ASSERT_NE(iface, nullptr);
        bool labelled = false;
        for (const auto &relation : iface->relations(QAccessible::Label))
            labelled |= relation.first->object() == label;
        EXPECT_TRUE(labelled);
    }
}

// A light is read with what the screen shows of it: lit while the port is
// open and the instrument answers; once the port closes, an activity light
// that flashed stays "allumé" for its hold, then reads "éteint".
TEST_F(AccessibilityTest, LightsReportWhetherTheyAreLit)
{
    const auto lit = QStringLiteral("allumé"), dark = QStringLiteral("éteint");
    Led *const leds[] = {control<Led>("portOpenLed"), control<Led>("transmitLed"), control<Led>("receiveLed")};
    for (Led *led : leds) {
        ASSERT_NE(led, nullptr);
        SCOPED_TRACE(led->objectName().toStdString());
        EXPECT_EQ(descriptionOf(led), dark);
    }
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    // The activity lights flash at every request and reply, each flash held
    // long enough to be seen: they read lit while the instrument answers.
    for (Led *led : leds) {
        SCOPED_TRACE(led->objectName().toStdString());
        QAccessibleInterface *iface = accessible(led);
        ASSERT_NE(iface, nullptr);
        EXPECT_TRUE(waitFor(
            [&] { return iface->text(QAccessible::Description) == lit && iface->text(QAccessible::Value) == lit; },
            kPatientMs));
    }
    button("closePortButton")->click();
    for (Led *led : leds) {
        SCOPED_TRACE(led->objectName().toStdString());
        QAccessibleInterface *iface = accessible(led);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Description) == lit, led->showsLit());
        EXPECT_TRUE(waitFor([&] { return iface->text(QAccessible::Description) == dark; }, 5000));
        EXPECT_EQ(iface->text(QAccessible::Value), dark);
        EXPECT_FALSE(led->showsLit());
    }
    EXPECT_FALSE(control<Led>("portOpenLed")->isLit());
}

// The readouts are read with the text they show, which follows the mean of
// the instrument's replies.
TEST_F(AccessibilityTest, ReadoutsAreReadWithTheirCurrentTextAndSayWhatTheyAre)
{
    Simulator sim({QStringLiteral("--temp"), QStringLiteral("21,5")});
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    CaptionLabel *temperature = control<CaptionLabel>("temperatureReadout");
    ASSERT_NE(temperature, nullptr);
    EXPECT_TRUE(waitFor([&] { return nameOf(temperature) == QStringLiteral("21,5 °C"); }, kPatientMs))
        << nameOf(temperature).toStdString();
    const struct {
        const char *label;
        const char *description;
    } cases[] = {
        {"temperatureReadout", "Température moyenne"},
        {"timeReadout", "Heure"},
        {"dateReadout", "Date"},
        {"samplingReadout", "Période d'échantillonnage"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        CaptionLabel *label = control<CaptionLabel>(c.label);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(nameOf(label), label->text());
        EXPECT_EQ(descriptionOf(label), QString::fromUtf8(c.description));
    }
    // The clock readouts show the time, not their first placeholder.
    EXPECT_NE(nameOf(control<CaptionLabel>("timeReadout")), QStringLiteral("heure"));
    sim.command("temp 19");
    EXPECT_TRUE(waitFor([&] { return nameOf(temperature) == QStringLiteral("19,0 °C"); }, kPatientMs))
        << nameOf(temperature).toStdString();
    // The chart says what it shows.
    EXPECT_TRUE(descriptionOf(control<QWidget>("chart")).contains(QStringLiteral("température")));
}
