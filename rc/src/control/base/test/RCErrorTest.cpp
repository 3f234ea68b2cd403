/*
 * Raises error records and checks the text they compose, the copy left in a process-wide queue,
 * the exception they throw and the line they log. Constructing a record with arguments is itself
 * the action: it takes an id, cuts the texts and puts a copy in the queue, so cases raise first
 * and then compose, dequeue or notify. The queue, the id counter and the spdlog registry are
 * shared by the whole process, which is why the fixture empties the queue around each case and
 * drops the logger afterwards. Where another thread may be raising, the draining side holds
 * RCError::s_mutex.
 */
#include "control/base/RCError.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "control/base/RaisedOnThread.h"
#include "control/base/test/ErrorListDrain.h"

using rc::control::RCError;
using rc::control::RCRunException;

namespace {

// Empties the process-wide error ring so every test starts from nothing.
void drainErrorList() {
    // The lock is taken here because drainErrors does not take it: std::mutex is not recursive, so
    // a second lock inside would hang.
    std::lock_guard<std::mutex> lock(RCError::s_mutex);
    rc::control::test::drainErrors();
}

// Leaves a case to name just what it varies; the high byte and the error type stay 0 and the
// folder flag false. The record is returned as a temporary, so the caller gets the very object
// constructed, with the id its queued copy carries.
RCError raise(std::uint32_t category, std::uint32_t number, const char* message,
              const char* detail, const char* suggestion = "", bool record = true,
              bool window = false, RCError::RcEvent event = RCError::NONE) {
    return RCError(0, category, number, message, detail, event, record, false, suggestion, 0, window);
}

// The queue is emptied before a case, against records other suites left, and after it, so none are
// passed on. Dropping the logger matters because spdlog throws when a name is registered twice,
// and more than one case registers "global_logger"; dropping a name nobody registered has no
// effect.
class RCErrorTest : public ::testing::Test {
protected:
    void SetUp() override { drainErrorList(); }
    void TearDown() override {
        drainErrorList();
        spdlog::drop("global_logger");
    }
};

struct ComposeCase {
    std::uint32_t category, number;
    const char* message;
    const char* detail;
    const char* suggestion;
    const char* expected;
};

// The detail is followed by a full stop and a blank even when no suggestion comes after, hence the
// trailing blank in the second row. The code is printed as eight hex digits: 2308 is 0x904, so
// category 1 gives 0x00010904.
TEST_F(RCErrorTest, ComposesTheUserVisibleText) {
    const ComposeCase cases[] = {
        {193, 1, "Task Parameter mismatch", "", "", "[0x00C10001]Task Parameter mismatch:"},
        {1, 2308, "Get event list error", "File event_action fail", "",
         "[0x00010904]Get event list error:File event_action fail. "},
        {0, 7, "Robot power on error", "bus down", "Restart the controller",
         "[0x00000007]Robot power on error:bus down. Restart the controller"},
        // Without a detail the suggestion follows the colon directly.
        {163, 260, "Power control board error", "", "Restart the controller",
         "[0x00A30104]Power control board error:Restart the controller"},
    };
    for (const auto& c : cases) {
        RCError e = raise(c.category, c.number, c.message, c.detail, c.suggestion);
        EXPECT_EQ(e.compose(), c.expected);
        char buffer[RCError::kNotifyBufferSize];
        // The buffer form returns the length without the terminator, and must give the same text
        // as the string form.
        EXPECT_EQ(e.compose(buffer, sizeof buffer), static_cast<int>(std::strlen(c.expected)));
        EXPECT_STREQ(buffer, c.expected);
    }
}

TEST_F(RCErrorTest, EmptyRecordIsNoErrorAndIsNotQueued) {
    // An empty record is what a consumer passes to dequeue as the place to fill. If constructing
    // one queued it, draining would add to the queue it empties.
    RCError e;
    EXPECT_EQ(e.compose(), "[0x00000000]no error:");
    EXPECT_EQ(e.code, 0u);
    EXPECT_EQ(e.id, 0);
    EXPECT_FALSE(e.record);
    EXPECT_FALSE(e.getTarFolder());
    EXPECT_FALSE(e.getWindow());
    EXPECT_EQ(e.getErrType(), 0);
    EXPECT_EQ(e.getRCErrorEvent(), RCError::NONE);
    EXPECT_TRUE(RCError::s_error_list.is_empty());
}

TEST_F(RCErrorTest, CodeCombinesHighByteCategoryAndNumber) {
    // The first argument fills the top byte, the category the next, the number the low 16 bits: 1,
    // 2, 3 give 0x01020003, and 163 (0xA3) with 260 (0x104) gives 0x00A30104.
    struct Case {
        std::uint32_t a, category, number, code;
    } cases[] = {
        {0, 163, 260, 0x00A30104u},
        {0, 1, 2822, 0x00010B06u},
        {0, 193, 1, 0x00C10001u},
        {0, 0, 0, 0u},
        {1, 2, 3, 0x01020003u},
    };
    for (const auto& c : cases) {
        RCError e(c.a, c.category, c.number, "m", "", RCError::NONE, true, false, "", 0, false);
        EXPECT_EQ(e.code, c.code) << c.category << "/" << c.number;
    }
}

TEST_F(RCErrorTest, RaisingQueuesACopyWithEveryField) {
    // Nearly every argument differs from its usual value, so a field lost or swapped in the copy
    // shows. The record flag is false here and the copy is queued all the same: the flag does not
    // decide queueing.
    RCError raised(0, 16, 5, "Activate force control fail", "sensor", RCError::DISABLE, false, true,
                   "Check the sensor", 3, true);
    RCError out;
    ASSERT_TRUE(RCError::s_error_list.dequeue(out));
    EXPECT_EQ(out.id, raised.id);
    EXPECT_EQ(out.code, 0x00100005u);
    EXPECT_STREQ(out.message, "Activate force control fail");
    EXPECT_STREQ(out.detail, "sensor");
    EXPECT_STREQ(out.suggestion, "Check the sensor");
    EXPECT_EQ(out.getRCErrorEvent(), RCError::DISABLE);
    EXPECT_FALSE(out.record);
    EXPECT_TRUE(out.getTarFolder());
    EXPECT_EQ(out.getErrType(), 3);
    EXPECT_TRUE(out.getWindow());
    EXPECT_TRUE(RCError::s_error_list.is_empty());
}

// With no message, nothing stands between the code and the colon, and the absent detail brings no
// full stop.
TEST_F(RCErrorTest, NullTextsAreTakenAsEmpty) {
    RCError e(0, 1, 1, nullptr, nullptr, RCError::NONE, true, false, nullptr, 0, false);
    EXPECT_EQ(e.compose(), "[0x00010001]:");
}

TEST_F(RCErrorTest, LongTextsAreCutTo511BytesAndStayTerminated) {
    const std::string long_text(600, 'x');
    // Each text is cut on its own, so a long message takes no room from the detail. The composed
    // string is not cut again; the three separators are the colon, the full stop and the blank.
    RCError e = raise(1, 1, long_text.c_str(), long_text.c_str(), long_text.c_str());
    for (const char* field : {e.message, e.detail, e.suggestion}) {
        EXPECT_EQ(std::strlen(field), 511u);
        EXPECT_EQ(std::string(field), long_text.substr(0, 511));
    }
    // The longest composition: 12 for the code, 3 x 511 texts, 3 separators.
    EXPECT_EQ(e.compose().size(), 1548u);
}

TEST_F(RCErrorTest, The65thRecordIsDroppedUntilOneIsDrained) {
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 64; ++i) ids.push_back(raise(1, i, "fill", "").id);
    // The queue holds 64 records and refuses the newest when full instead of overwriting the
    // oldest. The caller is not told through the record: its code, 64 being 0x40, is composed as
    // usual.
    RCError dropped = raise(1, 64, "dropped", "");
    EXPECT_EQ(dropped.code, 0x00010040u) << "the caller's record stays valid";
    EXPECT_EQ(RCError::s_error_list.size(), 64);

