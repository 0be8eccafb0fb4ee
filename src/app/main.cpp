#include "app/acquisitionstate.h"
#include "app/form1.h"
#include "platform/errordisplay.h"
#include "platform/lightloop.h"
#include "platform/regional.h"
#include "platform/termination.h"

#include <QApplication>
#include <exception>

int main(int argc, char *argv[])
{
    initialiseAcquisitionState();
    chooseLightEventLoop();
    try {
        QApplication app(argc, argv); // calls setlocale(LC_ALL, "")
        RegionalSettings::reload();
        quitEventLoopOnTermination();
        try {
            TForm1 form;
            form.show();
            app.exec();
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
