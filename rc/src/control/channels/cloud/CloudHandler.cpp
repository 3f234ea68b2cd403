#include "control/channels/cloud/CloudHandler.h"

#include <MQTTClient.h>
#include <fcntl.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <pthread.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <spdlog/spdlog.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <utility>

#include "common/JsonParse.h"
#include "control/base/GlobalValue.h"
#include "control/base/LoadTimeTables.h"
#include "control/base/MachineOps.h"
#include "control/base/StringShellHelpers.h"
#include "control/channels/cloud/CloudRequests.h"
#include "control/channels/cloud/CloudStatus.h"
#include "control/channels/cloud/CloudTopics.h"
#include "control/channels/cloud/FtpClient.h"
#include "control/channels/cloud/ObjectStoreClient.h"
#include "control/filesystem/CloudParam.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Project.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/filesystem/UpdateParam.h"
#include "control/info/InfoLinks.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/cloud/CloudTasks.h"
#include "logrt/Logrt.h"

namespace rc::control {

std::recursive_mutex CloudHandler::s_cloud_mutex;
std::recursive_mutex CloudHandler::s_file_mutex;
std::vector<std::shared_ptr<CloudHandler>> CloudHandler::s_cloud_list;

namespace {

using namespace std::chrono_literals;

constexpr auto kTaskPace = 4ms;
// The task thread's longest sleep without a task: a queued task and the stop
// wake it before.
constexpr RTT::os::Nanos kTaskIdleWait = 10 * RTT::os::kNanosPerSecond;
constexpr auto kSupervisorPace = 1s;
constexpr auto kAttemptGap = 5s;
constexpr auto kPinWait = 5s;
constexpr auto kFlushWait = 1s;
constexpr auto kPinRetry = 20s;

std::shared_ptr<spdlog::logger> processLog() {
    v::logrt::Logrt* global = GlobalValue::s_global_log;
    return global != nullptr ? global->logger : nullptr;
}

template <typename... Args>
void debugLine(const char* format, const Args&... args) {
    if (auto log = processLog()) log->debug("{}", fmt::format(fmt::runtime(format), args...));
}

// The resolver cache is flushed at most once per process, by the first
// start-up thread that pins.
std::atomic<bool> g_clear_resolv_cache{true};

// The last will is built once per process, at the first connection of
// either connector.
std::once_flag g_will_once;
std::string g_will_topic;
MQTTClient_willOptions g_will_opts = MQTTClient_willOptions_initializer;

// The mapped position segment; null until mapped.
std::atomic<const std::uint8_t*> g_shm_addr{nullptr};
std::mutex g_shm_mutex;
bool g_shm_has_init = false;

void nameThread(std::thread& t, const char* base, bool secondary) {
    std::string name = base;
    if (secondary) name += "_m";
    pthread_setname_np(t.native_handle(), name.c_str());
}

void publishOnClient(MQTTClient client, const std::string& topic, const char* data, std::size_t length) {
    MQTTClient_message message = MQTTClient_message_initializer;
    message.payload = const_cast<char*>(data);
    message.payloadlen = static_cast<int>(length);
    message.qos = 0;
    message.retained = 0;
    MQTTClient_deliveryToken token = 0;
    MQTTClient_publishMessage(client, topic.c_str(), &message, &token);
}


// The library's callbacks, on its own thread; the context is the connector.
int onMessageArrived(void* context, char* topicName, int topicLength, MQTTClient_message* message) {
    auto* self = static_cast<CloudHandler*>(context);
    const std::string topic = topicLength > 0 ? std::string(topicName, static_cast<std::size_t>(topicLength))
                                              : std::string(topicName);
    try {
        self->route(topic, static_cast<const char*>(message->payload),
                    message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen) : 0);
    } catch (...) {
        // A handler's failure ends this message only, never the callback thread.
    }
    MQTTClient_freeMessage(&message);
    MQTTClient_free(topicName);
    return 1;
}

void onConnectionLost(void* context, char*) { static_cast<CloudHandler*>(context)->connectionLost(); }

void onDelivered(void*, MQTTClient_deliveryToken token) { deliveredtoken.store(token); }

// The status publisher's way into the connectors.
class CloudLogLink final : public CloudLogSink {
public:
    void addLogMsg(const std::string& message, int type) override { CloudHandler::addLogMsg(message, type); }
};

std::string compact(rapidjson::Document& doc) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    doc.Accept(w);
    return std::string(out.GetString(), out.GetSize());
}

std::string controllerSerialNumber() {
    auto fs = FileSystem::getInstance();
    auto system = fs ? fs->getSystemSetting() : nullptr;
    return system ? system->controller_sn : std::string();
}

}  // namespace

CloudHandler::CloudHandler(bool secondary) : secondary_(secondary) {
    if (!secondary_) {
        for (int sub = 1; sub <= 5; ++sub) registerType(15, sub);
        registerDevice(-1);
        registerSourceFrom(-1);
    }
}

CloudHandler::~CloudHandler() { stop(); }

void CloudHandler::stop() {
    stop_.request();
    wakeHandler();
    for (std::thread* t : {&start_thread_, &task_thread_, &connect_thread_, &publish_thread_}) {
        if (t->joinable()) t->join();
    }
    if (client_.load() != nullptr) {
        MQTTClient_disconnect(static_cast<MQTTClient>(client_.load()), kDisconnectTimeoutMs);
        destroyClient();
    }
}