    RCError out;
    ASSERT_TRUE(RCError::s_error_list.dequeue(out));
    EXPECT_EQ(out.id, ids.front());
    // One dequeue made one place, so this record gets in behind the 63 that remain, and the drain
    // below finds 64 again with this one last.
    RCError queued = raise(1, 65, "queued again", "");

    std::vector<std::int32_t> drained;
    while (RCError::s_error_list.dequeue(out)) drained.push_back(out.id);
    ASSERT_EQ(drained.size(), 64u);
    EXPECT_EQ(drained.back(), queued.id);
    for (std::int32_t id : drained) EXPECT_NE(id, dropped.id);
}

TEST_F(RCErrorTest, IdsAreUniqueAcrossThreads) {
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::vector<std::int32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    // The consumer drains while the others raise, so ids are handed out under contention with the
    // queue in use. What dequeue returns is ignored: a record dropped from a full queue still has
    // an id, and ids are what this case counts.
    std::thread consumer([&] {
        RCError scratch;
        while (!stop) {
            std::lock_guard<std::mutex> lock(RCError::s_mutex);
            RCError::s_error_list.dequeue(scratch);
        }
    });
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread appends to its own vector, so the lists need no lock; they are read
            // after the threads are joined.
            for (int i = 0; i < kEach; ++i) ids[t].push_back(raise(3, i, "Single move error", "").id);
        });
    for (auto& th : threads) th.join();
    // The flag is set after the raising threads have ended, so draining goes on for as long as
    // they raise. The consumer must be joined before its captured locals go away.
    stop = true;
    consumer.join();
    std::set<std::int32_t> all;
    for (auto& v : ids) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

