#pragma once
// Helpers shared by the tests: a fresh window per test, waiting on
// conditions, and finding and closing real modal dialogs.
#include "window/mainwindow.h"
#include "platform/text/regional.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "eventwait.h" // waitFor(pred, timeoutMs)

template <class T> T *findIn(QObject *root, const char *name)
{
    T *w = root->findChild<T *>(QLatin1String(name));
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

// A fresh window with a session of its own in a comma region, destroyed
// after the test.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A control of the window, by its name; fails the test when there is none.
    template <class T> T *control(const char *name) { return findIn<T>(window.get(), name); }
    QPushButton *button(const char *name) { return control<QPushButton>(name); }
    std::unique_ptr<MainWindow> window;
};
