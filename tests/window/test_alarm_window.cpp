// The alarm in the window: the temperature readout in red while an alarm
// lasts, kept marked once it has ended until a click acknowledges it, the
// limits' dialog, and the desktop notification at each alarm's start (over a
// private session bus with a stand-in notification server). The alarm is
// driven by emitting the live publishing's signal, as the alarm emits it, and
// once end to end from the simulator's readings.
#include "live/livepublishing.h"
#include "privatebus.h"
#include "serialtesting.h"
#include "simulatorprocess.h"
#include "testchild.h"
#include "windowfixture.h"
#include "window/alarmdialog.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QMenu>
#include <QProcess>
#include <QVariantMap>

namespace {
// Emits alarm changes from a LivePublishing attached to the program's window, then reads the
// result off the temperature readout: blue text at rest, red during an alarm, dark red once it has
// ended unacknowledged. AlarmWindow builds the window first and the LivePublishing on its session
// after, and takes them down in the reverse order; the parameterised fixtures derived from it add
// only their case tables. The dialog tests go in by shortcut or context menu, and read applied or
// refused entries back from the live object's limits. The notification tests choose the session
// bus through the environment, in this process or in a child whose standard error must stay empty.
const QColor kBlue(0, 0, 255), kRed(255, 0, 0), kDarkRed(128, 0, 0);

// Today at h:m:s, local time, as the alarm gives it.
qint64 todayAt(int h, int m, int s) { return QDateTime(QDate::currentDate(), QTime(h, m, s)).toMSecsSinceEpoch(); }

QString descriptionOf(QWidget *w)
{
    // A widget with no accessible interface reads as an empty string, so a comparison with an
    // expected text fails there instead of dereferencing null.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Description) : QString();
}

// Null both when no modal widget is up and when the modal one is of another type, as qobject_cast
// passes null through. The tests use it to ask whether the dialog is open.
AlarmDialog *openAlarmDialog() { return qobject_cast<AlarmDialog *>(QApplication::activeModalWidget()); }

// A window's shortcuts work while it is the active window, as the user's.
bool activate(QWidget *window)
{
    QApplication::setActiveWindow(window);
    // The active window may change only once events have been processed, so the result is waited
    // for and returned. A key sent too early could miss the window's shortcut.
    return waitFor([&] { return QApplication::activeWindow() == window; });
}

class AlarmWindow : public WindowFixture {
protected:
    void SetUp() override
    {
        // Chosen before the base SetUp, because the window and its session are already in use
        // right after that call.
        lab = ProgramWindow::TestsOwnLab;
        WindowFixture::SetUp();
        LiveConfig config;
        // Only these two limits are set. The rest keep their defaults, which the dialog tests
        // count on: hysteresis 0.5, delay 10 s and 30 s without a reading.
        config.alarm.high = 30.0;
        config.alarm.low = 10.0;
        live = std::make_unique<LivePublishing>(session(), config);
        window->attachLive(live.get());
        window->show();
    }
    void TearDown() override
    {
        // Some tests end with the dialog still open, such as the refusals and the context menu's.
        // It is closed here while the window and the live object still exist.
        if (AlarmDialog *dialog = openAlarmDialog())
            dialog->reject();
        live.reset(); // it follows the window's session
        WindowFixture::TearDown();
    }
    QLabel *readout() { return control<QLabel>("temperatureReadout"); }
    QColor readoutColour() { return readout()->palette().color(QPalette::WindowText); }
    // With hasTemperature false the temperature argument is dropped: alarm(Ok, t, 0.0, false)
    // emits no value, not 0.0. The tests check the readout straight after this call without
    // waiting, so they rely on the window handling the signal during the emit.
    void alarm(AlarmState state, qint64 atMs, double temperature = 31.25, bool hasTemperature = true)
    {
        emit live->alarmChanged({state, hasTemperature ? std::optional<double>(temperature) : std::nullopt, atMs});
    }
    // Opens the limits' dialog from the keyboard and returns it, shown.
    AlarmDialog *openDialogByKey()
    {
        EXPECT_TRUE(activate(window.get()));
        QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. Callers therefore check the returned pointer for null themselves.
        EXPECT_TRUE(waitFor([] { return openAlarmDialog() && openAlarmDialog()->isVisible(); }));
        return openAlarmDialog();
    }
    // Owned by the fixture; the window is handed a plain pointer, so this has to outlive each use
    // the window makes of it.
    std::unique_ptr<LivePublishing> live;
};

struct ActiveCase {
    const char *name;
    AlarmState state;
    // A function and not a value, so the static table builds no RegionalSettings; the test calls
    // it when it runs.
    RegionalSettings (*region)();
    const char *description;
};
// GoogleTest prints a failing case through this, by its name, instead of dumping the struct's
// bytes.
std::ostream &operator<<(std::ostream &os, const ActiveCase &c) { return os << c.name; }

// The last row repeats the first in the other region: 14:10:05 becomes 02:10:05 PM while the words
// stay French, so only the time follows the region.
const ActiveCase kActiveCases[] = {
    {"high_french", AlarmState::High, &RegionalSettings::frenchLike, "Alarme : température haute depuis 14:10:05"},
    {"low_french", AlarmState::Low, &RegionalSettings::frenchLike, "Alarme : température basse depuis 14:10:05"},
    {"no_data_french", AlarmState::NoData, &RegionalSettings::frenchLike, "Alarme : pas de mesure depuis 14:10:05"},
    {"high_english", AlarmState::High, &RegionalSettings::englishLike,
     "Alarme : température haute depuis 02:10:05 PM"},
};

// WithParamInterface adds just the parameter, as the test base already comes with AlarmWindow.
class AlarmWhileActive : public AlarmWindow, public ::testing::WithParamInterface<ActiveCase> { };

TEST_P(AlarmWhileActive, ReadoutTurnsRedInPlaceAndSaysWhichAlarmSinceWhen)
{
    // The region is set before the alarm, so the time in the description is written in that
    // region's form.
    session().setRegion(GetParam().region());
    // Taken after the region change and before the alarm, so that any difference found below comes
    // from the alarm alone.
    const QRect place = readout()->geometry();
    const QFont face = readout()->font();
    const QString text = readout()->text();
    // The no-data alarm is sent without a temperature, the other two with 31.25.
    alarm(GetParam().state, todayAt(14, 10, 5), 31.25, GetParam().state != AlarmState::NoData);
    EXPECT_EQ(readoutColour(), kRed);
    EXPECT_EQ(descriptionOf(readout()), QString::fromUtf8(GetParam().description));
    EXPECT_EQ(readout()->toolTip(), QString::fromUtf8(GetParam().description));
    // Nothing moves or changes face, and the readout still reads the mean.
    EXPECT_EQ(readout()->geometry(), place);
    EXPECT_EQ(readout()->font(), face);
    EXPECT_EQ(readout()->text(), text);
    EXPECT_TRUE(boxes->boxes().empty()) << "an alarm opens no box";
}

// The case's name becomes the end of the test's name. GoogleTest wants these unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(States, AlarmWhileActive, ::testing::ValuesIn(kActiveCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AlarmWindow, EndedAlarmStaysMarkedUntilAClickAcknowledgesIt)
{
    alarm(AlarmState::High, todayAt(2, 10, 5));
    // The Ok state carries only the end time. The start, 02:10:05, and the kind of alarm must have
    // been kept from the signal before it, as the text expected below names both.
    alarm(AlarmState::Ok, todayAt(2, 12, 40), 0.0, false);
    EXPECT_EQ(readoutColour(), kDarkRed);
    EXPECT_EQ(descriptionOf(readout()),
              QStringLiteral("Alarme passée : température haute, de 02:10:05 à 02:12:40 ; cliquer pour l'acquitter"));
    // The tooltip leaves out the hint about clicking, which only the accessible description gives.
    EXPECT_EQ(readout()->toolTip(), QStringLiteral("Alarme passée : température haute, de 02:10:05 à 02:12:40"));

    QTest::mouseClick(readout(), Qt::LeftButton);
    // Acknowledging brings back the whole resting state: colour, ordinary description and an empty
    // tooltip.
    EXPECT_EQ(readoutColour(), kBlue);
    EXPECT_EQ(descriptionOf(readout()), QStringLiteral("Température moyenne"));
    EXPECT_TRUE(readout()->toolTip().isEmpty());
    EXPECT_TRUE(boxes->boxes().empty());
}

// A click while there is nothing to acknowledge is not kept for later: the
// alarm that ends after it is still marked.
struct EarlyClickCase {
    const char *name;
    // Either click or both may be made; in each row the ended alarm must still come out marked.
    bool beforeTheAlarm, duringTheAlarm;
};
std::ostream &operator<<(std::ostream &os, const EarlyClickCase &c) { return os << c.name; }

const EarlyClickCase kEarlyClickCases[] = {
    {"before_the_alarm", true, false},
    {"during_the_alarm", false, true},
    {"before_and_during", true, true},
};

class AlarmEarlyClick : public AlarmWindow, public ::testing::WithParamInterface<EarlyClickCase> { };

TEST_P(AlarmEarlyClick, ClickWithNoEndedAlarmAcknowledgesNothing)
{
    if (GetParam().beforeTheAlarm) {
        QTest::mouseClick(readout(), Qt::LeftButton);
        EXPECT_EQ(readoutColour(), kBlue);
        EXPECT_EQ(descriptionOf(readout()), QStringLiteral("Température moyenne"));
    }
    // The reading of 4.5 is not checked against the low limit of 10: the signal is emitted
    // directly, so the state given here is what counts.
    alarm(AlarmState::Low, todayAt(3, 0, 0), 4.5);
    if (GetParam().duringTheAlarm) {
        QTest::mouseClick(readout(), Qt::LeftButton);
        EXPECT_EQ(readoutColour(), kRed) << "an alarm still on is not acknowledged";
    }
    alarm(AlarmState::Ok, todayAt(3, 5, 0), 0.0, false);
    EXPECT_EQ(readoutColour(), kDarkRed);
    EXPECT_TRUE(descriptionOf(readout()).startsWith(QStringLiteral("Alarme passée : température basse")));
}

INSTANTIATE_TEST_SUITE_P(Clicks, AlarmEarlyClick, ::testing::ValuesIn(kEarlyClickCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The limits as a whole through the dialog, its numbers in the region's form.
TEST_F(AlarmWindow, DialogShowsTheLimitsAndHandsTheTypedOnesToTheAlarm)
{
    // Watches from before the dialog opens, so a change signalled merely by opening it would be
    // counted too.
    QSignalSpy taken(live.get(), &LivePublishing::alarmLimitsChanged);
    AlarmDialog *dialog = openDialogByKey();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Alarmes"));
    // Shown values use the French decimal comma, while typed ones may use a comma or a point:
    // "1.5" must be read as 1.5. Times are typed in seconds and kept in milliseconds, so "2,5"
    // becomes 2500 and "60" becomes 60000.
    const struct {
        const char *edit;
        const char *shown;
        const char *typed;
    } fields[] = {
        {"highEdit", "30", "32,5"},     {"lowEdit", "10", ""},        {"hysteresisEdit", "0,5", "1.5"},
        {"delayEdit", "10", "2,5"}, {"noDataEdit", "30", "60"},
    };
    for (const auto &f : fields) {
        SCOPED_TRACE(f.edit);
        auto *edit = findIn<QLineEdit>(dialog, f.edit);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), QString::fromUtf8(f.shown));
        // The field is emptied by hand because typing an empty string sends no key. Without this
        // the low limit would stay at 10 instead of being removed.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromUtf8(f.typed));
    }
    auto *buttons = findIn<QDialogButtonBox>(dialog, "buttonBox");
    ASSERT_NE(buttons, nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_TRUE(waitFor([] { return !openAlarmDialog(); }));

    // Five fields were changed but one signal is expected: the limits are handed over together,
    // not field by field.
    ASSERT_EQ(taken.count(), 1);
    const AlarmLimits limits = live->alarmLimits();
    EXPECT_EQ(limits.high, std::optional<double>(32.5));
    EXPECT_EQ(limits.low, std::nullopt) << "an empty field is no limit";
    EXPECT_EQ(limits.hysteresis, 1.5);
    EXPECT_EQ(limits.delayMs, 2500);
    EXPECT_EQ(limits.noDataMs, 60000);
    EXPECT_TRUE(boxes->boxes().empty());
}

struct RefusalCase {
    const char *name;
    const char *edit, *typed;
    const char *said; // part of what the dialog says
};
std::ostream &operator<<(std::ostream &os, const RefusalCase &c) { return os << c.name; }

// A low limit of 30 equals the high one and is refused, so low must be strictly below high. The
// two rows ending in by_field check the full sentence, the others only a fragment of it.
const RefusalCase kRefusalCases[] = {
    {"low_not_under_high", "lowEdit", "30", "seuil bas"},
    {"unreadable_high", "highEdit", "trente", "Haute (°C)"},
    {"negative_delay", "delayEdit", "-1", "Délai (s)"},
    {"empty_no_data_time", "noDataEdit", "", "Sans mesure (s)"},
    // Limits refused together name the dialog's fields, not the options, in
    // a sentence capitalised as the window's messages are.
    {"low_not_under_high_by_field", "lowEdit", "30",
     "Le seuil bas « Basse (°C) » doit être sous le seuil haut « Haute (°C) »"},
    {"negative_hysteresis_by_field", "hysteresisEdit", "-1", "« Hystérésis (°C) » : l'écart ne peut pas être négatif"},
};

class AlarmDialogRefusal : public AlarmWindow, public ::testing::WithParamInterface<RefusalCase> { };

TEST_P(AlarmDialogRefusal, RefusalIsSaidInTheDialogWhichStaysOpenWithNothingApplied)
{
    QSignalSpy taken(live.get(), &LivePublishing::alarmLimitsChanged);
    AlarmDialog *dialog = openDialogByKey();
    ASSERT_NE(dialog, nullptr);
    // A change that alone would be taken, with the faulty one.
    findIn<QLineEdit>(dialog, "hysteresisEdit")->setText(QStringLiteral("2"));
    // In the negative hysteresis row this replaces the 2 entered just above, so that row has no
    // acceptable change beside the faulty one.
    findIn<QLineEdit>(dialog, GetParam().edit)->setText(QString::fromUtf8(GetParam().typed));
    QTest::mouseClick(findIn<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok), Qt::LeftButton);

    // The same object must still be the active modal one; a dialog closed and opened afresh would
    // not pass.
    EXPECT_EQ(openAlarmDialog(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    auto *refusal = findIn<QLabel>(dialog, "refusalLabel");
    ASSERT_NE(refusal, nullptr);
    EXPECT_TRUE(refusal->isVisible());
    EXPECT_TRUE(refusal->text().contains(QString::fromUtf8(GetParam().said))) << refusal->text().toStdString();
    EXPECT_EQ(taken.count(), 0);
    const AlarmLimits limits = live->alarmLimits();
    // These are the fixture's starting limits. The hysteresis must still be 0.5 and not the 2
    // entered, although 2 alone would be accepted.
    EXPECT_EQ(limits.high, std::optional<double>(30.0));
    EXPECT_EQ(limits.low, std::optional<double>(10.0));
    EXPECT_EQ(limits.hysteresis, 0.5) << "nothing is applied half";
    EXPECT_TRUE(boxes->boxes().empty()) << "the refusal is in the dialog, not in a box";
}

INSTANTIATE_TEST_SUITE_P(Entries, AlarmDialogRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AlarmWindow, ReadoutContextMenuOffersTheDialog)
{
    QStringList offered;
    // Sending the context menu event blocks until the menu closes, so the menu has to be worked
    // from inside its own event loop. This timer fires there every 20 ms.
    QTimer chooser;
    chooser.setInterval(20);
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // The menu may not be up yet at this tick; the timer keeps running and looks again at the
        // next one.
        if (!menu || !menu->isVisible())
            return;
        // Stopped before the click, so that no later tick goes through the entries a second time.
        chooser.stop();
        for (QAction *a : menu->actions()) {
            offered << a->text();
            if (a->text() == QStringLiteral("Alarmes…"))
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        }
        // An open menu would keep sendEvent from returning, and the test would hang instead of
        // failing.
        menu->close(); // if nothing was chosen
    });
    chooser.start();
    const QPoint at = readout()->rect().center();
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, readout()->mapToGlobal(at));
    QApplication::sendEvent(readout(), &request); // returns once the menu has closed
    EXPECT_EQ(offered, QStringList{QStringLiteral("Alarmes…")});
    EXPECT_TRUE(waitFor([] { return openAlarmDialog() != nullptr; }));
}

