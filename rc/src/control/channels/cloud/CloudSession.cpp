#include "control/channels/cloud/CloudSession.h"

#include <MQTTClient.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <utility>

#include <spdlog/spdlog.h>

#include "control/base/GlobalValue.h"
#include "control/base/LoadTimeTables.h"
#include "control/base/MachineOps.h"
#include "control/channels/cloud/CloudTopics.h"
#include "control/filesystem/CloudParam.h"
#include "control/filesystem/UpdateParam.h"

namespace rc::control {

std::recursive_mutex CloudSession::s_hosts_mutex;

namespace {

using namespace std::chrono_literals;

constexpr auto kSupervisorPace = 1s;
constexpr auto kAttemptGap = 5s;
constexpr auto kPinWait = 5s;
constexpr auto kFlushWait = 1s;
constexpr auto kPinRetry = 20s;

// The resolver cache is flushed at most once per process, by the first
// start-up thread that pins.
std::atomic<bool> g_clear_resolv_cache{true};

// The last will is built once per process, at the first connection of
// either connector.
std::once_flag g_will_once;
std::string g_will_topic;
MQTTClient_willOptions g_will_opts = MQTTClient_willOptions_initializer;

// Why a connection attempt failed, for the log: the broker's CONNACK
// refusal (return codes 1 to 5 of MQTT 3.1.1) or the library's own failure.
std::string connectFailure(int result) {
    static constexpr const char* kRefusals[] = {"unacceptable protocol version", "identifier rejected",
                                                "server unavailable", "bad user name or password", "not authorized"};
    constexpr int kRefusalCount = static_cast<int>(sizeof kRefusals / sizeof kRefusals[0]);
    if (result >= 1 && result <= kRefusalCount)
        return "the broker refused it: " + std::string(kRefusals[result - 1]) + " (return code " +
               std::to_string(result) + ")";
    const char* text = MQTTClient_strerror(result);
    return std::string(text != nullptr ? text : "unknown failure") + " (" + std::to_string(result) + ")";
}

void sendOn(MQTTClient client, const std::string& topic, const char* data, std::size_t length) {
    MQTTClient_message message = MQTTClient_message_initializer;
    message.payload = const_cast<char*>(data);
    message.payloadlen = static_cast<int>(length);
    message.qos = 0;
    message.retained = 0;
    MQTTClient_deliveryToken token = 0;
    MQTTClient_publishMessage(client, topic.c_str(), &message, &token);
}

// The library's callbacks, on its own thread; the context is the session.
int onMessageArrived(void* context, char* topicName, int topicLength, MQTTClient_message* message) {
    auto* self = static_cast<CloudSession*>(context);
    const std::string topic = topicLength > 0 ? std::string(topicName, static_cast<std::size_t>(topicLength))
                                              : std::string(topicName);
    try {
        self->deliver(topic, static_cast<const char*>(message->payload),
                      message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen) : 0);
    } catch (...) {
        // A handler's failure ends this message only, never the callback thread.
    }
    MQTTClient_freeMessage(&message);
    MQTTClient_free(topicName);
    return 1;
}

void onConnectionLost(void* context, char*) { static_cast<CloudSession*>(context)->connectionLost(); }

void onDelivered(void*, MQTTClient_deliveryToken token) { deliveredtoken.store(token); }

}  // namespace

CloudSession::CloudSession(const CloudSettings& settings, RTT::os::StopFlag& stop, CloudSessionOwner& owner)
    : settings_(settings), stop_(stop), owner_(owner) {}

void CloudSession::start(bool secondary) {
    supervisor_.start("cloud_conn", secondary, [this] { supervisorBody(); });
}

void CloudSession::close(int timeoutMs) {
    if (client_.load() == nullptr) return;
    MQTTClient_disconnect(static_cast<MQTTClient>(client_.load()), timeoutMs);
    replaceClient(nullptr);
}

std::string CloudSession::clientId() const {
    std::lock_guard<std::mutex> lock(id_mutex_);
    return client_id_;
}

// ---- pinning the broker's host ----

