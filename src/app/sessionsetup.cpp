#include "app/sessionsetup.h"

#include <QCoreApplication>

// The session hangs under the application object, where tools that look at
// a running program from inside find it, as they find the window.
SessionSetup::SessionSetup(const QString &port, Session::Remembering remembering)
    : session_(QCoreApplication::instance())
{
    session_.setObjectName(QStringLiteral("session"));
    // The user's region: the application object has called setlocale.
    session_.setRegion(RegionalSettings::fromCLocale());
    scaleRefused_ = session_.restore(SettingsStore(), remembering).scaleRefused;
    if (!port.isEmpty())
        session_.setPort(port);
    // No sleep while a recording runs, across outages too.
    QObject::connect(&session_, &Session::stateChanged, &sleepLock_, [this](SessionState state) {
        if (isRecording(state))
            sleepLock_.hold();
        else
            sleepLock_.release();
    });
}
