/*
 * Lets a test act on the program's windows as a user would. BoxCloser watches for message boxes
 * from a timer, records each and closes it after a delay; the rest clicks widgets, reads captions
 * and builds the window a test works on.
 */
#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QElapsedTimer>
#include <QTest>
#include <QWindow>

BoxCloser::BoxCloser(int holdMs) : holdMs_(holdMs)
{
    connect(&timer_, &QTimer::timeout, this, &BoxCloser::poll);
    timer_.start(20);
}

BoxCloser::~BoxCloser() = default;

std::vector<QString> BoxCloser::titles() const
{
    std::vector<QString> t;
    for (const auto &b : boxes_)
        t.push_back(b.title);
    return t;
}

void BoxCloser::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    // A box is recorded, and onBox called, only when first seen; later ticks just wait for holdMs_
    // to pass. With 0 it is closed on that same tick.
    if (box != pending_) {
        pending_ = box;
        pendingSince_ = QDateTime::currentMSecsSinceEpoch();
        boxes_.push_back({box->windowTitle(), box->text(), box->icon(), static_cast<int>(box->buttons().size())});
        if (onBox)
            onBox(box);
    }
    if (QDateTime::currentMSecsSinceEpoch() - pendingSince_ < holdMs_)
        return;
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        ok->click();
    else if (!box->buttons().isEmpty())
        box->buttons().first()->click();
    // Forgotten once clicked, so that a later box at the same address counts as new.
    pending_ = nullptr;
}

void clickAsTheUser(QWidget *w)
{
    QWidget *top = w->window();
    if (!top->windowHandle() || !top->isVisible()) {
        ADD_FAILURE() << "a click on a window that is not shown";
        return;
    }
    // Sent to the top window at the widget's centre, not to the widget itself, so whatever covers
    // that point gets the click.
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, w->rect().center()));
}

QString captionOf(QWidget *window, const char *name)
{
    const QLabel *l = findIn<QLabel>(window, name);
    return l ? l->text() : QString();
}

ProgramWindow::ProgramWindow(const RegionalSettings &region, Lab lab)
    : ProgramWindowSetup{std::make_unique<SessionSetup>(CommandLine{}, Session::Remembering::ReadAndWrite,
                                                         SessionSetup::Seams{region})},
      MainWindow(&setup->session())
{
    if (lab == SetUpsLab)
        attachLive(setup->live());
}

void WindowTest::SetUp() { window = std::make_unique<ProgramWindow>(RegionalSettings::frenchLike(), lab); }

void WindowTest::TearDown() { window.reset(); }
