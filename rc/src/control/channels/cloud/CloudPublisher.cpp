#include "control/channels/cloud/CloudPublisher.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <utility>

#include "common/JsonParse.h"
#include "control/base/GlobalValue.h"
#include "control/channels/cloud/CloudSession.h"
#include "control/channels/cloud/CloudStatus.h"
#include "control/channels/cloud/CloudTopics.h"
#include "control/filesystem/CloudParam.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {

CloudPublisher::CloudPublisher(const CloudSettings& settings, RTT::os::StopFlag& stop, CloudSession& session)
    : settings_(settings), stop_(stop), session_(session) {}

void CloudPublisher::start(bool secondary) {
    thread_.start("cloud_pub", secondary, [this] { threadBody(); });
}

// The pause after a pass is the interval as it stands while it runs: the
// server may replace an interval of years by a short one, and the
// replacement must not wait for the old pause to end.
void CloudPublisher::threadBody() {
    using std::chrono::nanoseconds;
    while (!stop_.requested()) {
        publishPass();
        const nanoseconds passEnd(RTT::os::Clock::now());
        for (;;) {
            const nanoseconds left =
                passEnd + cloud::passPause(send_interval_.load()) - nanoseconds(RTT::os::Clock::now());
            if (left <= nanoseconds::zero()) break;
            const nanoseconds step = std::min<nanoseconds>(left, kIntervalLook);
            if (!cloud::pause(stop_, std::chrono::ceil<std::chrono::milliseconds>(step))) return;
        }
    }
}

CloudPushValues CloudPublisher::pushValues() const {
    if (!settings_.cloudParam) return CloudPushValues{};
    std::lock_guard<std::recursive_mutex> lock(GlobalValue::_active_mqtt_mutex);
    return settings_.cloudParam->values();
}

void CloudPublisher::publishPass() {
    const CloudPushValues push = pushValues();
    const std::string sn = cloud::armSerialNumber();
    bool queueTaken = false;
    if (session_.connected()) {
        if (push.update != 0) {
            if (push.ri_push != 0) session_.publish(cloud::snTopic(sn, cloud::kKeepAliveTopic), taskUpdate());
            publishLogLines(sn);
            queueTaken = true;
        }
        const cloud::StatisticsStep step = cloud::statisticsStep(pass_counter_, send_interval_.load());
        pass_counter_ = step.nextCounter;
        if (step.publish && push.update != 0 && push.si_push != 0)
            session_.publish(cloud::snTopic(sn, cloud::kStatisticsTopic), statisticalInfo());
    }
    if (!queueTaken) takeLogLines();
}

void CloudPublisher::queueLogLine(const std::string& text, std::int32_t level) {
    const auto queued = log_messages_.find(text);
    if (queued != log_messages_.end()) {
        queued->second = level;
    } else if (log_messages_.size() < kLogQueueMax) {
        log_messages_.emplace(text, level);
    } else {
        ++log_lines_dropped_;
    }
}

std::map<std::string, std::int32_t> CloudPublisher::takeLogLines() {
    std::map<std::string, std::int32_t> lines;
    std::size_t dropped = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(cloud::connectorsMutex());
        lines.swap(log_messages_);
        dropped = std::exchange(log_lines_dropped_, 0);
    }
    if (dropped > 0) {
        if (auto log = cloud::processLog())
            log->warn("Cloud log lines dropped: {} past the {} one pass takes, in a send interval of {} s", dropped,
                      kLogQueueMax, send_interval_.load());
    }
    return lines;
}

// The lines go out in ascending byte order of their texts (the map's order).
// The queue is taken first and sent without its lock: the status publisher
// queues lines every cycle and must never wait for a broker that does not
// read.
void CloudPublisher::publishLogLines(const std::string& sn) {
    const std::map<std::string, std::int32_t> lines = takeLogLines();
    const CloudPushValues push = pushValues();
    if (push.e_push == 0 || push.error_log == 0) return;
    for (const auto& [text, level] : lines) {
        if (const char* suffix = cloud::logLevelTopic(level)) session_.publish(cloud::snTopic(sn, suffix), text);
    }
}

// The web user interface's heartbeat is the web server's own: the keep-alive
// leaves it alone, so a cloud link never keeps a web-started motion alive.
std::string CloudPublisher::taskUpdate() {
    std::lock_guard<std::recursive_mutex> lock(cloud::connectorsMutex());
    return cloud::keepAliveJson();
}

std::string CloudPublisher::statisticalInfo() {
    cloud::StatusFigures f;
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        const DataBlock& s = StatusSnapshot::s_data_block;
        f.robotState = statusValue(s, StatusField::RobotState);
        f.programState = statusValue(s, StatusField::ProgramState);
        f.operationMode = statusValue(s, StatusField::OperationMode);
        f.safetyState = statusValue(s, StatusField::SafetyState);
        const StatusBank<float> load = statusValues(s, StatusField::ToolLoad);
        for (std::size_t i = 0; i < f.toolLoad.size() && i < load.size(); ++i) f.toolLoad[i] = load[i];
        f.currentProgram = std::string(statusText(s, StatusField::CurrentProgram));
        f.programTime = statusInteger(s, StatusField::ProgramRunTime);
        f.armRunTime = statusInteger(s, StatusField::RunTime);
        f.controllerRunTime = statusInteger(s, StatusField::TotalRunTime);
        for (std::size_t j = 0; j < f.jointTemperature.size(); ++j)
            f.jointTemperature[j] = statusJoint(s, StatusField::JointTemperature, j);
    }
    auto fs = FileSystem::getInstance();
    auto system = fs ? fs->getSystemSetting() : nullptr;
    if (system) f.currentProject = system->getProject();
    f.timeStamp = static_cast<std::int64_t>(std::time(nullptr));
    std::lock_guard<std::recursive_mutex> lock(cloud::connectorsMutex());
    return cloud::statisticsJson(pushValues(), f);
}

