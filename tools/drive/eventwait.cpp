#include "eventwait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // Looks at the condition after every batch of events and at least every
    // 5 ms, asleep in between: a waiting test leaves the CPU to the program
    // (and to the tests running beside it).
    QTimer tick;
    tick.start(5);
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}