void CloudHandler::configure(Settings settings) { settings_ = std::move(settings); }

void CloudHandler::start() {
    start_thread_ = std::thread([this] { startThreadBody(); });
    nameThread(start_thread_, "cloud_start", secondary_);
}

void CloudHandler::registerCloudHandler(const std::shared_ptr<CloudHandler>& connector) {
    std::lock_guard<std::recursive_mutex> lock(s_cloud_mutex);
    s_cloud_list.push_back(connector);
}

void CloudHandler::unregisterCloudHandler(const std::shared_ptr<CloudHandler>& connector) {
    std::lock_guard<std::recursive_mutex> lock(s_cloud_mutex);
    s_cloud_list.erase(std::remove(s_cloud_list.begin(), s_cloud_list.end(), connector), s_cloud_list.end());
}

std::vector<std::shared_ptr<CloudHandler>> CloudHandler::cloudList() {
    std::lock_guard<std::recursive_mutex> lock(s_cloud_mutex);
    return s_cloud_list;
}

bool CloudHandler::pause(std::chrono::milliseconds duration) {
    RTT::os::Clock::sleepFor(duration, &stop_);
    return !stopping();
}

void CloudHandler::setFlag(bool on) {
    if (settings_.connectedFlag != nullptr) settings_.connectedFlag->store(on);
}

bool CloudHandler::connected() const { return flag(); }

std::string CloudHandler::clientId() const {
    std::lock_guard<std::mutex> lock(id_mutex_);
    return client_id_;
}

void CloudHandler::setPublishSink(PublishSink sink) { sink_ = std::move(sink); }

std::string CloudHandler::serialNumber() const {
    auto fs = FileSystem::getInstance();
    auto sn = fs ? fs->getSNSetting() : nullptr;
    return sn ? sn->sn() : std::string();
}

// ---- threads ----

void CloudHandler::startThreadBody() {
    if (!pause(std::chrono::seconds(settings_.startDelay))) return;
    bool firstPass = true;
    while (!stopping()) {
        broker_address_ = settings_.updateParam ? settings_.updateParam->getMqttAddress() : std::string();
        std::int32_t port = 0;
        if (cloud::extractDomainIfExists(broker_address_, port).empty()) break;
        const bool pinned = pinBrokerHost(broker_address_, firstPass, true);
        firstPass = false;
        if (pinned) break;
        if (!pause(kPinRetry)) return;
    }
    if (stopping()) return;
    if (!secondary_) {
        task_thread_ = std::thread([this] { taskThreadBody(); });
        nameThread(task_thread_, "cloud_task", secondary_);
    }
    publish_thread_ = std::thread([this] { publishThreadBody(); });
    nameThread(publish_thread_, "cloud_pub", secondary_);
    connect_thread_ = std::thread([this] { connectThreadBody(); });
    nameThread(connect_thread_, "cloud_conn", secondary_);
}

// One pinning pass: the old lines go (first pass only), the resolver cache
// is flushed once per process, the resolved address is entered. Machine-wide
// edits go through MachineOps, which performs them on the control box only.
bool CloudHandler::pinBrokerHost(const std::string& address, bool firstPass, bool flushCache) {
    std::int32_t port = 0;
    const std::string host = cloud::extractDomainIfExists(address, port);
    if (host.empty()) return true;
    std::lock_guard<std::recursive_mutex> lock(s_file_mutex);
    MachineOps& ops = MachineOps::instance();
    if (firstPass) ops.removeHostsEntry(host);
    if (!pause(kPinWait)) return false;
    if (firstPass && flushCache && g_clear_resolv_cache.exchange(false)) {
        ops.flushDnsCache();
        if (!pause(kFlushWait)) return false;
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
            debugLine("{} resolved to {}", "domain", text);
            ok = ops.setHostsEntry(text, host).ok();
            if (ok) debugLine(" Added to /etc/hosts:  {} {}", text, host);
        }
    }
    if (found != nullptr) ::freeaddrinfo(found);
    return pause(kPinWait) && ok;
}

void CloudHandler::retryGetDnsIp(bool flushCache) {
    bool firstPass = true;
    while (!stopping()) {
        if (pinBrokerHost(broker_address_, firstPass, flushCache)) return;
        firstPass = false;
        if (!pause(kPinRetry)) return;
    }
}

void CloudHandler::taskThreadBody() {
    while (!stopping()) {
        if (!takeTask(current_task_)) {
            waitForTask(kTaskIdleWait);
            continue;
        }
        Task& task = *current_task_;
        if (!flag()) {
            task.setToEnd(Task::Error);
        } else if (task.getMainTaskType() == 15 && task.getSubtaskType() >= 1 && task.getSubtaskType() <= 5) {
            try {
                task.run(static_cast<CloudTaskPort*>(this));
            } catch (const std::exception& e) {
                debugLine("[cloud]task {} failed: {}", task.getDescribe(), e.what());
            }
            // A task that found its own failure (a download that did not
            // arrive) has ended itself; every other one ends Finished.
            if (!task.isEnded()) task.setToEnd(Task::Finished);
        }
        current_task_.reset();
        pause(kTaskPace);
    }
}

void CloudHandler::connectThreadBody() {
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
        if (settings_.cloudParam) send_interval_.store(settings_.cloudParam->freq);
    }
    while (!stopping()) {
        const bool wanted = settings_.updateParam && settings_.updateParam->getMqttConnect();
        if (wanted && !flag()) {
            mqttInit();
        } else if (!wanted && flag()) {
            disconnectCloud();
        }
        if (flag() && settings_.updateParam && settings_.updateParam->getMqttAddress() != broker_address_)
            disconnectCloud();
        pause(kSupervisorPace);
    }
}

