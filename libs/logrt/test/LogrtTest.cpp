/*
 * Drives Logrt loggers, asynchronous and synchronous, against sinks living in the test process,
 * and checks what reaches a sink, on which thread, in what order and after how many flushes. A
 * collecting sink stores the formatted lines and has a gate that stalls whoever writes to it,
 * which makes a full queue or an unfinished flush reproducible. The tests poll that sink with a
 * deadline, because an asynchronous line arrives some time after the logging call returns. Loggers
 * register in spdlog's process-wide registry, so a name has to be dropped before it can be used
 * again.
 */
#include "logrt/Logrt.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "AllocCounter.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces AddressSanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__;
// either one selects the sanitizer's heap counter further down.
#define BRIX_LOGRT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRIX_LOGRT_ASAN 1
#endif
#ifdef BRIX_LOGRT_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace {

using namespace std::chrono_literals;
using v::logrt::Logrt;

// Keeps every formatted line; can hold the writer back to fill the queue.
class CollectSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Returns a copy made under dataMutex_, so a test can examine it while the worker keeps
    // appending.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(dataMutex_);
        return lines_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(dataMutex_);
        return threads_;
    }
    int flushes() const { return flushes_.load(); }
    // Closes the gate for writes that have not passed it yet; a line already beyond the wait in
    // sink_it_ is still stored.
    void hold() {
        std::lock_guard<std::mutex> lock(gateMutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(gateMutex_);
            held_ = false;
        }
        gateCv_.notify_all();
    }
    // Polls every millisecond and reads the counter once more after the deadline, so a flush that
    // lands during the last sleep still counts.
    bool waitForFlushes(int n, std::chrono::milliseconds timeout = 5s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (flushes() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        return flushes() >= n;
    }
    bool waitForLines(std::size_t n, std::chrono::milliseconds timeout = 5s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (lines().size() >= n) return true;
            std::this_thread::sleep_for(1ms);
        }
        return lines().size() >= n;
    }
    // Becomes true when a write reaches the sink, before the gate. A test can thus tell that the
    // worker has taken a message and is stuck with it.
    std::atomic<bool> entered{false};

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        entered = true;
        {
            // The gate has its own mutex, separate from dataMutex_, so lines() still answers while
            // a writer is held here. The wait gives the mutex up, which lets release() get in to
            // clear held_.
            std::unique_lock<std::mutex> lock(gateMutex_);
            gateCv_.wait(lock, [this] { return !held_; });
        }
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        // The line and its thread id are appended under one lock, so index i means the same
        // message in both vectors.
        std::lock_guard<std::mutex> lock(dataMutex_);
        lines_.emplace_back(buf.data(), buf.size());
        threads_.push_back(std::this_thread::get_id());
    }
    void flush_() override { ++flushes_; }

private:
    std::mutex dataMutex_;
    std::vector<std::string> lines_;
    std::vector<std::thread::id> threads_;
    std::atomic<int> flushes_{0};
    std::mutex gateMutex_;
    std::condition_variable gateCv_;
    bool held_ = false;
};

// Gives each test a short way to build a logger on a CollectSink and clears the registry
// afterwards. A test that uses a new logger name must add it to the list in TearDown, or the
// registry keeps that logger after the test.
class LogrtTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* name : {"t0", "t1", "ec_logger", "full", "cb", "fl", "fl2", "rt", "wf", "cut0", "cut1", "room"})
            spdlog::drop(name);
    }

    std::unique_ptr<Logrt> make(Logrt::LogType type, const std::string& name, std::shared_ptr<CollectSink> sink,
                                std::size_t queue = 4096, std::chrono::milliseconds flush = 3000ms,
                                std::function<void()> start = {}, std::function<void()> stop = {}) {
        // The vector converts the CollectSink pointer to the base sink type, and its iterators
        // exercise the templated constructor. The policy is fixed to kDiscardNew, so a test that
        // must not lose lines has to stay within the queue size.
        std::vector<Logrt::SinkPtr> sinks{sink};
        return std::make_unique<Logrt>(type, name, sinks.begin(), sinks.end(), queue, Logrt::kDiscardNew,
                                       std::move(start), flush, std::move(stop));
    }
};

