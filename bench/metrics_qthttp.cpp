// Qt HttpServer (6.4, a technical preview) answering the same text, for
// bench/metrics_servers.sh. It serves from the thread it lives in: here
// the Qt thread, the one that polls.
#include "live/metricsserver.h"
#include "metrics_endpoint.h"

#include <QHttpServer>
#include <QHttpServerResponse>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QHttpServer server;
    const LiveSnapshot snapshot = benchSnapshot();
    server.route("/metrics", [&snapshot] {
        return QHttpServerResponse("text/plain; version=0.0.4; charset=utf-8", metricsExposition(snapshot));
    });
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    if (port == 0) {
        std::fprintf(stderr, "Qt HttpServer cannot listen\n");
        return 1;
    }
    if (hasArg(argc, argv, "--poll"))
        startPollingStandIn(app);
    announcePort(port);
    return app.exec();
}
