#include "control/task/TaskLog.h"

#include <array>
#include <memory>

#include "control/base/PeerLogBudget.h"
#include "control/task/Task.h"

namespace rc {
namespace control {
namespace tasklog {

namespace {

constexpr int kSources = Task::Srci + 1;

// The channel each budget names in its count line, by Task::SourceFrom.
constexpr std::array<const char*, kSources> kChannels = {
    "Tasks from the web UI",
    "Tasks from programs",
    "Tasks from the TCP ports",
    "Tasks from Modbus",
    "Tasks from PROFINET",
    nullptr,  // Internal: the controller's own
    "Tasks from RPC",
    "Tasks from the teach pendant",
    "Tasks from the serial links",
    "Tasks from EtherNet/IP",
    "Tasks from function inputs",
    "Tasks from function registers",
    "Tasks from background scripts",
    "Tasks from the app websocket",
    "Tasks from SRCI",
};

// Made once, kept for the process's life: every dispatcher thread writes
// through them.
PeerLogBudget* budgetOf(std::int32_t source) {
    static const std::array<std::unique_ptr<PeerLogBudget>, kSources> budgets = [] {
        std::array<std::unique_ptr<PeerLogBudget>, kSources> made;
        for (int s = 0; s < kSources; ++s)
            if (kChannels[s] != nullptr) made[s] = std::make_unique<PeerLogBudget>(kChannels[s]);
        return made;
    }();
    if (source < 0 || source >= kSources) return nullptr;
    return budgets[source].get();
}

}  // namespace

void taskLine(std::int32_t source, const std::string& line) {
    const std::shared_ptr<spdlog::logger> l = logger();
    if (!l) return;
    if (PeerLogBudget* budget = budgetOf(source)) {
        budget->write(*l, {}, line, spdlog::level::debug);
    } else {
        l->debug("{}", line);
    }
}

}  // namespace tasklog
}  // namespace control
}  // namespace rc
