#include "live/mqttpublisher.h"

#include "live/celsiustext.h"
#include "live/homeassistant.h"
#include "live/mqttbackoff.h"
#include "live/mqttconnection.h"
#include "live/mqttqueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The end: "offline" waited for this long, the disconnect a little more (the
// connection's own wait), and the thread no longer than the whole.
constexpr milliseconds kOfflineWait{1000};
constexpr milliseconds kEndWait{1400};

const QByteArray &kOnline = kPayloadOnline;
const QByteArray &kOffline = kPayloadOffline;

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

// The network thread: one connection after another, the backoff's wait
// between them, until the publisher's end.
void runNetwork(const std::shared_ptr<MqttQueue> &queue, const MqttTarget &target, const QByteArray &statusTopic,
                const QString &root)
{
    MqttQueue &q = *queue;
    int firstMs, longestMs;
    {
        const std::lock_guard<std::mutex> lock(q.m);
        firstMs = q.firstMs;
        longestMs = q.longestMs;
    }
    MqttBackoff backoff(firstMs, longestMs);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(q.m);
            q.wake.wait_for(lock, milliseconds(backoff.delayMs()), [&] { return q.quitting; });
            if (q.quitting)
                break;
        }
        MqttConnection connection(q, target, statusTopic, root);
        backoff.attemptEnded(connection.run());
    }
    const std::lock_guard<std::mutex> lock(q.m);
    q.finished = true;
    q.wake.notify_all();
}
} // namespace

struct MqttPublisher::Private {
    MqttTarget target;
    QString bench;
    std::shared_ptr<MqttQueue> queue = std::make_shared<MqttQueue>();
    std::thread thread;
    EventSink *sink = nullptr;
    bool connected = false; // as last told by connectedChanged
};

MqttPublisher::MqttPublisher(const MqttTarget &target, const QString &bench, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->target = target;
    d->bench = bench;
    MqttQueue &s = *d->queue;
    s.retained.push_back(QueuedMessage{topic("status"), kOnline, 1});
    s.retained.push_back(QueuedMessage{topic("instrument"), kOffline, 1});

    const DiscoveryConfig sensor = temperatureDiscovery(bench);
    s.discovery.push_back(QueuedMessage{sensor.topic, sensor.payload, 1});

    d->sink = new EventSink(
        [this] {
            std::vector<MqttEvent> events;
            {
                const std::lock_guard<std::mutex> lock(d->queue->m);
                events.swap(d->queue->events);
                d->queue->deliveryPending = false;
            }
            for (const MqttEvent &event : events) {
                if (event.kind == MqttEvent::Said) {
                    emit said(event.text);
                } else if (event.connected != d->connected) {
                    d->connected = event.connected;
                    emit connectedChanged(event.connected);
                }
            }
        },
        this);
    s.sink = d->sink;
}

MqttPublisher::~MqttPublisher()
{
    MqttQueue &s = *d->queue;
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
    initMqttLibrary();
    d->thread =
        std::thread(runNetwork, d->queue, d->target, topic("status"), QStringLiteral("orvalle/%1/").arg(d->bench));
}

QString MqttPublisher::bench() const { return d->bench; }

QByteArray MqttPublisher::topic(const char *sub) const { return benchTopic(d->bench, sub); }

void MqttPublisher::setInstrumentUp(bool up)
{
    const std::lock_guard<std::mutex> lock(d->queue->m);
    d->queue->setLocked(d->queue->retained, topic("instrument"), up ? kOnline : kOffline, 1);
}

void MqttPublisher::setTemperature(double celsius)
{
    if (!std::isfinite(celsius))
        return;
    const std::lock_guard<std::mutex> lock(d->queue->m);
    d->queue->setLocked(d->queue->retained, topic("temperature"), celsiusText(celsius, CelsiusStyle::Hundredths), 0);
}

void MqttPublisher::setRetained(const QByteArray &sub, const QByteArray &payload)
{
    const std::lock_guard<std::mutex> lock(d->queue->m);
    d->queue->setLocked(d->queue->retained, topic(sub.constData()), payload, 1);
}

void MqttPublisher::setDiscovery(const QByteArray &topic, const QByteArray &payload)
{
    const std::lock_guard<std::mutex> lock(d->queue->m);
    d->queue->setLocked(d->queue->discovery, topic, payload, 1);
}

void MqttPublisher::setBackoff(int firstMs, int longestMs)
{
    const std::lock_guard<std::mutex> lock(d->queue->m);
    d->queue->firstMs = std::max(1, firstMs);
    d->queue->longestMs = std::max(d->queue->firstMs, longestMs);
}

bool MqttPublisher::isConnected() const { return d->connected; }

#include "mqttpublisher.moc"