TEST_F(LogrtTest, BothTypesWriteEveryLevelInOrderWithTheDefaultPatternAndRegisterByName) {
    // Type 0 is the asynchronous logger and 1 the synchronous one; both must give identical lines.
    for (Logrt::LogType type : {0, 1}) {
        SCOPED_TRACE(type);
        auto sink = std::make_shared<CollectSink>();
        const std::string name = "t" + std::to_string(type);
        auto log = make(type, name, sink);
        EXPECT_EQ(spdlog::get(name), log->logger);
        log->logger->trace("a {}", 1);
        log->logger->debug("b");
        log->logger->error("c");
        ASSERT_TRUE(sink->waitForLines(3));
        const auto lines = sink->lines();
        // The expected shape is [HH:MM:SS][level]text and a newline, for example
        // "[12:34:56][trace]a 1". That trace arrives at all shows that the default level lets
        // everything through.
        const std::regex form(R"(\[\d\d:\d\d:\d\d\]\[(trace|debug|error)\](a 1|b|c)\n)");
        EXPECT_TRUE(std::regex_match(lines[0], form)) << lines[0];
        EXPECT_NE(lines[0].find("[trace]a 1"), std::string::npos);
        EXPECT_NE(lines[1].find("[debug]b"), std::string::npos);
        EXPECT_NE(lines[2].find("[error]c"), std::string::npos);
        // synchronous loggers write on the caller's thread, asynchronous ones never do
        const auto threads = sink->threads();
        // Both sides are booleans: for type 1 the ids must match, for type 0 they must differ.
        EXPECT_EQ(threads[0] == std::this_thread::get_id(), type != 0);
        spdlog::drop(name);
    }
}

TEST_F(LogrtTest, SecondLoggerWithTakenNameIsRefused) {
    auto first = make(0, "ec_logger", std::make_shared<CollectSink>());
    try {
        // The constructor itself must throw, so no second object exists; the check after the catch
        // shows that the name still leads to the first logger.
        make(0, "ec_logger", std::make_shared<CollectSink>());
        FAIL() << "a second ec_logger was accepted";
    } catch (const spdlog::spdlog_ex& ex) {
        EXPECT_STREQ(ex.what(), "logger with name 'ec_logger' already exists");
    }
    EXPECT_EQ(spdlog::get("ec_logger"), first->logger);
}

TEST_F(LogrtTest, FullQueueDropsTheNewMessagesWithoutBlockingTheCaller) {
    auto sink = std::make_shared<CollectSink>();
    sink->hold();
    auto log = make(0, "full", sink, 4);
    // m0 is sent alone and awaited inside the sink, so the number of occupied slots is known
    // before the burst starts.
    log->logger->info("m0");
    // the worker holds m0's slot until the sink returns
    while (!sink->entered) std::this_thread::sleep_for(1ms);
    const auto start = std::chrono::steady_clock::now();
    // With four slots and m0 in one, m1 to m3 fill the other three and m4 to m9 find no room. That
    // gives the four lines and six drops expected below. The one-second limit is generous: it only
    // has to tell dropping from waiting on the held sink.
    for (int i = 1; i < 10; ++i) log->logger->info("m{}", i);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    sink->release();
    ASSERT_TRUE(sink->waitForLines(4));
    // Leaves time for a surplus line to show up, since waitForLines returns as soon as the fourth
    // is there.
    std::this_thread::sleep_for(20ms);
    const auto lines = sink->lines();
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NE(lines[i].find("]m" + std::to_string(i)), std::string::npos);
    EXPECT_EQ(log->droppedCount(), 6u);
}