bool CloudSession::pinAtStart() {
    bool firstPass = true;
    while (!stopping()) {
        broker_address_ = settings_.updateParam ? settings_.updateParam->getMqttAddress() : std::string();
        std::int32_t port = 0;
        if (cloud::extractDomainIfExists(broker_address_, port).empty()) break;
        const bool pinned = pinBrokerHost(broker_address_, firstPass, true);
        firstPass = false;
        if (pinned) break;
        if (!cloud::pause(stop_, kPinRetry)) return false;
    }
    return !stopping();
}

// Machine-wide edits go through MachineOps, which performs them on the
// control box only.
bool CloudSession::pinBrokerHost(const std::string& address, bool firstPass, bool flushCache) {
    std::int32_t port = 0;
    const std::string host = cloud::extractDomainIfExists(address, port);
    if (host.empty()) return true;
    std::lock_guard<std::recursive_mutex> lock(s_hosts_mutex);
    MachineOps& ops = MachineOps::instance();
    if (firstPass) ops.removeHostsEntry(host);
    if (!cloud::pause(stop_, kPinWait)) return false;
    if (firstPass && flushCache && g_clear_resolv_cache.exchange(false)) {
        ops.flushDnsCache();
        if (!cloud::pause(stop_, kFlushWait)) return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    bool ok = false;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
            cloud::debugLine(std::string("domain resolved to ") + text);
            ok = ops.setHostsEntry(text, host).ok();
            if (ok) cloud::debugLine(std::string(" Added to /etc/hosts:  ") + text + " " + host);
        }
    }
    if (found != nullptr) ::freeaddrinfo(found);
    return cloud::pause(stop_, kPinWait) && ok;
}

void CloudSession::retryPin(bool flushCache) {
    bool firstPass = true;
    while (!stopping()) {
        if (pinBrokerHost(broker_address_, firstPass, flushCache)) return;
        firstPass = false;
        if (!cloud::pause(stop_, kPinRetry)) return;
    }
}

// ---- the supervisor ----

void CloudSession::supervisorBody() {
    {
        std::lock_guard<std::recursive_mutex> lock(GlobalValue::_active_mqtt_mutex);
        // A file that cannot be read keeps the documents as the start-up left them.
        try {
            if (settings_.updateParam) settings_.updateParam->readFromFile(settings_.mqttFilePath.c_str());
        } catch (...) {
        }
        try {
            if (settings_.cloudParam) settings_.cloudParam->readFromFile(settings_.varListFilePath.c_str());
        } catch (...) {
        }
        owner_.onSettingsRead();
    }
    while (!stopping()) {
        const bool wanted = settings_.updateParam && settings_.updateParam->getMqttConnect();
        if (wanted && !connected()) {
            connect();
        } else if (!wanted && connected()) {
            disconnect();
        }
        if (connected() && settings_.updateParam && settings_.updateParam->getMqttAddress() != broker_address_)
            disconnect();
        cloud::pause(stop_, kSupervisorPace);
    }
}

void CloudSession::replaceClient(void* next) {
    void* old = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(GlobalValue::_active_mqtt_mutex);
        old = client_.exchange(next);
    }
    if (old != nullptr) {
        MQTTClient handle = static_cast<MQTTClient>(old);
        MQTTClient_destroy(&handle);
    }
}

