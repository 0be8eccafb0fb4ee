#include "live/mqttconnection.h"

#include "live/homeassistant.h"

#include <QFile>

#include <dlfcn.h>
#include <mosquitto.h>
#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kKeepAliveS = 30;
// An idle connection's loop wakes this rarely (the keep-alive's ping is sent
// at most this late); a publish from the Qt thread wakes it at once through
// the library's socket pair.
constexpr int kIdleLoopMs = 5000;
// While waiting for the broker's answer or ending, the loop looks at the end
// this often: nothing else would wake it then.
constexpr int kBusyLoopMs = 100;
// The end: once "offline" is delivered or given up on, the disconnect is
// waited for this long.
constexpr std::chrono::milliseconds kDisconnectWait{200};

const char *const kHomeAssistantStatus = "homeassistant/status";
const QByteArray &kOnline = kPayloadOnline;
const QByteArray &kOffline = kPayloadOffline;

// The system's reasons, in the program's French (strerror speaks the
// region's language, English in most).
QString errnoText(int error)
{
    switch (error) {
    case ECONNREFUSED: return QStringLiteral("connexion refusée : aucun courtier n'écoute sur ce port");
    case ETIMEDOUT: return QStringLiteral("pas de réponse dans le délai");
    case EHOSTUNREACH: return QStringLiteral("hôte injoignable");
    case EHOSTDOWN: return QStringLiteral("hôte éteint");
    case ENETUNREACH: return QStringLiteral("réseau injoignable");
    case ENETDOWN: return QStringLiteral("réseau hors service");
    case ECONNRESET: return QStringLiteral("connexion coupée par le courtier");
    case ECONNABORTED: return QStringLiteral("connexion abandonnée");
    case EPIPE: return QStringLiteral("connexion fermée par le courtier");
    case EADDRNOTAVAIL: return QStringLiteral("adresse indisponible sur cette machine");
    case EACCES:
    case EPERM: return QStringLiteral("accès refusé par le système");
    case ENOMEM:
    case ENOBUFS: return QStringLiteral("mémoire insuffisante");
    case EMFILE:
    case ENFILE: return QStringLiteral("trop de fichiers ouverts");
    default: return QStringLiteral("erreur système %1").arg(error);
    }
}

// A name lookup's failure (getaddrinfo's code).
QString lookupText(int error)
{
    switch (error) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
        return QStringLiteral("nom d'hôte inconnu");
    case EAI_AGAIN: return QStringLiteral("nom d'hôte introuvable pour l'instant (serveur de noms injoignable)");
    case EAI_FAIL: return QStringLiteral("le serveur de noms a échoué");
    case EAI_FAMILY:
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return QStringLiteral("pas d'adresse de ce type pour cet hôte");
    case EAI_MEMORY: return QStringLiteral("mémoire insuffisante");
    case EAI_SYSTEM: return errnoText(errno);
    default: return QStringLiteral("nom d'hôte introuvable (erreur %1)").arg(error);
    }
}

// Why the TLS handshake failed: the certificate's verification as OpenSSL
// found it. OpenSSL is reached through libmosquitto, which has loaded it: its
// functions are looked up, not linked. The library frees the connection's
// SSL object as soon as a handshake fails, before it returns the failure;
// the result is read as it is freed (OpenSSL calls the free function of each
// extra-data index for every SSL object it frees), on the thread that frees
// it, and only where an attempt asked for it. What each noting thread saw
// is kept under a lock rather than in thread-local storage: this module is
// loaded at run time, and its threads' dynamic storage is freed by whichever
// thread next takes a finished one's stack, a hand-over ThreadSanitizer
// cannot see.
std::mutex verifyMutex;
std::map<std::thread::id, long> verifyResults; // the threads noting, and what they saw

void startNotingVerification()
{
    const std::lock_guard<std::mutex> lock(verifyMutex);
    verifyResults[std::this_thread::get_id()] = 0;
}

void stopNotingVerification()
{
    const std::lock_guard<std::mutex> lock(verifyMutex);
    verifyResults.erase(std::this_thread::get_id());
}

long notedVerifyResult()
{
    const std::lock_guard<std::mutex> lock(verifyMutex);
    const auto noted = verifyResults.find(std::this_thread::get_id());
    return noted == verifyResults.end() ? 0 : noted->second;
}

