#pragma once
// The application's default error display and the guard every handler runs
// under: a failure that escapes a handler is shown and the program goes on.
#include <QString>
#include <exception>
#include <utility>

// Message with a full stop appended if missing, error icon, the application
// title as caption. Only one such box is open at a time; a failure raised
// while one is showing is dropped rather than stacking boxes. Raised while
// another of the program's boxes is open, it waits for that one to close.
void showErrorDisplay(const QString &message);

// True while the error display is open (tests and the serial layer use it).
bool errorDisplayOpen();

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
