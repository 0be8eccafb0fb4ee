/*
 * Decides whether a requested box opens, waits or is dropped. The public entry points apply their
 * own rule first, then hand a box and an optional closing callback to ask(), which opens it or
 * queues it. open() holds the state flags while the box runs; their release schedules the next
 * waiting box through the event loop. The opener may run a nested event loop, so these methods can
 * be re-entered while a box is up.
 */
#include "platform/widgets/notifier.h"

#include "platform/system/exceptions.h"
#include "platform/system/syscalls.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <limits>

namespace {
// The parent is left out: equal messages for two different windows count as one.
bool sameBox(const Notifier::Box &a, const Notifier::Box &b)
{
    return a.kind == b.kind && a.caption == b.caption && a.text == b.text;
}
} // namespace

Notifier &Notifier::instance()
{
    // Never destroyed: boxes may be asked for until the very end of main().
    static Notifier *const program = new Notifier;
    return *program;
}

Notifier::Notifier(Clock clock, Opener opener)
    : clock_(clock ? std::move(clock) : Clock(monotonicNs)), open_(opener ? std::move(opener) : Opener(openMessageBox))
{ }

void Notifier::openMessageBox(const Box &box)
{
    if (box.kind == Box::ErrorDisplay) {
        QMessageBox b(QMessageBox::Critical, box.caption, box.text, QMessageBox::Ok, QApplication::activeWindow());
        b.setObjectName(QStringLiteral("ErrorDisplay"));
        b.exec();
        return;
    }
    QMessageBox b(QMessageBox::NoIcon, box.caption, box.text, QMessageBox::Ok, box.parent);
    b.setObjectName(QStringLiteral("MessageBox"));
    b.setTextFormat(Qt::PlainText);
    b.exec();
}

void Notifier::showMessage(QWidget *parent, const QString &text, const QString &caption)
{
    ask({Box::Message, caption, text, parent, parent != nullptr}, {});
}

void Notifier::showFailure(const QString &message, Failure from)
{
    // The flag is set only while the error display is up, so an escaped failure arriving during a
    // plain message is queued.
    if (from == Failure::Escaped && errorDisplayOpen_)
        return;
    QString text = message;
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    ask({Box::ErrorDisplay, QGuiApplication::applicationDisplayName(), text, nullptr, false}, {});
}

void Notifier::showRefusal(QWidget *parent, const QString &text, const QString &caption)
{
    if (clock_() < refusalRestUntilNs_)
        return;
    // None more until this one has closed, and has rested.
    refusalRestUntilNs_ = std::numeric_limits<std::int64_t>::max();
    // The callback also runs when the box is dropped as a duplicate or its window has gone;
    // otherwise the maximum set above would go on blocking refusals. Closed at 5 s, the rest lasts
    // until 7 s: a refusal at 6.9 s shows nothing, one at exactly 7 s gets its box.
    ask({Box::Message, caption, text, parent, parent != nullptr},
        [this] { refusalRestUntilNs_ = clock_() + kRefusalRestNs; });
}

void Notifier::ask(Box box, std::function<void()> closed)
{
    if (!boxOpen_) {
        open(box, closed);
        return;
    }
    for (const Waiting &w : waiting_) {
        if (sameBox(w.box, box)) {
            // The waiting one stands for both.
            if (closed)
                closed();
            return;
        }
    }
    waiting_.push_back({std::move(box), std::move(closed)});
}

void Notifier::open(const Box &box, const std::function<void()> &closed)
{
    // Declared before the box and the callback run, so the flags are released last, even when
    // either throws.
    struct Open {
        Notifier &n;
        explicit Open(Notifier &notifier, bool errorDisplay) : n(notifier)
        {
            n.boxOpen_ = true;
            n.errorDisplayOpen_ = errorDisplay;
        }
        ~Open()
        {
            n.boxOpen_ = false;
            n.errorDisplayOpen_ = false;
            if (!n.waiting_.empty())
                n.openNextLater();
        }
    } opened(*this, box.kind == Box::ErrorDisplay);
    // A QPointer turns null when its widget is destroyed; hasParent tells that from a message that
    // never had a window.
    if (!box.hasParent || box.parent)
        open_(box);
    if (closed)
        closed();
}

void Notifier::openNextLater()
{
    // Later: the handler that raised the closed box goes on first.
    QTimer::singleShot(0, &context_, [this] {
        // Another box may have opened since; its closing calls again.
        if (boxOpen_ || waiting_.empty())
            return;
        // Taken out of the queue before opening, since handlers run by the box may change the
        // queue.
        const Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        open(next.box, next.closed);
    });
}

// A null `e` stands for something thrown that is not a std::exception; the cast then gives null
// too, and the last branch supplies a fixed text.
void reportEscapedFailure(const std::exception *e)
{
    // runGuarded is noexcept, so an exception leaving this function would end the program.
    try {
        Notifier &notifier = Notifier::instance();
        if (auto *ours = dynamic_cast<const Exception *>(e))
            notifier.showFailure(ours->message(), Notifier::Failure::Escaped);
        else if (e)
            notifier.showFailure(QString::fromLocal8Bit(e->what()), Notifier::Failure::Escaped);
        else
            notifier.showFailure(QStringLiteral("Erreur inattendue"), Notifier::Failure::Escaped);
    } catch (...) {
        // Nothing may reach Qt's event loop; a failing error box has no better place to go.
    }
}
