/*
 * Turns instants, temperatures, durations and reading results into French text in the region's
 * forms. Small formatters feed the larger sentences, and no state is kept between calls.
 * figuresOf() finds the index range of a time span and its figures; figuresText() then looks those
 * indexes up again, so both need the same recording.
 */
#include "review/recordingtexts.h"

#include <cmath>
#include <ctime>

namespace {
// Only exactly 1 takes the singular. The words carry accents, hence the UTF-8 decoding.
QString plural(qint64 n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
}

QString twoDigits(qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }
} // namespace

QString dateTimeText(qint64 instant, const RegionalSettings &region)
{
    const std::tm tm = localTime(instant);
    return formatDate(tm, region) + QLatin1Char(' ') + formatTime(tm, region);
}

QString whenText(qint64 instant, const RegionalSettings &region)
{
    const std::tm tm = localTime(instant);
    return QStringLiteral("le %1 à %2").arg(formatDate(tm, region), formatTime(tm, region));
}

QString temperatureText(double celsius, const RegionalSettings &region)
{
    return formatFixed(celsius, 2, region.decimalSeparator) + QStringLiteral(" °C");
}

QString durationText(double seconds)
{
    // Rounded to whole seconds before splitting, so 3599.6 becomes 3600 and reads "1 h 00 min 00
    // s", not "59 min 60 s". Negative input counts as 0.
    const qint64 s = std::llround(std::max(0.0, seconds));
    const qint64 days = s / 86400, hours = s / 3600 % 24, minutes = s / 60 % 60, rest = s % 60;
    // The largest non-zero unit picks the form; from one day on the seconds are dropped. 273600 s
    // gives 3 days, 4 hours and 0 minutes: "3 j 04 h 00 min".
    if (days > 0)
        return QStringLiteral("%1 j %2 h %3 min").arg(days).arg(twoDigits(hours), twoDigits(minutes));
    if (hours > 0)
        return QStringLiteral("%1 h %2 min %3 s").arg(hours).arg(twoDigits(minutes), twoDigits(rest));
    if (minutes > 0)
        return QStringLiteral("%1 min %2 s").arg(minutes).arg(twoDigits(rest));
    return QStringLiteral("%1 s").arg(rest);
}

QString dateOrderName(DateOrder order)
{
    switch (order) {
    case DateOrder::DayMonthYear: return QStringLiteral("jour/mois/année");
    case DateOrder::MonthDayYear: return QStringLiteral("mois/jour/année");
    case DateOrder::YearMonthDay: return QStringLiteral("année/mois/jour");
    }
    return {};
}

SpanFigures figuresOf(const Recording &recording, double fromTime, double toTime)
{
    SpanFigures f;
    f.from = recording.lowerBound(fromTime);
    // The records at the span's right edge belong to it.
    f.to = recording.lowerBound(std::nextafter(toTime, toTime + 1));
    // An empty span keeps the default extremes and mean, which callers must not read: they test
    // count() first.
    if (f.count() > 0) {
        f.extremes = recording.extremes(f.from, f.to);
        f.mean = recording.mean(f.from, f.to);
    }
    return f;
}

QString figuresText(const Recording &recording, const SpanFigures &f, const RegionalSettings &region)
{
    if (f.count() == 0)
        return QStringLiteral("Aucune mesure");
    auto at = [&](int i) { return whenText(recording.timeAt(i), region); };
    // All five texts go in through one arg() call, so no inserted text is searched for place
    // markers.
    return QStringLiteral("Minimum %1 %2 · moyenne %3 · maximum %4 %5")
        .arg(temperatureText(recording.temperatureAt(f.extremes.lowest), region), at(f.extremes.lowest),
             temperatureText(f.mean, region), temperatureText(recording.temperatureAt(f.extremes.highest), region),
             at(f.extremes.highest));
}

QStringList readingNotices(const ReadingNotes &notes, int records)
{
    QStringList out;
    if (notes.skipped > 0) {
        QString text = plural(notes.skipped, "ligne abîmée ou étrangère laissée de côté",
                              "lignes abîmées ou étrangères laissées de côté");
        // With 12 lines skipped and 5 kept in firstSkipped, the list is only a sample and is
        // introduced by ", dont :".
        text += notes.skipped > qint64(notes.firstSkipped.size()) ? QStringLiteral(", dont :") : QStringLiteral(" :");
        // The line's text is inserted last: a "%1" inside it then stays as written instead of
        // being taken for a place marker.
        for (const SkippedLine &l : notes.firstSkipped)
            text += QStringLiteral("\n  ligne %1 : « %2 »").arg(l.number).arg(l.text);
        out << text;
    }
    if (notes.lastLineCut)
        out << QStringLiteral("Dernière ligne incomplète, laissée de côté (écriture interrompue, par exemple par "
                              "une coupure de courant) : ligne %1 « %2 »")
                   .arg(notes.cutLine.number)
                   .arg(notes.cutLine.text);
    if (notes.backwards > 0)
        out << plural(notes.backwards, "mesure dont l'heure recule laissée de côté (horloge remise en arrière)",
                      "mesures dont l'heure recule laissées de côté (horloge remise en arrière)");
    // Without records no date was read into the recording, so the order is not worth a notice.
    if (notes.orderFromRegion && records > 0)
        out << QStringLiteral("Dates lues dans l'ordre %1, celui de la région (les dates du fichier peuvent se lire "
                              "dans les deux ordres)")
                   .arg(dateOrderName(notes.order));
    return out;
}
