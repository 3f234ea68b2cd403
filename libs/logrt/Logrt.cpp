#include "logrt/Logrt.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "common/StringUtil.h"
#include "common/mpmc_bounded_queue.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

namespace v::logrt {
namespace {

// `payload` as a line keeps it (see Logrt::kLineBytes) in `out`, which
// takes no more room than that: the start of a longer one, ending between
// two UTF-8 characters, and its mark.
void assignKept(std::string& out, spdlog::string_view_t payload) {
    const std::size_t kept =
        v::common::StringUtil::utf8Cut(std::string_view(payload.data(), payload.size()), Logrt::kLineBytes);
    if (kept == payload.size()) {
        out.assign(payload.data(), payload.size());
        return;
    }
    char mark[48];
    const int markBytes = std::snprintf(mark, sizeof mark, "... (%zu bytes)", payload.size());
    out.clear();
    out.reserve(kept + sizeof mark);
    out.append(payload.data(), kept);
    if (markBytes > 0) out.append(mark, static_cast<std::size_t>(markBytes));
}

// Synchronous: writes on the caller's thread, each line as the asynchronous
// logger would queue it.
class DirectLogger final : public spdlog::logger {
public:
    using spdlog::logger::logger;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (msg.payload.size() <= Logrt::kLineBytes) {
            spdlog::logger::sink_it_(msg);
            return;
        }
        std::string line;
        assignKept(line, msg.payload);
        spdlog::details::log_msg cut = msg;
        cut.payload = spdlog::string_view_t(line.data(), line.size());
        spdlog::logger::sink_it_(cut);
    }
};

// Asynchronous logger for callers that must never wait for the disk (the
// 1 ms and 4 ms cycles log through it). Callers copy the formatted line into a
// preallocated slot of a lock-free ring and post a semaphore; one worker thread
// per logger writes the slots to the sinks and flushes them periodically.
// A slot keeps its text buffer between uses, so a line that fits the reserved
// room is queued without touching the heap. A slot that took a line longer
// than kKeptRoom gives that room back once the worker has written it: the
// ring holds at most slots x kKeptRoom between bursts, and slots x
// Logrt::kLineBytes during one, whatever lines its callers hand it.
class AsyncLogger final : public spdlog::logger {
public:
    static constexpr std::size_t kReservedLine = 256;
    static constexpr std::size_t kKeptRoom = 4096;

    AsyncLogger(std::string name, std::vector<spdlog::sink_ptr> sinks, std::size_t queueSize,
                Logrt::OverflowPolicy policy, std::function<void()> threadStart,
                std::chrono::milliseconds flushInterval, std::function<void()> threadStop)
        : spdlog::logger(std::move(name), sinks.begin(), sinks.end()),
          slots_(roundUpToPowerOfTwo(queueSize)),
          policy_(policy),
          flushInterval_(flushInterval) {
        // Every slot reserves its text room once: fill each through the ring
        // and take it back out, which leaves the ring empty and its texts sized.
        for (std::uint64_t i = 0; i < slots_.capacity(); ++i) {
            slots_.enqueue_with([](Slot& slot) { slot.payload.reserve(kReservedLine); });
            slots_.dequeue_with([](Slot&) {});
        }
        if (sem_init(&wake_, 0, 0) != 0) throw std::runtime_error("logger semaphore cannot be created");
        worker_ = std::thread([this, start = std::move(threadStart), stop = std::move(threadStop)] {
            if (start) start();
            workerLoop();
            if (stop) stop();
        });
    }

    ~AsyncLogger() override {
        stop_.store(true, std::memory_order_release);
        sem_post(&wake_);
        if (worker_.joinable()) worker_.join();
        sem_destroy(&wake_);
    }

    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

