// The program's own endpoint (MetricsServer, a thread of its own) in a bare
// Qt program, for bench/metrics_servers.sh.
#include "live/metricsserver.h"
#include "metrics_endpoint.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MetricsServer server;
    const QString reason = server.listen(QHostAddress::LocalHost, 0);
    if (!reason.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(reason));
        return 1;
    }
    server.publish(benchSnapshot());
    if (hasArg(argc, argv, "--poll"))
        startPollingStandIn(app);
    announcePort(server.port());
    return app.exec();
}
