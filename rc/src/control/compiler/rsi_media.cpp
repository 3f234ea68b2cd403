/*
 * Tracks which program files a Lua state is running, innermost last, so that a file about to start
 * is refused while it is still running further out; each change raises a counter under the global
 * mutex.
 */
#include "control/compiler/rsi_media.h"

#include "control/compiler/GlobalC.h"

namespace rc {
namespace compiler {

bool rsi_media::checkProgramArround(const std::string& path, const bool& flag) {
    std::lock_guard<std::mutex> lk(GlobalC::s_global_mutex);
    // The whole stack is searched: with A running B, a start of A is refused too.
    for (const auto& entry : program_paths) {
        if (entry.first == path) return true;
    }
    program_paths.emplace_back(path, flag);
    program_paths_changes.fetch_add(1, std::memory_order_release);
    return false;
}

void rsi_media::exitProgramArround(const std::string& path) {
    std::lock_guard<std::mutex> lk(GlobalC::s_global_mutex);
    if (!program_paths.empty() && program_paths.back().first == path) {
        program_paths.pop_back();
        program_paths_changes.fetch_add(1, std::memory_order_release);
    }
}

std::pair<std::string, bool> rsi_media::getCurrentPath() {
    std::lock_guard<std::mutex> lk(GlobalC::s_global_mutex);
    if (program_paths.empty()) return {std::string(), false};
    return program_paths.back();
}

}  // namespace compiler
}  // namespace rc
