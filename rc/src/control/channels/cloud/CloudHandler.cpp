#include "control/channels/cloud/CloudHandler.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "control/base/RCError.h"
#include "control/info/InfoLinks.h"
#include "control/task/TaskLog.h"
#include "control/task/catalogue/TaskCatalogue.h"

namespace rc::control {

std::vector<std::shared_ptr<CloudHandler>> CloudHandler::s_cloud_list;

namespace {

using namespace std::chrono_literals;

constexpr auto kTaskPace = 4ms;
// The task thread's longest sleep without a task: a queued task and the stop
// wake it before.
constexpr RTT::os::Nanos kTaskIdleWait = 10 * RTT::os::kNanosPerSecond;

// The status publisher's way into the connectors.
class CloudLogLink final : public CloudLogSink {
public:
    void addLogMsg(const std::string& message, int type) override { CloudHandler::addLogMsg(message, type); }
};

}  // namespace

CloudHandler::CloudHandler(bool secondary) : secondary_(secondary) {
    if (!secondary_) {
        for (TaskKind kind : catalogueKindsOf(TaskHandler::kCloud)) registerType(kind.main(), kind.sub);
        registerDevice(-1);
        registerSourceFrom(-1);
    }
}

CloudHandler::~CloudHandler() { stop(); }

void CloudHandler::requestStop() {
    stop_.request();
    wakeHandler();
    router_.wake();
}

// The start-up thread is ended first: once it has, no other thread can still
// be started, and the others may be looked at.
std::string CloudHandler::endThreadsBy(cloud::Worker::Wall::time_point until) {
    requestStop();
    if (!start_thread_.endBy(until)) return start_thread_.name();
    std::string left;
    for (cloud::Worker* w : {&session_.supervisor(), &publisher_.thread(), &router_.thread(), &task_thread_}) {
        if (w->endBy(until)) continue;
        if (!left.empty()) left += ", ";
        left += w->name();
    }
    return left;
}

void CloudHandler::closeLink(cloud::Worker::Wall::time_point until) {
    using std::chrono::milliseconds;
    const auto now = cloud::Worker::Wall::now();
    const milliseconds left = until <= now ? milliseconds::zero()
                                           : std::chrono::duration_cast<milliseconds>(until - now);
    session_.close(static_cast<int>(std::min<milliseconds::rep>(left.count(), CloudSession::kDisconnectTimeoutMs)));
}

void CloudHandler::configure(Settings settings) { settings_ = std::move(settings); }

void CloudHandler::start() {
    start_thread_.start("cloud_start", secondary_, [this] { startThreadBody(); });
}

void CloudHandler::registerCloudHandler(const std::shared_ptr<CloudHandler>& connector) {
    std::lock_guard<std::recursive_mutex> lock(cloud::connectorsMutex());
    s_cloud_list.push_back(connector);
}

void CloudHandler::unregisterCloudHandler(const std::shared_ptr<CloudHandler>& connector) {
    std::lock_guard<std::recursive_mutex> lock(cloud::connectorsMutex());
    s_cloud_list.erase(std::remove(s_cloud_list.begin(), s_cloud_list.end(), connector), s_cloud_list.end());
}

std::vector<std::shared_ptr<CloudHandler>> CloudHandler::cloudList() {
    std::lock_guard<std::recursive_mutex> lock(cloud::connectorsMutex());
    return s_cloud_list;
}

void CloudHandler::addLogMsg(const std::string& text, std::int32_t level) {
    if (text.empty()) return;
    std::lock_guard<std::recursive_mutex> lock(cloud::connectorsMutex());
    for (const std::shared_ptr<CloudHandler>& connector : s_cloud_list) connector->publisher_.queueLogLine(text, level);
}

CloudLogSink& CloudHandler::logSink() {
    static CloudLogLink link;
    return link;
}

void CloudHandler::onConnected() {
    publisher_.mqttPublishDeviceInfo();
    CloudRouter::createSharedMemory();
}

void CloudHandler::startThreadBody() {
    if (!cloud::pause(stop_, std::chrono::seconds(settings_.startDelay))) return;
    if (!session_.pinAtStart()) return;
    if (!secondary_) {
        task_thread_.start("cloud_task", secondary_, [this] { taskThreadBody(); });
    }
    publisher_.start(secondary_);
    router_.start(secondary_);
    session_.start(secondary_);
}

void CloudHandler::taskThreadBody() {
    while (!stop_.requested()) {
        if (!takeTask(current_task_)) {
            waitForTask(kTaskIdleWait);
            continue;
        }
        Task& task = *current_task_;
        if (!session_.connected()) {
            task.setErrorCode("the cloud is not connected");
            task.setToEnd(Task::Error);
        } else if (std::find(register_task_list.begin(), register_task_list.end(),
                             TaskType(task.getMainTaskType(), task.getSubtaskType())) != register_task_list.end()) {
            try {
                task.run(static_cast<CloudTaskLinks*>(this));
            } catch (const std::exception& e) {
                // A run cut short by a failure is no finished task.
                cloud::debugLine("[cloud]task " + tasklog::describeLine(task) + " failed: " + e.what());
                if (!task.isEnded()) {
                    task.setErrorCode(reasonOf(e));
                    task.setToEnd(Task::Error);
                }
            }
            // A task that found its own failure (a download that did not
            // arrive) has ended itself; every other one ends Finished.
            if (!task.isEnded()) task.setToEnd(Task::Finished);
        } else {
            // Never left waiting for an end that would not come.
            task.setErrorCode("not a cloud task");
            task.setToEnd(Task::Error);
        }
        current_task_.reset();
        cloud::pause(stop_, kTaskPace);
    }
}

}  // namespace rc::control
