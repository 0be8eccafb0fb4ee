#include "live/liveoptions.h"

#include <QFileInfo>
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>

bool isForgetting(const QString &value) { return value == QLatin1String("aucun"); }

QString MetricsListen::shown() const
{
    const QString host = address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']') : address;
    return host + QLatin1Char(':') + QString::number(port);
}

namespace {
// A numeric address in the system's own writing ("::1" for "0:0:0:0:0:0:0:1"),
// an IPv6 one with its zone ("fe80::1%eth0") kept; nothing when it is not one.
// Read here, not by Qt Network: the program links it only where it serves.
QString numericAddress(const QString &text)
{
    const int zone = text.indexOf(QLatin1Char('%'));
    const QByteArray host = text.left(zone).toLatin1();
    if (host.isEmpty() || text.size() > 80 || QString::fromLatin1(host) != text.left(zone))
        return {};
    unsigned char bytes[sizeof(in6_addr)];
    char written[INET6_ADDRSTRLEN];
    if (zone < 0 && ::inet_pton(AF_INET, host.constData(), bytes) == 1)
        return QString::fromLatin1(::inet_ntop(AF_INET, bytes, written, sizeof written));
    if (::inet_pton(AF_INET6, host.constData(), bytes) == 1) {
        const QString zoneText = zone < 0 ? QString() : text.mid(zone);
        if (zone >= 0 && zoneText.size() < 2)
            return {};
        return QString::fromLatin1(::inet_ntop(AF_INET6, bytes, written, sizeof written)) + zoneText;
    }
    return {};
}
} // namespace

std::variant<MetricsListen, QString> parseMetricsListen(const QString &text)
{
    const QString refusal =
        QStringLiteral("« %1 » n'est pas un port (ou ADRESSE:PORT) pour --metrics, comme 9101 ou 0.0.0.0:9101")
            .arg(text);
    MetricsListen listen;
    QString portText = text;
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        QString host = text.left(colon);
        portText = text.mid(colon + 1);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        else if (host.contains(QLatin1Char(':')))
            return refusal; // an IPv6 address goes in brackets
        listen.address = numericAddress(host);
        if (listen.address.isEmpty())
            return refusal;
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok, 10);
    if (!ok || port > 65535 || !portText.at(0).isDigit())
        return refusal;
    listen.port = quint16(port);
    return listen;
}

namespace {
bool isBenchCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
}
} // namespace

QString benchNameRefusal(const QString &name)
{
    if (name.isEmpty() || name.size() > 64 || !std::all_of(name.begin(), name.end(), isBenchCharacter))
        return QStringLiteral("« %1 » ne va pas comme nom de banc : de 1 à 64 lettres sans accent, chiffres, - ou _")
            .arg(name);
    return {};
}

QString defaultBenchName(const QString &hostName, const QString &port)
{
    const QString shortHost = hostName.section(QLatin1Char('.'), 0, 0);
    const QString device = QFileInfo(port).fileName();
    QString name;
    for (const QChar c : shortHost + QLatin1Char('-') + device)
        if (isBenchCharacter(c))
            name += c;
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('-')))
        name.chop(1);
    name.truncate(64);
    return name.isEmpty() ? QStringLiteral("orvalle") : name;
}
