#pragma once
// The program's message boxes, and the one place that decides when each opens.
//
// Three kinds, one entry point each:
// - a message: French text, a caption, one OK button, no icon;
// - the error display, for a failure: its message with a full stop appended
//   if missing, the error icon, the application's title as caption, one OK
//   button;
// - a refusal: a message whose boxes are paced (below).
//
// The rules:
// - One box is open at a time. Asked for while none is open, a box opens at
//   once and the call returns when it has been closed.
// - Timer and reception handlers run inside an open box's event loop. A box
//   asked for while one is open waits, first in first out, and the call
//   returns at once. Once the open box has closed and the handler that
//   raised it has returned to the event loop, the first waiting box opens.
// - A box the same as one already waiting (kind, caption and text) is
//   dropped. The open box does not count: the same box may follow it.
// - A message whose window has gone while it waited is not shown.
// - The error display: a failure that escaped a handler (runGuarded) while
//   the error display is open is dropped, so a handler failing at every tick
//   shows one box, not a pile of them. A failure the line reports is never
//   dropped for an open box: it waits its turn like any other.
// - Refusals: a line that delivers nothing readable (an instrument at
//   another baud rate) is refused at every reply. Were each refusal to open
//   its box, the next would be up as soon as OK closed the last, and the
//   user could never reach "Fermer Port COM ". So while a refusal's box is
//   open or waiting, and for kRefusalRestNs after it has closed, refusals
//   show nothing (they still shift the history like any unreadable reply:
//   that is the core's). A new session of the port starts without a rest. A
//   single bad reply among good ones gets its box.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <utility>

class Notifier {
public:
    // Long enough to reach "Fermer Port COM " after OK.
    static constexpr std::int64_t kRefusalRestNs = 2'000'000'000;

    // What one box shows.
    struct Box {
        enum Kind { Message, ErrorDisplay };
        Kind kind = Message;
        QString caption;
        QString text;
        // A message's window, if it has one; gone, the message is not shown.
        QPointer<QWidget> parent;
        bool hasParent = false;
    };
    // Opens `box` modally and returns once it has been closed.
    using Opener = std::function<void(const Box &)>;
    // The monotonic clock, in nanoseconds.
    using Clock = std::function<std::int64_t()>;

    // The program's boxes, every one of them.
    static Notifier &instance();

    // Tests give their own clock and a stand-in for the box.
    explicit Notifier(Clock clock = {}, Opener opener = {});
    Notifier(const Notifier &) = delete;
    Notifier &operator=(const Notifier &) = delete;

    // A message box on `parent` (none: a window of its own).
    void showMessage(QWidget *parent, const QString &text, const QString &caption);

    // The error display for a failure. Where it comes from decides what an
    // open error display does to it: one that escaped a handler (through
    // runGuarded) is dropped, one the line reports waits.
    enum class Failure { Escaped, OfTheLine };
    void showFailure(const QString &message, Failure from);

    // A message box, paced as a refusal.
    void showRefusal(QWidget *parent, const QString &text, const QString &caption);
    // A new session of the port: the next refusal gets its box at once.
    void newPortSession() { refusalRestUntilNs_ = 0; }

    // No box is open and none waits.
    bool idle() const { return !boxOpen_ && waiting_.empty(); }

    // The real box: a QMessageBox, run modally.
    static void openMessageBox(const Box &box);

private:
    void ask(Box box, std::function<void()> closed);
    void open(const Box &box, const std::function<void()> &closed);
    void openNextLater();

    Clock clock_;
    Opener open_;
    bool boxOpen_ = false;
    bool errorDisplayOpen_ = false;
    struct Waiting {
        Box box;
        std::function<void()> closed;
    };
    std::deque<Waiting> waiting_;
    std::int64_t refusalRestUntilNs_ = 0;
    // The context of the deferred opening of the next box: it goes with the notifier.
    QObject context_;
};

// The guard every handler runs under: a failure that escapes it is shown in
// the error display (as an escaped failure) and the program goes on.
void reportEscapedFailure(const std::exception *e);

template <class F> void runGuarded(F &&handler) noexcept
{
    try {
        std::forward<F>(handler)();
    } catch (const std::exception &e) {
        reportEscapedFailure(&e);
    } catch (...) {
        reportEscapedFailure(nullptr);
    }
}
