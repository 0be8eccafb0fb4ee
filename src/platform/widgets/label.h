#pragma once
#include <QLabel>

// A label that sizes itself to its text and keeps its left and top.
class CaptionLabel : public QLabel {
    Q_OBJECT
public:
    CaptionLabel(const QString &text, QWidget *parent);
    // Sets the text and sizes the label to it; the same text again costs
    // nothing (the readouts are set every second, mostly to what they show).
    void setCaption(const QString &text);
    // A line `height` pixels high with the baseline `ascent` pixels below its
    // top, whatever the face's own line spacing: the larger texts' face has no
    // leading above its glyphs, the face they were laid out for has.
    // A height of 0 lets the face's own line stand.
    void setLine(int height, int ascent);
    // A text wider than `width` is drawn in a smaller whole pixel size, down
    // to 11 px, rather than cut off by its group box (a four-digit year, a
    // 12-hour clock); it keeps its baseline.
    void setFitWidth(int width);
    // Whether the label draws in the window's face (no face of its own).
    bool usesWindowFont() const { return !testAttribute(Qt::WA_SetFont); }

private:
    // Fits, places and sizes the current text.
    void layOut();
    int lineHeight_ = 0, lineAscent_ = 0;
    int fitWidth_ = 0, fitPixelSize_ = 0;
};
