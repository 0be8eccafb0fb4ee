#pragma once
#include <QString>
#include <functional>
class QWidget;

// The program's own modal boxes: French text, caption, one OK button, no icon.
//
// Only one of the program's boxes (these and the error display) is open at a
// time. Timer and reception handlers run inside an open box's event loop; a
// box one of them raises then waits until the open one is closed, and the
// handler goes on at once. A box already waiting with the same caption and
// text is not queued twice.
//
// `closed`, if given, runs once the box has been closed, or at once when the
// same box is already waiting (that one stands for both).
void showMessage(QWidget *parent, const QString &text, const QString &caption,
                 const std::function<void()> &closed = {});

// Runs `show` (which opens one modal box) now if none of the program's boxes
// is open, or later, once none is; `key` names the box for the duplicate rule.
// Returns false when the same box was already waiting (`show` is dropped).
bool showOneBoxAtATime(const QString &key, const std::function<void()> &show);