void CloudSession::connect() {
    const UpdateParam::Mqtt mqtt = settings_.updateParam->mqtt();
    if (mqtt.address != broker_address_) {
        broker_address_ = mqtt.address;
        failure_logged_ = MQTTCLIENT_SUCCESS;
        retryPin(true);
        if (stopping()) return;
    }
    const std::string id = cloud::generateRandomClientId(cloud::kClientIdLength);
    {
        std::lock_guard<std::mutex> lock(id_mutex_);
        client_id_ = id;
    }
    // The new client is made before the old one goes: destroying the
    // library's last client tears down its shared state, and after a lost
    // connection the library's own thread may still be winding that client
    // down. Only the new client ever connects.
    MQTTClient made = nullptr;
    if (MQTTClient_create(&made, broker_address_.c_str(), id.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr) !=
        MQTTCLIENT_SUCCESS) {
        // An address the library does not take: the supervisor tries again.
        cloud::setLinkUp(settings_, false);
        return;
    }
    replaceClient(made);
    MQTTClient_setCallbacks(made, this, &onConnectionLost, &onMessageArrived, &onDelivered);
    std::call_once(g_will_once, [] {
        g_will_topic = cloud::snTopic(cloud::armSerialNumber(), cloud::kDisconnectTopic);
        g_will_opts.topicName = g_will_topic.c_str();
        g_will_opts.message = "";
        g_will_opts.qos = 0;
        g_will_opts.retained = 0;
    });

    MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
    options.keepAliveInterval = kKeepAliveSeconds;
    options.cleansession = 1;
    options.reliable = 1;
    options.connectTimeout = kConnectTimeoutSeconds;
    options.retryInterval = 0;
    options.username = mqtt.username.c_str();
    options.password = mqtt.password.c_str();
    options.will = &g_will_opts;
    // An "ssl://" broker is reached with its certificate verified against the
    // system's trust store; "tcp://" stays plain as configured.
    MQTTClient_SSLOptions ssl = MQTTClient_SSLOptions_initializer;
    ssl.enableServerCertAuth = 1;
    ssl.verify = 1;
    ssl.CApath = "/etc/ssl/certs";
    if (broker_address_.rfind("ssl://", 0) == 0) options.ssl = &ssl;

    for (int attempt = 1; !stopping(); ++attempt) {
        const int result = MQTTClient_connect(made, &options);
        if (result == MQTTCLIENT_SUCCESS) {
            failure_logged_ = MQTTCLIENT_SUCCESS;
            break;
        }
        // Said once for as long as the broker fails the same way: the
        // attempts go on every few seconds while the connection is wanted.
        if (result != failure_logged_) {
            failure_logged_ = result;
            if (auto log = cloud::processLog())
                log->warn("Cloud connection to {} failed: {}", broker_address_, connectFailure(result));
        }
        if (attempt == kConnectAttempts) {
            cloud::setLinkUp(settings_, false);
            retryPin(false);
            return;
        }
        if (settings_.updateParam->getMqttAddress() != broker_address_) {
            cloud::setLinkUp(settings_, false);
            return;
        }
        if (!cloud::pause(stop_, kAttemptGap)) return;
    }
    if (stopping()) return;
    cloud::setLinkUp(settings_, true);
    cloud::debugLine("connected to the cloud broker as " + id);
    subscribeAll();
    owner_.onConnected();
}

void CloudSession::subscribeAll() {
    for (const std::string& topic : cloud::subscriptionTopics(cloud::armSerialNumber())) {
        if (!connected()) return;
        subscribe(topic);
    }
}

// ---- publishing ----

void CloudSession::subscribe(const std::string& topic) {
    if (!connected()) return;
    std::lock_guard<std::recursive_mutex> lock(GlobalValue::_active_mqtt_mutex);
    if (void* c = client_.load()) MQTTClient_subscribe(static_cast<MQTTClient>(c), topic.c_str(), 0);
}

void CloudSession::publish(const std::string& topic, const char* data, std::size_t length) {
    std::lock_guard<std::recursive_mutex> lock(GlobalValue::_active_mqtt_mutex);
    if (sink_) {
        sink_(topic, std::string(data, length));
        return;
    }
    void* c = client_.load();
    if (!connected() || c == nullptr) return;
    deliveredtoken.store(0);
    sendOn(static_cast<MQTTClient>(c), topic, data, length);
}

void CloudSession::publishOnClient(const std::string& topic, const std::string& payload) {
    std::lock_guard<std::recursive_mutex> lock(GlobalValue::_active_mqtt_mutex);
    if (sink_) {
        sink_(topic, payload);
        return;
    }
    deliveredtoken.store(0);
    if (void* c = client_.load()) sendOn(static_cast<MQTTClient>(c), topic, payload.data(), payload.size());
}

int CloudSession::disconnect() {
    void* c = client_.load();
    if (c == nullptr) {
        cloud::setLinkUp(settings_, false);
        return 0;
    }
    if (MQTTClient_disconnect(static_cast<MQTTClient>(c), kDisconnectTimeoutMs) != MQTTCLIENT_SUCCESS)
        return -1;
    replaceClient(nullptr);
    cloud::setLinkUp(settings_, false);
    return 0;
}

}  // namespace rc::control
