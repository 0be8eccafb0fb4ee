#include "live/mqttpublisher.h"

#include "live/celsiustext.h"
#include "live/homeassistant.h"

#include <QFile>

#include <dlfcn.h>
#include <mosquitto.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kKeepAliveS = 30;
// An idle connection's loop wakes this rarely (the keep-alive's ping is sent
// at most this late); a publish from the Qt thread wakes it at once through
// the library's socket pair.
constexpr int kIdleLoopMs = 5000;
// While waiting for the broker's answer or ending, the loop looks at the end
// this often: nothing else would wake it then.
constexpr int kBusyLoopMs = 100;
// The end: "offline" waited for this long, the disconnect a little more, and
// the thread no longer than the whole.
constexpr milliseconds kOfflineWait{1000};
constexpr milliseconds kDisconnectWait{200};
constexpr milliseconds kEndWait{1400};

const char *const kHomeAssistantStatus = "homeassistant/status";
const QByteArray &kOnline = kPayloadOnline;
const QByteArray &kOffline = kPayloadOffline;

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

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
// it, and only where an attempt asked for it.
thread_local bool notingVerification = false;
thread_local long lastVerifyResult = 0;

void *openSslFunction(const char *name)
{
    static void *const library = dlopen("libssl.so.3", RTLD_LAZY | RTLD_NOLOAD);
    return dlsym(library ? library : RTLD_DEFAULT, name);
}

using VerifyResult = long (*)(const void *);

void noteVerifyResultOnFree(void *ssl, void *, void *, int, long, void *)
{
    static const auto verifyResult = reinterpret_cast<VerifyResult>(openSslFunction("SSL_get_verify_result"));
    if (notingVerification && ssl && verifyResult) {
        const long result = verifyResult(ssl);
        if (result != 0)
            lastVerifyResult = result;
    }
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
        result = lastVerifyResult;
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

struct Message {
    QByteArray topic;
    QByteArray payload;
    int qos;
};

// What the network thread tells the Qt thread.
struct Event {
    enum Kind { Said, Connected } kind;
    QString text;
    bool connected = false;
};

// Receives the network thread's notices on the Qt thread. The call is queued
// by name, so Qt makes and frees everything that travels; the events
// themselves wait in the shared state, behind its mutex.
class EventSink : public QObject {
    Q_OBJECT
public:
    EventSink(std::function<void()> deliver, QObject *parent) : QObject(parent), deliver_(std::move(deliver)) { }
    Q_INVOKABLE void deliver() { deliver_(); }

private:
    std::function<void()> deliver_;
};

// What the Qt thread and the network thread share, behind `m`.
struct MqttShared {
    std::mutex m;
    // The network thread waits on it between attempts; the end waits on it
    // for the thread to finish.
    std::condition_variable wake;

    int firstMs = 1000;
    int longestMs = 60000;
    bool quitting = false;
    Clock::time_point offlineBy; // set with quitting
    bool finished = false;

    // The connection's client, usable from any thread while `connected`;
    // the network thread clears both (under the lock) before it destroys it.
    mosquitto *mosq = nullptr;
    bool connected = false;
    int offlineMid = -1; // the end's "offline" on status, once sent
    bool offlineDelivered = false;

    // Everything retained, in the order first set: status, instrument, then
    // the temperature and other topics; the discovery configs apart.
    std::vector<Message> retained;
    std::vector<Message> discovery;

    EventSink *sink = nullptr; // null once the publisher is gone
    bool deliveryPending = false;
    std::vector<Event> events;

    // Under the lock: publishes when connected, else leaves it for the next
    // connection.
    void publishLocked(const Message &message, int *mid = nullptr)
    {
        if (connected)
            mosquitto_publish(mosq, mid, message.topic.constData(), int(message.payload.size()),
                              message.payload.constData(), message.qos, true);
    }

    // Under the lock, at a clean end: the instrument cannot be said to answer
    // once the program is gone, so its "offline" goes first, then the
    // status's, whose delivery the end waits for (one connection delivers
    // in order). Both were set first: status, then instrument.
    void publishEndLocked()
    {
        if (offlineMid >= 0)
            return;
        retained.at(1).payload = kOffline;
        publishLocked(retained.at(1));
        publishLocked(Message{retained.at(0).topic, kOffline, 1}, &offlineMid);
        if (offlineMid < 0)
            offlineMid = 0; // not sent: nothing to wait for
    }

    void publishEverythingLocked()
    {
        for (const Message &message : retained)
            publishLocked(message);
        for (const Message &message : discovery)
            publishLocked(message);
    }

    // Under the lock: keeps the topic's last payload, and publishes it.
    void setLocked(std::vector<Message> &list, const QByteArray &topic, const QByteArray &payload, int qos)
    {
        auto it = std::find_if(list.begin(), list.end(), [&](const Message &m) { return m.topic == topic; });
        if (it == list.end())
            it = list.insert(list.end(), Message{topic, payload, qos});
        else
            it->payload = payload;
        publishLocked(*it);
    }

    void postLocked(Event event)
    {
        events.push_back(std::move(event));
        if (sink && !deliveryPending) {
            deliveryPending = true;
            QMetaObject::invokeMethod(sink, "deliver", Qt::QueuedConnection);
        }
    }
};

// The network thread: one connection attempt after another, each with a
// client of its own, so nothing queued on a lost connection is sent again
// after what the next connection publishes.
class NetworkThread {
public:
    NetworkThread(std::shared_ptr<MqttShared> shared, MqttTarget target, QByteArray statusTopic, QString root)
        : s_(std::move(shared)), target_(std::move(target)), statusTopic_(std::move(statusTopic)),
          root_(std::move(root))
    {
    }

    void run()
    {
        int firstMs, longestMs;
        {
            const std::lock_guard<std::mutex> lock(s_->m);
            firstMs = s_->firstMs;
            longestMs = s_->longestMs;
        }
        int delayMs = 0; // none before the first attempt
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(s_->m);
                s_->wake.wait_for(lock, milliseconds(delayMs), [&] { return s_->quitting; });
                if (s_->quitting)
                    break;
            }
            if (attempt())
                delayMs = firstMs;
            else
                delayMs = delayMs == 0 ? firstMs : std::min(delayMs * 2, longestMs);
        }
        const std::lock_guard<std::mutex> lock(s_->m);
        s_->finished = true;
        s_->wake.notify_all();
    }

