#pragma once
#include <QFont>

// The captions' face, the one the layout is measured in: "MS Sans Serif" where the system has
// it, else the metric-compatible free face from fonts-wine loaded as an
// application font, else the system sans.
QString captionFontFamily();
// That free face exists only as an 8-point bitmap; the larger texts (all
// bold) use Tahoma Bold from the same package, which matches the widths the
// layout gives them.
QString largeFontFamily();
// The 12-point bold readouts: the free Tahoma's bold face leaves a gap after
// the slash ("15/ 12/ 2026") and draws hardly bolder than its regular face;
// DejaVu Sans Bold at 14 px has the widths the layout gives the readouts (captionFont
// gives it for 16 px bold).
QString readoutFontFamily();
// Sizes are in pixels at 96 dpi (8 pt = 11 px, 10 pt = 13 px,
// 12 pt = 16 px), so the layout does not depend on the screen's dpi.
QFont captionFont(int pixelSize, bool bold = false, bool italic = false);
// The window's face (8 points, 11 px) on a screen of scale `ratio` (device
// pixels per pixel): the captions' face at 100 %. That face has bitmaps only,
// so on a scaled screen its glyphs would keep their 100 % size and be spread
// over the scaled advances; there the outline Tahoma from the same package,
// its successor, takes its place at the same size, with the bitmap
// face's line (height 13, baseline 11): of the faces at hand its captions'
// widths are the closest (within 5 px), and none of them outgrows its
// control.
QFont windowFont(qreal ratio);
// The line of a text in the captions' face: its height
// and the baseline's distance from its top (13/11 at 11 px, 16/13 at 13 px,
// 20/16 at 16 px). Labels of the larger sizes keep these in any face.
struct CaptionLine {
    int height, ascent;
};
CaptionLine captionLine(int pixelSize);