// The checks stand after the inner block because the logger must end first: its end has to write
// out the queue and run the stop callback. The captured variables are declared outside the block
// so that they outlive the worker using them.
TEST_F(LogrtTest, CallbacksRunOnTheWorkerAndQueuedMessagesSurviveTheEnd) {
    std::atomic<int> started{0}, stopped{0};
    std::thread::id startThread;
    auto sink = std::make_shared<CollectSink>();
    {
        auto log = make(
            0, "cb", sink, 4096, 3000ms,
            [&] {
                startThread = std::this_thread::get_id();
                ++started;
            },
            [&] { ++stopped; });
        for (int i = 0; i < 100; ++i) log->logger->info("x{}", i);
        // Removes the registry's reference, so that it does not keep the logger alive past the
        // block.
        spdlog::drop("cb");
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(stopped, 1);
    EXPECT_NE(startThread, std::this_thread::get_id());
    EXPECT_EQ(sink->lines().size(), 100u);
}

TEST_F(LogrtTest, SinksAreFlushedPeriodicallyAndOnError) {
    auto sink = std::make_shared<CollectSink>();
    auto log = make(0, "fl", sink, 4096, 20ms);
    // Nothing has been logged here, so both flushes can come only from the 20 ms interval.
    EXPECT_TRUE(sink->waitForFlushes(2));

    auto quiet = std::make_shared<CollectSink>();
    auto log2 = make(0, "fl2", quiet, 4096, 0ms);  // no periodic flush
    log2->logger->info("i");
    ASSERT_TRUE(quiet->waitForLines(1));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(quiet->flushes(), 0);
    log2->logger->error("e");
    ASSERT_TRUE(quiet->waitForLines(2));
    EXPECT_TRUE(quiet->waitForFlushes(1));
    std::this_thread::sleep_for(20ms);
    // Exactly one flush: the info line caused none, the error line caused one, and no timer added
    // another.
    EXPECT_EQ(quiet->flushes(), 1);
}

TEST_F(LogrtTest, WaitFlushedReturnsOnceTheQueuedLinesAreWrittenAndFlushed) {
    auto sink = std::make_shared<CollectSink>();
    // No periodic flush: only the wait asks for one.
    auto log = make(0, "wf", sink, 4096, 0ms);
    // The gate closes before the first line, so none of the 20 can be stored and the 50 ms wait
    // has to run out.
    sink->hold();
    for (int i = 0; i < 20; ++i) log->logger->debug("line {}", i);
    // The worker is held inside the sink: the lines are not written yet.
    EXPECT_FALSE(v::logrt::waitFlushed(*log->logger, 50ms));
    EXPECT_LT(sink->lines().size(), 20u);
    sink->release();
    EXPECT_TRUE(v::logrt::waitFlushed(*log->logger, 5000ms));
    EXPECT_EQ(sink->lines().size(), 20u);
    EXPECT_GE(sink->flushes(), 1);
    // A synchronous logger has nothing queued: flushed at once.
    auto direct = std::make_shared<CollectSink>();
    // Built directly with spdlog and never registered, so TearDown has no name to drop for it.
    spdlog::logger plain("plain", direct);
    plain.info("x");
    EXPECT_TRUE(v::logrt::waitFlushed(plain, 0ms));
    EXPECT_EQ(direct->flushes(), 1);
}

TEST_F(LogrtTest, AsynchronousLoggingOfAShortLineDoesNotAllocateOnTheCaller) {
    auto sink = std::make_shared<CollectSink>();
    auto log = make(0, "rt", sink);
    // Lets one-time allocations of the first call happen before counting starts.
    log->logger->info("warm {}", 0);
    ASSERT_TRUE(sink->waitForLines(1));
    // Counts from here to the check, so the 50 calls must format and queue their lines without a
    // single allocation. The worker's own work is not what is tested.
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 50; ++i) log->logger->info("cycle {} joint {:.3f}", i, 0.5 * i);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(sink->waitForLines(51));
}

