#include "control/channels/component/KestrelTaskLinks.h"

#include <spdlog/spdlog.h>

#include <exception>

#include "APIVision_types.h"
#include "control/base/GlobalValue.h"
#include "control/channels/component/KestrelComManagement.h"
#include "logrt/Logrt.h"

namespace rc::control {

namespace {

// Why a call ended Error, for whoever reads the process log.
void logFailure(const std::string& name, const std::string& fun, const std::exception& e) {
    v::logrt::Logrt* global = GlobalValue::s_global_log;
    if (global != nullptr && global->logger) {
        global->logger->warn("component {} call {} failed: {}", name, fun, e.what());
    }
}

}  // namespace

bool KestrelTaskLinks::add(const std::string& name, const std::string& host, std::uint32_t port) {
    return KestrelComManagement::getInstance()->addCom(name, host, port) != nullptr;
}

bool KestrelTaskLinks::connect(const std::string& name) {
    const std::shared_ptr<KestrelComponent> com = KestrelComManagement::getInstance()->findKestrelCom(name);
    if (!com) return false;
    try {
        return com->connect();
    } catch (const std::exception&) {
        return false;
    }
}

std::int32_t KestrelTaskLinks::remove(const std::string& name) {
    return KestrelComManagement::getInstance()->deleteCom(name);
}

std::vector<std::string> KestrelTaskLinks::connectedNames() { return KestrelComManagement::getInstance()->getComList(); }

bool KestrelTaskLinks::call(const std::string& name, const std::string& fun, const std::string& input,
                           std::string& result) {
    const std::shared_ptr<KestrelComponent> com = KestrelComManagement::getInstance()->findKestrelCom(name);
    if (!com) return false;
    Result answer;
    try {
        com->call_general_task(answer, fun, input, true);
    } catch (const std::exception& e) {
        logFailure(name, fun, e);
        return false;
    }
    result = answer.result;
    return true;
}

}  // namespace rc::control
