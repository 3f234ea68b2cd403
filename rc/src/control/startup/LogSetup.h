#pragma once
// The four named loggers of the controller, built once at start-up on the
// main thread, in the order userLogInit, systemLogInit, diagnosisLogInit,
// uiLogInit, after the home directory's log folders exist. The wrappers live
// until the process ends (they are never freed). A logger that cannot be
// built (file not openable, name taken) throws spdlog::spdlog_ex.
#include <string>

namespace v::logrt {
class Logrt;
}

namespace rc::control {

class LogSetup {
public:
    LogSetup() = delete;

    // "global_logger": the user-interface list (info and above) and the
    // process log <home>/logs/process_logger_<date>[_n] (debug and above).
    // Also stored in GlobalValue::s_global_log.
    static v::logrt::Logrt* userLogInit(const std::string& home);
    // "ec_logger": <home>/logs/ec_logger_<date>, new file daily at 00:01.
    static v::logrt::Logrt* systemLogInit(const std::string& home);
    // "diagnosis_logger": <home>/logs/diagnosis/diagnosis_logger, 10 MiB x 10.
    static v::logrt::Logrt* diagnosisLogInit(const std::string& home);
    // "ui_logger": <home>/logs/ui_logger_<date>, new file daily at 00:02.
    static v::logrt::Logrt* uiLogInit(const std::string& home);
};

}  // namespace rc::control
