#include "app/headless.h"

#include "app/saying.h"
#include "app/sessionsetup.h"
#include "core/recorder.h"
#include "messages/messages.h"
#include "platform/serial/serialerror.h"
#include "platform/serial/instrumentline.h"
#include "platform/system/files.h"
#include "platform/text/regional.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <utility>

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
                    .arg(shownPath(session.lineSettings().port), lineWhy(message, error)));
        else
            say(QStringLiteral("erreur de la liaison série : %1").arg(lineWhy(message, error)));
    });
    QObject::connect(&session, &Session::lineBack, [&](const QString &path) {
        say(QStringLiteral("instrument de retour sur %1 : l'acquisition reprend.").arg(shownPath(path)));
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
        say(QStringLiteral("instrument : profil %1.").arg(shownPath(session.profile().shownName())));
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
    for (const QString &line : setup.rememberedInForce())
        say(line);
    // A port taken from the settings is named as such: it may not be the
    // device the user has in mind today.
    const QString portShown =
        setup.portRemembered() ? QStringLiteral("port mémorisé %1").arg(shownPath(port)) : QStringLiteral("port %1").arg(shownPath(port));

    std::optional<LogStart> refused;
    try {
        refused = session.startRecordingAtStart(recordPath);
    } catch (const SerialLineError &e) {
        say(QStringLiteral("impossible d'ouvrir le %1 : %2")
                .arg(portShown, lineErrorText(e.errorCode(), LineStep::Opening)));
        return 1;
    }
    if (session.link().isOpen())
        say(QStringLiteral("%1 ouvert.").arg(portShown));
    else
        say(QStringLiteral("pas d'instrument sur %1 : en attente de son arrivée.")
                .arg(setup.portRemembered() ? QStringLiteral("le ") + portShown : shownPath(port)));
    if (refused) {
        say(logStartRefusalText(recordPath, *refused).text);
        return 1;
    }
    say(QStringLiteral("enregistrement commencé dans %1.").arg(shownPath(recordPath)));

    // What the run got, for its end: a file holding its header alone must not
    // end as a run that went well.
    bool came = session.link().isOpen();
    bool readings = false;
    quint64 written = 0;
    QElapsedTimer sinceCame;
    if (came)
        sinceCame.start();
    // Disconnected on return: the session outlives this function.
    const QObject counting;
    QObject::connect(&session, &Session::lineBack, &counting, [&] {
        if (!std::exchange(came, true))
            sinceCame.start();
    });
    QObject::connect(&session, &Session::meanChanged, &counting, [&] { readings = true; });
    QObject::connect(&session.recorder(), &Recorder::recordWritten, &counting, [&] { ++written; });

    QCoreApplication::exec();

    const bool ended = isRecording(session.state());
    session.stopRecording();
    if (!ended)
        return status;
    if (written > 0) {
        say(QStringLiteral("enregistrement terminé dans %1 ; chaque mesure écrite est complète.")
                .arg(shownPath(recordPath)));
        return status;
    }
    // Nothing written: why, and a failure when the instrument never came or
    // never gave a reading while it had time to (a run stopped within its
    // first second is no failure).
    QString why;
    if (!came) {
        why = QStringLiteral("l'instrument n'est jamais venu sur %1").arg(shownPath(port));
        status = kNothingRecorded;
    } else if (!readings) {
        why = QStringLiteral("l'instrument n'a donné aucune mesure sur %1").arg(shownPath(port));
        if (sinceCame.elapsed() >= session.silenceMs())
            status = kNothingRecorded;
    } else {
        why = QStringLiteral("arrêté avant la première mesure à enregistrer");
    }
    say(QStringLiteral("aucune mesure écrite dans %1 : %2.").arg(shownPath(recordPath), why));
    return status;
}