void *openSslFunction(const char *name)
{
    static void *const library = dlopen("libssl.so.3", RTLD_LAZY | RTLD_NOLOAD);
    return dlsym(library ? library : RTLD_DEFAULT, name);
}

using VerifyResult = long (*)(const void *);

void noteVerifyResultOnFree(void *ssl, void *, void *, int, long, void *)
{
    static const auto verifyResult = reinterpret_cast<VerifyResult>(openSslFunction("SSL_get_verify_result"));
    if (!ssl || !verifyResult)
        return;
    const std::lock_guard<std::mutex> lock(verifyMutex);
    const auto noting = verifyResults.find(std::this_thread::get_id());
    if (noting == verifyResults.end())
        return;
    const long result = verifyResult(ssl);
    if (result != 0)
        noting->second = result;
}

// Once per process: the index exists only for its free function.
void watchFreedConnections()
{
    using FreeFunction = void (*)(void *, void *, void *, int, long, void *);
    using NewIndex = int (*)(int, long, void *, void *, void *, FreeFunction);
    static const bool watching = [] {
        const auto newIndex = reinterpret_cast<NewIndex>(openSslFunction("CRYPTO_get_ex_new_index"));
        const int kSslObjects = 0; // CRYPTO_EX_INDEX_SSL
        return newIndex && newIndex(kSslObjects, 0, nullptr, nullptr, nullptr, &noteVerifyResultOnFree) >= 0;
    }();
    (void)watching;
}

QString tlsText(mosquitto *mosq)
{
    static const auto verifyResult = reinterpret_cast<VerifyResult>(openSslFunction("SSL_get_verify_result"));
    const void *ssl = mosquitto_ssl_get(mosq);
    long result = ssl && verifyResult ? verifyResult(ssl) : 0;
    if (result == 0)
        result = notedVerifyResult();
    // X509_V_ERR_* codes (x509_vfy.h), stable across OpenSSL's versions.
    switch (result) {
    case 2:  // unable to get issuer certificate
    case 18: // depth zero self-signed certificate
    case 19: // self-signed certificate in chain
    case 20: // unable to get local issuer certificate
    case 21: // unable to verify the first certificate
        return QStringLiteral("certificat du courtier refusé : autorité inconnue");
    case 1:  // unspecified: libmosquitto's own check of the name refused it
    case 62: // hostname mismatch
    case 64: // IP address mismatch
        return QStringLiteral("certificat du courtier refusé : le nom ne correspond pas");
    case 9: return QStringLiteral("certificat du courtier refusé : pas encore valable");
    case 10: return QStringLiteral("certificat du courtier refusé : expiré");
    case 0: return QStringLiteral("échec de la négociation TLS avec le courtier");
    default: return QStringLiteral("certificat du courtier refusé (vérification %1)").arg(result);
    }
}

// Why an attempt failed, in the program's own words.
QString failureText(int rc, int error, mosquitto *mosq)
{
    switch (rc) {
    case MOSQ_ERR_ERRNO: return errnoText(error);
    case MOSQ_ERR_EAI: return lookupText(error);
    case MOSQ_ERR_TLS: return tlsText(mosq);
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST: return QStringLiteral("connexion perdue");
    case MOSQ_ERR_NOMEM: return QStringLiteral("mémoire insuffisante");
    case MOSQ_ERR_PROTOCOL: return QStringLiteral("le courtier ne suit pas le protocole MQTT");
    case MOSQ_ERR_KEEPALIVE: return QStringLiteral("le courtier ne répond plus");
    case MOSQ_ERR_INVAL: return QStringLiteral("adresse ou réglage invalide");
    default: return QStringLiteral("erreur de la bibliothèque MQTT %1").arg(rc);
    }
}

// A TLS refusal is no question of reaching the broker: it answered, and its
// certificate was not taken.
QString attemptFailure(const QString &shown, int rc, int error, mosquitto *mosq)
{
    if (rc == MOSQ_ERR_TLS)
        return QStringLiteral("MQTT : %1 pour %2 ; nouvel essai en arrière-plan.").arg(tlsText(mosq), shown);
    return QStringLiteral("MQTT : pas de courtier joignable sur %1 (%2) ; nouvel essai en arrière-plan.")
        .arg(shown, failureText(rc, error, mosq));
}