// A line's payload past 256 KiB is cut between two UTF-8 characters and
// says how long it was; one at the bound is written whole. The same for
// both kinds of logger: the synchronous one bounds its file's lines.
TEST_F(LogrtTest, APayloadPastTheBoundIsCutOnACharacterBoundaryWithItsSize) {
    // Written out instead of taken from Logrt::kLineBytes, so changing that constant makes this
    // test fail until the expected lines are reconsidered.
    constexpr std::size_t kBound = 256 * 1024;
    const std::string e = "\xC3\xA9";  // U+00E9, two bytes
    // Each case pairs a payload with the exact text expected. In "a character across the bound",
    // the two-byte character starts at offset kBound - 1 and would end one byte past the limit, so
    // the cut moves back to kBound - 1. The reported size is that of the whole payload: kBound - 1
    // + 2 + 4 = kBound + 5.
    struct Case {
        const char* name;
        std::string payload;
        std::string line;
    } const cases[] = {
        {"short", "a short line", "a short line"},
        {"at the bound", std::string(kBound, 'a'), std::string(kBound, 'a')},
        {"one byte past", std::string(kBound + 1, 'b'),
         std::string(kBound, 'b') + "... (" + std::to_string(kBound + 1) + " bytes)"},
        {"megabytes", std::string(4 << 20, 'c'),
         std::string(kBound, 'c') + "... (" + std::to_string(4 << 20) + " bytes)"},
        // the bound falls inside the last character: it goes whole
        {"a character across the bound", std::string(kBound - 1, 'd') + e + "tail",
         std::string(kBound - 1, 'd') + "... (" + std::to_string(kBound + 5) + " bytes)"},
        {"a character ending at the bound", std::string(kBound - 2, 'f') + e + "tail",
         std::string(kBound - 2, 'f') + e + "... (" + std::to_string(kBound + 4) + " bytes)"},
    };
    for (Logrt::LogType type : {0, 1}) {
        SCOPED_TRACE(type);
        auto sink = std::make_shared<CollectSink>();
        const std::string name = "cut" + std::to_string(type);
        auto log = make(type, name, sink);
        // Reduces the pattern to the bare message, so a line can be compared byte for byte with no
        // time or level in front.
        log->logger->set_pattern("%v");
        for (const Case& c : cases) log->logger->info("{}", c.payload);
        ASSERT_TRUE(sink->waitForLines(std::size(cases)));
        const auto lines = sink->lines();
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            // Compares inside EXPECT_TRUE so that a failure prints a size instead of two texts of
            // 256 KiB.
            EXPECT_TRUE(lines[i] == cases[i].line + "\n") << lines[i].size() << " bytes";
        }
        spdlog::drop(name);
    }
}

// The heap in use by the whole process, in bytes.
std::size_t heapInUse() {
#ifdef BRIX_LOGRT_ASAN
    // AddressSanitizer replaces malloc, so the figure has to come from its own allocator and not
    // from glibc's statistics.
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Writes nothing: the lines' own room is the queue's.
class NullSink : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg&) override {}
    void flush_() override {}
};

// Each slot of the queue keeps the room of the line it held: 256 lines of a
// megabyte through 64 slots would leave 64 MiB in the queue (16 MiB when
// cut). Once written, a long line's room goes back.
TEST_F(LogrtTest, TheQueueGivesTheRoomOfLongLinesBackOnceTheyAreWritten) {
    std::vector<Logrt::SinkPtr> sinks{std::make_shared<NullSink>()};
    // kBlockRetry makes the caller wait for room, so all 256 lines pass through the queue and the
    // dropped count must stay 0.
    auto log = std::make_unique<Logrt>(0, "room", sinks.begin(), sinks.end(), 64, Logrt::kBlockRetry,
                                       std::function<void()>{}, 0ms, std::function<void()>{});
    const std::string text(1 << 20, 'x');
    // An empty flush first shows that the worker is running, so its start-up is over before the
    // baseline is read. The text also exists by then and cancels out of the difference.
    ASSERT_TRUE(v::logrt::waitFlushed(*log->logger, 5000ms));
    const std::size_t before = heapInUse();
    // 256 lines through 64 slots use each slot about four times, so each one has held a long line.
    for (int i = 0; i < 256; ++i) log->logger->info("{} {}", i, text);
    ASSERT_TRUE(v::logrt::waitFlushed(*log->logger, 30000ms));
    const std::size_t after = heapInUse();
    std::printf("[ measured ] heap after 256 lines of 1 MiB: %+.1f MiB\n",
                (static_cast<double>(after) - static_cast<double>(before)) / (1 << 20));
    // Slots that kept even the cut lines would hold 64 times 256 KiB, or 16 MiB; the 4 MiB
    // allowance stays well below that and still tolerates unrelated heap noise.
    EXPECT_LT(after, before + (4u << 20));
    EXPECT_EQ(log->droppedCount(), 0u);
}

}  // namespace
