/*
 * Carries the component tasks' requests, made by link name, to the process-wide registry and to
 * the link it finds there. Connect and call look the link up first; an unknown name, or a standard
 * exception thrown on the way, comes back as false with a reason whose variable text is cut to a
 * bounded length. Add, remove and the listing pass straight through and return the registry's
 * answer. The shared pointer from the lookup keeps a link alive until the operation ends, even
 * when its name is deleted meanwhile.
 */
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
    // The process log may not be set, or may have no logger yet; the failure then reaches only the
    // caller, through its reason.
    v::logrt::Logrt* global = GlobalValue::s_global_log;
    if (global != nullptr && global->logger) {
        global->logger->warn("component {} call {} failed: {}", name, fun, e.what());
    }
}

// A failure's text as a reply carries it: the service's own text (an
// exception's message) may be of any length.
std::string replyText(const std::string& text) {
    // Counted in bytes: a text of 256 passes whole, one of 300 becomes its first 256 plus three
    // dots, 259 in all.
    constexpr std::size_t kMost = 256;
    return text.size() <= kMost ? text : text.substr(0, kMost) + "...";
}

std::string noLink(const std::string& name) { return replyText("no component link named \"" + name + "\""); }

}  // namespace

bool KestrelTaskLinks::add(const std::string& name, const std::string& host, std::uint32_t port) {
    // A null link means that the registry refused the name, as it does with a new one past its
    // bound.
    return KestrelComManagement::getInstance()->addCom(name, host, port) != nullptr;
}

bool KestrelTaskLinks::connect(const std::string& name, std::string& reason) {
    const std::shared_ptr<KestrelComponent> com = KestrelComManagement::getInstance()->findKestrelCom(name);
    if (!com) {
        reason = noLink(name);
        return false;
    }
    try {
        if (com->connect()) return true;
        reason = "the service cannot be reached";
    } catch (const std::exception& e) {
        reason = replyText(std::string("the service cannot be reached: ") + e.what());
    }
    return false;
}

std::int32_t KestrelTaskLinks::remove(const std::string& name) {
    return KestrelComManagement::getInstance()->deleteCom(name);
}

std::vector<std::string> KestrelTaskLinks::connectedNames() { return KestrelComManagement::getInstance()->getComList(); }

bool KestrelTaskLinks::call(const std::string& name, const std::string& fun, const std::string& input,
                           std::string& result, std::string& reason) {
    const std::shared_ptr<KestrelComponent> com = KestrelComManagement::getInstance()->findKestrelCom(name);
    if (!com) {
        reason = noLink(name);
        return false;
    }
    Result answer;
    try {
        // The service is asked to block whatever the submitter's envelope said, so the answer read
        // back is the finished result.
        com->call_general_task(answer, fun, input, true);
    } catch (const std::exception& e) {
        logFailure(name, fun, e);
        reason = replyText(std::string("the call failed: ") + e.what());
        return false;
    }
    // Written only after the exchange succeeded, so a failed call leaves the caller's string as it
    // was.
    result = answer.result;
    return true;
}

}  // namespace rc::control
