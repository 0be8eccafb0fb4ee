#include "app/headless.h"

#include "app/saying.h"
#include "app/sessionsetup.h"
#include "messages/messages.h"
#include "platform/serial/serialerror.h"
#include "platform/serial/instrumentline.h"
#include "platform/text/regional.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <utility>

namespace {
QString shown(const QString &path) { return QDir::toNativeSeparators(path); }
} // namespace

int runHeadlessRecording(SessionSetup &setup, const QString &recordPath)
{
    Session &session = setup.session();
    const QString port = session.lineSettings().port;
    auto say = [&session](const QString &what) { sayOnStandardError(session.region(), what); };

    int status = 0;
    // A lost line is told with its reason, right after the link starts waiting.
    // In the program's own French: a network line's message is, a serial
    // line's is said from its error number.
    const auto lineWhy = [&session](const QString &message, int error) {
        return isNetworkPort(session.lineSettings().port) ? message : lineErrorText(error, LineStep::InUse);
    };
    QObject::connect(&session, &Session::lineFailed, [&](const QString &message, int error) {
        if (session.link().isWaiting())
            say(QStringLiteral("liaison perdue avec l'instrument sur %1 (%2) : en attente de son retour.")
                    .arg(shown(session.lineSettings().port), lineWhy(message, error)));
        else
            say(QStringLiteral("erreur de la liaison série : %1").arg(lineWhy(message, error)));
    });
    QObject::connect(&session, &Session::lineBack, [&](const QString &path) {
        say(QStringLiteral("instrument de retour sur %1 : l'acquisition reprend.").arg(shown(path)));
    });
    QObject::connect(&session, &Session::recordingStoppedOnError, [&](const RecordingStop &stop) {
        say(recordingStopText(stop).text);
        status = 1;
        QCoreApplication::exit(1);
    });

    // Another instrument's replies that could not be read, or that did not
    // come: a burst is said once, with the first reason, and its end once.
    struct Burst {
        bool on = false;
        int refused = 0;
        int missing = 0;
    } burst;
    const bool profiled = session.profile().kind != InstrumentProfile::Kind::Orvalle;
    if (profiled) {
        say(QStringLiteral("instrument : profil %1.").arg(shown(session.profile().shownName())));
        QObject::connect(&session, &Session::replyRefusedBecause, [&](const QByteArray &reply, const QString &why) {
            ++burst.refused;
            if (std::exchange(burst.on, true))
                return;
            say(QStringLiteral("réponse de l'instrument refusée (« %1 » : %2) ; les suivantes sont comptées.")
                    .arg(escapedBytes(reply.left(80)), why));
        });
        QObject::connect(&session, &Session::replyMissing, [&] {
            ++burst.missing;
            if (std::exchange(burst.on, true))
                return;
            say(QStringLiteral("pas de réponse de l'instrument en %1 ms ; les suivantes sont comptées.")
                    .arg(session.profile().timeoutMs));
        });
        QObject::connect(&session, &Session::meanChanged, [&] {
            if (!std::exchange(burst.on, false))
                return;
            say(QStringLiteral("l'instrument répond de nouveau (%1 réponse(s) refusée(s), %2 sans réponse).")
                    .arg(burst.refused)
                    .arg(burst.missing));
            burst.refused = burst.missing = 0;
        });
    }

    if (setup.scaleRefused())
        say(QStringLiteral("échelle mémorisée refusée : valeurs de départ utilisées."));

    std::optional<LogStart> refused;
    try {
        refused = session.startRecordingAtStart(recordPath);
    } catch (const SerialLineError &e) {
        say(QStringLiteral("impossible d'ouvrir le port %1 : %2")
                .arg(shown(port), lineErrorText(e.errorCode(), LineStep::Opening)));
        return 1;
    }
    if (session.link().isOpen())
        say(QStringLiteral("port %1 ouvert.").arg(shown(port)));
    else
        say(QStringLiteral("pas d'instrument sur %1 : en attente de son arrivée.").arg(shown(port)));
    if (refused) {
        say(logStartRefusalText(recordPath, *refused).text);
        return 1;
    }
    say(QStringLiteral("enregistrement commencé dans %1.").arg(shown(recordPath)));

    QCoreApplication::exec();

    const bool ended = isRecording(session.state());
    session.stopRecording();
    if (ended)
        say(QStringLiteral("enregistrement terminé dans %1 ; chaque mesure écrite est complète.")
                .arg(shown(recordPath)));
    return status;
}
