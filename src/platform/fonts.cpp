/*
 * Chooses font families and pixel sizes for the layout. Each family is looked up once, through
 * familyFrom, and kept in a function-local static, so the font database must be usable at the
 * first call; designFont then picks among the three by size and weight.
 */
#include "platform/fonts.h"

#include <QFile>
#include <QFontDatabase>

namespace {
QString familyFrom(const QString &wanted, const QStringList &files)
{
    if (QFontDatabase::families().contains(wanted, Qt::CaseInsensitive))
        return wanted;
    QString found;
    // Goes through the whole list even after a family is found, so that the regular and bold files
    // both get registered. A file that fails to load yields no families.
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
} // namespace

QString designFontFamily()
{
    static const QString family =
        familyFrom(QStringLiteral("MS Sans Serif"), {kWineFonts + QStringLiteral("ms_sans_serif.ttf")});
    return family;
}

QString largeFontFamily()
{
    static const QString family = familyFrom(
        QStringLiteral("Tahoma"), {kWineFonts + QStringLiteral("tahoma.ttf"), kWineFonts + QStringLiteral("tahomabd.ttf")});
    return family;
}

QString readoutFontFamily()
{
    static const QString family = familyFrom(
        QStringLiteral("DejaVu Sans"), {QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")});
    return family;
}

QFont designFont(int pixelSize, bool bold, bool italic)
{
    // Regular 11 gives the design face, bold 16 the readout face at 14 pixels, and regular 13 or
    // bold italic 16 the large face.
    const bool small = pixelSize <= 11 && !bold && !italic;
    const bool readout = pixelSize >= 16 && bold && !italic;
    QFont f(small ? designFontFamily() : readout ? readoutFontFamily() : largeFontFamily());
    f.setPixelSize(readout ? pixelSize - 2 : pixelSize);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

DesignLine designLine(int pixelSize)
{
    switch (pixelSize) {
    case 16:
        return {20, 16};
    case 13:
        return {16, 13};
    // Other sizes add 2 to the first value: 11 gives {13, 11}.
    default:
        return {pixelSize + 2, pixelSize};
    }
}