private:
    // One connection, from the name lookup to its end. True if the broker
    // accepted it.
    bool attempt()
    {
        mosquitto *mosq = mosquitto_new(nullptr, true, this);
        if (!mosq) {
            say(Told::Broken, QStringLiteral("MQTT : client impossible à créer (%1) ; nouvel essai en arrière-plan.")
                    .arg(errnoText(errno)));
            return false;
        }
        connack_ = -1;
        accepted_ = false;
        const bool ready = configure(mosq);
        errno = 0;
        lastVerifyResult = 0;
        const int rc = ready ? mosquitto_connect(mosq, target_.host.toUtf8().constData(), target_.port, kKeepAliveS)
                             : MOSQ_ERR_INVAL;
        const int error = errno;
        if (ready && rc != MOSQ_ERR_SUCCESS)
            say(rc == MOSQ_ERR_TLS ? Told::Untrusted : Told::Unreachable, attemptFailure(target_.shown(), rc, error, mosq));
        if (ready && rc == MOSQ_ERR_SUCCESS)
            runConnection(mosq);
        {
            const std::lock_guard<std::mutex> lock(s_->m);
            dropLocked();
        }
        mosquitto_destroy(mosq);
        return accepted_;
    }

    bool configure(mosquitto *mosq)
    {
        mosquitto_threaded_set(mosq, true);
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_connect_callback_set(mosq, &NetworkThread::onConnect);
        mosquitto_disconnect_callback_set(mosq, &NetworkThread::onDisconnect);
        mosquitto_publish_callback_set(mosq, &NetworkThread::onPublish);
        mosquitto_message_callback_set(mosq, &NetworkThread::onMessage);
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
            notingVerification = true;
            return true;
        }
        say(Told::Broken, QStringLiteral("MQTT : autorités de certification illisibles pour %1 (« %2 ») ; nouvel essai en "
                           "arrière-plan.")
                .arg(target_.shown(), QFile::decodeName(caFile.isEmpty() ? caPath : caFile)));
        return false;
    }

    // The connection's loop, run here rather than by the library's own
    // thread: its reconnection gives up for good on some failures.
    void runConnection(mosquitto *mosq)
    {
        const Clock::time_point answerBy = Clock::now() + std::chrono::seconds(kKeepAliveS);
        bool disconnecting = false;
        Clock::time_point disconnectedBy;
        for (;;) {
            bool quitting, connected, delivered;
            Clock::time_point offlineBy;
            {
                const std::lock_guard<std::mutex> lock(s_->m);
                quitting = s_->quitting;
                connected = s_->connected;
                if (quitting && connected && s_->offlineMid < 0)
                    publishOfflineLocked();
                delivered = s_->offlineDelivered;
                offlineBy = s_->offlineBy;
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
                say(Told::Unreachable, QStringLiteral("MQTT : le courtier %1 ne répond pas ; nouvel essai en arrière-plan.")
                        .arg(target_.shown()));
                return;
            }
            errno = 0;
            const int rc = mosquitto_loop(mosq, accepted_ && !quitting ? kIdleLoopMs : kBusyLoopMs, 1);
            const int error = errno;
            if (connack_ > 0) {
                say(Told::Refused, QStringLiteral("MQTT : le courtier %1 refuse la connexion (%2) ; nouvel essai en arrière-plan.")
                        .arg(target_.shown(), refusalText(connack_, !target_.user.isEmpty())));
                return;
            }
            if (rc == MOSQ_ERR_SUCCESS)
                continue;
            if (isQuitting())
                return;
            if (accepted_)
                say(Told::Unreachable, QStringLiteral("MQTT : liaison perdue avec le courtier %1 ; nouvel essai en arrière-plan.")
                        .arg(target_.shown()));
            else
                say(rc == MOSQ_ERR_TLS ? Told::Untrusted : Told::Unreachable, attemptFailure(target_.shown(), rc, error, mosq));
            return;
        }
    }

    bool isQuitting()
    {
        const std::lock_guard<std::mutex> lock(s_->m);
        return s_->quitting;
    }

    void publishOfflineLocked() { s_->publishEndLocked(); }

    // Under the lock: the connection is over for the Qt thread.
    void dropLocked()
    {
        if (!s_->connected)
            return;
        s_->connected = false;
        s_->mosq = nullptr;
        s_->postLocked(Event{Event::Connected, {}, false});
    }

    // What the user was told last: a broker that went away and the failed
    // tries that follow are one piece of news, said once until it changes.
    enum class Told { Nothing, Publishing, Unreachable, Refused, Untrusted, Broken };

    // Tells the user, unless it is what they were told last.
    void say(Told told, const QString &text)
    {
        const std::lock_guard<std::mutex> lock(s_->m);
        sayLocked(told, text);
    }
    void sayLocked(Told told, const QString &text)
    {
        if (told == lastTold_)
            return;
        lastTold_ = told;
        s_->postLocked(Event{Event::Said, text});
    }

    // The library's callbacks, on this thread, inside mosquitto_loop.
    static void onConnect(mosquitto *mosq, void *self, int rc)
    {
        auto *t = static_cast<NetworkThread *>(self);
        t->connack_ = rc;
        if (rc != 0)
            return;
        t->accepted_ = true;
        {
            const std::lock_guard<std::mutex> lock(t->s_->m);
            t->s_->mosq = mosq;
            t->s_->connected = true;
            // Told together: whoever sees the connection sees it said.
            t->s_->postLocked(Event{Event::Connected, {}, true});
            t->sayLocked(Told::Publishing,
                         QStringLiteral("MQTT : publication sur %1 (%2).").arg(t->target_.shown(), t->root_));
            if (!t->s_->quitting) {
                t->s_->publishEverythingLocked();
                mosquitto_subscribe(mosq, nullptr, kHomeAssistantStatus, 1);
            }
        }
    }

    static void onDisconnect(mosquitto *, void *self, int)
    {
        auto *t = static_cast<NetworkThread *>(self);
        const std::lock_guard<std::mutex> lock(t->s_->m);
        t->dropLocked();
    }

    static void onPublish(mosquitto *, void *self, int mid)
    {
        auto *t = static_cast<NetworkThread *>(self);
        const std::lock_guard<std::mutex> lock(t->s_->m);
        if (mid == t->s_->offlineMid)
            t->s_->offlineDelivered = true;
    }

    // Home Assistant back (or started): it has forgotten the discovery.
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message)
    {
        auto *t = static_cast<NetworkThread *>(self);
        if (std::strcmp(message->topic, kHomeAssistantStatus) != 0
            || QByteArray(static_cast<const char *>(message->payload), message->payloadlen) != kOnline)
            return;
        const std::lock_guard<std::mutex> lock(t->s_->m);
        for (const Message &config : t->s_->discovery)
            t->s_->publishLocked(config);
    }

    std::shared_ptr<MqttShared> s_;
    const MqttTarget target_;
    const QByteArray statusTopic_;
    const QString root_; // "orvalle/<bench>/", as said
    // This thread's alone.
    int connack_ = -1;
    bool accepted_ = false;
    Told lastTold_ = Told::Nothing;
};
} // namespace

