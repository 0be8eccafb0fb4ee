#pragma once
#include <QColor>
#include <QLabel>
#include <QRect>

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
    // A label whose text changes often (the readouts) paints its own
    // background when what lies behind it is one plain colour, so a new text
    // repaints the label alone, not the group box under it through the
    // style. Behind it is read from the parent, drawn without its children,
    // over the label's place and up to its fit width: checked again when the
    // label grows past that, its parent's palette or the screen's scale
    // changes. Anything not plain leaves the label transparent.
    void setPaintsBackdrop(bool on);
    // The plain colour behind the label it paints, or an invalid colour.
    QColor backdrop() const { return backdrop_; }

protected:
    void paintEvent(QPaintEvent *e) override;
    bool event(QEvent *e) override;

private:
    void readBackdrop();
    // Fits, places and sizes the current text.
    void layOut();
    int lineHeight_ = 0, lineAscent_ = 0;
    int fitWidth_ = 0, fitPixelSize_ = 0;
    bool paintsBackdrop_ = false, readingBackdrop_ = false;
    // The last text laid out whole: its width and face (see layOut()).
    bool laidOut_ = false;
    int laidAdvance_ = 0;
    QFont laidFont_;
    QColor backdrop_;
    QRect backdropRead_; // the part of the parent found plain, its coordinates
    qreal backdropRatio_ = 0;
};
