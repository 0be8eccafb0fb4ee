// The real program on an X display, managed by openbox as a user sees it or
// bare: the outer frame's size and place, the keyboard focus at start and --port.
#include "simulatorprocess.h"
#include "testsupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <memory>

namespace {

// Ends a process it was given, whatever way the test leaves.
struct Owned {
    std::unique_ptr<QProcess> p = std::make_unique<QProcess>();
    ~Owned()
    {
        if (p->state() == QProcess::NotRunning)
            return;
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
};

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *tool : {"xprop", "xwininfo", "xdotool"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                << tool << " is missing (scripts/deps.sh test installs it)";
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            GTEST_SKIP() << "Xvfb or openbox is not installed";

        // Xvfb picks a free display and writes its number to the given
        // descriptor. Without -noreset it would start afresh each time its
        // last client leaves, refusing whoever connects meanwhile.
        xvfb.p->setProcessChannelMode(QProcess::SeparateChannels);
        xvfb.p->start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-noreset")});
        QByteArray number;
        while (!number.contains('\n') && xvfb.p->waitForReadyRead(10000))
            number += xvfb.p->readAllStandardOutput();
        if (!number.contains('\n'))
            GTEST_SKIP() << "Xvfb could not be started: " << xvfb.p->readAllStandardError().toStdString();
        env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (!waitFor([&] { return x({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}) != QStringLiteral("-"); }, 10000))
            GTEST_SKIP() << "Xvfb does not answer: " << xvfb.p->readAllStandardError().toStdString();

        if (!withWindowManager())
            return;
        openbox.p->setProcessEnvironment(env);
        openbox.p->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!openbox.p->waitForStarted(5000))
            GTEST_SKIP() << "openbox could not be started";
        // Ready once it has announced itself on the root window.
        if (!waitFor([&] { return x({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); }, 10000))
            GTEST_SKIP() << "openbox did not come up: " << openbox.p->readAllStandardError().toStdString();
    }

    virtual bool withWindowManager() const { return true; }

    // Starts the program on the display; returns its window's id.
    QString startProgram(Owned &app, const QStringList &args)
    {
        app.p->setProcessEnvironment(env);
        app.p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.p->start(QStringLiteral(ORVALLE_EXE_PATH), args);
        if (!app.p->waitForStarted(5000))
            return {};
        QString id;
        waitFor(
            [&] {
                const QString found = x({"xdotool", "search", "--onlyvisible", "--name", "^Orvalle 1\\.2$"});
                id = found == QStringLiteral("-") ? QString() : found.section(QLatin1Char('\n'), 0, 0);
                return !id.isEmpty();
            },
            15000);
        return id;
    }

    // Runs an X client on the display and returns its output, or "-" if it failed.
    QString x(std::initializer_list<const char *> command)
    {
        QStringList args;
        for (const char *a : command)
            args << QString::fromUtf8(a);
        const QString program = args.takeFirst();
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(1000);
            return QStringLiteral("-");
        }
        // "-": the client could not reach the display.
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("-");
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // The outer frame of the window with this title, or a null rectangle.
    QRect outerFrameOf(const QString &windowId)
    {
        const QString info = x({"xwininfo", "-id", windowId.toUtf8().constData()});
        const QString extents = x({"xprop", "-id", windowId.toUtf8().constData(), "_NET_FRAME_EXTENTS"});
        auto number = [&](const char *field) {
            const QRegularExpressionMatch m =
                QRegularExpression(QLatin1String(field) + QStringLiteral(":\\s*(-?\\d+)")).match(info);
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        const QRegularExpressionMatch e =
            QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents);
        if (!e.hasMatch() || number("Width") <= 0)
            return {};
        const int left = e.captured(1).toInt(), right = e.captured(2).toInt(), top = e.captured(3).toInt(),
                  bottom = e.captured(4).toInt();
        return QRect(number("Absolute upper-left X") - left, number("Absolute upper-left Y") - top,
                     number("Width") + left + right, number("Height") + top + bottom);
    }

    Owned xvfb, openbox;
    QProcessEnvironment env;
};

TEST_F(DesktopTest, FramedWindowHasItsOuterSizeAndPlaceAndOpensThePortGivenByKeyboard)
{
    Simulator sim;
    ASSERT_TRUE(sim.path().startsWith(QStringLiteral("/dev/pts/")));
    Owned app;
    const QString id = startProgram(app, {QStringLiteral("--port"), sim.path()});
    ASSERT_FALSE(id.isEmpty()) << "no window titled \"Orvalle 1.2\" appeared";

    // The frame arrives after the window is shown; the client area then shrinks by it.
    const QRect wanted(218, 110, 662, 494);
    QRect outer;
    const bool placed = waitFor(
        [&] {
            outer = outerFrameOf(id);
            return outer == wanted;
        },
        10000);
    EXPECT_TRUE(placed) << "outer frame " << outer.x() << "," << outer.y() << " " << outer.width() << "x"
                        << outer.height();
    const QString extents = x({"xprop", "-id", id.toUtf8().constData(), "_NET_FRAME_EXTENTS"});
    EXPECT_FALSE(extents.contains(QStringLiteral("= 0, 0, 0, 0")))
        << "openbox gave no frame: " << extents.toStdString();

    // The keyboard is on "Configurer": Tab reaches "Ouvrir Port COM", Space
    // opens the port given on the command line, and the instrument is polled.
    ASSERT_TRUE(waitFor(
        [&] {
            return x({"xdotool", "getwindowfocus"}).trimmed() == id;
        },
        5000))
        << "the window did not get the keyboard focus";
    x({"xdotool", "key", "--clearmodifiers", "Tab"});
    x({"xdotool", "key", "--clearmodifiers", "space"});
    EXPECT_TRUE(waitFor([&] { return sim.received().contains('t'); }, 10000))
        << "no request reached " << sim.path().toStdString();

    // The frame stays as it was put.
    EXPECT_EQ(outerFrameOf(id), wanted);
    app.p->terminate();
    ASSERT_TRUE(app.p->waitForFinished(5000));
    EXPECT_EQ(app.p->exitCode(), 0);
}

// With no window manager there is no frame: the client area itself has
// the outer size and place.
class BareDisplayTest : public DesktopTest {
protected:
    bool withWindowManager() const override { return false; }
};

TEST_F(BareDisplayTest, UnframedWindowHasTheOuterSizeAndPlace)
{
    Owned app;
    const QString id = startProgram(app, {});
    ASSERT_FALSE(id.isEmpty()) << "no window titled \"Orvalle 1.2\" appeared";
    const QString info = x({"xwininfo", "-id", id.toUtf8().constData()});
    for (const char *line : {"Absolute upper-left X:  218", "Absolute upper-left Y:  110", "Width: 662", "Height: 494"})
        EXPECT_TRUE(info.contains(QLatin1String(line))) << line << "\n" << info.toStdString();
}

} // namespace
