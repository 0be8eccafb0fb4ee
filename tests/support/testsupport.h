#pragma once
// Helpers shared by the tests: a fresh window per test, waiting on
// conditions, and finding and closing real modal dialogs.
#include "app/acquisitionstate.h"
#include "app/form1.h"
#include "platform/text/regional.h"

#include <QMessageBox>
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

// A fresh window with fresh module state, destroyed after the test.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<TForm1> form;
};
