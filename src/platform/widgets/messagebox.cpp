/*
 * Keeps the modal boxes to one at a time with a flag and a queue shared across the file. A request
 * runs its box at once when the flag is clear; otherwise it waits, unless its key is already
 * queued. When a box closes, a zero-delay timer takes the front of the queue through the same
 * entry point.
 */
#include "platform/widgets/messagebox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <deque>

namespace {
bool g_boxOpen = false;

struct WaitingBox {
    QString key;
    std::function<void()> show;
};
std::deque<WaitingBox> g_waiting;

void showNextWaitingLater()
{
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        // Another box may have opened since; its closing calls again.
        if (g_boxOpen || g_waiting.empty())
            return;
        WaitingBox next = std::move(g_waiting.front());
        // Popped before it is shown: the box runs an event loop whose handlers may append to the
        // queue.
        g_waiting.pop_front();
        showOneBoxAtATime(next.key, next.show);
    });
}
} // namespace

bool showOneBoxAtATime(const QString &key, const std::function<void()> &show)
{
    if (g_boxOpen) {
        for (const WaitingBox &w : g_waiting)
            if (w.key == key)
                return false;
        g_waiting.push_back({key, show});
        return true;
    }
    struct Open {
        Open() { g_boxOpen = true; }
        ~Open()
        {
            // A destructor clears the flag, so a `show` that throws does not leave later boxes
            // waiting forever.
            g_boxOpen = false;
            if (!g_waiting.empty())
                showNextWaitingLater();
        }
    } open;
    show();
    return true;
}

void showMessage(QWidget *parent, const QString &text, const QString &caption, const std::function<void()> &closed)
{
    const QPointer<QWidget> owner(parent);
    const bool taken = showOneBoxAtATime(caption + QLatin1Char('\n') + text, [owner, parent, text, caption, closed] {
        // `parent` is only compared with null, never dereferenced: it tells a box asked for
        // without a window from one whose window was destroyed.
        if (!parent || owner) { // else its window has gone while it waited
            QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
            box.setObjectName(QStringLiteral("MessageBox"));
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        // The flag is still set here, so a box that `closed` asks for is queued.
        if (closed)
            closed();
    });
    if (!taken && closed)
        closed();
}
