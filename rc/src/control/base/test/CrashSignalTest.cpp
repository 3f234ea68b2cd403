/*
 * Checks the checkpoint rings, the text dump made from them, the crash record and the fatal signal
 * handler. Tests push integers into numbered channels and compare the exact text formatDump()
 * returns, which also drains the rings. Because the rings and the error list outlive a test,
 * SetUp() empties the former and TearDown() the latter. The real signal path ends the process, so
 * it runs in a death test's child. A separate test covers the named time records of J9TimeCal.
 */
#include "control/base/CrashSignal.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

#include "AllocCounter.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"

using rc::control::CrashSignal;
using rc::control::mpmc_bounded_queue;
using rc::control::J9TimeCal;
using rc::control::RCError;

namespace {

// The position in this list is also the index into old and installed_, whose size and loops are
// fixed at 4; a further signal has to extend them too.
constexpr int kFatal[] = {SIGSEGV, SIGABRT, SIGILL, SIGBUS};

// Runs CrashSignal::init once for the whole suite, then puts the test
// runner's own handlers back so a real fault still reaches it.
class CrashSignalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        struct sigaction old[4];
        for (int i = 0; i < 4; ++i) ::sigaction(kFatal[i], nullptr, &old[i]);
        CrashSignal::init();
        // Has to happen between init() and the restore below: it keeps what init() installed, so a
        // test can still inspect it after the runner's handlers are back.
        for (int i = 0; i < 4; ++i) ::sigaction(kFatal[i], nullptr, &installed_[i]);
        for (int i = 0; i < 4; ++i) ::sigaction(kFatal[i], &old[i], nullptr);
    }
    void SetUp() override { dump(); }
    void TearDown() override {
        // The error list is shared by the process, so it is drained under its mutex; a record left
        // by report() would otherwise be the first one a later test dequeues.
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        rc::control::test::drainErrors();
    }

    // The buffer is reused by every call, but the caller gets a string copy, so earlier results
    // stay valid. The length check shows that the returned count leaves out the terminating zero.
    static std::string dump() {
        static char buffer[CrashSignal::kDumpBufferSize];
        const std::size_t n = CrashSignal::formatDump(buffer, sizeof buffer);
        EXPECT_EQ(n, std::strlen(buffer));
        return buffer;
    }

    static struct sigaction installed_[4];
};
struct sigaction CrashSignalTest::installed_[4];

TEST_F(CrashSignalTest, InitInstallsTheHandlerAndThreeChannels) {
    for (const auto& sa : installed_) {
        EXPECT_EQ(sa.sa_handler, &CrashSignal::crashFun);
        // Without SA_NODEFER the signal stays blocked while its handler runs, without SA_RESETHAND
        // the handler stays installed, and without SA_ONSTACK it runs on the interrupted thread's
        // own stack.
        EXPECT_EQ(sa.sa_flags & (SA_SIGINFO | SA_RESTART | SA_NODEFER | SA_RESETHAND | SA_ONSTACK), 0);
    }
    for (int ch = 0; ch < 3; ++ch) {
        ASSERT_NE(CrashSignal::channel(ch), nullptr);
        EXPECT_EQ(CrashSignal::channel(ch)->capacity(), 256u);
    }
    EXPECT_NE(CrashSignal::channel(0), CrashSignal::channel(1));
    EXPECT_NE(CrashSignal::channel(1), CrashSignal::channel(2));
    EXPECT_NE(CrashSignal::channel(0), CrashSignal::channel(2));
}

TEST_F(CrashSignalTest, DumpListsEveryChannelInTheDocumentedForm) {
    CrashSignal::pushInt(0, 0x100);
    CrashSignal::pushInt(0, 0x101);
    // Values print as eight hexadecimal columns padded with spaces, so 0x100 gets five of them,
    // while this negative int shows its unsigned bits.
    CrashSignal::pushInt(1, static_cast<int>(0xFF000011u));
    EXPECT_EQ(dump(),
              "quque 0:0x     100 0x     101 \n"
              "quque 1:0xFF000011 \n"
              "quque 2:\n");
    EXPECT_EQ(dump(), "quque 0:\nquque 1:\nquque 2:\n") << "dumping drains the channels";
}

