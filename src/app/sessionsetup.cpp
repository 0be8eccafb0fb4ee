#include "app/sessionsetup.h"

SessionSetup::SessionSetup(const QString &port, Session::Remembering remembering)
{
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