TEST_F(AlarmWindow, ShortcutAgainRaisesTheOpenDialogInsteadOfASecond)
{
    AlarmDialog *dialog = openDialogByKey();
    ASSERT_NE(dialog, nullptr);
    // Tried from the dialog and from the window behind it, since either could be the one to open a
    // second dialog. The count covers the dialogs that are children of the window.
    QTest::keyClick(dialog, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window->findChildren<AlarmDialog *>().size(), 1);
}

// The window alone, for a test that attaches a live publishing of its own,
// or none.
class WindowOfItsOwnLab : public WindowFixture {
protected:
    void SetUp() override
    {
        lab = ProgramWindow::TestsOwnLab;
        WindowFixture::SetUp();
    }
};

// A window given no live publishing has no alarm to offer.
TEST_F(WindowOfItsOwnLab, WithoutLivePublishingNoAlarmDialogIsOffered)
{
    window->show();
    // Asserted first, because in an inactive window the shortcut would do nothing anyway and the
    // check below would prove nothing.
    ASSERT_TRUE(activate(window.get()));
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(window->findChildren<AlarmDialog *>().isEmpty());
    auto *readout = control<QLabel>("temperatureReadout");
    EXPECT_TRUE(readout->actions().isEmpty());
    EXPECT_NE(readout->contextMenuPolicy(), Qt::ActionsContextMenu);
}

