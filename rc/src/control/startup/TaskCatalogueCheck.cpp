#include "control/startup/TaskCatalogueCheck.h"

#include <spdlog/spdlog.h>

#include <stdexcept>
#include <string>

#include "control/base/RCError.h"
#include "control/task/catalogue/TaskCatalogue.h"

namespace rc::control {

namespace {

// Raised when the catalogue and the handlers disagree: the controller would
// refuse or misroute the kind, so it does not start.
constexpr std::uint32_t kCatalogueCategory = 1;
constexpr std::uint32_t kCatalogueNumber = 771;

}  // namespace

void requireTaskCatalogue(const std::vector<AttachedHandler>& attached) {
    const std::vector<std::string> faults = checkTaskCatalogue(taskCatalogue(), attached, registeredTaskNames());
    if (faults.empty()) return;
    auto log = spdlog::get("global_logger");
    for (const std::string& fault : faults) {
        if (log) log->error("Task catalogue: {}", fault);
    }
    const RCError err(0, kCatalogueCategory, kCatalogueNumber, "Task catalogue error", faults.front().c_str(),
                      RCError::NONE, true, false, "", 0, false);
    throw std::runtime_error("task catalogue: " + faults.front());
}

}  // namespace rc::control