struct MqttPublisher::Private {
    MqttTarget target;
    QString bench;
    std::shared_ptr<MqttShared> shared = std::make_shared<MqttShared>();
    std::thread thread;
    EventSink *sink = nullptr;
    bool connected = false; // as last told by connectedChanged
};

MqttPublisher::MqttPublisher(const MqttTarget &target, const QString &bench, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->target = target;
    d->bench = bench;
    MqttShared &s = *d->shared;
    s.retained.push_back(Message{topic("status"), kOnline, 1});
    s.retained.push_back(Message{topic("instrument"), kOffline, 1});

    const DiscoveryConfig sensor = temperatureDiscovery(bench);
    s.discovery.push_back(Message{sensor.topic, sensor.payload, 1});

    d->sink = s.sink = new EventSink(
        [this] {
            std::vector<Event> events;
            {
                const std::lock_guard<std::mutex> lock(d->shared->m);
                events.swap(d->shared->events);
                d->shared->deliveryPending = false;
            }
            for (const Event &event : events) {
                if (event.kind == Event::Said) {
                    emit said(event.text);
                } else if (event.connected != d->connected) {
                    d->connected = event.connected;
                    emit connectedChanged(event.connected);
                }
            }
        },
        this);
}

MqttPublisher::~MqttPublisher()
{
    MqttShared &s = *d->shared;
    {
        const std::lock_guard<std::mutex> lock(s.m);
        s.sink = nullptr;
    }
    delete d->sink; // with what it still had to deliver
    if (!d->thread.joinable())
        return;
    const Clock::time_point start = Clock::now();
    bool finished;
    {
        std::unique_lock<std::mutex> lock(s.m);
        s.quitting = true;
        s.offlineBy = start + kOfflineWait;
        // Sent from here, it also wakes the thread out of an idle loop.
        if (s.connected)
            s.publishEndLocked();
        s.wake.notify_all();
        finished = s.wake.wait_until(lock, start + kEndWait, [&] { return s.finished; });
    }
    if (finished) {
        d->thread.join();
    } else {
        // Stuck in a name lookup or a connect the system has not given up
        // on: it ends by itself later, holding what it uses.
        d->thread.detach();
    }
}