TEST_F(CrashSignalTest, EachChannelKeepsItsLast21Checkpoints) {
    // 25 pushes with 21 kept drop the values 1 to 4, so the expected text starts at 5. The added
    // 0x10000000 gives every value eight digits and so no padding.
    for (int v = 1; v <= 25; ++v) CrashSignal::pushInt(2, 0x10000000 + v);
    std::string expected = "quque 0:\nquque 1:\nquque 2:";
    for (int v = 5; v <= 25; ++v) {
        char item[16];
        std::snprintf(item, sizeof item, "0x%8X ", 0x10000000 + v);
        expected += item;
    }
    expected += "\n";
    EXPECT_EQ(dump(), expected);
}

TEST_F(CrashSignalTest, UnknownChannelsAreIgnored) {
    // Offered to each unknown channel below. Had replaceChannel() accepted it, the second push
    // would land here and the final emptiness check would fail.
    mpmc_bounded_queue<int> stray(CrashSignal::kChannelCapacity);
    for (const int channel : {3, -1, CrashSignal::kChannelCount, 1 << 30}) {
        SCOPED_TRACE(channel);
        CrashSignal::pushInt(channel, 1);
        EXPECT_EQ(CrashSignal::channel(channel), nullptr);
        EXPECT_EQ(CrashSignal::replaceChannel(channel, &stray), nullptr);
        EXPECT_EQ(CrashSignal::channel(channel), nullptr) << "no ring is taken for an unknown channel";
        CrashSignal::pushInt(channel, 2);
    }
    EXPECT_TRUE(stray.is_empty());
    EXPECT_EQ(dump(), "quque 0:\nquque 1:\nquque 2:\n");
}

// A caller that puts a ring of its own in a channel's place (a test catching
// one thread's checkpoints) gets the checkpoints pushed meanwhile, and the
// channel's own ring back untouched; a channel without a ring drops them and
// leaves the dump, which names each remaining channel by its number.
TEST_F(CrashSignalTest, AReplacedChannelTakesThePushesUntilItIsPutBack) {
    mpmc_bounded_queue<int> caught(CrashSignal::kChannelCapacity);
    mpmc_bounded_queue<int>* const own = CrashSignal::channel(1);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(CrashSignal::replaceChannel(1, &caught), own);
    for (int v = 1; v <= 25; ++v) CrashSignal::pushInt(1, v);
    // The limit on kept checkpoints applies to whichever ring is in place: of 1 to 25 the last 21
    // remain, so the oldest is 25 - 21 + 1 = 5.
    EXPECT_EQ(caught.size(), CrashSignal::kKeptCheckpoints);
    int first = 0;
    ASSERT_TRUE(caught.dequeue(first));
    EXPECT_EQ(first, 25 - CrashSignal::kKeptCheckpoints + 1);
    EXPECT_TRUE(own->is_empty());

    // Takes the local ring out before it goes out of scope. With no ring set, 0x77 is dropped and
    // the dump has no line for channel 1 at all, not an empty one.
    EXPECT_EQ(CrashSignal::replaceChannel(1, nullptr), &caught);
    CrashSignal::pushInt(1, 0x77);
    CrashSignal::pushInt(2, 0x78);
    EXPECT_EQ(dump(), "quque 0:\nquque 2:0x      78 \n");

    // The previous ring was null, hence the null result. Later tests use this channel, so its own
    // ring has to be back before the test ends.
    EXPECT_EQ(CrashSignal::replaceChannel(1, own), nullptr);
    CrashSignal::pushInt(1, 0x79);
    EXPECT_EQ(dump(), "quque 0:\nquque 1:0x      79 \nquque 2:\n");
}