// Why the broker refused the login (CONNACK's code, MQTT 3.1.1 or 5).
QString refusalText(int code, bool withUser)
{
    switch (code) {
    case 4:   // bad user name or password
    case 134: // MQTT 5: bad user name or password
        return QStringLiteral("identifiant ou mot de passe refusés");
    case 5:   // not authorised: mosquitto's answer to a wrong password too
    case 135: // MQTT 5: not authorised
        return withUser ? QStringLiteral("identifiant ou mot de passe refusés")
                        : QStringLiteral("connexion sans identifiant refusée");
    case 1: return QStringLiteral("version du protocole refusée");
    case 2: return QStringLiteral("identifiant de client refusé");
    case 3: return QStringLiteral("service indisponible");
    default: return QStringLiteral("code de refus %1").arg(code);
    }
}

} // namespace

void initMqttLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

MqttConnection::MqttConnection(MqttQueue &queue, const MqttTarget &target, const QByteArray &statusTopic,
                               const QString &root)
    : q_(queue), target_(target), statusTopic_(statusTopic), root_(root)
{ }

bool MqttConnection::run()
{
    mosquitto *mosq = mosquitto_new(nullptr, true, this);
    if (!mosq) {
        say(MqttNews::Broken, QStringLiteral("MQTT : client impossible à créer (%1) ; nouvel essai en arrière-plan.")
                                  .arg(errnoText(errno)));
        return false;
    }
    connack_ = -1;
    accepted_ = false;
    const bool ready = configure(mosq);
    errno = 0;
    const int rc =
        ready ? mosquitto_connect(mosq, target_.host.toUtf8().constData(), target_.port, kKeepAliveS) : MOSQ_ERR_INVAL;
    const int error = errno;
    if (ready && rc != MOSQ_ERR_SUCCESS)
        say(rc == MOSQ_ERR_TLS ? MqttNews::Untrusted : MqttNews::Unreachable,
            attemptFailure(target_.shown(), rc, error, mosq));
    if (ready && rc == MOSQ_ERR_SUCCESS)
        runConnection(mosq);
    {
        const std::lock_guard<std::mutex> lock(q_.m);
        q_.dropLocked();
    }
    mosquitto_destroy(mosq);
    stopNotingVerification();
    return accepted_;
}

bool MqttConnection::configure(mosquitto *mosq)
{
    mosquitto_threaded_set(mosq, true);
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq, &MqttConnection::onConnect);
    mosquitto_disconnect_callback_set(mosq, &MqttConnection::onDisconnect);
    mosquitto_publish_callback_set(mosq, &MqttConnection::onPublish);
    mosquitto_message_callback_set(mosq, &MqttConnection::onMessage);
    mosquitto_will_set(mosq, statusTopic_.constData(), int(kOffline.size()), kOffline.constData(), 1, true);
    if (!target_.user.isEmpty())
        mosquitto_username_pw_set(mosq, target_.user.toUtf8().constData(),
                                  target_.password.isEmpty() ? nullptr : target_.password.toUtf8().constData());
    if (!target_.tls)
        return true;
    // The server's name is always checked against its certificate.
    QByteArray caFile = QFile::encodeName(target_.caFile);
    QByteArray caPath;
    if (caFile.isEmpty()) {
        const QByteArray bundle = QByteArrayLiteral("/etc/ssl/certs/ca-certificates.crt");
        if (QFile::exists(QFile::decodeName(bundle)))
            caFile = bundle;
        else
            caPath = QByteArrayLiteral("/etc/ssl/certs");
    }
    const int rc = mosquitto_tls_set(mosq, caFile.isEmpty() ? nullptr : caFile.constData(),
                                     caPath.isEmpty() ? nullptr : caPath.constData(), nullptr, nullptr, nullptr);
    mosquitto_tls_insecure_set(mosq, false);
    if (rc == MOSQ_ERR_SUCCESS) {
        watchFreedConnections();
        startNotingVerification();
        return true;
    }
    say(MqttNews::Broken,
        QStringLiteral("MQTT : autorités de certification illisibles pour %1 (« %2 ») ; nouvel essai en "
                       "arrière-plan.")
            .arg(target_.shown(), QFile::decodeName(caFile.isEmpty() ? caPath : caFile)));
    return false;
}

