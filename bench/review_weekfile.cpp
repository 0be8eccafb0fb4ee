// Writes a recording as the program writes one (its header, then one record
// a second: date, time, temperature with two decimals, CR LF, Windows-1252),
// for the review benchmarks: a week by default, 604 800 records.
//
//   review_weekfile OUT [--days N] [--region fr|c|en] [--start "YYYY-MM-DD HH:MM:SS"]
//                   [--gaps]
//
// The time runs on the local clock (TZ) from --start (default 2026-03-23
// 00:00:00, local); the temperature is a daily swing of ±3 °C around 21 °C,
// a slow drift and a little noise, the same every run. --gaps leaves out
// five minutes every six hours, as an instrument that falls silent.
#include "core/recorder.h"
#include "platform/text/recordformat.h"
#include "platform/text/regional.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "review_weekfile: %s\n"
                 "usage: review_weekfile OUT [--days N] [--region fr|c|en] [--start \"YYYY-MM-DD HH:MM:SS\"] "
                 "[--gaps]\n",
                 why);
    std::exit(2);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString out, start = QStringLiteral("2026-03-23 00:00:00"), region = QStringLiteral("fr");
    double days = 7;
    bool gaps = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                usage("a value is missing");
            return args[++i];
        };
        if (a == QLatin1String("--days"))
            days = value().toDouble();
        else if (a == QLatin1String("--region"))
            region = value();
        else if (a == QLatin1String("--start"))
            start = value();
        else if (a == QLatin1String("--gaps"))
            gaps = true;
        else if (a.startsWith(QLatin1Char('-')))
            usage("unknown option");
        else
            out = a;
    }
    if (out.isEmpty() || days <= 0)
        usage("no output file, or no days");
    RegionalSettings rs = region == QLatin1String("c")    ? RegionalSettings{}
                          : region == QLatin1String("en") ? RegionalSettings::englishLike()
                                                          : RegionalSettings::frenchLike();
    const QDateTime first = QDateTime::fromString(start, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!first.isValid())
        usage("--start: expected \"YYYY-MM-DD HH:MM:SS\"");
    const qint64 from = first.toSecsSinceEpoch();
    const qint64 count = qint64(std::llround(days * 86400));

    QFile file(out);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        usage("cannot write the output file");
    QByteArray buffer = Recorder::header();
    buffer.reserve(1 << 20);
    quint32 noise = 12345;
    qint64 records = 0;
    for (qint64 k = 0; k < count; ++k) {
        if (gaps && k % 21600 >= 21300)
            continue;
        const std::time_t t = std::time_t(from + k);
        std::tm tm{};
        localtime_r(&t, &tm);
        noise = noise * 1664525u + 1013904223u;
        const double celsius = 21 + 3 * std::sin(2 * M_PI * double(k) / 86400) + 0.5 * std::sin(double(k) / 200000.0)
                               + (double(noise >> 8) / double(1 << 24) - 0.5) * 0.2;
        buffer += recordformat::record(recordformat::dateField(tm, rs), recordformat::timeField(tm, rs),
                                       recordformat::temperatureField(celsius, rs));
        ++records;
        if (buffer.size() > (1 << 20) - 64) {
            file.write(buffer);
            buffer.clear();
        }
    }
    file.write(buffer);
    file.close();
    std::printf("%s: %lld records, %lld bytes\n", qPrintable(out), static_cast<long long>(records),
                static_cast<long long>(QFile(out).size()));
    return 0;
}
