#pragma once
// A status LED: a small round light of one colour, lit or dark.
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>

enum class LedKind { GreenLight, YellowLight, RedLight };

class Led : public QWidget {
    Q_OBJECT
public:
    Led(LedKind kind, QWidget *parent = nullptr);
    LedKind kind() const { return kind_; }
    // The signal's state, changed at once.
    bool isLit() const { return lit_; }
    void setLit(bool lit);
    // What the screen shows: with a hold, a light that went out still shows
    // lit until it has stayed dark for holdMs, so a flash of a fraction of a
    // millisecond is seen, and flashes at every request read as one steady
    // light instead of repainting the LED twice per request.
    bool showsLit() const { return shown_; }
    void setHoldMs(int holdMs) { holdMs_ = holdMs; }
    QColor litColor() const;
    QColor darkColor() const;

signals:
    // The signal's state changed (not what the screen shows).
    void litChanged(bool lit);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void display(bool lit);
    void endHold();
    LedKind kind_;
    bool lit_ = false;
    bool shown_ = false;
    int holdMs_ = 0;
    // When the hold of the last flash ends, and when the timer is set to
    // fire. A flash moves the first; the timer is started again only when it
    // would fire more than half a hold before that end. While flashes keep
    // coming (a request every 30 ms) it never fires, so it never wakes the
    // program, and it is started once in several flashes. At its end it
    // waits for what is left of the hold, if anything.
    QDeadlineTimer holdEnd_;
    QDeadlineTimer armedEnd_;
    QTimer hold_{this};
};
