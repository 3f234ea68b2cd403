#pragma once
// A capture of the process log for the script tests that read what a
// function logs.
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>

namespace rc::control::test {

// While it lives, the process log (the logger the task framework finds)
// writes here, each line in `pattern`.
class LogCapture {
public:
    explicit LogCapture(const char* pattern) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        logger_ = std::make_shared<spdlog::logger>("global_logger", sink);
        logger_->set_pattern(pattern);
        spdlog::register_logger(logger_);
    }
    ~LogCapture() { spdlog::drop("global_logger"); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string lines() {
        logger_->flush();
        return out_.str();
    }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace rc::control::test
