// Every test executable runs inside one QApplication, under a comma region
// unless a test sets another.
#include "platform/text/regional.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    RegionalSettings::setCurrent(RegionalSettings::frenchLike());
    return RUN_ALL_TESTS();
}
