#include "platform/widgets/fonts.h"

#include <QFile>
#include <QFontDatabase>

namespace {
QString familyFrom(const QString &wanted, const QStringList &files)
{
    if (QFontDatabase::families().contains(wanted, Qt::CaseInsensitive))
        return wanted;
    QString found;
    for (const QString &file : files) {
        if (!QFile::exists(file))
            continue;
        const QStringList fams = QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(file));
        if (found.isEmpty() && !fams.isEmpty())
            found = fams.first();
    }
    return found.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont).family() : found;
}

const QString kWineFonts = QStringLiteral("/usr/share/wine/fonts/");

// A TrueType font file given another line: `ascent` pixels above the
// baseline and `descent` below at `pixelSize`, no line gap, in every table a
// renderer may take the line from (hhea, OS/2 typographic and Windows
// metrics), and no bitmap strikes. The outlines and their widths are
// untouched. A file that is not a well-formed TrueType font is returned as
// it is.
QByteArray withLine(QByteArray font, int pixelSize, int ascent, int descent)
{
    const auto size = static_cast<unsigned>(font.size());
    auto u16 = [&](unsigned at) { return unsigned(uchar(font[at]) << 8 | uchar(font[at + 1])); };
    auto u32 = [&](unsigned at) { return u16(at) << 16 | u16(at + 2); };
    auto put = [&](unsigned at, int v) {
        font[at] = char((v >> 8) & 0xFF);
        font[at + 1] = char(v & 0xFF);
    };
    // Offset of a table at least `length` bytes long, or 0.
    auto table = [&](const char *tag, unsigned length) -> unsigned {
        if (size < 12)
            return 0;
        const unsigned count = u16(4);
        for (unsigned i = 0; i < count && 12 + 16 * i + 16 <= size; ++i) {
            const unsigned rec = 12 + 16 * i;
            if (font.mid(rec, 4) != QByteArray(tag, 4))
                continue;
            const unsigned offset = u32(rec + 8);
            return offset > 0 && offset <= size && length <= size - offset && u32(rec + 12) >= length ? offset : 0;
        }
        return 0;
    };
    const unsigned head = table("head", 54), hhea = table("hhea", 36), os2 = table("OS/2", 78);
    if (!head || !hhea || !os2 || u16(head + 18) == 0)
        return font;
    // No bitmap strikes: a strike at the requested size would bring its own
    // line, and glyphs of another design than the outlines at the other sizes.
    if (const unsigned eblc = table("EBLC", 8)) {
        put(eblc + 4, 0);
        put(eblc + 6, 0);
    }
    const int unitsPerEm = int(u16(head + 18));
    const int up = (unitsPerEm * ascent + pixelSize / 2) / pixelSize;
    const int down = (unitsPerEm * descent + pixelSize / 2) / pixelSize;
    put(hhea + 4, up);
    put(hhea + 6, -down);
    put(hhea + 8, 0);
    put(os2 + 68, up);
    put(os2 + 70, -down);
    put(os2 + 72, 0);
    put(os2 + 74, up);
    put(os2 + 76, down);
    return font;
}

// The outline face of the window's captions on a scaled screen: Tahoma's
// regular face from fonts-wine, given the bitmap face's line (11 px above
// the baseline, 2 below, at 11 px; the file's own is 9 + 2 with a gap): so
// the style places every caption's baseline where it was. Loaded the first
// time a scaled screen asks for it.
QString scaledWindowFamily()
{
    // A Tahoma of the system's own, with its own line, is taken as it is.
    const QString tahoma = QStringLiteral("Tahoma");
    for (const QString &style : QFontDatabase::styles(tahoma))
        if (!QFontDatabase::bold(tahoma, style) && !QFontDatabase::italic(tahoma, style))
            return tahoma;
    QFile file(kWineFonts + QStringLiteral("tahoma.ttf"));
    if (file.open(QIODevice::ReadOnly)) {
        const CaptionLine line = captionLine(11);
        const QStringList fams = QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFontFromData(
            withLine(file.readAll(), 11, line.ascent, line.height - line.ascent)));
        if (!fams.isEmpty())
            return fams.first();
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}
} // namespace

QString captionFontFamily()
{
    static const QString family =
        familyFrom(QStringLiteral("MS Sans Serif"), {kWineFonts + QStringLiteral("ms_sans_serif.ttf")});
    return family;
}

QString largeFontFamily()
{
    // Only the bold face: the larger texts are bold, and the regular face
    // is loaded with another line for the captions of a scaled screen.
    static const QString family = familyFrom(QStringLiteral("Tahoma"), {kWineFonts + QStringLiteral("tahomabd.ttf")});
    return family;
}

QString readoutFontFamily()
{
    static const QString family = familyFrom(QStringLiteral("DejaVu Sans"),
                                             {QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")});
    return family;
}

QFont captionFont(int pixelSize, bool bold, bool italic)
{
    const bool small = pixelSize <= 11 && !bold && !italic;
    const bool readout = pixelSize >= 16 && bold && !italic;
    QFont f(small ? captionFontFamily() : readout ? readoutFontFamily() : largeFontFamily());
    f.setPixelSize(readout ? pixelSize - 2 : pixelSize);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

QFont windowFont(qreal ratio)
{
    if (ratio == 1)
        return captionFont(11);
    static const QString family = scaledWindowFamily();
    QFont f(family);
    f.setPixelSize(11);
    return f;
}

CaptionLine captionLine(int pixelSize)
{
    switch (pixelSize) {
    case 16: return {20, 16};
    case 13: return {16, 13};
    default: return {pixelSize + 2, pixelSize};
    }
}