std::string CloudPublisher::failureNumber() {
    std::lock_guard<std::recursive_mutex> lock(cloud::connectorsMutex());
    return cloud::failureNumberJson();
}

void CloudPublisher::mqttPublishDeviceInfo() {
    auto fs = FileSystem::getInstance();
    auto snSetting = fs ? fs->getSNSetting() : nullptr;
    const std::string sn = snSetting ? snSetting->sn() : std::string();
    const std::string type = snSetting ? snSetting->type() : std::string();
    const std::string box = cloud::boxSerialNumber();
    std::string payload;
    {
        std::lock_guard<std::recursive_mutex> lock(cloud::connectorsMutex());
        payload = cloud::deviceInfoJson(sn, box, type, GlobalValue::s_softwareVersion);
    }
    session_.publish(cloud::snTopic(sn, cloud::kDeviceInfoTopic), payload);
}

void CloudPublisher::mqttPublishVarList() {
    if (!settings_.cloudParam) return;
    const std::string sn = cloud::armSerialNumber();
    std::string payload;
    {
        std::lock_guard<std::recursive_mutex> cloudLock(cloud::connectorsMutex());
        std::lock_guard<std::recursive_mutex> mqttLock(GlobalValue::_active_mqtt_mutex);
        rapidjson::Document doc;
        settings_.cloudParam->toDom(doc);
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        doc.Accept(w);
        payload.assign(out.GetString(), out.GetSize());
    }
    session_.publish(cloud::snTopic(sn, cloud::kVarListTopic), payload);
}

void CloudPublisher::publishVarListConfig() {
    if (!settings_.cloudParam) return;
    std::string payload;
    {
        std::lock_guard<std::recursive_mutex> cloudLock(cloud::connectorsMutex());
        std::lock_guard<std::recursive_mutex> mqttLock(GlobalValue::_active_mqtt_mutex);
        rapidjson::Document doc;
        settings_.cloudParam->toDom(doc);
        rapidjson::StringBuffer out;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> w(out);
        w.SetIndent(' ', 4);
        doc.Accept(w);
        payload.assign(out.GetString(), out.GetSize());
    }
    session_.publish(cloud::snTopic(cloud::armSerialNumber(), cloud::kVarListConfigTopic), payload);
}

void CloudPublisher::publishError(std::int32_t id, const std::string& detail) {
    const std::string sn = cloud::armSerialNumber();
    const std::string box = cloud::boxSerialNumber();
    std::string payload;
    {
        std::lock_guard<std::recursive_mutex> lock(cloud::connectorsMutex());
        payload = cloud::errorJson(sn, box, id, detail);
    }
    session_.publish(cloud::snTopic(sn, cloud::kErrorTopic), payload);
}

void CloudPublisher::varUpdateList(const std::string& payload) {
    if (!settings_.cloudParam) return;
    rapidjson::Document doc;
    if (!v::common::parseJson(doc, payload.data(), payload.size()) || !doc.IsObject()) return;
    std::lock_guard<std::recursive_mutex> lock(GlobalValue::_active_mqtt_mutex);
    rapidjson::Document before;
    settings_.cloudParam->toDom(before);
    settings_.cloudParam->fromDom(doc);
    rapidjson::Document after;
    settings_.cloudParam->toDom(after);
    // The settings in force, sent again, write nothing: every save syncs the
    // file systems, and any station of the broker may repeat the message as
    // fast as it likes. A failed save is reported by the document; the new
    // values hold anyway.
    const std::string& path = settings_.varListFilePath;
    std::error_code ignored;
    if (!path.empty() && (before != after || !std::filesystem::exists(path, ignored)))
        settings_.cloudParam->saveToFile(path.c_str());
    takeInterval(settings_.cloudParam->freq);
}

void CloudPublisher::setSendInterval(const std::string& payload) {
    rapidjson::Document doc;
    if (!v::common::parseJson(doc, payload.data(), payload.size()) || !doc.IsObject()) return;
    auto it = doc.FindMember("time");
    if (it != doc.MemberEnd() && it->value.IsInt()) takeInterval(it->value.GetInt());
}

void CloudPublisher::takeSettingsInterval() {
    if (settings_.cloudParam) takeInterval(settings_.cloudParam->freq);
}

// Said once per change: a station that repeats the message must not fill
// the process log.
void CloudPublisher::takeInterval(std::int32_t seconds) {
    const std::int32_t taken = std::min(seconds, cloud::kSendIntervalMax);
    const std::int32_t before = send_interval_.exchange(taken);
    if (taken != seconds && before != taken) {
        if (auto log = cloud::processLog())
            log->warn("Cloud send interval of {} s taken as {} s: the log lines of a pause wait for its end",
                      seconds, taken);
    }
}

}  // namespace rc::control
