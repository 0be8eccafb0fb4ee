#pragma once
#include <QFont>

// The face the layout was designed for: "MS Sans Serif" where the system has
// it, else the metric-compatible free face from fonts-wine loaded as an
// application font, else the system sans.
QString designFontFamily();
// That free face exists only as an 8-point bitmap; the larger and bold texts
// use Tahoma from the same package, which matches their designed widths.
QString largeFontFamily();
// Sizes are in pixels as designed at 96 dpi (8 pt = 11 px, 10 pt = 13 px,
// 12 pt = 16 px), so the layout does not depend on the screen's dpi.
QFont designFont(int pixelSize, bool bold = false, bool italic = false);