// The counter advances with every scratch record the status publisher
// drains into, about a hundred a second, so a controller that runs long
// enough carries it past the largest 32-bit value: the ids go on around the
// circle, one apart, without leaving the counter's own arithmetic.
TEST_F(RCErrorTest, IdsGoOnAcrossTheCounterWrap) {
    const std::int32_t kept = RCError::_s_id.load();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // A record takes the counter's value after the increment, so storing the maximum less one
    // makes the next id the maximum and the one after it the minimum. Atomic integers wrap by
    // definition, where a plain signed addition would be undefined.
    RCError::_s_id.store(kMax - 1);
    const RCError last = raise(3, 1, "Single move error", "");
    const RCError wrapped = raise(3, 2, "Single move error", "");
    const RCError next = raise(3, 3, "Single move error", "");
    // Put back before the checks, since a failing ASSERT leaves the function at once and would
    // leave later cases with the moved counter.
    RCError::_s_id.store(kept);
    EXPECT_EQ(last.id, kMax);
    EXPECT_EQ(wrapped.id, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(next.id, std::numeric_limits<std::int32_t>::min() + 1);
    const auto drained = rc::control::test::drainErrors();
    ASSERT_EQ(drained.size(), 3u);
    EXPECT_EQ(drained[1].id, wrapped.id);
}

TEST_F(RCErrorTest, RunThrowCarriesTheComposedText) {
    RCError e = raise(1, 2823, "File parse error", "robot_cfg.json");
    try {
        e.runThrow();
        // FAIL is reached only if runThrow comes back; it ends the case there.
        FAIL() << "runThrow returned";
    } catch (const RCRunException& ex) {
        EXPECT_STREQ(ex.what(), "[0x00010B07]File parse error:robot_cfg.json. ");
    }
}

// A reply gives the record's reason, not its composed text; an exception
// no record threw gives its own text.
TEST_F(RCErrorTest, RunThrowCarriesTheRecordsReason) {
    // The reason joins message and detail with a colon and a blank, without code, suggestion or
    // closing full stop. It is read through a std::exception reference, so reasonOf has to find
    // the record's reason behind the base type.
    RCError e = raise(1, 2822, "Load file error", "load joint2.json file fail");
    try {
        e.runThrow();
        FAIL() << "runThrow returned";
    } catch (const std::exception& ex) {
        EXPECT_EQ(rc::control::reasonOf(ex), "Load file error: load joint2.json file fail");
    }
    const RCRunException plain("recipe document: bad out");
    EXPECT_EQ(plain.reason(), "recipe document: bad out");
    EXPECT_EQ(rc::control::reasonOf(std::logic_error("no \"req\" object")), "no \"req\" object");
}

TEST_F(RCErrorTest, RunThrowCutsTextsLongerThan511Characters) {
    const std::string long_text(600, 'y');
    // The composed text is 527 characters: 12 for the code, "m", the colon, 511 of detail, then
    // the full stop and blank. The exception keeps the first 511, so the end of the detail is lost
    // there but not in compose().
    RCError e = raise(1, 1, "m", long_text.c_str());
    try {
        e.runThrow();
        FAIL() << "runThrow returned";
    } catch (const std::runtime_error& ex) {
        EXPECT_EQ(std::strlen(ex.what()), 511u);
        EXPECT_EQ(std::string(ex.what()), e.compose().substr(0, 511));
    }
}

// Collects what reaches the sink, with its level.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::pair<spdlog::level::level_enum, std::string>> lines;

protected:
    // base_sink calls this with its mutex held. The payload is a view that is valid during the
    // call alone, so it is copied; it is the bare message, without the pattern's time or level.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
};

// A record is one line of the log: a peer's CR or LF in any of its texts is
// a blank there; the record keeps its texts as given.
TEST_F(RCErrorTest, ItsLogLineShowsLineEndsAsBlanks) {
    auto sink = std::make_shared<CaptureSink>();
    auto logger = std::make_shared<spdlog::logger>("global_logger", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);

    // Each CR or LF becomes one blank, so the length is unchanged: "\r\n" gives two blanks, and
    // the suggestion's "\r" adds one after the separator's own. The detail is compared before
    // notify to show that the record itself is untouched.
    const RCError e = raise(0, 0, "Task undefined\r\n", "x\r\n[pop]forged\n", "\rs");
    EXPECT_STREQ(e.detail, "x\r\n[pop]forged\n");
    e.notify();
    ASSERT_EQ(sink->lines.size(), 1u);
    EXPECT_EQ(sink->lines[0].second, "[H][0x00000000]Task undefined  :x  [pop]forged .  s");
}

