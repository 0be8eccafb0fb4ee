#pragma once
// Helpers of the scale's tests, in the window and in its validation.
#include <QString>

// The text of the message each refusal of a scale shows, by its caption.
inline QString scaleMessageText(const QString &caption)
{
    if (caption == QLatin1String("Erreur 4"))
        return QStringLiteral("Valeur non valide !");
    if (caption == QLatin1String("Erreur 1"))
        return QStringLiteral("T max doit être supérieure à T min !");
    return QStringLiteral("La période doit être supérieure à 60 s !");
}

// A text written for a comma region, as a point region writes it: the comma
// and the point swap.
inline QString regional(const char *text, bool pointRegion)
{
    QString s = QString::fromUtf8(text);
    if (!pointRegion)
        return s;
    for (QChar &c : s) {
        if (c == QLatin1Char(','))
            c = QLatin1Char('.');
        else if (c == QLatin1Char('.'))
            c = QLatin1Char(',');
    }
    return s;
}
