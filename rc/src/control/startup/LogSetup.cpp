#include "control/startup/LogSetup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "control/startup/DailySizeFileSink.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/OwnDocuments.h"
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
// The user interface's log takes the lines any browser-side peer sends: a
// day's file stops growing at this size (the lines after it are dropped,
// one line says so), so that no peer can fill the disk through it.
constexpr std::size_t kUiLogDayMaxSize = 64 * 1024 * 1024;

// A day's file of `inner` (which rotates daily) bounded to `maxBytes`;
// counting starts from what today's file already holds.
class DayBoundedSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    DayBoundedSink(std::shared_ptr<spdlog::sinks::daily_file_sink_mt> inner, std::size_t maxBytes)
        : inner_(std::move(inner)), maxBytes_(maxBytes), day_(dayOf(spdlog::log_clock::now())) {
        std::error_code ignored;
        const auto size = std::filesystem::file_size(inner_->filename(), ignored);
        if (!ignored) written_ = static_cast<std::size_t>(size);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const int day = dayOf(msg.time);
        if (day != day_) {
            day_ = day;
            written_ = 0;
            dropping_ = false;
        }
        if (dropping_) return;
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        if (line.size() > maxBytes_ - std::min(maxBytes_, written_)) {
            dropping_ = true;
            const std::string notice = "the day's log has reached " + std::to_string(maxBytes_ >> 20) +
                                       " MiB; later lines of the day are dropped";
            spdlog::details::log_msg last(msg.time, msg.source, msg.logger_name, msg.level, notice);
            inner_->log(last);
            return;
        }
        written_ += line.size();
        inner_->log(msg);
    }
    void flush_() override { inner_->flush(); }
    void set_pattern_(const std::string& pattern) override {
        base_sink::set_pattern_(pattern);
        inner_->set_pattern(pattern);
    }
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
        inner_->set_formatter(formatter->clone());
        base_sink::set_formatter_(std::move(formatter));
    }

private:
    static int dayOf(spdlog::log_clock::time_point when) {
        const std::time_t t = spdlog::log_clock::to_time_t(when);
        std::tm local{};
        localtime_r(&t, &local);
        return local.tm_year * 1000 + local.tm_yday;
    }

    std::shared_ptr<spdlog::sinks::daily_file_sink_mt> inner_;
    const std::size_t maxBytes_;
    int day_;
    std::size_t written_ = 0;
    bool dropping_ = false;
};

// Set once the terminal has been told that a log cannot be written; cleared
// when its file takes lines again, so that a later failure is told again.
using Reported = std::shared_ptr<std::atomic<bool>>;

// The file sink `inner` as it is: a flush that ended without error after
// lines were given to it means they reached the file, and writing has
// recovered. Errors pass on to the logger's handler unchanged.
class RecoveryWatchSink final : public spdlog::sinks::sink {
public:
    RecoveryWatchSink(std::shared_ptr<spdlog::sinks::sink> inner, Reported reported)
        : inner_(std::move(inner)), reported_(std::move(reported)) {
        set_level(inner_->level());
    }
    void log(const spdlog::details::log_msg& msg) override {
        inner_->log(msg);
        written_.store(true);
    }
    void flush() override {
        // A failed flush may drop what it held: only a flush that succeeds
        // right after lines were taken shows that they reached the file.
        const bool wrote = written_.exchange(false);
        inner_->flush();
        if (wrote) reported_->store(false);
    }
    void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        inner_->set_formatter(std::move(formatter));
    }

private:
    std::shared_ptr<spdlog::sinks::sink> inner_;
    Reported reported_;
    std::atomic<bool> written_{false};
};

