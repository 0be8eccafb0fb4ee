#pragma once
// Desktop notifications (the freedesktop Notifications service on the
// session bus). A desktop may have no notification server, and a machine no
// session bus: a notification is then simply not shown, and nothing is said.
// Sending never waits: the call goes out asynchronously and its answer, or
// its error, is dropped.
#include <QObject>
#include <QString>

class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifications(QObject *parent = nullptr);
    ~DesktopNotifications() override;

    // A notification that asks to be seen (urgency critical) in Orvalle's
    // name. Where DBUS_SESSION_BUS_ADDRESS is unset, no bus is looked for:
    // libdbus would otherwise start dbus-launch to make one.
    void notifyCritical(const QString &summary, const QString &body);

private:
    bool connected();
    bool attempted_ = false;
};