TEST_F(RCErrorTest, NotifyLogsWithThePrefixAndLevelOfItsFlags) {
    auto sink = std::make_shared<CaptureSink>();
    auto logger = std::make_shared<spdlog::logger>("global_logger", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);

    const std::string text = "[0x00010904]Get event list error:File event_action fail. ";
    // The record flag sets the level, error or warning. The window flag picks [V] or [H] for
    // recorded errors alone: the third call has it set and still gets no prefix.
    raise(1, 2308, "Get event list error", "File event_action fail", "", true, true).notify();
    raise(1, 2308, "Get event list error", "File event_action fail", "", true, false).notify();
    raise(1, 2308, "Get event list error", "File event_action fail", "", false, true).notify();
    ASSERT_EQ(sink->lines.size(), 3u);
    EXPECT_EQ(sink->lines[0], std::make_pair(spdlog::level::err, "[V]" + text));
    EXPECT_EQ(sink->lines[1], std::make_pair(spdlog::level::err, "[H]" + text));
    EXPECT_EQ(sink->lines[2], std::make_pair(spdlog::level::warn, text));

    // With the logger at error level the warning of an unrecorded error is filtered out, so the
    // count stays at three.
    logger->set_level(spdlog::level::err);
    raise(1, 2308, "Get event list error", "", "", false, false).notify();
    EXPECT_EQ(sink->lines.size(), 3u) << "unrecorded errors are warnings only";
}

TEST_F(RCErrorTest, NotifyWithoutTheGlobalLoggerDoesNothing) {
    spdlog::drop("global_logger");
    EXPECT_NO_THROW(raise(1, 1, "m", "d").notify());
}

// Raising and draining run on real-time threads: neither may allocate.
TEST_F(RCErrorTest, RaisingAndDrainingAllocateNothing) {
    spdlog::drop("global_logger");
    // Built before the counting scope opens, so that the loop's own work is what gets counted.
    RCError scratch;
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 1000; ++i) {
        RCError e(0, 161, static_cast<std::uint32_t>(i), "Robot collision detected", "joint 3",
                  RCError::STOP, true, false, "", 0, true);
        // Draining on every second pass keeps at most two records waiting, so each raise takes the
        // path that really queues, not the one of a full queue. The last pass leaves one record
        // for TearDown.
        if (i % 2 == 0) {
            std::lock_guard<std::mutex> lock(RCError::s_mutex);
            while (RCError::s_error_list.dequeue(scratch)) {
            }
        }
        (void)e;
    }
    EXPECT_EQ(scope.count(), 0u);
}

// What a cycle reads of its own last record: the reason as the record gives
// it, cut to the room it has, read without allocating.
TEST_F(RCErrorTest, TheThreadsLastReasonIsWrittenIntoARoomOfItsOwn) {
    struct Case {
        const char* name;
        const char* message;
        const char* detail;
        // The room includes the terminator: 7 bytes hold "Single" and the closing zero.
        std::size_t room;
        const char* expected;
    };
    const Case cases[] = {
        {"message and detail", "Single move error", "joint 1: 6.48 rad", 64, "Single move error: joint 1: 6.48 rad"},
        {"a record without a detail", "Single move error", "", 64, "Single move error"},
        {"cut to the room", "Single move error", "joint 1", 7, "Single"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is a temporary, gone at the end of this statement; the reason read below is
        // what the thread kept of it.
        RCError(0, 3, 2, c.message, c.detail, RCError::NONE, true, false, "", 0, false);
        char out[64];
        // Filled with a visible character so that a missing terminator makes the comparison fail
        // instead of passing on leftover zeros.
        std::memset(out, 'x', sizeof out);
        {
            brix::test::ThreadAllocScope scope;
            rc::control::raised_on_thread::lastReasonInto(out, c.room);
            EXPECT_EQ(scope.count(), 0u);
        }
        EXPECT_STREQ(out, c.expected);
        // Only a full-sized room can match lastReason(), which is not cut to any room. The
        // comparison builds strings, so it stays outside the counting scope.
        if (c.room == sizeof out) { EXPECT_EQ(std::string(out), rc::control::raised_on_thread::lastReason()); }
    }
}

}  // namespace