TEST_F(CrashSignalTest, CutsTheDumpToTheBuffer) {
    CrashSignal::pushInt(0, 0x100);
    // Room for 11 characters and the terminator: "quque 0:" takes 8, and the first 3 of the padded
    // number fill the rest.
    char small[12];
    const std::size_t n = CrashSignal::formatDump(small, sizeof small);
    EXPECT_EQ(n, 11u);
    EXPECT_STREQ(small, "quque 0:0x ");
}

TEST_F(CrashSignalTest, ReportRaisesTheCrashRecordEvenWithoutTheEtherCatLog) {
    // Removes the logger from spdlog's registry, so report() has to raise its record with no
    // logger of that name to be found.
    spdlog::drop("ec_logger");
    CrashSignal::report("quque 0:\n");
    RCError out;
    ASSERT_TRUE(RCError::s_error_list.dequeue(out));
    EXPECT_EQ(out.code, 0u);
    EXPECT_STREQ(out.message, "Program crash, please check log");
    EXPECT_STREQ(out.detail, "");
    EXPECT_EQ(out.getRCErrorEvent(), RCError::STOP);
    EXPECT_TRUE(out.record);
    EXPECT_FALSE(out.getTarFolder());
    EXPECT_FALSE(out.getWindow());
}

// Checkpoints are left from the real-time threads, and the dump is built
// inside the signal handler: neither may allocate.
TEST_F(CrashSignalTest, CheckpointsAndTheDumpAllocateNothing) {
    static char buffer[CrashSignal::kDumpBufferSize];
    brix::test::ThreadAllocScope scope;
    // 750 pushes go to each of the numbers 0 to 3, well past the capacity of 256, so discarding
    // old checkpoints and ignoring the unknown channel 3 are measured as well.
    for (int i = 0; i < 3000; ++i) CrashSignal::pushInt(i % 4, i);
    CrashSignal::formatDump(buffer, sizeof buffer);
    EXPECT_EQ(scope.count(), 0u);
}

using CrashSignalDeathTest = CrashSignalTest;

// The handler logs the last checkpoints to the EtherCAT log and ends the
// process with status 1 (the log goes to standard error here).
TEST_F(CrashSignalDeathTest, FatalSignalLogsCheckpointsAndExitsWithOne) {
    // This style runs the test binary again for the child instead of only forking, so the
    // statement starts from a fresh process and suite set-up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Suite set-up has put the runner's handlers back, so the child must register the crash
    // handler again before raising. The bare "%v" pattern keeps prefixes out of the matched text.
    // Of 25 checkpoints the last 21 appear, from 0x3000005 to 0x3000019 (25 is 0x19), each padded
    // by one space to eight columns.
    EXPECT_EXIT(
        {
            auto ec = spdlog::stderr_logger_st("ec_logger");
            ec->set_pattern("%v");
            CrashSignal::registerSignal();
            for (int v = 1; v <= 25; ++v) CrashSignal::pushInt(0, 0x3000000 + v);
            std::raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(1),
        "quque 0:0x 3000005 .*0x 3000019 \nquque 1:\nquque 2:\n");
}

TEST(J9TimeCal, FirstRegistrationWins) {
    J9TimeCal::init();
    J9TimeCal* cal = J9TimeCal::getInstance();
    EXPECT_EQ(cal, J9TimeCal::getInstance());
    ASSERT_NE(cal->find("test"), nullptr);
    EXPECT_EQ(cal->find("test")->type, rc::control::RECORD_TIME_DEFAULT);
    cal->registerTime("move", static_cast<rc::control::RecordTimeType>(2));
    // Registering a known name again is ignored: the type stays 2 and does not become 5.
    cal->registerTime("move", static_cast<rc::control::RecordTimeType>(5));
    ASSERT_NE(cal->find("move"), nullptr);
    EXPECT_EQ(cal->find("move")->type, 2);
    EXPECT_EQ(cal->find("move")->elapsed_ns, 0);
    EXPECT_EQ(cal->find("unknown"), nullptr);
}

}  // namespace
