/*
 * Keeps the last payload of each topic and sends it to the broker at once when connected. Events
 * go the other way, gathered in a list that one queued call announces to the sink.
 */
#include "live/mqttqueue.h"

#include "live/homeassistant.h"

#include <mosquitto.h>

#include <algorithm>
#include <utility>

void MqttQueue::publishLocked(const QueuedMessage &message, int *mid)
{
    if (connected)
        mosquitto_publish(mosq, mid, message.topic.constData(), int(message.payload.size()),
                          message.payload.constData(), message.qos, true);
}

void MqttQueue::publishEndLocked()
{
    if (offlineMid >= 0)
        return;
    retained.at(1).payload = kPayloadOffline;
    publishLocked(retained.at(1));
    publishLocked(QueuedMessage{retained.at(0).topic, kPayloadOffline, 1}, &offlineMid);
    // Still -1 when there is no connection; 0 marks the end as begun, so a second call returns
    // early, and libmosquitto numbers real messages from 1.
    if (offlineMid < 0)
        offlineMid = 0; // not sent: nothing to wait for
}

void MqttQueue::publishEverythingLocked()
{
    for (const QueuedMessage &message : retained)
        publishLocked(message);
    for (const QueuedMessage &message : discovery)
        publishLocked(message);
}

void MqttQueue::setLocked(std::vector<QueuedMessage> &list, const QByteArray &topic, const QByteArray &payload, int qos)
{
    // A known topic keeps its place and its first qos; the qos passed counts only for a new one.
    auto it = std::find_if(list.begin(), list.end(), [&](const QueuedMessage &m) { return m.topic == topic; });
    if (it == list.end())
        it = list.insert(list.end(), QueuedMessage{topic, payload, qos});
    else
        it->payload = payload;
    publishLocked(*it);
}

void MqttQueue::postLocked(MqttEvent event)
{
    events.push_back(std::move(event));
    // Events posted while a call is pending join the list without queuing another.
    if (sink && !deliveryPending) {
        deliveryPending = true;
        QMetaObject::invokeMethod(sink, "deliver", Qt::QueuedConnection);
    }
}

void MqttQueue::sayLocked(MqttNews news, const QString &text)
{
    // Only the kind is compared: a different text under the same kind is dropped.
    if (news == lastNews)
        return;
    lastNews = news;
    postLocked(MqttEvent{MqttEvent::Said, text});
}

void MqttQueue::connectedLocked(mosquitto *client)
{
    mosq = client;
    connected = true;
    postLocked(MqttEvent{MqttEvent::Connected, {}, true});
}

void MqttQueue::dropLocked()
{
    if (!connected)
        return;
    connected = false;
    mosq = nullptr;
    postLocked(MqttEvent{MqttEvent::Connected, {}, false});
}
