// Every test executable runs inside one QApplication, under a comma region
// unless a test sets another, with a configuration folder of its own: what
// the program remembers between runs never comes from the user's settings
// nor goes to them, and no test sees another's.
#include "platform/text/regional.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir config;
    if (config.isValid())
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    RegionalSettings::setCurrent(RegionalSettings::frenchLike());
    return RUN_ALL_TESTS();
}
