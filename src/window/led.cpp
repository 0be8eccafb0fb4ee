#include "window/led.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace {
// A screen reader sees a light with its name and what the screen shows of
// it: "allumé" or "éteint", followed in the description by the light's own
// description when it has one.
class LedAccessible : public QAccessibleWidget {
public:
    explicit LedAccessible(Led *led) : QAccessibleWidget(led, QAccessible::Graphic) { }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description || t == QAccessible::Value) {
            const QString shown =
                static_cast<const Led *>(widget())->showsLit() ? QStringLiteral("allumé") : QStringLiteral("éteint");
            const QString own = widget()->accessibleDescription();
            return t == QAccessible::Value || own.isEmpty() ? shown : shown + QStringLiteral(" ; ") + own;
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *ledAccessible(const QString &, QObject *object)
{
    if (auto *led = qobject_cast<Led *>(object))
        return new LedAccessible(led);
    return nullptr;
}
} // namespace

Led::Led(LedKind kind, QWidget *parent) : QWidget(parent), kind_(kind)
{
    static const bool accessible = (QAccessible::installFactory(ledAccessible), true);
    Q_UNUSED(accessible);
    setFixedSize(25, 25);
    hold_.setSingleShot(true);
    connect(&hold_, &QTimer::timeout, this, &Led::endHold);
}

QColor Led::litColor() const
{
    switch (kind_) {
    case LedKind::GreenLight: return QColor(0, 255, 0);
    case LedKind::YellowLight: return QColor(255, 255, 0);
    case LedKind::RedLight: return QColor(255, 0, 0);
    }
    return Qt::black;
}

QColor Led::darkColor() const
{
    switch (kind_) {
    case LedKind::GreenLight: return QColor(0, 96, 0);
    case LedKind::YellowLight: return QColor(112, 112, 0);
    case LedKind::RedLight: return QColor(112, 0, 0);
    }
    return Qt::black;
}

void Led::setLit(bool lit)
{
    if (lit == lit_)
        return;
    lit_ = lit;
    emit litChanged(lit);
    if (lit || holdMs_ <= 0)
        display(lit);
    else if (shown_) {
        // Each new flash pushes the dark display back: a deadline, and now
        // and then a timer start (see holdEnd_ in the header).
        holdEnd_ = QDeadlineTimer(holdMs_, Qt::PreciseTimer);
        if (!hold_.isActive() || holdEnd_.deadlineNSecs() - armedEnd_.deadlineNSecs() > holdMs_ * 500'000LL) {
            armedEnd_ = holdEnd_;
            hold_.start(holdMs_);
        }
    }
}

void Led::endHold()
{
    if (lit_)
        return; // the next time it goes out starts the hold again
    const qint64 left = holdEnd_.remainingTime();
    if (left > 0) {
        armedEnd_ = holdEnd_;
        hold_.start(int(left));
    } else {
        display(false);
    }
}

void Led::display(bool lit)
{
    if (lit == shown_)
        return;
    shown_ = lit;
    update();
    // Only what the screen shows changes the description: the activity
    // signals flash at every request, a reader is told once the hold ends.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void Led::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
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