    // Until every line queued before the call is written and its sinks
    // flushed; false when `limit` passed first.
    bool waitFlushed(std::chrono::milliseconds limit) {
        const std::uint64_t target = queued_.load(std::memory_order_acquire);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        flush_();
        while (flushed_.load(std::memory_order_acquire) < target) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        while (!tryPush(msg)) {
            if (policy_ == Logrt::kDiscardNew || stop_.load(std::memory_order_acquire)) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        queued_.fetch_add(1, std::memory_order_acq_rel);
        sem_post(&wake_);
    }

    void flush_() override {
        flushRequested_.store(true, std::memory_order_release);
        sem_post(&wake_);
    }

private:
    struct Slot {
        spdlog::level::level_enum level = spdlog::level::info;
        spdlog::log_clock::time_point time;
        std::size_t threadId = 0;
        spdlog::source_loc source;
        std::string payload;
    };

    // The ring needs a power of two; a requested size is never shrunk.
    static std::uint64_t roundUpToPowerOfTwo(std::size_t n) {
        std::uint64_t capacity = 1;
        while (capacity < n) capacity <<= 1;
        return capacity;
    }

    bool tryPush(const spdlog::details::log_msg& msg) {
        return slots_.enqueue_with([&msg](Slot& slot) {
            slot.level = msg.level;
            slot.time = msg.time;
            slot.threadId = msg.thread_id;
            slot.source = msg.source;
            assignKept(slot.payload, msg.payload);
        });
    }

    // Single consumer: the worker thread.
    bool popAndWrite() {
        return slots_.dequeue_with([this](Slot& slot) {
            spdlog::details::log_msg msg(slot.time, slot.source, name_, slot.level,
                                         spdlog::string_view_t(slot.payload.data(), slot.payload.size()));
            msg.thread_id = slot.threadId;
            writeToSinks(msg);
            written_.fetch_add(1, std::memory_order_relaxed);
            if (slot.payload.capacity() > kKeptRoom) {
                std::string().swap(slot.payload);
                slot.payload.reserve(kReservedLine);
            }
        });
    }

    void writeToSinks(const spdlog::details::log_msg& msg) {
        for (auto& sink : sinks_) {
            if (!sink->should_log(msg.level)) continue;
            try {
                sink->log(msg);
            } catch (const std::exception& ex) {
                err_handler_(ex.what());
            } catch (...) {
                err_handler_("unknown exception in log sink");
            }
        }
        if (should_flush_(msg)) flushSinks();
    }

    void flushSinks() {
        const std::uint64_t written = written_.load(std::memory_order_relaxed);
        for (auto& sink : sinks_) {
            try {
                sink->flush();
            } catch (const std::exception& ex) {
                err_handler_(ex.what());
            } catch (...) {
                err_handler_("unknown exception in log sink flush");
            }
        }
        flushed_.store(written, std::memory_order_release);
    }

    void waitForWork(std::chrono::steady_clock::time_point deadline) {
        if (flushInterval_.count() <= 0) {
            while (sem_wait(&wake_) != 0 && errno == EINTR) {
            }
            return;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        ts.tv_nsec = static_cast<long>(ns % 1000000000);
        // steady_clock is CLOCK_MONOTONIC on Linux
        while (sem_clockwait(&wake_, CLOCK_MONOTONIC, &ts) != 0 && errno == EINTR) {
        }
    }

    void workerLoop() {
        auto nextFlush = std::chrono::steady_clock::now() + flushInterval_;
        for (;;) {
            waitForWork(nextFlush);
            while (popAndWrite()) {
            }
            const auto now = std::chrono::steady_clock::now();
            const bool periodic = flushInterval_.count() > 0 && now >= nextFlush;
            if (flushRequested_.exchange(false, std::memory_order_acq_rel) || periodic) {
                flushSinks();
                if (periodic) nextFlush = now + flushInterval_;
            }
            if (stop_.load(std::memory_order_acquire)) {
                while (popAndWrite()) {
                }
                flushSinks();
                return;
            }
        }
    }

    v::common::mpmc_bounded_queue<Slot> slots_;
    const Logrt::OverflowPolicy policy_;
    const std::chrono::milliseconds flushInterval_;
    std::atomic<bool> flushRequested_{false};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> dropped_{0};
    // Lines queued, written by the worker, and written when the sinks were
    // last flushed.
    std::atomic<std::uint64_t> queued_{0};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> flushed_{0};
    sem_t wake_{};
    std::thread worker_;
};

}  // namespace

Logrt::Logrt(LogType type, const std::string& name, std::vector<SinkPtr> sinks, std::size_t queueSize,
             OverflowPolicy policy, std::function<void()> threadStart, std::chrono::milliseconds flushInterval,
             std::function<void()> threadStop) {
    // Refuse a taken name before a worker thread is started for nothing.
    if (spdlog::get(name)) throw spdlog::spdlog_ex("logger with name '" + name + "' already exists");
    if (type == 0) {
        logger = std::make_shared<AsyncLogger>(name, std::move(sinks), queueSize, policy, std::move(threadStart),
                                               flushInterval, std::move(threadStop));
    } else {
        logger = std::make_shared<DirectLogger>(name, sinks.begin(), sinks.end());
    }
    logger->set_pattern("[%H:%M:%S][%l]%v", spdlog::pattern_time_type::local);
    logger->flush_on(spdlog::level::err);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
}

bool waitFlushed(spdlog::logger& logger, std::chrono::milliseconds limit) {
    if (auto* async = dynamic_cast<AsyncLogger*>(&logger)) return async->waitFlushed(limit);
    logger.flush();
    return true;
}

std::uint64_t Logrt::droppedCount() const {
    auto* async = dynamic_cast<AsyncLogger*>(logger.get());
    return async ? async->dropped() : 0;
}

}  // namespace v::logrt