v::logrt::Logrt* build(const std::string& name, std::vector<v::logrt::Logrt::SinkPtr> sinks, const char* pattern,
                       spdlog::level::level_enum flushLevel, Reported reported) {
    auto* log = new v::logrt::Logrt(0, name, sinks.begin(), sinks.end(), kQueueSize, v::logrt::Logrt::kDiscardNew,
                                    {}, kFlushInterval, {});
    log->logger->set_pattern(pattern, spdlog::pattern_time_type::local);
    log->logger->flush_on(flushLevel);
    // A full disk fails every write and flush of a file log from then on:
    // the terminal (or the journal behind it) is told once per episode, not
    // every second for as long as the disk stays full.
    log->logger->set_error_handler([name, reported](const std::string& what) {
        if (reported->exchange(true)) return;
        std::fprintf(stderr,
                     "brixcore: the %s log cannot be written (%s); its further write errors are not reported "
                     "until it is written again\n",
                     name.c_str(), what.c_str());
        std::fflush(stderr);
    });
    return log;
}

// <home>/logs/<name>: where the controller's own logs are kept (OwnDocuments,
// which keeps programs from changing them).
std::string logFile(const std::string& home, const char* name) {
    return home + "/" + OwnDocuments::kLogsFolder + "/" + name;
}

// `sinks` with the file sink `make` builds, or without it when its file
// cannot be opened (a file where the logs folder belongs, a folder where
// the day's file belongs): the controller runs on without that file, and
// the terminal says so.
template <class Make>
std::vector<v::logrt::Logrt::SinkPtr> withFileSink(const char* name, std::vector<v::logrt::Logrt::SinkPtr> sinks,
                                                   const Reported& reported, Make make) {
    try {
        sinks.push_back(std::make_shared<RecoveryWatchSink>(make(), reported));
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
    const Reported reported = std::make_shared<std::atomic<bool>>(false);
    auto sinks = withFileSink("global_logger", {ui}, reported, [&home] {
        auto file = std::make_shared<spdlog::sinks::daily_size_file_sink_mt>(
            logFile(home, OwnDocuments::kProcessLog), kProcessLogMaxSize, kProcessLogMaxFiles, 0, 1);
        file->set_level(spdlog::level::debug);
        return file;
    });
    auto* log = build("global_logger", std::move(sinks), kFilePattern, spdlog::level::info, reported);
    GlobalValue::s_global_log = log;
    return log;
}

v::logrt::Logrt* LogSetup::systemLogInit(const std::string& home) {
    const Reported reported = std::make_shared<std::atomic<bool>>(false);
    auto sinks = withFileSink("ec_logger", {}, reported, [&home] {
        return std::make_shared<spdlog::sinks::daily_file_sink_mt>(logFile(home, OwnDocuments::kEtherCatLog), 0, 1);
    });
    return build("ec_logger", std::move(sinks), kFilePattern, spdlog::level::err, reported);
}

v::logrt::Logrt* LogSetup::diagnosisLogInit(const std::string& home) {
    const Reported reported = std::make_shared<std::atomic<bool>>(false);
    auto sinks = withFileSink("diagnosis_logger", {}, reported, [&home] {
        return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            logFile(home, OwnDocuments::kDiagnosisFolder) + "/diagnosis_logger", kDiagnosisLogMaxSize,
            kDiagnosisLogMaxFiles);
    });
    return build("diagnosis_logger", std::move(sinks), kFilePattern, spdlog::level::info, reported);
}

v::logrt::Logrt* LogSetup::uiLogInit(const std::string& home) {
    const Reported reported = std::make_shared<std::atomic<bool>>(false);
    auto sinks = withFileSink("ui_logger", {}, reported, [&home] {
        auto file =
            std::make_shared<spdlog::sinks::daily_file_sink_mt>(logFile(home, OwnDocuments::kUserInterfaceLog), 0, 2);
        return std::make_shared<DayBoundedSink>(std::move(file), kUiLogDayMaxSize);
    });
    return build("ui_logger", std::move(sinks), "[%C-%m-%d-%H:%M:%S]%v", spdlog::level::err, reported);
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
