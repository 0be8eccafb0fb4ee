/*
 * Runs a Prometheus server as a child process and turns its HTTP replies into samples. start()
 * writes a configuration, picks a port and polls the server until it is ready; query() then asks
 * that same port, and stop() ends the process. They share port_, process_ and error_. A failed
 * start() or query() leaves its reason in error_, which a later success does not clear, so error_
 * is worth reading only right after a failure.
 */
#include "prometheusserver.h"

#include "eventwait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QUrlQuery>

namespace {

// Port 0 lets the system pick an unused port. The probe's socket closes on return, which frees the
// port for Prometheus to take; the result is 0 when even that listen fails.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

struct HttpResult {
    int status = 0; // 0: no answer
    QByteArray body;
    QString error;
};

HttpResult httpGet(const QUrl &url, int timeoutMs)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy); // 127.0.0.1 directly, whatever the environment says
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    // Declared after the manager, so destroyed before it: a reply is the manager's child, and the
    // manager would otherwise delete it first and leave this pointer dangling.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    HttpResult result;
    // The extra second lets the transfer timeout end the request first, so that a slow server is
    // reported with the reply's own error text: for 2000 ms the wait is given 3000.
    if (!waitFor([&] { return reply->isFinished(); }, timeoutMs + 1000)) {
        result.error = QStringLiteral("no answer from %1").arg(url.toString());
        return result;
    }
    // Without an HTTP answer the attribute is unset and gives 0. Qt also reports a status such as
    // 400 as an error, so the body is read whatever the error: Prometheus explains a refused query
    // there.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError)
        result.error = reply->errorString();
    return result;
}

} // namespace

PrometheusServer::~PrometheusServer() { stop(); }

bool PrometheusServer::start(quint16 targetPort, int timeoutMs)
{
    // A second start() first ends the server of the previous one, then rewrites the configuration;
    // the data folder is the same for both.
    stop();
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return false;
    }
    const QString config = dir_.filePath(QStringLiteral("prometheus.yml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error_ = file.errorString();
        return false;
    }
    file.write(QStringLiteral("global:\n"
                              "  scrape_interval: 1s\n"
                              "  scrape_timeout: 1s\n"
                              "scrape_configs:\n"
                              "  - job_name: orvalle\n"
                              "    static_configs:\n"
                              "      - targets: ['127.0.0.1:%1']\n")
                   .arg(targetPort)
                   .toUtf8());
    file.close();

    // The free port may be taken between the look and the server's start:
    // then the server ends at once, and another port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = freePort();
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::MergedChannels);
        process_->start(QStringLiteral("prometheus"),
                        {QStringLiteral("--config.file=") + config,
                         QStringLiteral("--storage.tsdb.path=") + dir_.filePath(QStringLiteral("data")),
                         QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port_)});
        // No other port is tried here: a program that cannot be started does not depend on the
        // port.
        if (!process_->waitForStarted(10000)) {
            error_ = QStringLiteral("prometheus does not start: ") + process_->errorString();
            process_.reset();
            return false;
        }
        const QUrl ready(QStringLiteral("http://127.0.0.1:%1/-/ready").arg(port_));
        bool isReady = false;
        QElapsedTimer sinceAsked; // asks at most every 100 ms while it starts
        waitFor(
            [&] {
                // A server that has ended will not become ready: true stops the wait at once, and
                // isReady, still false, tells this apart from success.
                if (process_->state() != QProcess::Running)
                    return true;
                if (sinceAsked.isValid() && sinceAsked.elapsed() < 100)
                    return false;
                sinceAsked.start();
                isReady = httpGet(ready, 2000).status == 200;
                return isReady;
            },
            timeoutMs);
        if (isReady)
            return true;
        // output() reads from the process, so this comes before process_ is reset. The log goes in
        // last, so a percent sign in it is not taken for a place to fill.
        error_ = QStringLiteral("prometheus on port %1 not ready: %2").arg(port_).arg(QString::fromUtf8(output()));
        if (process_->state() == QProcess::Running)
            break; // it runs but never got ready: another port would not help
        process_.reset();
    }
    stop();
    return false;
}

void PrometheusServer::stop()
{
    // Calling it with no server, or twice, does nothing; the destructor and start() rely on that.
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(10000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    process_.reset();
}

// Takes what it returns out of the process's buffer: a second call gives only what was printed
// since.
QByteArray PrometheusServer::output() const { return process_ ? process_->readAll() : QByteArray(); }

std::optional<std::vector<PrometheusServer::Sample>> PrometheusServer::query(const QString &expr, int timeoutMs)
{
    QUrl url(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(port_));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("query"), expr);
    url.setQuery(q);
    const HttpResult result = httpGet(url, timeoutMs);
    // An expression that matches nothing still passes and gives an empty vector; nullopt is kept
    // for failures.
    if (result.status != 200) {
        error_ = QStringLiteral("query %1: status %2, %3 %4")
                     .arg(expr)
                     .arg(result.status)
                     .arg(result.error, QString::fromUtf8(result.body));
        return std::nullopt;
    }
    // A body that is not JSON, or lacks a key, gives empty objects here and so ends as "not a
    // vector" below, as does a scalar result.
    const QJsonObject data = QJsonDocument::fromJson(result.body).object().value(QStringLiteral("data")).toObject();
    if (data.value(QStringLiteral("resultType")).toString() != QStringLiteral("vector")) {
        error_ = QStringLiteral("query %1: not a vector: %2").arg(expr, QString::fromUtf8(result.body));
        return std::nullopt;
    }
    std::vector<Sample> samples;
    for (const QJsonValue &entry : data.value(QStringLiteral("result")).toArray()) {
        const QJsonObject o = entry.toObject();
        Sample sample;
        const QJsonObject metric = o.value(QStringLiteral("metric")).toObject();
        for (auto it = metric.begin(); it != metric.end(); ++it)
            sample.labels.insert(it.key(), it.value().toString());
        // [ time, "value" ]: the value is a string in Prometheus's own notation.
        const QString text = o.value(QStringLiteral("value")).toArray().at(1).toString();
        // A missing value reads as an empty text, which does not convert either. One bad value
        // drops the whole result rather than returning part of it.
        bool ok = false;
        sample.value = text.toDouble(&ok);
        if (!ok) {
            error_ = QStringLiteral("query %1: value %2").arg(expr, text);
            return std::nullopt;
        }
        samples.push_back(sample);
    }
    return samples;
}
