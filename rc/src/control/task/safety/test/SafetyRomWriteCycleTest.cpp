// The ROM-write cycle tasks of both safety-board generations, run as the
// slow cycle runs them against a board that answers as each case says: when
// they end, how, what reaches the board's parameter object, and that every
// task of a kind gets the whole wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocCounter.h"
#include "SafetyBoardFixture.h"

namespace rc::control::safetytest {
namespace {

template <class G>
class SafetyRomWriteCycleTest : public ::testing::Test {
protected:
    void SetUp() override { drainErrors(); }
    void TearDown() override { drainErrors(); }
};

using Generations = ::testing::Types<OlderBoard, FiveInOneBoard>;
TYPED_TEST_SUITE(SafetyRomWriteCycleTest, Generations);

TYPED_TEST(SafetyRomWriteCycleTest, EndsWhenTheBoardHasWrittenItsRomOrTheWaitIsOver) {
    using G = TypeParam;
    struct Case {
        const char* name;
        bool bound;
        int safetyState;
        int writtenAtRun;  // 0: never
        int runs;
        Task::StateTask end;
    };
    const Case cases[] = {
        {"written at the third run", true, SafetyControl::Config, 3, 3, Task::Finished},
        {"written at the last run the wait allows", true, SafetyControl::Config, kRunsToTimeOut, kRunsToTimeOut,
         Task::Finished},
        {"never written", true, SafetyControl::Config, 0, kRunsToTimeOut, Task::Error},
        // configWriteROM() is done at once outside the configuration state.
        {"board not in configuration mode", true, SafetyControl::Run, 0, 1, Task::Finished},
        {"simulated board", false, SafetyControl::Config, 0, 1, Task::Finished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RomBoard<G> board(c.bound);
        board.safetyState = c.safetyState;
        board.writtenAtRun = c.writtenAtRun;
        typename G::CycleTask task;
        G::prepare(task, *board.params);

        EXPECT_EQ(board.runUntilEnd(task), c.runs);
        EXPECT_TRUE(task.isEnded());
        EXPECT_EQ(task.getTaskState(), c.end);
        G::expectApplied(*board.params, board.control(), c.end == Task::Finished);
        const std::vector<RCError> errors = drainErrors();
        if (c.end == Task::Error) {
            expectTimeoutRecord(errors);
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
}

// A task that succeeded after a long wait, and one that timed out, leave
// the next task of the kind the full wait.
TYPED_TEST(SafetyRomWriteCycleTest, EveryTaskOfTheKindWaitsTheFullTime) {
    using G = TypeParam;
    RomBoard<G> board;
    typename G::CycleTask first;
    board.writtenAtRun = 300;
    EXPECT_EQ(board.runUntilEnd(first), 300);
    EXPECT_EQ(first.getTaskState(), Task::Finished);

    board.writtenAtRun = 0;
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        typename G::CycleTask next;
        EXPECT_EQ(board.runUntilEnd(next), kRunsToTimeOut);
        EXPECT_EQ(next.getTaskState(), Task::Error);
        expectTimeoutRecord(drainErrors());
    }
}

// Without a board, or without a parameter object of the task's generation
// for the monitors, the board is not asked to write anything.
TYPED_TEST(SafetyRomWriteCycleTest, WithoutBoardOrParameterObjectEndsErrorAtOnce) {
    using G = TypeParam;
    struct Case {
        const char* name;
        bool bus;
        bool params;
    };
    const Case cases[] = {
        {"no safety board control", false, true},
        {"no parameter object", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RomBoard<G> board;
        if (!c.bus) GlobalValue::s_buscontrol = nullptr;
        if (!c.params) board.model.safetyParams.reset();
        typename G::CycleTask task;
        G::prepare(task, *board.params);
        EXPECT_EQ(board.runUntilEnd(task), 1);
        EXPECT_EQ(task.getTaskState(), Task::Error);
        EXPECT_EQ(task.getErrorCode(), "No safety board exists");
        EXPECT_EQ(board.image.out("safetyConfigCmd"), 0u) << "the ROM write was asked for";
        G::expectApplied(*board.params, board.control(), false);
        EXPECT_TRUE(drainErrors().empty());
    }
}

// The slow cycle's runs, the one that times out included, neither allocate
// nor (by construction) wait for anything.
TYPED_TEST(SafetyRomWriteCycleTest, RunsAllocateNothing) {
    using G = TypeParam;
    RomBoard<G> board;
    typename G::CycleTask task;
    board.answer(1);  // in its configuration state, never written
    int runs = 0;
    {
        brix::test::ThreadAllocScope scope;
        while (!task.isEnded()) {
            ++runs;
            task.run(nullptr);
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(runs, kRunsToTimeOut);
    expectTimeoutRecord(drainErrors());
}

}  // namespace
}  // namespace rc::control::safetytest
