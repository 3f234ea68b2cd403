#pragma once
// Logging of the task framework: debug lines on the process logger
// "global_logger". Include only from .cpp files (it pulls in the logger).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "common/StringUtil.h"
#include "control/base/GlobalValue.h"
#include "logrt/Logrt.h"

namespace rc {
namespace control {
namespace tasklog {

inline std::shared_ptr<spdlog::logger> logger() {
    if (v::logrt::Logrt* log = GlobalValue::s_global_log) {
        if (log->logger) return log->logger;
    }
    return spdlog::get("global_logger");
}

template <typename... Args>
void debug(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    if (auto l = logger()) l->debug(fmt, std::forward<Args>(args)...);
}

template <typename... Args>
void warn(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    if (auto l = logger()) l->warn(fmt, std::forward<Args>(args)...);
}

// A task's describe text as one log line: its fields are peer text, and a
// line end in them would start a line of the peer's own.
template <typename TaskT>
std::string describeLine(TaskT& task) {
    return v::common::StringUtil::oneLine(task.getDescribe());
}

// A line about a task's take or end (`line`, formatted) at debug level. A
// task of a channel from outside (every Task::SourceFrom but Internal and
// NoSource) writes through its channel's budget (base/PeerLogBudget, one per
// channel for the process's life): a peer's flood of cheap requests would
// otherwise write two lines of the process log per request, as fast as the
// dispatcher takes and ends them. The controller's own tasks write every
// line. Any thread.
void taskLine(std::int32_t source, const std::string& line);

// "<what>: not available yet" once per flag and process, for a step whose
// subsystem is not built; only the first call formats, so a cycle that keeps
// meeting the gap allocates nothing after it.
inline void notAvailableOnce(std::atomic<bool>& said, const char* what) {
    if (said.exchange(true, std::memory_order_relaxed)) return;
    if (auto l = logger()) l->info("{}: not available yet", what);
}

}  // namespace tasklog
}  // namespace control
}  // namespace rc
