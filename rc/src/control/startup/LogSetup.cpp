#include "control/startup/LogSetup.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "control/startup/DailySizeFileSink.h"
#include "control/base/GlobalValue.h"
#include "control/startup/UISink.h"
#include "logrt/Logrt.h"

namespace rc::control {
namespace {

constexpr std::size_t kQueueSize = 4096;
constexpr std::chrono::milliseconds kFlushInterval{3000};
constexpr const char* kFilePattern = "[%C-%m-%d-%H:%M:%S][%l]%v";

constexpr std::size_t kProcessLogMaxSize = 104857600;  // 100 MiB
constexpr std::size_t kProcessLogMaxFiles = 20;
constexpr std::size_t kDiagnosisLogMaxSize = 10485760;  // 10 MiB
constexpr std::size_t kDiagnosisLogMaxFiles = 10;

v::logrt::Logrt* build(const std::string& name, std::vector<v::logrt::Logrt::SinkPtr> sinks, const char* pattern,
                       spdlog::level::level_enum flushLevel) {
    auto* log = new v::logrt::Logrt(0, name, sinks.begin(), sinks.end(), kQueueSize, v::logrt::Logrt::kDiscardNew,
                                    {}, kFlushInterval, {});
    log->logger->set_pattern(pattern, spdlog::pattern_time_type::local);
    log->logger->flush_on(flushLevel);
    // A full disk fails every write and flush of a file log from then on:
    // the terminal (or the journal behind it) is told once per log, not
    // every second for as long as the disk stays full.
    auto reported = std::make_shared<std::atomic<bool>>(false);
    log->logger->set_error_handler([name, reported](const std::string& what) {
        if (reported->exchange(true)) return;
        std::fprintf(stderr, "brixcore: the %s log cannot be written (%s); its further write errors are not reported\n",
                     name.c_str(), what.c_str());
        std::fflush(stderr);
    });
    return log;
}

// `sinks` with the file sink `make` builds, or without it when its file
// cannot be opened (a file where the logs folder belongs, a folder where
// the day's file belongs): the controller runs on without that file, and
// the terminal says so.
template <class Make>
std::vector<v::logrt::Logrt::SinkPtr> withFileSink(const char* name, std::vector<v::logrt::Logrt::SinkPtr> sinks,
                                                   Make make) {
    try {
        sinks.push_back(make());
    } catch (const spdlog::spdlog_ex& e) {
        std::fprintf(stderr, "brixcore: the %s log cannot be written (%s); the controller runs without it\n", name,
                     e.what());
        std::fflush(stderr);
    }
    return sinks;
}

}  // namespace

v::logrt::Logrt* LogSetup::userLogInit(const std::string& home) {
    auto ui = std::make_shared<UISink>();
    ui->set_level(spdlog::level::info);
    auto sinks = withFileSink("global_logger", {ui}, [&home] {
        auto file = std::make_shared<spdlog::sinks::daily_size_file_sink_mt>(
            home + "/logs/process_logger", kProcessLogMaxSize, kProcessLogMaxFiles, 0, 1);
        file->set_level(spdlog::level::debug);
        return file;
    });
    auto* log = build("global_logger", std::move(sinks), kFilePattern, spdlog::level::info);
    GlobalValue::s_global_log = log;
    return log;
}

v::logrt::Logrt* LogSetup::systemLogInit(const std::string& home) {
    auto sinks = withFileSink("ec_logger", {}, [&home] {
        return std::make_shared<spdlog::sinks::daily_file_sink_mt>(home + "/logs/ec_logger", 0, 1);
    });
    return build("ec_logger", std::move(sinks), kFilePattern, spdlog::level::err);
}

v::logrt::Logrt* LogSetup::diagnosisLogInit(const std::string& home) {
    auto sinks = withFileSink("diagnosis_logger", {}, [&home] {
        return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(home + "/logs/diagnosis/diagnosis_logger",
                                                                      kDiagnosisLogMaxSize, kDiagnosisLogMaxFiles);
    });
    return build("diagnosis_logger", std::move(sinks), kFilePattern, spdlog::level::info);
}

v::logrt::Logrt* LogSetup::uiLogInit(const std::string& home) {
    auto sinks = withFileSink("ui_logger", {}, [&home] {
        return std::make_shared<spdlog::sinks::daily_file_sink_mt>(home + "/logs/ui_logger", 0, 2);
    });
    return build("ui_logger", std::move(sinks), "[%C-%m-%d-%H:%M:%S]%v", spdlog::level::err);
}

void LogSetup::drain(const std::vector<v::logrt::Logrt*>& logs) {
    for (v::logrt::Logrt* log : logs) {
        if (log == nullptr || !log->logger) continue;
        if (GlobalValue::s_global_log == log) GlobalValue::s_global_log = nullptr;
        spdlog::drop(log->logger->name());
        // An asynchronous logger's destructor writes out its queue, flushes
        // the sinks and joins its worker; it runs here when the wrapper held
        // the last reference.
        std::weak_ptr<spdlog::logger> last = log->logger;
        log->logger.reset();
        if (std::shared_ptr<spdlog::logger> held = last.lock()) {
            // Still referenced elsewhere: at least ask its worker to flush.
            held->flush();
        }
    }
}

}  // namespace rc::control
