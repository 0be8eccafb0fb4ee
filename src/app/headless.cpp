#include "app/headless.h"

#include "core/acquisition.h"
#include "core/settingsstore.h"
#include "platform/power/sleepinhibitor.h"
#include "platform/serial/serialerror.h"
#include "platform/text/regional.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

namespace {
// "15/12/2026 19:50:01 Orvalle : <what>" on standard error, in the region's
// formats, so a journal or a log file read later tells when.
void say(const QString &what)
{
    const std::tm now = localNow();
    const QString line = QStringLiteral("%1 %2 Orvalle : %3\n").arg(formatDate(now), formatTime(now), what);
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

QString shown(const QString &path) { return QDir::toNativeSeparators(path); }
} // namespace

int runHeadlessRecording(const QString &port, const QString &recordPath)
{
    Acquisition acquisition;
    InstrumentLink &link = acquisition.link();
    Recorder &recorder = acquisition.recorder();

    const RememberedSettings remembered = SettingsStore().load();
    LineSettings line = remembered.line.value_or(LineSettings{});
    if (!port.isEmpty())
        line.port = port;
    link.setSettings(line);
    const Scale scale = remembered.scale.value_or(Scale{});

    int status = 0;
    // A lost line is told with its reason, right after the link starts waiting.
    QObject::connect(&link, &InstrumentLink::lineFailed, [&](const QString &message) {
        if (link.isWaiting())
            say(QStringLiteral("liaison perdue avec l'instrument sur %1 (%2) : en attente de son retour.")
                    .arg(shown(link.settings().port), message));
        else
            say(QStringLiteral("erreur de la liaison série : %1").arg(message));
    });
    QObject::connect(&link, &InstrumentLink::lineBack, [&](const QString &path) {
        say(QStringLiteral("instrument de retour sur %1 : l'acquisition reprend.").arg(shown(path)));
    });
    QObject::connect(&recorder, &Recorder::stoppedOnError, [&](const QString &, const QString &text) {
        say(text);
        status = 1;
        QCoreApplication::exit(1);
    });
    SleepInhibitor inhibitor;
    QObject::connect(&recorder, &Recorder::recordingChanged, &inhibitor, [&](bool recording) {
        if (recording)
            inhibitor.hold();
        else
            inhibitor.release();
    });

    try {
        link.openOrWait();
    } catch (const SerialLineError &e) {
        say(QStringLiteral("impossible d'ouvrir le port %1 : %2").arg(shown(line.port), e.message()));
        return 1;
    }
    if (link.isOpen())
        say(QStringLiteral("port %1 ouvert.").arg(shown(line.port)));
    else
        say(QStringLiteral("pas d'instrument sur %1 : en attente de son arrivée.").arg(shown(line.port)));

    acquisition.applyScale(scale);
    if (const std::optional<LogStartRefusal> refusal = recorder.start(recordPath)) {
        say(refusal->text);
        return 1;
    }
    say(QStringLiteral("enregistrement commencé dans %1.").arg(shown(recordPath)));

    QCoreApplication::exec();

    const bool ended = recorder.isRecording();
    recorder.stop();
    if (ended)
        say(QStringLiteral("enregistrement terminé dans %1 ; chaque mesure écrite est complète.")
                .arg(shown(recordPath)));
    return status;
}