// ---- the session ----

void CloudHandler::destroyClient() {
    void* old = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(GlobalValue::_active_mqtt_mutex);
        old = client_.exchange(nullptr);
    }
    if (old != nullptr) {
        MQTTClient handle = static_cast<MQTTClient>(old);
        MQTTClient_destroy(&handle);
    }
}

void CloudHandler::mqttInit() {
    const UpdateParam::Mqtt mqtt = settings_.updateParam->mqtt();
    if (mqtt.address != broker_address_) {
        broker_address_ = mqtt.address;
        retryGetDnsIp(true);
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
        setFlag(false);
        return;
    }
    void* old = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(GlobalValue::_active_mqtt_mutex);
        old = client_.exchange(made);
    }
    if (old != nullptr) {
        MQTTClient handle = static_cast<MQTTClient>(old);
        MQTTClient_destroy(&handle);
    }
    MQTTClient_setCallbacks(made, this, &onConnectionLost, &onMessageArrived, &onDelivered);
    std::call_once(g_will_once, [this] {
        g_will_topic = cloud::snTopic(serialNumber(), cloud::kDisconnectTopic);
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
        if (MQTTClient_connect(made, &options) == MQTTCLIENT_SUCCESS) break;
        if (attempt == kConnectAttempts) {
            setFlag(false);
            retryGetDnsIp(false);
            return;
        }
        if (settings_.updateParam->getMqttAddress() != broker_address_) {
            setFlag(false);
            return;
        }
        if (!pause(kAttemptGap)) return;
    }
    if (stopping()) return;
    setFlag(true);
    debugLine("connected to the cloud broker as {}", id);
    subscribeAll();
    mqttPublishDeviceInfo();
    createSharedMemory();
}

void CloudHandler::subscribeAll() {
    for (const std::string& topic : cloud::subscriptionTopics(serialNumber())) {
        if (!flag()) return;
        mqttSubscribe(topic);
    }
}

void CloudHandler::mqttSubscribe(const std::string& topic) {
    if (!flag()) return;
    std::lock_guard<std::recursive_mutex> lock(GlobalValue::_active_mqtt_mutex);
    if (void* c = client_.load()) MQTTClient_subscribe(static_cast<MQTTClient>(c), topic.c_str(), 0);
}

void CloudHandler::mqttPublish(const std::string& topic, const char* data, std::size_t length) {
    std::lock_guard<std::recursive_mutex> lock(GlobalValue::_active_mqtt_mutex);
    if (sink_) {
        sink_(topic, std::string(data, length));
        return;
    }
    void* c = client_.load();
    if (!flag() || c == nullptr) return;
    deliveredtoken.store(0);
    publishOnClient(static_cast<MQTTClient>(c), topic, data, length);
}

int CloudHandler::disconnectCloud() {
    void* c = client_.load();
    if (c == nullptr) {
        setFlag(false);
        return 0;
    }
    if (MQTTClient_disconnect(static_cast<MQTTClient>(c), kDisconnectTimeoutMs) != MQTTCLIENT_SUCCESS)
        return -1;
    destroyClient();
    setFlag(false);
    return 0;
}

// ---- callbacks (the library's thread) ----

// ---- routing and the handlers of this layer ----

void CloudHandler::route(const std::string& topic, const char* payload, std::size_t length) {
    const std::string text(payload != nullptr ? payload : "", payload != nullptr ? length : 0);
    const std::optional<cloud::CloudRoute> to = cloud::routeOf(serialNumber(), topic);
    if (!to) {
        publishError(cloud::kTopicNotSubscribed, "topic:" + topic + " not subscribed");
        return;
    }
    switch (*to) {
        case cloud::CloudRoute::OssServerAddress: ossServerAddress(text); return;
        case cloud::CloudRoute::GetVarListConfig: getVarListConfig(); return;
        case cloud::CloudRoute::Position: position(text); return;
        case cloud::CloudRoute::VarUpdateList: varUpdateList(text); return;
        case cloud::CloudRoute::SetSendInterval: setSendInterval(text); return;
        case cloud::CloudRoute::AvailableUpdate: availableUpdate(text); return;
        case cloud::CloudRoute::RecoverProjectFile: recoverProjectFile(text); return;
        case cloud::CloudRoute::ShowProjectList: showProjectList(text); return;
        case cloud::CloudRoute::ShowBackupProjectSuccess: showBackupProjectSuccess(text); return;
        case cloud::CloudRoute::UploadLog: uploadLog(text); return;
        case cloud::CloudRoute::UploadProject: uploadProject(text); return;
        case cloud::CloudRoute::RequireBackupProject: requireBackupProject(text); return;
        case cloud::CloudRoute::RequireDiagnosisLog: requireDiagnosisLog(text); return;
        case cloud::CloudRoute::ResponseProjectList: responseProjectList(text); return;
        case cloud::CloudRoute::ResponseDiagnosisLogList: responseDiagnosisLogList(text); return;
    }
}

void CloudHandler::publishError(std::int32_t id, const std::string& detail) {
    const std::string sn = serialNumber();
    const std::string box = controllerSerialNumber();
    std::lock_guard<std::recursive_mutex> lock(s_cloud_mutex);
    mqttPublish(cloud::snTopic(sn, cloud::kErrorTopic), cloud::errorJson(sn, box, id, detail));
}