// End to end: the simulator's readings above the high limit raise the alarm,
// and the limits' shortcut works from an edit box of the scale (which has
// shortcuts of its own).
TEST_F(WindowOfItsOwnLab, ReadingsAboveTheHighLimitTurnTheReadoutRed)
{
    LiveConfig config;
    config.alarm.high = 25.0;
    // No delay, so a reading above the limit need not last before the alarm starts; the
    // simulator's 30,0 is over 25.0 from the outset.
    config.alarm.delayMs = 0;
    auto live = std::make_unique<LivePublishing>(session(), config);
    window->attachLive(live.get());
    window->show();
    Simulator sim({QStringLiteral("--temp"), QStringLiteral("30,0")});
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    auto *readout = control<QLabel>("temperatureReadout");
    EXPECT_TRUE(waitFor([&] { return readout->palette().color(QPalette::WindowText) == kRed; }, kPatientMs));
    // Only the start of the text is compared, as the time that follows depends on when the test
    // runs.
    EXPECT_TRUE(descriptionOf(readout).startsWith(QStringLiteral("Alarme : température haute depuis ")))
        << descriptionOf(readout).toStdString();

    auto *tMax = control<QLineEdit>("tMaxEdit");
    ASSERT_TRUE(activate(window.get()));
    tMax->setFocus();
    // The key must go to an edit box that really has the focus, otherwise the box's own shortcuts
    // would not compete with the window's.
    ASSERT_TRUE(waitFor([&] { return tMax->hasFocus(); }));
    QTest::keyClick(tMax, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(waitFor([] { return openAlarmDialog() != nullptr; }));
    if (AlarmDialog *dialog = openAlarmDialog())
        dialog->reject();
    // The session is stopped before the live object that follows it is destroyed.
    session().stop();
    live.reset();
}

// logind's stand-in's sibling: the notification server, as far as the
// program uses it.
class StandinNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Keeps the arguments the test compares; the others are left unnamed in the slot and dropped.
    struct Call {
        QString appName, summary, body;
        QVariantMap hints;
    };
    std::vector<Call> calls;

public slots:
    // Qt D-Bus finds the slot by its name and argument types, so even the unused parameters must
    // stay, in this order.
    uint Notify(const QString &appName, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int)
    {
        calls.push_back({appName, summary, body, hints});
        // Taken after the push, so identifiers start at 1. In the notification protocol 0 does not
        // name a notification.
        return uint(calls.size());
    }
};

