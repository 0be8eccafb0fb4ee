#pragma once
// Helpers shared by the tests: a fresh window per test, waiting on
// conditions, and finding and closing real modal dialogs.
#include "app/sessionsetup.h"
#include "platform/text/regional.h"
#include "window/mainwindow.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "eventwait.h" // waitFor(pred, timeoutMs)

// A window's session is not among its children: a part not found in the
// window is looked for in the session it shows.
template <class T> T *findIn(QObject *root, const char *name)
{
    T *w = root->findChild<T *>(QLatin1String(name));
    if (auto *window = qobject_cast<MainWindow *>(root); !w && window)
        w = window->session().findChild<T *>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << "no child named " << name;
    return w;
}

// What a modal box showed.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttonCount = 0;
};

// Watches for modal message boxes from construction on: each one is recorded
// and closed by clicking its OK button (after `holdMs`, if given).
class BoxCloser : public QObject {
    Q_OBJECT
public:
    explicit BoxCloser(int holdMs = 0);
    ~BoxCloser() override;
    const std::vector<SeenBox> &boxes() const { return boxes_; }
    std::vector<QString> titles() const;
    // Called once per box when it is found, before it is closed (to read state while it is open).
    std::function<void(QMessageBox *)> onBox;

private:
    void poll();
    QTimer timer_;
    int holdMs_;
    std::vector<SeenBox> boxes_;
    QMessageBox *pending_ = nullptr;
    qint64 pendingSince_ = 0;
};

// A left click in the middle of w as the user makes it, through the window
// system: while a modal box is open it does not reach w, as it would not the
// user's. w's window must be shown.
void clickAsTheUser(QWidget *w);

// The text a caption label of the window shows, found by its name.
QString captionOf(QWidget *window, const char *name);

// Holds the setup a ProgramWindow stands on, made before the window and
// destroyed after it.
struct ProgramWindowSetup {
    std::unique_ptr<SessionSetup> setup;
};

// The window as the program opens it: its session made by SessionSetup
// from the remembered settings (a plain run's command line), in `region`,
// and the bench's live publishing attached, unless the test attaches its
// own (TestsOwnLab).
class ProgramWindow : private ProgramWindowSetup, public MainWindow {
public:
    enum Lab { SetUpsLab, TestsOwnLab };
    explicit ProgramWindow(const RegionalSettings &region, Lab lab = SetUpsLab);
    SessionSetup &sessionSetup() { return *setup; }
};

// A fresh window made as the program makes it, in a comma region,
// destroyed after the test.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Set before SetUp by a test that attaches a live publishing of its own.
    ProgramWindow::Lab lab = ProgramWindow::SetUpsLab;
    // A control of the window, by its name; fails the test when there is none.
    template <class T> T *control(const char *name) { return findIn<T>(window.get(), name); }
    QPushButton *button(const char *name) { return control<QPushButton>(name); }
    std::unique_ptr<MainWindow> window;
};
