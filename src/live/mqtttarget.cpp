/*
 * Turns a broker address into a target or a French refusal, and a target back into an address for
 * display. Refusals that quote the typed text first hide what precedes its last '@'.
 */
#include "live/mqtttarget.h"

#include <QUrl>

QString MqttTarget::shown() const
{
    QString text = tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://");
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    // Brackets keep an IPv6 host's colons apart from the port's: ::1 with port 1883 gives
    // [::1]:1883.
    const bool ipv6 = host.contains(QLatin1Char(':'));
    text += ipv6 ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return text + QLatin1Char(':') + QString::number(port);
}

namespace {
// The address as a message may repeat it: what comes before an '@' may be a
// password typed where it does not go.
QString withoutLogin(const QString &text)
{
    const int at = text.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return text;
    const int scheme = text.indexOf(QLatin1String("://"));
    const int start = scheme >= 0 && scheme < at ? scheme + 3 : 0;
    return text.left(start) + QStringLiteral("…") + text.mid(at);
}
} // namespace

std::variant<MqttTarget, QString> parseMqttUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")) || url.host().isEmpty())
        return QStringLiteral("adresse du courtier MQTT illisible « %1 » : mqtt://[UTILISATEUR@]HÔTE[:PORT] "
                              "ou mqtts://...")
            .arg(withoutLogin(text));
    // Unlike the other refusals, this one quotes nothing of the address, since it holds the
    // password.
    if (!url.password().isEmpty())
        return QStringLiteral("le mot de passe MQTT ne va pas dans l'adresse, où tout le monde le lit : "
                              "ORVALLE_MQTT_PASSWORD ou --mqtt-password-file");
    // A lone '/' after the host is accepted.
    if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment())
        return QStringLiteral("adresse du courtier MQTT « %1 » : rien ne va après l'hôte et le port").arg(withoutLogin(text));
    MqttTarget target;
    target.tls = scheme == QLatin1String("mqtts");
    target.host = url.host();
    const int port = url.port(target.tls ? 8883 : 1883);
    // The range is checked before the narrowing to 16 bits, which would turn 65536 into 0.
    if (port <= 0 || port > 65535)
        return QStringLiteral("adresse du courtier MQTT « %1 » : port impossible").arg(withoutLogin(text));
    target.port = quint16(port);
    target.user = url.userName();
    return target;
}
