#pragma once
// The one start-up both views stand on: the session restored from what the
// user's settings remember, the command line's port over the remembered one,
// and logind's sleep lock held while the session records. The window and the
// headless run each take a session made here; neither sets one up itself.
#include "core/session.h"
#include "platform/power/sleepinhibitor.h"

#include <QString>

class SessionSetup {
public:
    // `port`: the command line's, empty to keep the remembered one. Needs
    // the application object (the sleep lock talks to the system bus, and
    // the session takes the user's region from the locale it set).
    SessionSetup(const QString &port, Session::Remembering remembering);

    Session &session() { return session_; }
    // The remembered scale could not be used: the start values are in force.
    bool scaleRefused() const { return scaleRefused_; }

private:
    Session session_;
    SleepInhibitor sleepLock_;
    bool scaleRefused_ = false;
};
