/*
 * Turns one LiveSnapshot into the text a Prometheus scrape reads. A table pairs each metric
 * family's name, type and help with a function that derives its samples from the snapshot, and
 * metricsExposition() walks that table in order, writing the header lines and then the samples.
 * Formatting happens in small helpers that return ready bytes, so the writer only concatenates.
 * The only state is the constant table and the result depends on the snapshot alone, which lets
 * the metrics server call this from its own thread on the copy it takes under its lock.
 */
#include "live/metricsexposition.h"

#include "core/version.h"
#include "live/celsiustext.h"

#include <QLocale>
#include <cmath>
#include <vector>

namespace {

struct Sample {
    QByteArray labels; // inside the braces: kind="high"; empty for none
    QByteArray value;
};
using Samples = std::vector<Sample>;

// The sample function is a plain pointer, so the table's lambdas must stay without captures: what
// they need has to come from the snapshot.
struct Family {
    const char *name;
    const char *type;
    const char *help;
    // The family's samples in a snapshot; none leaves the family out.
    Samples (*samples)(const LiveSnapshot &);
};

Samples one(QByteArray value) { return {{QByteArray(), std::move(value)}}; }
QByteArray flag(bool on) { return on ? QByteArrayLiteral("1") : QByteArrayLiteral("0"); }
QByteArray count(quint64 n) { return QByteArray::number(n); }
// The keyword goes between the quotes unescaped, so it must hold no quote, backslash or line feed.
QByteArray kindLabel(AlarmState kind) { return "kind=\"" + alarmKeyword(kind) + '"'; }

QByteArray sampleValue(double v)
{
    // The exposition format spells these values NaN, +Inf and -Inf, where QByteArray::number would
    // write nan and inf.
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "+Inf" : "-Inf";
    // Never the region's decimal comma: QByteArray::number is locale-free.
    return QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

// Seconds since the epoch with the milliseconds, from integers: no rounding
// of a double on the way.
QByteArray epochSeconds(qint64 ms)
{
    // The integer path below is for non-negative times: with -1500, both quotient and remainder
    // would carry a sign and give "-1.-500".
    if (ms < 0)
        return sampleValue(double(ms) / 1000.0);
    // The padding keeps the milliseconds in their decimal place: 5042 gives "5.042", where an
    // unpadded remainder would read "5.42".
    return QByteArray::number(ms / 1000) + '.' + QByteArray::number(ms % 1000).rightJustified(3, '0');
}

// In the order they are written.
const Family kFamilies[] = {
    {"orvalle_temperature_celsius", "gauge",
     "Température de la dernière seconde (moyenne glissante), en degrés Celsius ; "
     "absente tant que l'instrument ne répond pas.",
     [](const LiveSnapshot &s) {
         return s.instrumentUp && s.hasTemperature ? one(celsiusText(s.temperature, CelsiusStyle::Shortest))
                                                   : Samples{};
     }},
    {"orvalle_instrument_up", "gauge", "1 si l'instrument répond, 0 sinon.",
     [](const LiveSnapshot &s) { return one(flag(s.instrumentUp)); }},
    {"orvalle_last_reading_timestamp_seconds", "gauge",
     "Heure de la dernière lecture, en secondes depuis le 1er janvier 1970 (UTC).",
     [](const LiveSnapshot &s) { return s.lastReadingMs != 0 ? one(epochSeconds(s.lastReadingMs)) : Samples{}; }},
    {"orvalle_recording", "gauge", "1 pendant un enregistrement, 0 sinon.",
     [](const LiveSnapshot &s) { return one(flag(s.recording)); }},
    {"orvalle_records_written_total", "counter", "Enregistrements écrits depuis le démarrage.",
     [](const LiveSnapshot &s) { return one(count(s.recordsWritten)); }},
    {"orvalle_replies_refused_total", "counter", "Réponses de l'instrument refusées (illisibles) depuis le démarrage.",
     [](const LiveSnapshot &s) { return one(count(s.repliesRefused)); }},
    {"orvalle_replies_missing_total", "counter",
     "Demandes restées sans réponse dans le délai du profil de l'instrument depuis le démarrage.",
     [](const LiveSnapshot &s) { return s.repliesCanGoMissing ? one(count(s.repliesMissing)) : Samples{}; }},
    {"orvalle_line_outages_total", "counter", "Coupures de la liaison série depuis le démarrage.",
     [](const LiveSnapshot &s) { return one(count(s.lineOutages)); }},
    // One series per kind, so one Alertmanager rule can watch them all.
    {"orvalle_alarm_active", "gauge", "1 pendant l'alarme de ce genre, 0 sinon.",
     [](const LiveSnapshot &s) {
         Samples out;
         // With limits set, the three kinds are written even when the state is Ok, as three zeros;
         // in state High they read 1, 0, 0.
         if (s.alarm)
             for (const AlarmState kind : {AlarmState::High, AlarmState::Low, AlarmState::NoData})
                 out.push_back({kindLabel(kind), flag(*s.alarm == kind)});
         return out;
     }},
    {"orvalle_alarm_threshold_celsius", "gauge", "Limites de l'alarme du banc, en degrés Celsius.",
     [](const LiveSnapshot &s) {
         Samples out;
         // Each limit stands alone: an alarm with only a high limit yields the single series
         // kind="high".
         if (s.alarm && s.alarmHigh)
             out.push_back({kindLabel(AlarmState::High), celsiusText(*s.alarmHigh, CelsiusStyle::Shortest)});
         if (s.alarm && s.alarmLow)
             out.push_back({kindLabel(AlarmState::Low), celsiusText(*s.alarmLow, CelsiusStyle::Shortest)});
         return out;
     }},
    {"orvalle_build_info", "gauge", "Version du programme.",
     [](const LiveSnapshot &) { return Samples{{QByteArrayLiteral("version=\"" ORVALLE_VERSION "\""), "1"}}; }},
};

} // namespace

QByteArray metricsExposition(const LiveSnapshot &snapshot)
{
    QByteArray out;
    out.reserve(1400);
    for (const Family &family : kFamilies) {
        const Samples samples = family.samples(snapshot);
        // Tested before the header, so that an absent family leaves no HELP or TYPE line behind.
        if (samples.empty())
            continue;
        out += "# HELP ";
        out += family.name;
        out += ' ';
        // Copied as it stands: a help text in the table must hold no line feed or backslash, which
        // the format wants escaped.
        out += family.help;
        out += "\n# TYPE ";
        out += family.name;
        out += ' ';
        out += family.type;
        out += '\n';
        for (const Sample &sample : samples) {
            out += family.name;
            // Braces appear only around labels, as in orvalle_alarm_active{kind="high"} 1 against
            // orvalle_recording 0.
            if (!sample.labels.isEmpty()) {
                out += '{';
                out += sample.labels;
                out += '}';
            }
            out += ' ';
            out += sample.value;
            out += '\n';
        }
    }
    return out;
}
