#include "control/channels/cloud/CloudRouter.h"

#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <spdlog/spdlog.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "common/JsonParse.h"
#include "control/base/GlobalValue.h"
#include "control/channels/cloud/CloudContext.h"
#include "control/channels/cloud/CloudPublisher.h"
#include "control/channels/cloud/CloudSession.h"
#include "control/channels/cloud/CloudTopics.h"
#include "control/channels/cloud/CloudTransfers.h"
#include "control/task/cloud/CloudTasks.h"

namespace rc::control {

namespace {

// The message thread's longest sleep without a message: an arrival and the
// stop wake it before.
constexpr RTT::os::Nanos kIdleWait = 10 * RTT::os::kNanosPerSecond;

// The mapped position segment; null until mapped.
std::atomic<const std::uint8_t*> g_shm_addr{nullptr};
std::mutex g_shm_mutex;
bool g_shm_has_init = false;

}  // namespace

CloudRouter::CloudRouter(RTT::os::StopFlag& stop, CloudSession& session, CloudPublisher& publisher,
                         CloudTransfers& transfers)
    : stop_(stop), session_(session), publisher_(publisher), transfers_(transfers) {}

void CloudRouter::start(bool secondary) {
    thread_.start("cloud_msg", secondary, [this] { threadBody(); });
}

void CloudRouter::dropOversized(const std::string& topic, std::size_t length) {
    std::size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        ++oversized_unreported_;
        const RTT::os::Nanos now = RTT::os::Clock::now();
        if (oversized_reported_ && now - *oversized_reported_ < RTT::os::kNanosPerSecond) return;
        oversized_reported_ = now;
        dropped = std::exchange(oversized_unreported_, 0);
    }
    if (auto log = cloud::processLog())
        log->warn("Cloud messages dropped: {} past {} bytes since the last such line, the last of {} bytes on {}",
                  dropped, kMessageMax, length, cloudtask::logText(topic));
}

void CloudRouter::take(const std::string& topic, const char* payload, std::size_t length) {
    if (length > kMessageMax) {
        dropOversized(topic, length);
        return;
    }
    const std::size_t bytes = topic.size() + (payload != nullptr ? length : 0);
    {
        std::unique_lock<std::mutex> lock(queue_mutex_);
        const auto room = [&] { return queue_.size() < kQueuedMessages && bytes <= kQueuedBytes - queued_bytes_; };
        if (!room_signal_.wait_for(lock, kRoomWait, room)) {
            if (!dropping_) {
                dropping_ = true;
                if (auto log = cloud::processLog())
                    log->warn("Cloud messages dropped: {} messages of {} bytes wait to be handled", queue_.size(),
                              queued_bytes_);
            }
            return;
        }
        queue_.push_back(Arrived{topic, std::string(payload != nullptr ? payload : "", bytes - topic.size())});
        queued_bytes_ += bytes;
    }
    queued_signal_.post();
}

void CloudRouter::threadBody() {
    while (!stop_.requested()) {
        Arrived next;
        bool taken = false;
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            if (!queue_.empty()) {
                next = std::move(queue_.front());
                queue_.pop_front();
                queued_bytes_ -= next.topic.size() + next.payload.size();
                taken = true;
            } else {
                dropping_ = false;
            }
        }
        if (!taken) {
            queued_signal_.waitFor(kIdleWait);
            continue;
        }
        room_signal_.notify_all();
        try {
            route(next.topic, next.payload.data(), next.payload.size());
        } catch (...) {
            // A handler's failure ends this message only, never the thread.
        }
    }
}

void CloudRouter::route(const std::string& topic, const char* payload, std::size_t length) {
    const std::string text(payload != nullptr ? payload : "", payload != nullptr ? length : 0);
    const std::optional<cloud::CloudRoute> to = cloud::routeOf(cloud::armSerialNumber(), topic);
    if (!to) {
        publisher_.publishError(cloud::kTopicNotSubscribed, "topic:" + topic + " not subscribed");
        return;
    }
    switch (*to) {
        case cloud::CloudRoute::OssServerAddress: ossServerAddress(text); return;
        case cloud::CloudRoute::GetVarListConfig: publisher_.publishVarListConfig(); return;
        case cloud::CloudRoute::Position: position(text); return;
        case cloud::CloudRoute::VarUpdateList: publisher_.varUpdateList(text); return;
        case cloud::CloudRoute::SetSendInterval: publisher_.setSendInterval(text); return;
        case cloud::CloudRoute::AvailableUpdate: transfers_.availableUpdate(text); return;
        case cloud::CloudRoute::RecoverProjectFile: transfers_.recoverProjectFile(text); return;
        case cloud::CloudRoute::ShowProjectList: transfers_.showProjectList(text); return;
        case cloud::CloudRoute::ShowBackupProjectSuccess: transfers_.showBackupProjectSuccess(text); return;
        case cloud::CloudRoute::UploadLog: transfers_.uploadLog(text); return;
        case cloud::CloudRoute::UploadProject: transfers_.uploadProject(text); return;
        case cloud::CloudRoute::RequireBackupProject: transfers_.requireBackupProject(text); return;
        case cloud::CloudRoute::RequireDiagnosisLog: transfers_.requireDiagnosisLog(text); return;
        case cloud::CloudRoute::ResponseProjectList: transfers_.responseProjectList(text); return;
        case cloud::CloudRoute::ResponseDiagnosisLogList: transfers_.responseDiagnosisLogList(text); return;
    }
}

void CloudRouter::ossServerAddress(const std::string& payload) {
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

void CloudRouter::position(const std::string& payload) {
    rapidjson::Document doc;
    if (!v::common::parseJson(doc, payload.data(), payload.size()) || !doc.IsObject()) return;
    std::string id;
    auto it = doc.FindMember("id");
    if (it != doc.MemberEnd() && it->value.IsString()) id.assign(it->value.GetString(), it->value.GetStringLength());
    rapidjson::StringBuffer out;
    {
        std::lock_guard<std::recursive_mutex> lock(cloud::connectorsMutex());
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
    session_.publish(cloud::snTopic(cloud::armSerialNumber(), cloud::kPositionTopic),
                     std::string(out.GetString(), out.GetSize()));
}

int CloudRouter::createSharedMemory() {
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

}  // namespace rc::control
