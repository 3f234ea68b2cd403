#pragma once
// The MQTT session of one cloud connector: its client, the pinning of the
// broker's host name, the supervisor that connects and disconnects, the
// subscriptions, and the one way every other part of the connector
// publishes. Owned by CloudHandler; knows the rest of the connector only as
// the CloudSessionOwner it reports to.
//
// Threads:
//   "cloud_start" (the handler's) runs pinAtStart();
//   "cloud_conn"  (started here) is the supervisor: reads the settings files
//                 once, then once a second connects while "mqtt_connect" is
//                 set and the link is down, disconnects when it is cleared or
//                 the address changed; the connection attempt runs here;
//   the MQTT library's own thread calls the arrival, connection-lost and
//                 delivery callbacks; messages go to the owner there;
//   any thread may publish.
// Every wait of ours is on the process clock and ends at once at the
// connector's stop; the library's own calls do not: its connect waits for
// the broker's answer up to the connect time-out, a subscribe for its
// acknowledgement, and a send to a broker that stopped reading until the
// keep-alive gives up. The connector's stop waits for them only so long.
//
// Locks: publishing takes the process-wide MQTT mutex
// (GlobalValue::_active_mqtt_mutex) only around the library's send of one
// message (QoS 0: no acknowledgement is waited for), subscribing around one
// subscribe; a publish while the link is down is dropped. The client handle
// is swapped under that mutex.
// The hosts-file lock of this file is never held together with another
// lock. The connection attempt holds none.
//
// Credentials: the broker's user name and password go to the library and
// nowhere else: no log line, reply or published message carries them.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "control/channels/cloud/CloudContext.h"
#include "rtt/Clock.h"

namespace rc::control {

// What the session tells the connector that owns it.
class CloudSessionOwner {
public:
    // One arrived message, on the library's thread: `payload` is exactly
    // `length` bytes (no terminating zero needed).
    virtual void onMessage(const std::string& topic, const char* payload, std::size_t length) = 0;
    // The supervisor read the settings files (under the MQTT mutex), once
    // before its first pass.
    virtual void onSettingsRead() = 0;
    // A connection is up and subscribed (the supervisor's thread).
    virtual void onConnected() = 0;

protected:
    ~CloudSessionOwner() = default;
};

class CloudSession {
public:
    // Keeps references to all three; starts no thread.
    CloudSession(const CloudSettings& settings, RTT::os::StopFlag& stop, CloudSessionOwner& owner);

    // The start-up thread's pinning: takes the broker address of the
    // settings and pins its host name in the hosts file, every 20 s until it
    // is pinned; an address with no host name to pin needs none. false when
    // the stop came first.
    bool pinAtStart();
    // Starts the supervisor; returns at once.
    void start(bool secondary);
    // The supervisor, for the connector's stop to end (after the stop was
    // requested); it may be inside the library's connect or subscribe.
    cloud::Worker& supervisor() { return supervisor_; }
    // Disconnects and destroys the client, if there is one. The library
    // waits for the message flows in progress (a broker's QoS 2 deliveries
    // it never releases) up to `timeoutMs`.
    void close(int timeoutMs = kDisconnectTimeoutMs);

    // QoS 0, not retained; dropped while the link is down.
    void publish(const std::string& topic, const char* data, std::size_t length);
    void publish(const std::string& topic, const std::string& payload) {
        publish(topic, payload.data(), payload.size());
    }
    // The cloud tasks' publish: on the current client whatever the connected
    // flag says (the task thread looked at it before the task began).
    void publishOnClient(const std::string& topic, const std::string& payload);
    // Subscribes while connected; otherwise skipped (the next connection
    // subscribes everything again).
    void subscribe(const std::string& topic);
    // 0, or -1 when the library refused the disconnect (nothing changed).
    int disconnect();
    bool connected() const { return cloud::linkUp(settings_); }
    // Whether the connector's stop was asked for.
    bool stopping() const { return stop_.requested(); }
    // What the connection-lost callback does: clears the connected flag; the
    // client stays until the next connection replaces it.
    void connectionLost() { cloud::setLinkUp(settings_, false); }
    // The client identifier of the current (or last) connection.
    std::string clientId() const;
    // The owner's handling of one arrived message.
    void deliver(const std::string& topic, const char* payload, std::size_t length) {
        owner_.onMessage(topic, payload, length);
    }

    // Where published messages go instead of the broker (tests of the
    // routing); empty: the broker. Set before any thread publishes.
    using PublishSink = std::function<void(const std::string& topic, const std::string& payload)>;
    void setPublishSink(PublishSink sink) { sink_ = std::move(sink); }

    static constexpr int kDisconnectTimeoutMs = 10000;
    static constexpr int kConnectAttempts = 11;
    static constexpr int kKeepAliveSeconds = 20;
    static constexpr int kConnectTimeoutSeconds = 30;

private:
    void supervisorBody();
    // One connection: up to 11 attempts 5 s apart.
    void connect();
    void subscribeAll();
    // Puts `next` (or none) in the current client's place under the MQTT
    // mutex and destroys the one it replaces outside it.
    void replaceClient(void* next);
    // One pinning pass: the old lines go (first pass only), the resolver
    // cache is flushed once per process, the resolved address is entered.
    bool pinBrokerHost(const std::string& address, bool firstPass, bool flushCache);
    void retryPin(bool flushCache);

    const CloudSettings& settings_;
    RTT::os::StopFlag& stop_;
    CloudSessionOwner& owner_;
    std::string broker_address_;  // the address the current client was made for
    int failure_logged_ = 0;      // the failed attempts' result last logged, 0 after a success (supervisor only)
    mutable std::mutex id_mutex_;
    std::string client_id_;
    std::atomic<void*> client_{nullptr};  // MQTTClient; swapped under the MQTT mutex
    PublishSink sink_;
    cloud::Worker supervisor_;

    static std::recursive_mutex s_hosts_mutex;
};

}  // namespace rc::control
