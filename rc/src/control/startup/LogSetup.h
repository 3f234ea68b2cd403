#pragma once
// The four named loggers of the controller, built once at start-up on the
// main thread, in the order userLogInit, systemLogInit, diagnosisLogInit,
// uiLogInit, after the home directory's log folders exist. The wrappers live
// until the process ends (they are never freed). A logger that cannot be
// built (file not openable, name taken) throws spdlog::spdlog_ex.
// drain() runs once at the end of the process, on the main thread, after
// the threads that log have been stopped.
#include <string>
#include <vector>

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

    // Writes every line still queued in the given loggers to their files,
    // flushes them and ends their worker threads; returns when that is done.
    // The loggers are unregistered by name and their wrappers keep an empty
    // logger (GlobalValue::s_global_log is cleared), so later lines go
    // nowhere rather than to a logger without a worker. Null entries and
    // loggers drained before are skipped.
    static void drain(const std::vector<v::logrt::Logrt*>& logs);
};

}  // namespace rc::control
