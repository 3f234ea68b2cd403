#pragma once
// Log sink that keeps the lines of the process log for the user interface,
// which collects them from s_ui_log_list (front first) while holding s_mutex.
// Heavy header (spdlog): include it only where the sink is built or collected.
#include <list>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

namespace rc::control {

class UISink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Lines waiting for the user interface; a new line is dropped while this
    // many wait, so the oldest uncollected lines are kept.
    static constexpr std::size_t kMaxLines = 512;
    // The bytes those lines may take together; a new line that would pass
    // them is dropped too. Any peer can write the process log (an RPC
    // log_info call takes a line of 256 KiB), and every waiting line goes
    // out in one message to each page: escaped, at most six bytes a byte,
    // it stays within the 8 MiB a page may leave unsent, so no page is
    // closed for it, and a flood holds 1 MiB here instead of 128.
    static constexpr std::size_t kMaxBytes = 1u << 20;

    static std::list<std::string> s_ui_log_list;
    static std::mutex s_mutex;

protected:
    void _sink_it(const spdlog::details::log_msg& msg);
    void sink_it_(const spdlog::details::log_msg& msg) override { _sink_it(msg); }
    void flush_() override {}
};

}  // namespace rc::control
