#include "control/startup/UISink.h"

#include <algorithm>

namespace rc::control {

std::list<std::string> UISink::s_ui_log_list;
std::mutex UISink::s_mutex;

void UISink::_sink_it(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_ui_log_list.size() >= kMaxLines) return;
    // The readers take lines out on their own: what waits is counted anew.
    std::size_t waiting = 0;
    for (const std::string& line : s_ui_log_list) waiting += line.size();
    if (formatted.size() > kMaxBytes - std::min(kMaxBytes, waiting)) return;
    s_ui_log_list.emplace_back(formatted.data(), formatted.size());
}

}  // namespace rc::control