void MqttPublisher::start()
{
    if (d->thread.joinable())
        return;
    initLibrary();
    auto network = std::make_shared<NetworkThread>(d->shared, d->target, topic("status"),
                                                   QStringLiteral("orvalle/%1/").arg(d->bench));
    d->thread = std::thread([network] { network->run(); });
}

QString MqttPublisher::bench() const { return d->bench; }

QByteArray MqttPublisher::topic(const char *sub) const { return benchTopic(d->bench, sub); }

void MqttPublisher::setInstrumentUp(bool up)
{
    const std::lock_guard<std::mutex> lock(d->shared->m);
    d->shared->setLocked(d->shared->retained, topic("instrument"), up ? kOnline : kOffline, 1);
}

void MqttPublisher::setTemperature(double celsius)
{
    if (!std::isfinite(celsius))
        return;
    const std::lock_guard<std::mutex> lock(d->shared->m);
    d->shared->setLocked(d->shared->retained, topic("temperature"), celsiusText(celsius, CelsiusStyle::Hundredths), 0);
}

void MqttPublisher::setRetained(const QByteArray &sub, const QByteArray &payload)
{
    const std::lock_guard<std::mutex> lock(d->shared->m);
    d->shared->setLocked(d->shared->retained, topic(sub.constData()), payload, 1);
}

void MqttPublisher::setDiscovery(const QByteArray &topic, const QByteArray &payload)
{
    const std::lock_guard<std::mutex> lock(d->shared->m);
    d->shared->setLocked(d->shared->discovery, topic, payload, 1);
}

void MqttPublisher::setBackoff(int firstMs, int longestMs)
{
    const std::lock_guard<std::mutex> lock(d->shared->m);
    d->shared->firstMs = std::max(1, firstMs);
    d->shared->longestMs = std::max(d->shared->firstMs, longestMs);
}

bool MqttPublisher::isConnected() const { return d->connected; }

#include "mqttpublisher.moc"