// The connection's loop, run here rather than by the library's own thread:
// its reconnection gives up for good on some failures.
void MqttConnection::runConnection(mosquitto *mosq)
{
    const Clock::time_point answerBy = Clock::now() + std::chrono::seconds(kKeepAliveS);
    bool disconnecting = false;
    Clock::time_point disconnectedBy;
    for (;;) {
        bool quitting, connected, delivered;
        Clock::time_point offlineBy;
        {
            const std::lock_guard<std::mutex> lock(q_.m);
            quitting = q_.quitting;
            connected = q_.connected;
            if (quitting && connected && q_.offlineMid < 0)
                q_.publishEndLocked();
            delivered = q_.offlineDelivered;
            offlineBy = q_.offlineBy;
        }
        const Clock::time_point now = Clock::now();
        if (quitting) {
            // A clean end: "offline" delivered (or given up on), then
            // the disconnect, which discards the will.
            if (!connected || (disconnecting && now >= disconnectedBy))
                return;
            if (!disconnecting && (delivered || now >= offlineBy)) {
                mosquitto_disconnect(mosq);
                disconnecting = true;
                disconnectedBy = now + kDisconnectWait;
            }
        } else if (!accepted_ && connack_ < 0 && now >= answerBy) {
            say(MqttNews::Unreachable,
                QStringLiteral("MQTT : le courtier %1 ne répond pas ; nouvel essai en arrière-plan.")
                    .arg(target_.shown()));
            return;
        }
        errno = 0;
        const int rc = mosquitto_loop(mosq, accepted_ && !quitting ? kIdleLoopMs : kBusyLoopMs, 1);
        const int error = errno;
        if (connack_ > 0) {
            say(MqttNews::Refused,
                QStringLiteral("MQTT : le courtier %1 refuse la connexion (%2) ; nouvel essai en arrière-plan.")
                    .arg(target_.shown(), refusalText(connack_, !target_.user.isEmpty())));
            return;
        }
        if (rc == MOSQ_ERR_SUCCESS)
            continue;
        if (isQuitting())
            return;
        if (accepted_)
            say(MqttNews::Unreachable,
                QStringLiteral("MQTT : liaison perdue avec le courtier %1 ; nouvel essai en arrière-plan.")
                    .arg(target_.shown()));
        else
            say(rc == MOSQ_ERR_TLS ? MqttNews::Untrusted : MqttNews::Unreachable,
                attemptFailure(target_.shown(), rc, error, mosq));
        return;
    }
}

bool MqttConnection::isQuitting()
{
    const std::lock_guard<std::mutex> lock(q_.m);
    return q_.quitting;
}

void MqttConnection::say(MqttNews news, const QString &text)
{
    const std::lock_guard<std::mutex> lock(q_.m);
    q_.sayLocked(news, text);
}

void MqttConnection::onConnect(mosquitto *mosq, void *self, int rc)
{
    auto *t = static_cast<MqttConnection *>(self);
    t->connack_ = rc;
    if (rc != 0)
        return;
    t->accepted_ = true;
    {
        const std::lock_guard<std::mutex> lock(t->q_.m);
        // Told together: whoever sees the connection sees it said.
        t->q_.connectedLocked(mosq);
        t->q_.sayLocked(MqttNews::Publishing,
                        QStringLiteral("MQTT : publication sur %1 (%2).").arg(t->target_.shown(), t->root_));
        if (!t->q_.quitting) {
            t->q_.publishEverythingLocked();
            mosquitto_subscribe(mosq, nullptr, kHomeAssistantStatus, 1);
        }
    }
}

void MqttConnection::onDisconnect(mosquitto *, void *self, int)
{
    auto *t = static_cast<MqttConnection *>(self);
    const std::lock_guard<std::mutex> lock(t->q_.m);
    t->q_.dropLocked();
}

void MqttConnection::onPublish(mosquitto *, void *self, int mid)
{
    auto *t = static_cast<MqttConnection *>(self);
    const std::lock_guard<std::mutex> lock(t->q_.m);
    if (mid == t->q_.offlineMid)
        t->q_.offlineDelivered = true;
}

// Home Assistant back (or started): it has forgotten the discovery.
void MqttConnection::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *t = static_cast<MqttConnection *>(self);
    if (std::strcmp(message->topic, kHomeAssistantStatus) != 0
        || QByteArray(static_cast<const char *>(message->payload), message->payloadlen) != kOnline)
        return;
    const std::lock_guard<std::mutex> lock(t->q_.m);
    for (const QueuedMessage &config : t->q_.discovery)
        t->q_.publishLocked(config);
}
