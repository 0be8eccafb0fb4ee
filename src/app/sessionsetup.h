#pragma once
// The one start-up both views stand on: the session restored from what the
// user's settings remember, the command line's port over the remembered one,
// logind's sleep lock held while the session records (where it cannot be,
// one dated line a run says why), and the bench's live
// readings published to the lab as the options say. The window and the
// headless run each take a session made here; neither sets one up itself.
#include "app/commandline.h"
#include "core/session.h"
#include "live/livepublishing.h"
#include "platform/power/sleepinhibitor.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class SessionSetup {
public:
    // `commandLine`: its port (empty keeps the remembered one) and its lab
    // options over the remembered ones. Needs the application object (the
    // sleep lock talks to the system bus, and the session takes the user's
    // region from the locale it set). What cannot be used of the lab's
    // options is said on standard error, and the rest goes on.
    SessionSetup(const CommandLine &commandLine, Session::Remembering remembering);
    // What the tests, the soak run and the benchmarks put in place of the
    // user's own: the region (the C locale's unless given).
    struct Seams {
        std::optional<RegionalSettings> region;
    };
    SessionSetup(const CommandLine &commandLine, Session::Remembering remembering, const Seams &seams);
    ~SessionSetup();

    Session &session() { return session_; }
    // The remembered scale could not be used: the start values are in force.
    bool scaleRefused() const { return scaleRefused_; }
    // What the lab is told: always in the window (its alarm can be set
    // there), in the headless run when an option asks for it (null otherwise).
    LivePublishing *live() { return live_.get(); }
    // Why the run must not start (French, one line): an instrument's profile
    // that cannot be used, alarm options that make no sense together. Empty
    // when it may.
    QString refusal() const { return refusal_; }
    // The port in force came from the settings, not from the command line.
    bool portRemembered() const { return portRemembered_; }
    // The remembered settings this run uses that the command line did not
    // give, one French line each (the scale, the alarm's limits, each other
    // lab option): an unattended run says what it took from an earlier one.
    const QStringList &rememberedInForce() const { return rememberedInForce_; }

private:
    Session session_;
    SleepInhibitor sleepLock_;
    bool sleepLockUnavailableSaid_ = false;
    bool scaleRefused_ = false;
    bool portRemembered_ = false;
    QStringList rememberedInForce_;
    std::unique_ptr<LivePublishing> live_;
    QString refusal_;
};

// The instrument's profile: the one given (a name or a file), else the
// remembered one, else the bench's own.
ProfileLoad chosenInstrument(const QString &given, const QMap<QString, QString> &remembered);