const char *const kStandinConnection = "notifications-standin";

// The bus address given to the program for the test's time.
class SessionBusAddress {
public:
    // Whether the variable was set is kept apart from its value, because qgetenv returns an empty
    // array both for an unset variable and for an empty one.
    explicit SessionBusAddress(const QString &address)
        : had_(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")), old_(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }
    ~SessionBusAddress()
    {
        // An address that was absent is removed again rather than left behind as an empty string,
        // which is not the same to code that tests whether it is set.
        if (had_)
            qputenv("DBUS_SESSION_BUS_ADDRESS", old_);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    bool had_;
    QByteArray old_;
};

TEST_F(AlarmWindow, EachAlarmStartIsACriticalDesktopNotification)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start: " << bus.problem().toStdString();
    StandinNotifications server;
    {
        // Only the handle ends with this block. The named connection stays open and goes on
        // serving until disconnectFromBus is called with the same name at the end.
        QDBusConnection standin =
            QDBusConnection::connectToBus(bus.address(), QString::fromLatin1(kStandinConnection));
        ASSERT_TRUE(standin.isConnected());
        // The object is registered before the service name, so whoever sees the name on the bus
        // finds the object already there.
        ASSERT_TRUE(standin.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(standin.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    // The window was built earlier, in SetUp, so the test needs the program to look up the bus
    // address no sooner than the first alarm.
    const SessionBusAddress address(bus.address());

    alarm(AlarmState::High, todayAt(2, 10, 5), 31.25);
    alarm(AlarmState::High, todayAt(2, 10, 6), 31.5); // the same alarm still: nothing new to tell
    alarm(AlarmState::Ok, todayAt(2, 12, 40), 0.0, false); // an end is not an alarm
    alarm(AlarmState::NoData, todayAt(2, 20, 0), 0.0, false);
    // One connection keeps its calls' order: a third call would have come
    // before the second awaited.
    EXPECT_TRUE(waitFor([&] { return server.calls.size() >= 2; }, 20000));
    // The wait ends at two calls or more, and the exact count is required here, so one call too
    // many fails as well.
    ASSERT_EQ(server.calls.size(), 2u);
    // The first body carries 31,25 and not the later 31,5, as the notification belongs to the
    // start of the alarm. Without a reading the body is only the time.
    const struct {
        const char *summary, *body;
    } expected[] = {{"Orvalle : température haute", "31,25 °C depuis 02:10:05"},
                    {"Orvalle : pas de mesure", "Depuis 02:20:00"}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const StandinNotifications::Call &call = server.calls[i];
        EXPECT_EQ(call.appName, QStringLiteral("Orvalle"));
        EXPECT_EQ(call.summary, QString::fromUtf8(expected[i].summary));
        EXPECT_EQ(call.body, QString::fromUtf8(expected[i].body));
        const QVariant urgency = call.hints.value(QStringLiteral("urgency"));
        // The type is checked apart from the value, because toInt would also turn an ordinary
        // integer 2 into 2.
        EXPECT_EQ(urgency.metaType(), QMetaType::fromType<uchar>()) << "urgency is a byte";
        EXPECT_EQ(urgency.toInt(), 2) << "critical";
    }
    EXPECT_TRUE(boxes->boxes().empty());
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kStandinConnection));
}

// Where no notification can be shown, an alarm is shown in the window and
// nothing else happens: no box, no line on standard error. Each case runs
// in a child process (a bus address is the process's).
TEST_CHILD(AlarmNotificationChild, AlarmsWithoutNotificationServer)
{
    ProgramWindow window(RegionalSettings::frenchLike(), ProgramWindow::TestsOwnLab);
    LiveConfig config;
    config.alarm.high = 30.0;
    LivePublishing live(window.session(), config);
    window.attachLive(&live);
    BoxCloser boxes;
    // Two alarms start here, High and NoData, so a notification is due twice. The last state is an
    // alarm still on, hence the red expected below.
    emit live.alarmChanged({AlarmState::High, 31.0, todayAt(2, 10, 5)});
    emit live.alarmChanged({AlarmState::Ok, std::nullopt, todayAt(2, 11, 0)});
    emit live.alarmChanged({AlarmState::NoData, std::nullopt, todayAt(2, 12, 0)});
    auto *readout = findIn<QLabel>(&window, "temperatureReadout");
    ASSERT_NE(readout, nullptr);
    EXPECT_EQ(readout->palette().color(QPalette::WindowText), kRed);
    // Where a bus runs, its answers (an error: no such service) have come
    // back once one asked of the bus itself has.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        QDBusConnection probe = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                              QStringLiteral("probe"));
        // Where nothing listens at the address the probe does not connect, and there is no answer
        // to wait for.
        if (probe.isConnected()) {
            // GetId is answered by the bus daemon itself, so it gets a reply even with no
            // notification server present.
            QDBusPendingCallWatcher ping(probe.asyncCall(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"))));
            EXPECT_TRUE(waitFor([&] { return ping.isFinished(); }, 20000));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("probe"));
    }
    // Delivers what is still queued before the boxes are counted, so that a box opened by a late
    // answer would show.
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.boxes().empty());
}

struct NoServerCase {
    const char *name;
    enum { NoAddress, NothingListens, BusWithoutServer } where;
};
std::ostream &operator<<(std::ostream &os, const NoServerCase &c) { return os << c.name; }

const NoServerCase kNoServerCases[] = {
    {"no_session_bus_address", NoServerCase::NoAddress},
    {"nothing_listens_at_the_address", NoServerCase::NothingListens},
    {"bus_without_notification_server", NoServerCase::BusWithoutServer},
};

class AlarmWithoutNotifications : public ::testing::TestWithParam<NoServerCase> { };

TEST_P(AlarmWithoutNotifications, AlarmSaysNothingOnStandardError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Declared outside the switch so that the daemon lives until the child has finished; it is
    // started in one case only.
    std::unique_ptr<PrivateBus> bus;
    QProcessEnvironment env = testChildEnvironment();
    // Removed first in every case, or the child could inherit the desktop's own bus and show real
    // notifications.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    switch (GetParam().where) {
    case NoServerCase::NoAddress: break;
    case NoServerCase::NothingListens:
        // The path lies in a directory just created and names a file that is not made, so
        // connecting to it fails.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("nothing-listens-here")));
        break;
    case NoServerCase::BusWithoutServer:
        bus = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus->address().isEmpty()) << "dbus-daemon did not start: " << bus->problem().toStdString();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        break;
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path()); // else Qt says it chose one
    QProcess child;
    startTestChild(child, "AlarmNotificationChild", "AlarmsWithoutNotificationServer", env);
    // Well above the 20 seconds the child may itself spend waiting for the bus to answer.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // The exit code alone is not enough: a GoogleTest run whose filter matches no test also ends
    // with 0. This line shows that the one test did run.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();
    // Compared with an empty array, so a single warning from Qt or the program fails the case and
    // is printed.
    EXPECT_EQ(err, QByteArray()) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Places, AlarmWithoutNotifications, ::testing::ValuesIn(kNoServerCases),
                         [](const auto &info) { return std::string(info.param.name); });
} // namespace

#include "test_alarm_window.moc"