void CloudHandler::ossServerAddress(const std::string& payload) {
    rapidjson::Document doc;
    if (!v::common::parseJson(doc, payload.data(), payload.size()) || !doc.IsObject()) return;
    std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
    OSS_Server_Para& para = GlobalValue::oss_server_para;
    const std::pair<const char*, std::string*> fields[] = {{"AccessKeyId", &para.accessKeyId},
                                                           {"AccessKeySecret", &para.accessKeySecret},
                                                           {"Endpoint", &para.endpoint},
                                                           {"BucketName", &para.bucketName}};
    for (const auto& [key, field] : fields) {
        auto it = doc.FindMember(key);
        if (it != doc.MemberEnd() && it->value.IsString())
            field->assign(it->value.GetString(), it->value.GetStringLength());
    }
}

void CloudHandler::getVarListConfig() {
    if (!settings_.cloudParam) return;
    std::string payload;
    {
        std::lock_guard<std::recursive_mutex> cloudLock(s_cloud_mutex);
        std::lock_guard<std::recursive_mutex> mqttLock(GlobalValue::_active_mqtt_mutex);
        rapidjson::Document doc;
        settings_.cloudParam->toDom(doc);
        rapidjson::StringBuffer out;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> w(out);
        w.SetIndent(' ', 4);
        doc.Accept(w);
        payload.assign(out.GetString(), out.GetSize());
    }
    mqttPublish(cloud::snTopic(serialNumber(), cloud::kVarListConfigTopic), payload);
}

void CloudHandler::position(const std::string& payload) {
    rapidjson::Document doc;
    if (!v::common::parseJson(doc, payload.data(), payload.size()) || !doc.IsObject()) return;
    std::string id;
    auto it = doc.FindMember("id");
    if (it != doc.MemberEnd() && it->value.IsString()) id.assign(it->value.GetString(), it->value.GetStringLength());
    rapidjson::StringBuffer out;
    {
        std::lock_guard<std::recursive_mutex> lock(s_cloud_mutex);
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        w.StartObject();
        w.Key("id");
        w.String(id.c_str(), static_cast<rapidjson::SizeType>(id.size()));
        w.Key("position_info");
        w.StartArray();
        if (const std::uint8_t* bytes = g_shm_addr.load()) {
            for (std::size_t i = 0; i < kPositionBytes; ++i) w.Int(static_cast<std::int8_t>(bytes[i]));
        }
        w.EndArray();
        w.EndObject();
    }
    mqttPublish(cloud::snTopic(serialNumber(), cloud::kPositionTopic), std::string(out.GetString(), out.GetSize()));
}

int CloudHandler::createSharedMemory() {
    std::lock_guard<std::mutex> lock(g_shm_mutex);
    if (g_shm_has_init) return 0;
    g_shm_has_init = true;
    const int fd = ::shm_open(kSharedMemoryName, O_CREAT | O_RDWR, 0600);
    if (fd < 0) return 1;
    if (::ftruncate(fd, static_cast<off_t>(kSharedMemoryBytes)) != 0) {
        ::close(fd);
        return 1;
    }
    void* mapped = ::mmap(nullptr, kSharedMemoryBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        ::close(fd);
        return 1;
    }
    g_shm_addr.store(static_cast<const std::uint8_t*>(mapped));
    return 0;
}

// ---- status publishing ----

void CloudHandler::addLogMsg(const std::string& text, std::int32_t level) {
    if (text.empty()) return;
    std::lock_guard<std::recursive_mutex> lock(s_cloud_mutex);
    for (const std::shared_ptr<CloudHandler>& connector : s_cloud_list) connector->log_messages_[text] = level;
}

CloudLogSink& CloudHandler::logSink() {
    static CloudLogLink link;
    return link;
}

CloudPushValues CloudHandler::pushValues() const {
    if (!settings_.cloudParam) return CloudPushValues{};
    std::lock_guard<std::recursive_mutex> lock(GlobalValue::_active_mqtt_mutex);
    return settings_.cloudParam->values();
}

void CloudHandler::publishThreadBody() {
    while (!stopping()) {
        publishPass();
        if (!pause(cloud::passPause(send_interval_.load()))) return;
    }
}

void CloudHandler::publishPass() {
    const CloudPushValues push = pushValues();
    const std::string sn = serialNumber();
    if (flag()) {
        if (push.update != 0) {
            if (push.ri_push != 0) mqttPublish(cloud::snTopic(sn, cloud::kKeepAliveTopic), taskUpdate());
            publishLogLines(sn);
        }
        const cloud::StatisticsStep step = cloud::statisticsStep(pass_counter_, send_interval_.load());
        pass_counter_ = step.nextCounter;
        if (step.publish && push.update != 0 && push.si_push != 0)
            mqttPublish(cloud::snTopic(sn, cloud::kStatisticsTopic), statisticalInfo());
    }
    std::lock_guard<std::recursive_mutex> lock(s_cloud_mutex);
    log_messages_.clear();
}

// The lines go out in ascending byte order of their texts (the map's order),
// under the queue's lock.
void CloudHandler::publishLogLines(const std::string& sn) {
    std::lock_guard<std::recursive_mutex> lock(s_cloud_mutex);
    const CloudPushValues push = pushValues();
    if (push.e_push == 0 || push.error_log == 0) return;
    for (const auto& [text, level] : log_messages_) {
        if (const char* suffix = cloud::logLevelTopic(level)) mqttPublish(cloud::snTopic(sn, suffix), text);
    }
}

