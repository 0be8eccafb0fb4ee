/*
 * Formats a temperature independently of the locale, returning early for non-numbers so that the
 * final sign clean-up meets digits only.
 */
#include "live/celsiustext.h"

#include <QLocale>
#include <cmath>

QByteArray celsiusText(double celsius, CelsiusStyle style)
{
    if (std::isnan(celsius))
        return QByteArrayLiteral("NaN");
    if (std::isinf(celsius))
        return celsius > 0 ? QByteArrayLiteral("+Inf") : QByteArrayLiteral("-Inf");
    // QByteArray::number never takes the region's decimal comma.
    QByteArray text = style == CelsiusStyle::Hundredths
                          ? QByteArray::number(celsius, 'f', 2)
                          : QByteArray::number(celsius, 'g', QLocale::FloatingPointShortest);
    if (text.startsWith('-')) {
        const qsizetype exponent = text.indexOf('e');
        const QByteArray digits = exponent < 0 ? text : text.left(exponent);
        // True when only the sign, zeros and the point are present: "-0.00" counts 3+1+1=5, its
        // size; "-0.05" counts 4 and keeps its sign.
        if (digits.count('0') + digits.count('.') + 1 == digits.size())
            text.remove(0, 1);
    }
    return text;
}
