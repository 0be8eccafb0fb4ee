#include "app/commandline.h"
#include "app/headless.h"
#include "app/probe.h"
#include "app/sessionsetup.h"
#include "window/mainwindow.h"
#include "platform/widgets/notifier.h"
#include "platform/serial/lockfiles.h"
#include "platform/system/runtimechoices.h"
#include "platform/widgets/lightstyle.h"
#include "platform/text/regional.h"
#include "platform/widgets/savedialog.h"
#include "platform/system/termination.h"
#include "platform/power/sessionbus.h"
#include "platform/widgets/toolkittexts.h"
#include "review/plotfile.h"
#include "review/reviewwindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStyleHints>
#include <cstdio>
#include <exception>

namespace {
// Options that cannot go together, found once the remembered ones are known:
// said as a mistake on the command line is.
int refuseStart(const char *program, const QString &why)
{
    CommandLine refused;
    refused.action = CommandLine::Fail;
    refused.output = QStringLiteral("%1 : %2").arg(QFileInfo(QString::fromLocal8Bit(program)).fileName(), why);
    return finishCommandLine(refused);
}

// A recording drawn into an image: no display is needed.
int runPlotCommand(int argc, char *argv[], const CommandLine &commandLine)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const RuntimeFolderNoticeSilenced quiet;
    QGuiApplication app(argc, argv); // calls setlocale(LC_ALL, "")
    return runPlot(commandLine.recording, commandLine.image, RegionalSettings::fromCLocale());
}

// The instrument asked five times as its profile says, without a window.
int runProbeCommand(int argc, char *argv[], const CommandLine &commandLine)
{
    catchTerminationSignals();
    QCoreApplication app(argc, argv); // calls setlocale(LC_ALL, "")
    quitEventLoopOnTermination();
    removeSerialLocksOfEndedRuns();
    const RememberedSettings remembered = SettingsStore().load();
    const ProfileLoad profile = chosenInstrument(commandLine.instrument, remembered.options);
    if (!profile.profile)
        return refuseStart(argv[0], profile.problem.text());
    // The line's remembered settings, on the port named on this line only.
    LineSettings settings = remembered.line.value_or(LineSettings{});
    settings.port = commandLine.port;
    return runProbe(*profile.profile, settings, RegionalSettings::fromCLocale(), stdout);
}

int showInstrument(const char *program, const QString &nameOrFile)
{
    const std::optional<QByteArray> text = instrumentText(nameOrFile);
    if (!text)
        return refuseStart(program, loadInstrumentProfile(nameOrFile).problem.text());
    std::fwrite(text->constData(), 1, size_t(text->size()), stdout);
    return 0;
}

// A recording with no window and no display: a core application only.
int runHeadless(int argc, char *argv[], const CommandLine &commandLine)
{
    catchTerminationSignals();
    chooseLightRuntime();
    QCoreApplication app(argc, argv); // calls setlocale(LC_ALL, "")
    quitEventLoopOnTermination();
    removeSerialLocksOfEndedRuns();
    // An unattended run changes nothing the user's window will find.
    // The session takes the user's region from the locale set above.
    SessionSetup setup(commandLine, Session::Remembering::ReadOnly);
    if (!setup.refusal().isEmpty())
        return refuseStart(argv[0], setup.refusal());
    return runHeadlessRecording(setup, commandLine.record);
}
} // namespace

int main(int argc, char *argv[])
{
    // Before the application object: --help and a mistake need no display.
    const CommandLine commandLine = parseCommandLine(argc, argv);
    switch (commandLine.action) {
    case CommandLine::Run: break;
    case CommandLine::Headless: return runHeadless(argc, argv, commandLine);
    case CommandLine::Plot: return runPlotCommand(argc, argv, commandLine);
    case CommandLine::View: break;
    case CommandLine::Probe: return runProbeCommand(argc, argv, commandLine);
    case CommandLine::ListInstruments: std::fputs(instrumentList().toLocal8Bit().constData(), stdout); return 0;
    case CommandLine::ShowInstrument: return showInstrument(argv[0], commandLine.instrument);
    case CommandLine::ShowHelp:
    case CommandLine::ShowVersion:
    case CommandLine::Fail: return finishCommandLine(commandLine);
    }

    catchTerminationSignals();
    chooseLightRuntime();
    // Without a session bus, the window's first show would fork dbus-launch
    // and leave a D-Bus thread running for nothing.
    skipAbsentSessionBus();
    // 0 once the window's run has ended; 1 when the window could not run.
    int status = 1;
    try {
        QApplication app(argc, argv); // calls setlocale(LC_ALL, "")
        quitEventLoopOnTermination();
        // What a killed run left behind (after the application object: the
        // port locks carry the application's name).
        removeDialogFoldersOfEndedRuns();
        removeSerialLocksOfEndedRuns();
        // A steady text caret: a blinking one wakes the program twice a
        // second, for days, whenever an edit box has the focus.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        useLightIconStyle();
        useFrenchToolkitTexts();
        QApplication::setWindowIcon(orvalleIcon());
        if (commandLine.action == CommandLine::View) {
            // The review's file dialogs, like the save dialog, remember
            // nothing of their own between runs.
            keepDialogStateForThisRunOnly();
            runGuarded([&] { status = runReview(commandLine.recording, RegionalSettings::fromCLocale()); });
            return status;
        }
        try {
            SessionSetup setup(commandLine, Session::Remembering::ReadAndWrite);
            if (!setup.refusal().isEmpty())
                return refuseStart(argv[0], setup.refusal());
            MainWindow window(&setup.session());
            window.attachLive(setup.live());
            window.show();
            if (!commandLine.record.isEmpty())
                QMetaObject::invokeMethod(
                    &window, [&window, &commandLine] { window.startRecordingAtStart(commandLine.record); },
                    Qt::QueuedConnection);
            app.exec();
            status = 0;
            // Leaving this block destroys the window: the recording is closed
            // and the port with its lock released, whatever ended the loop.
        } catch (const std::exception &e) {
            reportEscapedFailure(&e);
        } catch (...) {
            reportEscapedFailure(nullptr);
        }
    } catch (const std::exception &e) {
        // Without an application object there is nowhere to show it but here.
        std::fprintf(stderr, "Orvalle : impossible de démarrer (%s).\n", e.what());
    } catch (...) {
        std::fputs("Orvalle : impossible de démarrer.\n", stderr);
    }
    return status;
}
