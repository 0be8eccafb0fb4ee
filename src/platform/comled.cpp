/*
 * Draws a round status light whose shown state can lag behind its logical one. setLit() records
 * and signals the logical state at once; turning on shows immediately, while turning off may wait
 * for a single-shot timer.
 */
#include "platform/comled.h"

#include <QPainter>

TComLed::TComLed(LedKind kind, QWidget *parent) : QWidget(parent), kind_(kind)
{
    setFixedSize(25, 25);
    hold_.setSingleShot(true);
    connect(&hold_, &QTimer::timeout, this, [this] {
        // The light may have been lit again during the wait; it then stays on.
        if (!lit_)
            display(false);
    });
}

QColor TComLed::litColor() const
{
    switch (kind_) {
    case LedKind::GreenLight: return QColor(0, 255, 0);
    case LedKind::YellowLight: return QColor(255, 255, 0);
    case LedKind::RedLight: return QColor(255, 0, 0);
    }
    return Qt::black;
}

QColor TComLed::darkColor() const
{
    switch (kind_) {
    case LedKind::GreenLight: return QColor(0, 96, 0);
    case LedKind::YellowLight: return QColor(112, 112, 0);
    case LedKind::RedLight: return QColor(112, 0, 0);
    }
    return Qt::black;
}

void TComLed::setLit(bool lit)
{
    if (lit == lit_)
        return;
    lit_ = lit;
    emit litChanged(lit);
    // With a 50 ms hold, off at 10 and again at 40 after a new flash goes dark at 90.
    if (lit || holdMs_ <= 0)
        display(lit);
    else if (shown_)
        hold_.start(holdMs_); // each new flash pushes the dark display back
}

void TComLed::display(bool lit)
{
    if (lit == shown_)
        return;
    shown_ = lit;
    update();
}

void TComLed::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centred: 3.5 to 21.5 in a 25-pixel widget.
    const QRectF r(3.5, 3.5, 18, 18);
    p.setPen(QPen(QColor(64, 64, 64), 1));
    p.setBrush(shown_ ? litColor() : darkColor());
    p.drawEllipse(r);
    if (shown_) { // a small highlight so a lit LED reads as lit at a glance
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 160));
        p.drawEllipse(QRectF(8, 7, 6, 5));
    }
}
