/*
 * Prefixes each line with the calling thread's module name and hands it to one process-wide
 * handler, or to stderr when none is set.
 */
#include "rtt/Logger.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace RTT {
namespace {
std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}
Logger::Handler& handlerSlot() {
    static Logger::Handler h;
    return h;
}
thread_local std::string t_module;
const char* levelName(Logger::LogLevel l) {
    switch (l) {
    case Logger::Debug: return "debug";
    case Logger::Info: return "info";
    case Logger::Warning: return "warning";
    default: return "error";
    }
}
}  // namespace

void Logger::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex());
    handlerSlot() = std::move(handler);
}

void Logger::log(LogLevel level, const std::string& text) {
    const std::string line = t_module.empty() ? text : t_module + ": " + text;
    Handler h;
    {
        // The handler is copied under the lock but called after it is released, so a handler may
        // itself log or call setHandler without deadlocking.
        std::lock_guard<std::mutex> lock(handlerMutex());
        h = handlerSlot();
    }
    if (h) {
        h(level, line);
    } else {
        std::fprintf(stderr, "[rtt][%s] %s\n", levelName(level), line.c_str());
    }
}

// Saving the previous name lets scopes nest: inside "a", a scope "b" prefixes "b: ", and its end
// restores "a".
Logger::In::In(const std::string& module) : previous_(t_module) { t_module = module; }
Logger::In::~In() { t_module = previous_; }
std::string Logger::module() { return t_module; }

}  // namespace RTT