// The web user interface's heartbeat is the web server's own: the keep-alive
// leaves it alone, so a cloud link never keeps a web-started motion alive.
std::string CloudHandler::taskUpdate() {
    std::lock_guard<std::recursive_mutex> lock(s_cloud_mutex);
    return cloud::keepAliveJson();
}

std::string CloudHandler::statisticalInfo() {
    cloud::StatusFigures f;
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        const DataBlock& s = StatusSnapshot::s_data_block;
        f.robotState = s.robotState;
        f.programState = s.programState;
        f.operationMode = s.operationMode;
        f.safetyState = s.safetyState;
        f.toolLoad = s.toolLoad;
        f.currentProgram = s.currentProgram;
        f.programTime = s.programRunTime;
        f.armRunTime = s.runTime;
        f.controllerRunTime = s.totalRunTime;
        for (std::size_t j = 0; j < f.jointTemperature.size(); ++j) f.jointTemperature[j] = s.joints[j].temperature;
    }
    auto fs = FileSystem::getInstance();
    auto system = fs ? fs->getSystemSetting() : nullptr;
    if (system) f.currentProject = system->getProject();
    f.timeStamp = static_cast<std::int64_t>(std::time(nullptr));
    std::lock_guard<std::recursive_mutex> lock(s_cloud_mutex);
    return cloud::statisticsJson(pushValues(), f);
}

std::string CloudHandler::failureNumber() {
    std::lock_guard<std::recursive_mutex> lock(s_cloud_mutex);
    return cloud::failureNumberJson();
}

void CloudHandler::mqttPublishDeviceInfo() {
    auto fs = FileSystem::getInstance();
    auto snSetting = fs ? fs->getSNSetting() : nullptr;
    const std::string sn = snSetting ? snSetting->sn() : std::string();
    const std::string type = snSetting ? snSetting->type() : std::string();
    const std::string box = controllerSerialNumber();
    std::lock_guard<std::recursive_mutex> lock(s_cloud_mutex);
    mqttPublish(cloud::snTopic(sn, cloud::kDeviceInfoTopic),
                cloud::deviceInfoJson(sn, box, type, GlobalValue::s_softwareVersion));
}

void CloudHandler::mqttPublishVarList() {
    if (!settings_.cloudParam) return;
    const std::string sn = serialNumber();
    std::lock_guard<std::recursive_mutex> cloudLock(s_cloud_mutex);
    std::string payload;
    {
        std::lock_guard<std::recursive_mutex> mqttLock(GlobalValue::_active_mqtt_mutex);
        rapidjson::Document doc;
        settings_.cloudParam->toDom(doc);
        payload = compact(doc);
    }
    mqttPublish(cloud::snTopic(sn, cloud::kVarListTopic), payload);
}

void CloudHandler::varUpdateList(const std::string& payload) {
    if (!settings_.cloudParam) return;
    rapidjson::Document doc;
    if (!v::common::parseJson(doc, payload.data(), payload.size()) || !doc.IsObject()) return;
    std::lock_guard<std::recursive_mutex> lock(GlobalValue::_active_mqtt_mutex);
    settings_.cloudParam->fromDom(doc);
    // A failed save is reported by the document; the new values hold anyway.
    if (!settings_.varListFilePath.empty()) settings_.cloudParam->saveToFile(settings_.varListFilePath.c_str());
    send_interval_.store(settings_.cloudParam->freq);
}

void CloudHandler::setSendInterval(const std::string& payload) {
    rapidjson::Document doc;
    if (!v::common::parseJson(doc, payload.data(), payload.size()) || !doc.IsObject()) return;
    auto it = doc.FindMember("time");
    if (it != doc.MemberEnd() && it->value.IsInt()) send_interval_.store(it->value.GetInt());
}

// ---- the cloud tasks' port ----

void CloudHandler::publish(const std::string& topic, const std::string& payload) {
    std::lock_guard<std::recursive_mutex> lock(GlobalValue::_active_mqtt_mutex);
    if (sink_) {
        sink_(topic, payload);
        return;
    }
    deliveredtoken.store(0);
    if (void* c = client_.load()) publishOnClient(static_cast<MQTTClient>(c), topic, payload.data(), payload.size());
}

std::string CloudHandler::transferCaFile() {
    const char* path = std::getenv(kCaFileVariable);
    return path != nullptr ? std::string(path) : std::string();
}

TransferOutcome CloudHandler::getObject(const OSS_Server_Para& para, const std::string& path) {
    const ObjectStoreClient client({para.endpoint, para.accessKeyId, para.accessKeySecret}, {transferCaFile()});
    return client.get(para.bucketName, para.objectName, path);
}

TransferOutcome CloudHandler::putObject(const OSS_Server_Para& para, const std::string& key, const std::string& path) {
    if (settings_.updateParam && settings_.updateParam->proprietary) {
        if (ftpUploadFile(path, key)) return TransferOutcome{true, "", "", ""};
        return TransferOutcome{false, "FtpUpload", "the FTP server did not store the file", ""};
    }
    const ObjectStoreClient client({para.endpoint, para.accessKeyId, para.accessKeySecret}, {transferCaFile()});
    return client.put(para.bucketName, key, path);
}

