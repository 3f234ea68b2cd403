#include "control/channels/cloud/CloudContext.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "logrt/Logrt.h"

namespace rc::control::cloud {

std::recursive_mutex& connectorsMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

std::string armSerialNumber() {
    auto fs = FileSystem::getInstance();
    auto sn = fs ? fs->getSNSetting() : nullptr;
    return sn ? sn->sn() : std::string();
}

std::string boxSerialNumber() {
    auto fs = FileSystem::getInstance();
    auto system = fs ? fs->getSystemSetting() : nullptr;
    return system ? system->controller_sn : std::string();
}

std::shared_ptr<spdlog::logger> processLog() {
    v::logrt::Logrt* global = GlobalValue::s_global_log;
    return global != nullptr ? global->logger : nullptr;
}

void debugLine(const std::string& text) {
    if (auto log = processLog()) log->debug("{}", text);
}

bool linkUp(const CloudSettings& settings) {
    return settings.connectedFlag != nullptr && settings.connectedFlag->load();
}

void setLinkUp(const CloudSettings& settings, bool on) {
    if (settings.connectedFlag != nullptr) settings.connectedFlag->store(on);
}

bool pause(RTT::os::StopFlag& stop, std::chrono::milliseconds duration) {
    RTT::os::Clock::sleepFor(duration, &stop);
    return !stop.requested();
}

bool Worker::endBy(Wall::time_point until) {
    if (!thread_.joinable()) return true;
    // Wall time: the stop's bound must hold whatever the process clock does.
    while (!ended_.load()) {
        if (Wall::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    thread_.join();
    return true;
}

void Worker::setName() { pthread_setname_np(thread_.native_handle(), name_.c_str()); }

}  // namespace rc::control::cloud
