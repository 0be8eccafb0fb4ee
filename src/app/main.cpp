#include "app/commandline.h"
#include "window/mainwindow.h"
#include "platform/widgets/errordisplay.h"
#include "platform/serial/serialline.h"
#include "platform/system/runtimechoices.h"
#include "platform/widgets/lightstyle.h"
#include "platform/text/regional.h"
#include "platform/widgets/savedialog.h"
#include "platform/system/termination.h"
#include "platform/widgets/toolkittexts.h"

#include <QApplication>
#include <QStyleHints>
#include <exception>

int main(int argc, char *argv[])
{
    // Before the application object: --help and a mistake need no display.
    const CommandLine commandLine = parseCommandLine(argc, argv);
    if (commandLine.action != CommandLine::Run)
        return finishCommandLine(commandLine);

    catchTerminationSignals();
    chooseLightRuntime();
    try {
        QApplication app(argc, argv); // calls setlocale(LC_ALL, "")
        quitEventLoopOnTermination();
        // What a killed run left behind (after the application object: the
        // port locks carry the application's name).
        removeDialogFoldersOfEndedRuns();
        removeSerialLocksOfEndedRuns();
        RegionalSettings::reload();
        // A steady text caret: a blinking one wakes the program twice a
        // second, for days, whenever an edit box has the focus.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        useLightIconStyle();
        useFrenchToolkitTexts();
        try {
            MainWindow window;
            if (!commandLine.port.isEmpty()) {
                LineSettings settings = window.acquisition().link().settings();
                settings.port = commandLine.port;
                window.acquisition().link().setSettings(settings);
            }
            window.show();
            app.exec();
            // Leaving this block destroys the window: the recording is closed
            // and the port with its lock released, whatever ended the loop.
        } catch (const std::exception &e) {
            reportEscapedFailure(&e);
        } catch (...) {
            reportEscapedFailure(nullptr);
        }
    } catch (...) {
        // Without an application object there is nowhere to show it.
    }
    return 0;
}