bool CloudHandler::ossUploadFile(const std::string& localPath, const std::string& objectKey) {
    OSS_Server_Para para;
    {
        std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
        para = GlobalValue::oss_server_para;
    }
    const ObjectStoreClient client({para.endpoint, para.accessKeyId, para.accessKeySecret}, {transferCaFile()});
    const TransferOutcome outcome = client.put(para.bucketName, objectKey, localPath);
    std::cout << outcome.message << std::endl;
    return outcome.ok;
}

bool CloudHandler::ftpUploadFile(const std::string& localPath, const std::string& remotePath) {
    if (!settings_.updateParam) return false;
    const UpdateParam::Ftp ftp = settings_.updateParam->ftp();
    const FtpClient client({ftp.address, ftp.username, ftp.password}, transferCaFile());
    return client.upload(localPath, remotePath);
}

// ---- downloads, the server's update answers and file requests ----

namespace {

// The recover request's store: its own bucket and key, beside the record the
// other messages fill; under GlobalValue::oss_server_para_mutex like it.
struct ProjectStore {
    std::string bucketName;
    std::string objectName;  // "projects_backup/" + the message's "ObjectName"
};
ProjectStore g_project_store;

constexpr const char* kProjectBackupPrefix = "projects_backup/";

// The log archive has one fixed name for both connectors, and project
// archives are named by the second: packing, upload and removal of an
// archive are done under this lock so that one connector never overwrites
// or deletes the archive of the other.
std::mutex g_archive_mutex;

// A JSON object parsed from a message; a payload that is no object reads
// as one without keys, a key of another type as absent.
class Message {
public:
    explicit Message(const std::string& payload) {
        if (!v::common::parseJson(doc_, payload.data(), payload.size()) || !doc_.IsObject()) doc_.SetObject();
    }
    std::optional<std::string> text(const char* key) const {
        auto it = doc_.FindMember(key);
        if (it == doc_.MemberEnd() || !it->value.IsString()) return std::nullopt;
        return std::string(it->value.GetString(), it->value.GetStringLength());
    }
    std::string textOr(const char* key) const { return text(key).value_or(std::string()); }
    // Only the literal true.
    bool isTrue(const char* key) const {
        auto it = doc_.FindMember(key);
        return it != doc_.MemberEnd() && it->value.IsTrue();
    }
    std::int64_t integer(const char* key) const {
        auto it = doc_.FindMember(key);
        return it != doc_.MemberEnd() && it->value.IsInt64() ? it->value.GetInt64() : 0;
    }
    const rapidjson::Value* member(const char* key) const {
        auto it = doc_.FindMember(key);
        return it == doc_.MemberEnd() ? nullptr : &it->value;
    }

private:
    rapidjson::Document doc_;
};

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void writeText(JsonWriter& w, const std::string& text) {
    w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

template <typename Fill>
std::string jsonObject(Fill fill) {
    rapidjson::StringBuffer out;
    JsonWriter w(out);
    w.StartObject();
    fill(w);
    w.EndObject();
    return std::string(out.GetString(), out.GetSize());
}

std::string homePath() {
    auto fs = FileSystem::getInstance();
    return fs ? fs->getParentPath() : std::string();
}

void userMessage(const std::string& text) {
    if (auto log = processLog()) log->info("[message]{}", text);
}

void uiRecord(const std::string& json) {
    if (auto log = processLog()) log->info("[cloud]{}", json);
}

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

bool isFile(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

bool isFolder(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored) && !std::filesystem::is_symlink(path, ignored);
}

// The account keys of a message into the record, and with
// `withBucketAndObject` also the software package's bucket and key (the
// recover message keeps its bucket and key apart, in g_project_store).
void takeStoreKeys(const Message& m, OSS_Server_Para& para, bool withBucketAndObject) {
    const std::pair<const char*, std::string*> common[] = {
        {"AccessKeyId", &para.accessKeyId}, {"AccessKeySecret", &para.accessKeySecret}, {"Endpoint", &para.endpoint}};
    for (const auto& [key, field] : common) {
        if (auto value = m.text(key)) *field = *value;
    }
    if (!withBucketAndObject) return;
    if (auto value = m.text("BucketName")) para.bucketName = *value;
    if (auto value = m.text("ObjectName")) para.objectName = *value;
}

}  // namespace

bool CloudHandler::ossServerDownload(const std::string& kind) {
    OSS_Server_Para para;
    ProjectStore project;
    std::string version;
    {
        std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
        para = GlobalValue::oss_server_para;
        project = g_project_store;
        version = softwareVersion;
    }
    std::string target, bucket, key;
    if (kind == "software") {
        const std::string file = "v" + version + ".update";
        if (!cloud::messageName(file)) return false;
        target = homePath() + "/update/version_update/" + file;
        bucket = para.bucketName;
        key = para.objectName;
    } else if (kind == "project") {
        const std::optional<std::string> name = cloud::projectOfObjectName(project.objectName);
        if (!name) return false;
        target = homePath() + "/update/project_update/" + *name + ".tar.gz";
        bucket = project.bucketName;
        key = project.objectName;
    } else {
        return false;
    }
    const ObjectStoreClient client({para.endpoint, para.accessKeyId, para.accessKeySecret}, {transferCaFile()});
    return client.get(bucket, key, target).ok;
}

bool CloudHandler::uploadFile(const std::string& localPath, const std::string& remotePath) {
    // Nothing to send is a failure without a request.
    if (!isFile(localPath)) return false;
    if (settings_.updateParam && settings_.updateParam->proprietary) return ftpUploadFile(localPath, remotePath);
    return ossUploadFile(localPath, remotePath);
}

void CloudHandler::availableUpdate(const std::string& payload) {
    const Message m(payload);
    std::string version;
    {
        std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
        takeStoreKeys(m, GlobalValue::oss_server_para, true);
        if (auto announced = m.text("version")) softwareVersion = *announced;
        version = softwareVersion;
    }
    if (m.isTrue("force")) {
        userMessage("Software new version:" + version + "available\nAuto downloading");
        ossServerDownload("software");
        return;
    }
    const bool update = m.isTrue("update");
    if (update) userMessage("Software new version:" + version + "available");
    std::string record;
    {
        std::lock_guard<std::recursive_mutex> lock(s_cloud_mutex);
        record = jsonObject([&](JsonWriter& w) {
            w.Key("type");
            w.String("cloudCheckUpdate");
            w.Key("data");
            w.StartObject();
            w.Key("version");
            writeText(w, version);
            w.Key("hasUpdate");
            w.Bool(update);
            w.EndObject();
        });
    }
    if (!update) userMessage("Current software is the latest version");
    if (settings_.updateParam) {
        settings_.updateParam->setUpdate(update, version);
        if (!settings_.mqttFilePath.empty()) settings_.updateParam->saveToFile(settings_.mqttFilePath.c_str());
    }
    uiRecord(record);
}

void CloudHandler::recoverProjectFile(const std::string& payload) {
    const Message m(payload);
    {
        std::lock_guard<std::mutex> lock(GlobalValue::oss_server_para_mutex);
        takeStoreKeys(m, GlobalValue::oss_server_para, false);
        if (auto bucket = m.text("BucketName")) g_project_store.bucketName = *bucket;
        if (auto object = m.text("ObjectName")) g_project_store.objectName = kProjectBackupPrefix + *object;
    }
    userMessage(ossServerDownload("project") ? "Project download success, restart to recover project"
                                             : "Project download fail");
}

// Elements without a string "name" and "version" are skipped, so names and
// versions stay paired.
void CloudHandler::showProjectList(const std::string& payload) {
    const Message m(payload);
    std::string record;
    {
        std::lock_guard<std::recursive_mutex> lock(s_cloud_mutex);
        record = jsonObject([&](JsonWriter& w) {
            w.Key("type");
            w.String("cloudRequireProjectList");
            w.Key("data");
            w.StartObject();
            w.Key("project_list");
            w.StartArray();
            const rapidjson::Value* list = m.member("project_list");
            if (list != nullptr && list->IsArray()) {
                for (const rapidjson::Value& item : list->GetArray()) {
                    if (!item.IsObject()) continue;
                    auto name = item.FindMember("name");
                    auto version = item.FindMember("version");
                    if (name == item.MemberEnd() || !name->value.IsString() || version == item.MemberEnd() ||
                        !version->value.IsString())
                        continue;
                    w.StartObject();
                    w.Key("name");
                    w.String(name->value.GetString(), name->value.GetStringLength());
                    w.Key("version");
                    w.String(version->value.GetString(), version->value.GetStringLength());
                    w.EndObject();
                }
            }
            w.EndArray();
            w.EndObject();
            w.Key("id");
            writeText(w, m.textOr("id"));
        });
    }
    uiRecord(record);
}

void CloudHandler::showBackupProjectSuccess(const std::string& payload) {
    userMessage(Message(payload).isTrue("backup_project") ? "Backup project success" : "Backup project failed");
}

void CloudHandler::publishReply(const char* suffix, const std::string& payload) {
    const std::string topic = cloud::snTopic(serialNumber(), suffix);
    std::lock_guard<std::recursive_mutex> lock(s_cloud_mutex);
    mqttPublish(topic, payload);
}

bool CloudHandler::packArchive(const std::string& archive, const std::string& folder,
                               const std::vector<std::string>& members, bool compress) {
    std::vector<std::string> args{"tar", compress ? "-czf" : "-cf", archive, "-C", folder, "--"};
    args.insert(args.end(), members.begin(), members.end());
    if (tarArchived(runProgram(args)) && isFile(archive)) return true;
    removeQuietly(archive);
    return false;
}

void CloudHandler::uploadLog(const std::string& payload) {
    const Message m(payload);
    const std::string date = cloud::logDateText(m.integer("year"), m.integer("month"), m.integer("day"));
    const std::string logs = homePath() + "/logs";
    const std::string ec = "ec_logger_" + date;
    const std::string process = "process_logger_" + date;
    const std::string ui = "ui_logger_" + date;
    if (!isFile(logs + "/" + ec) || !isFile(logs + "/" + process)) {
        publishError(cloud::kLogMissing, cloud::kLogMissingText);
        return;
    }
    std::vector<std::string> members{ec, process};
    if (isFile(logs + "/" + ui)) members.push_back(ui);
    const std::string sn = serialNumber();
    const std::string archive = logs + "/" + cloud::kLogArchive;
    std::lock_guard<std::mutex> lock(g_archive_mutex);
    // A plain tar despite the name: what the service unpacks.
    const bool sent = packArchive(archive, logs, members, false) &&
                      uploadFile(archive, "logs/" + sn + "/" + cloud::kLogArchive);
    publishReply(cloud::kLogReplyTopic, jsonObject([&](JsonWriter& w) {
                     w.Key("success");
                     w.Bool(sent);
                     w.Key("name");
                     writeText(w, sn + "/" + cloud::kLogArchive);
                     w.Key("id");
                     writeText(w, m.textOr("id"));
                 }));
    removeQuietly(archive);
}

bool CloudHandler::packAndUploadProject(const std::string& name, const std::string& archive,
                                        const std::string& remoteDir) {
    const std::string projects = homePath() + "/project";
    // A project that is not there is a failure, never an empty archive.
    if (!isFolder(projects + "/" + name)) return false;
    const std::string local = projects + "/" + archive;
    std::lock_guard<std::mutex> lock(g_archive_mutex);
    const bool sent = packArchive(local, projects + "/" + name, {"."}, true) &&
                      uploadFile(local, remoteDir + serialNumber() + "/" + archive);
    removeQuietly(local);
    return sent;
}

void CloudHandler::uploadProject(const std::string& payload) {
    std::string name = Message(payload).textOr("name");
    if (name.empty()) {
        auto fs = FileSystem::getInstance();
        auto system = fs ? fs->getSystemSetting() : nullptr;
        if (system) name = system->getProject();
    }
    const std::string archive = cloud::archiveName(name, cloudtask::getTime());
    const bool sent = cloud::messageName(name) && packAndUploadProject(name, archive, "projects/");
    publishReply(cloud::kProjectReplyTopic, jsonObject([&](JsonWriter& w) {
                     w.Key("success");
                     w.Bool(sent);
                     w.Key("name");
                     writeText(w, serialNumber() + "/" + archive);
                 }));
}

void CloudHandler::requireBackupProject(const std::string& payload) {
    const std::string name = Message(payload).textOr("project_name");
    if (!cloud::messageName(name) || !isFolder(homePath() + "/project/" + name)) {
        publishError(cloud::kProjectMissing, cloud::kProjectMissingText);
        return;
    }
    const std::string archive = cloud::archiveName(name, cloudtask::getTime());
    const bool sent = packAndUploadProject(name, archive, kProjectBackupPrefix);
    publishReply(cloud::kBackupReplyTopic, jsonObject([&](JsonWriter& w) {
                     w.Key("success");
                     w.Bool(sent);
                     w.Key("name");
                     writeText(w, serialNumber() + "/" + archive);
                 }));
}

// A new diagnosis archive keeps its members' absolute paths, as the service
// reads them, and stays in the logs folder (the list shows it from then on).
void CloudHandler::requireDiagnosisLog(const std::string& payload) {
    const Message m(payload);
    std::string name = m.textOr("name");
    const std::string logs = homePath() + "/logs";
    bool ready = false;
    if (name.empty()) {
        name = cloud::archiveName(cloud::kDiagnosisArchiveStem, cloudtask::getTime());
        const std::string archive = logs + "/" + name;
        ready = isFolder(logs + "/diagnosis") &&
                tarArchived(runProgram({"tar", "-czPf", archive, "--", logs + "/diagnosis"}));
        if (!ready) removeQuietly(archive);
    } else {
        ready = cloud::messageName(name);
    }
    const bool sent = ready && uploadFile(logs + "/" + name, "diagnosis-logs/" + serialNumber() + "/" + name);
    publishReply(cloud::kDiagnosisReplyTopic, jsonObject([&](JsonWriter& w) {
                     w.Key("success");
                     w.Bool(sent);
                     w.Key("name");
                     writeText(w, serialNumber() + "/" + name);
                     w.Key("id");
                     writeText(w, m.textOr("id"));
                 }));
}

void CloudHandler::responseProjectList(const std::string& payload) {
    const std::string id = Message(payload).textOr("id");
    std::set<std::string> names;
    auto fs = FileSystem::getInstance();
    if (auto projects = fs ? fs->getProject() : nullptr) {
        std::string rescanned;
        projects->getProjectList(rescanned);  // brings the cache to the folders on disk
        names = projects->getProjectList();
    }
    publishReply(cloud::kProjectListReplyTopic, jsonObject([&](JsonWriter& w) {
                     w.Key("project_list");
                     w.StartArray();
                     for (const std::string& name : names) {
                         if (name != cloud::kExcludedProject) writeText(w, name);
                     }
                     w.EndArray();
                     w.Key("id");
                     writeText(w, id);
                 }));
}

void CloudHandler::responseDiagnosisLogList(const std::string& payload) {
    const std::string id = Message(payload).textOr("id");
    const std::string logs = homePath() + "/logs";
    std::vector<std::string> names;
    std::error_code listError;
    for (std::filesystem::directory_iterator it(logs, listError), end; !listError && it != end;
         it.increment(listError)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(cloud::kDiagnosisPrefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    publishReply(cloud::kDiagnosisListReplyTopic, jsonObject([&](JsonWriter& w) {
                     w.Key("diagnosis_list");
                     w.StartArray();
                     for (const std::string& name : names) {
                         struct stat info{};
                         const bool known = ::lstat((logs + "/" + name).c_str(), &info) == 0;
                         w.StartObject();
                         w.Key("name");
                         writeText(w, name);
                         w.Key("time");
                         writeText(w, known ? cloud::diagnosisTime(info.st_ctime) : std::string());
                         w.EndObject();
                     }
                     w.EndArray();
                     w.Key("id");
                     writeText(w, id);
                 }));
}

}  // namespace rc::control
