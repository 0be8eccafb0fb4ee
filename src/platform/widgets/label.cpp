#include "platform/widgets/label.h"

#include <QFontMetrics>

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
    if (fitWidth_ > 0) {
        // A whole pixel size keeps the glyphs as the face draws and spaces
        // them; a narrowed face breaks the spacing up ("15/ 12/ 2026").
        constexpr int kSmallest = 11;
        QFont f = font();
        int px = fitPixelSize_;
        f.setPixelSize(px);
        while (px > kSmallest && QFontMetrics(f).horizontalAdvance(text) > fitWidth_)
            f.setPixelSize(--px);
        if (font().pixelSize() != px)
            setFont(f);
    }
    if (lineHeight_ > 0) {
        const int above = std::max(0, lineAscent_ - QFontMetrics(font()).ascent());
        setContentsMargins(0, above, 0, 0);
        setContentsMargins(0, above, 0, std::max(0, lineHeight_ - sizeHint().height()));
    }
    resize(sizeHint());
}

void CaptionLabel::setLine(int height, int ascent)
{
    lineHeight_ = height;
    lineAscent_ = ascent;
    if (height == 0)
        setContentsMargins(0, 0, 0, 0);
    layOut();
}

void CaptionLabel::setFitWidth(int width)
{
    fitWidth_ = width;
    fitPixelSize_ = font().pixelSize();
    layOut();
}
