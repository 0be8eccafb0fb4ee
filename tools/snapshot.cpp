// Renders the main window to a PNG without a display: snapshot OUT.png [ms]
// (waits ms milliseconds of running event loop first).
#include "app/acquisitionstate.h"
#include "app/form1.h"
#include "platform/regional.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: snapshot OUT.png [ms]\n");
        return 2;
    }
    initialiseAcquisitionState();
    QApplication app(argc, argv);
    RegionalSettings::reload();
    TForm1 form;
    form.show();
    QTimer::singleShot(argc > 2 ? std::atoi(argv[2]) : 200, &app, [&] {
        form.grab().save(QString::fromLocal8Bit(argv[1]));
        app.quit();
    });
    app.exec();
    return 0;
}
