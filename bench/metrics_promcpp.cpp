// prometheus-cpp 1.0 (civetweb, its own threads) answering the same
// families, for bench/metrics_servers.sh. The Qt event loop is there only
// for the polling's stand-in.
#include "core/version.h"
#include "metrics_endpoint.h"

#include <memory>
#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/metric_family.h>

namespace {

// Translates the bench snapshot into prometheus-cpp's own types and lets its Exposer serve them.
// At each scrape the exposer calls Collect, which builds one family per figure through this
// helper, each with a single unlabelled metric. That happens on the exposer's threads, while
// main's thread runs the Qt loop and, with --poll, its timer.
prometheus::MetricFamily family(const char *name, const char *help, prometheus::MetricType type, double value)
{
    prometheus::ClientMetric metric;
    // A ClientMetric has a separate slot for each type and the text output reads the one matching
    // the family's type, so a value in the wrong slot would come out as 0.
    if (type == prometheus::MetricType::Counter)
        metric.counter.value = value;
    else
        metric.gauge.value = value;
    return {name, help, type, {metric}};
}

// Made from the snapshot at each scrape, as ours is.
class SnapshotCollectable : public prometheus::Collectable {
public:
    std::vector<prometheus::MetricFamily> Collect() const override
    {
        using prometheus::MetricType;
        // A local copy for each call, so scrapes running on different threads share nothing and
        // need no lock.
        const LiveSnapshot s = benchSnapshot();
        std::vector<prometheus::MetricFamily> out;
        // The family is left out altogether without a reading, because a 0 would pass for a real
        // temperature.
        if (s.instrumentUp && s.hasTemperature)
            out.push_back(family("orvalle_temperature_celsius",
                                 "Température de la dernière seconde (moyenne glissante), en degrés Celsius ; "
                                 "absente tant que l'instrument ne répond pas.",
                                 MetricType::Gauge, s.temperature));
        out.push_back(family("orvalle_instrument_up", "1 si l'instrument répond, 0 sinon.", MetricType::Gauge,
                             s.instrumentUp));
        // Dividing by 1000.0 keeps the milliseconds: 1765500000123 becomes 1765500000.123.
        out.push_back(family("orvalle_last_reading_timestamp_seconds",
                             "Heure de la dernière lecture, en secondes depuis le 1er janvier 1970 (UTC).",
                             MetricType::Gauge, s.lastReadingMs / 1000.0));
        out.push_back(
            family("orvalle_recording", "1 pendant un enregistrement, 0 sinon.", MetricType::Gauge, s.recording));
        out.push_back(family("orvalle_records_written_total", "Enregistrements écrits depuis le démarrage.",
                             MetricType::Counter, double(s.recordsWritten)));
        out.push_back(family("orvalle_replies_refused_total",
                             "Réponses de l'instrument refusées (illisibles) depuis le démarrage.",
                             MetricType::Counter, double(s.repliesRefused)));
        out.push_back(family("orvalle_line_outages_total", "Coupures de la liaison série depuis le démarrage.",
                             MetricType::Counter, double(s.lineOutages)));
        prometheus::MetricFamily build = family("orvalle_build_info", "Version du programme.", MetricType::Gauge, 1);
        // The version travels as a label on a constant 1. It has to be added before the push_back
        // below, which copies the family.
        build.metric[0].label.push_back({"version", ORVALLE_VERSION});
        out.push_back(build);
        return out;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Its defaults: two worker threads.
    prometheus::Exposer exposer("127.0.0.1:0");
    // The exposer keeps just a weak reference, so this pointer must outlive the serving; it does,
    // as main stays in exec().
    auto collectable = std::make_shared<SnapshotCollectable>();
    exposer.RegisterCollectable(collectable);
    // Port 0 above lets the system choose, so the real port is read back here.
    const std::vector<int> ports = exposer.GetListeningPorts();
    if (ports.empty()) {
        std::fprintf(stderr, "prometheus-cpp cannot listen\n");
        return 1;
    }
    if (hasArg(argc, argv, "--poll"))
        startPollingStandIn(app);
    announcePort(ports.front());
    return app.exec();
}
