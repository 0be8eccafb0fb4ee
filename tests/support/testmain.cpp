// Every test executable runs inside one QApplication, with a configuration
// folder of its own: what the program remembers between runs never comes
// from the user's settings nor goes to them, and no test sees another's.
// Regions are given to each window, session or reader a test makes.
#include "testchild.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {
// A configuration folder of its own for each test, so what one test's window
// remembers never reaches the next one's.
class FreshConfiguration : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override
    {
        dir_ = std::make_unique<QTemporaryDir>();
        if (dir_->isValid())
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->path()));
    }
    void OnTestEnd(const ::testing::TestInfo &) override { dir_.reset(); }
    std::unique_ptr<QTemporaryDir> dir_;
};
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    ::testing::InitGoogleTest(&argc, argv);
    // Started by a test as one of its children: that child alone runs.
    testchild::selectFromEnvironment();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshConfiguration);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
