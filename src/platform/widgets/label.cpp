#include "platform/widgets/label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScopedValueRollback>

#include <algorithm>

CaptionLabel::CaptionLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMargin(0);
    setIndent(0);
    setText(text);
    layOut();
}

void CaptionLabel::setCaption(const QString &text)
{
    if (text == this->text())
        return;
    setText(text);
    layOut();
}

void CaptionLabel::layOut()
{
    const QString text = this->text();
    int advance = -1;
    if (fitWidth_ > 0) {
        // A whole pixel size keeps the glyphs as the face draws and spaces
        // them; a narrowed face breaks the spacing up ("15/ 12/ 2026").
        constexpr int kSmallest = 11;
        QFont f = font();
        int px = fitPixelSize_;
        f.setPixelSize(px);
        advance = QFontMetrics(f).horizontalAdvance(text);
        while (px > kSmallest && advance > fitWidth_) {
            f.setPixelSize(--px);
            advance = QFontMetrics(f).horizontalAdvance(text);
        }
        if (font().pixelSize() != px)
            setFont(f);
    } else {
        advance = QFontMetrics(font()).horizontalAdvance(text);
    }
    // A new line of text as wide as the last one, in the same face, takes the
    // same place: the time readout, every second. Asking the label its size
    // lays the text out again, which costs more than its width.
    const bool oneLine = !text.contains(QLatin1Char('\n')) && !text.endsWith(QLatin1Char(' '));
    if (oneLine && laidOut_ && advance == laidAdvance_ && font() == laidFont_)
        return;
    if (lineHeight_ > 0) {
        const int above = std::max(0, lineAscent_ - QFontMetrics(font()).ascent());
        setContentsMargins(0, above, 0, 0);
        setContentsMargins(0, above, 0, std::max(0, lineHeight_ - sizeHint().height()));
    }
    resize(sizeHint());
    laidOut_ = oneLine;
    laidAdvance_ = advance;
    laidFont_ = font();
}

void CaptionLabel::setLine(int height, int ascent)
{
    laidOut_ = false;
    lineHeight_ = height;
    lineAscent_ = ascent;
    if (height == 0)
        setContentsMargins(0, 0, 0, 0);
    layOut();
}

void CaptionLabel::setFitWidth(int width)
{
    laidOut_ = false;
    fitWidth_ = width;
    fitPixelSize_ = font().pixelSize();
    layOut();
}

void CaptionLabel::setPaintsBackdrop(bool on)
{
    paintsBackdrop_ = on;
    readBackdrop();
}

void CaptionLabel::readBackdrop()
{
    // Rendering the parent sends its children, this label too, the moves
    // and resizes still pending.
    if (readingBackdrop_)
        return;
    const QScopedValueRollback<bool> reading(readingBackdrop_, true);
    backdrop_ = QColor();
    backdropRead_ = QRect();
    QWidget *parent = parentWidget();
    if (paintsBackdrop_ && parent && isVisible()) {
        const qreal ratio = devicePixelRatioF();
        const QRect area = QRect(pos(), QSize(std::max(width(), fitWidth_), height())) & parent->rect();
        QImage behind((area.size() * ratio), QImage::Format_ARGB32_Premultiplied);
        behind.setDevicePixelRatio(ratio);
        behind.fill(Qt::transparent);
        // The parent's own background and drawing, its children left out.
        parent->render(&behind, QPoint(), QRegion(area), QWidget::DrawWindowBackground);
        backdropRatio_ = ratio;
        if (!behind.isNull() && behind.width() > 0 && behind.height() > 0) {
            const QRgb first = behind.pixel(0, 0);
            bool plain = qAlpha(first) == 255;
            for (int y = 0; plain && y < behind.height(); ++y) {
                const QRgb *row = reinterpret_cast<const QRgb *>(behind.constScanLine(y));
                plain = std::all_of(row, row + behind.width(), [first](QRgb c) { return c == first; });
            }
            if (plain) {
                backdrop_ = QColor::fromRgb(first);
                backdropRead_ = area;
            }
        }
    }
    setAttribute(Qt::WA_OpaquePaintEvent, backdrop_.isValid());
}

bool CaptionLabel::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::PaletteChange:
    case QEvent::ParentChange:
        if (paintsBackdrop_)
            readBackdrop();
        break;
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ScreenChangeInternal:
        laidOut_ = false; // the next text is laid out whole
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (paintsBackdrop_ && isVisible()
            && (!backdropRead_.contains(geometry()) || backdropRatio_ != devicePixelRatioF()))
            readBackdrop();
        break;
    default: break;
    }
    return QLabel::event(e);
}

void CaptionLabel::paintEvent(QPaintEvent *e)
{
    if (backdrop_.isValid()) {
        if (backdropRatio_ != devicePixelRatioF()) {
            readBackdrop(); // a new screen's scale: read again before painting over
            if (!backdrop_.isValid() && parentWidget())
                parentWidget()->update(geometry()); // transparent again: the parent paints first
        }
        if (backdrop_.isValid()) {
            QPainter p(this);
            p.fillRect(e->rect(), backdrop_);
        }
    }
    QLabel::paintEvent(e);
}
