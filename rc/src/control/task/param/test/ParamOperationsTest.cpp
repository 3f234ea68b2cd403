// The planning-value operations every channel calls: the speed override of
// 0-100 % (kept as given, or truncated first by the script rule) and the
// early blend of 0-100 % of a move over a count of moves (any int32 by the
// RPC rule, 1-3 by the script rule); what each accepts, builds and refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "control/task/param/ParamOperations.h"
#include "control/task/param/SpeedJogSettingTasks.h"
#include "control/task/param/TrajectoryTuningTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {

// Feeds tables of percentages and move counts to setGlobalSpeed and setBlendAhead, which return a
// Built that holds either a finished task or a refusal. An accepted row is checked on the task's
// values, a refused one on the argument number and reason text. No task is run here, so nothing
// beyond the returned object is touched.
const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

// Truncation comes before the range test: 100.5 becomes 100 and passes, -0.5 becomes 0 and passes,
// while 101 and -1 have no fraction to lose and fail. Truncating leaves NaN and infinity as they
// are, so the range test has to refuse them under both rules.
TEST(ParamOperations, GlobalSpeedTakesZeroToHundredPercentByEachFractionRule) {
    struct Case {
        const char* name;
        double percent;
        SpeedFraction fraction;
        bool accepted;
        // Not compared in refused rows, where the loop moves on before it looks at the task.
        double speed;
    } const cases[] = {
        {"kept: 0", 0.0, SpeedFraction::kKept, true, 0.0},
        {"kept: 55.5 keeps its fraction", 55.5, SpeedFraction::kKept, true, 55.5},
        {"kept: 100", 100.0, SpeedFraction::kKept, true, 100.0},
        {"kept: 100.5 is beyond", 100.5, SpeedFraction::kKept, false, 0.0},
        {"kept: -0.1 is below", -0.1, SpeedFraction::kKept, false, 0.0},
        {"kept: NaN", kNaN, SpeedFraction::kKept, false, 0.0},
        {"kept: infinity", kInf, SpeedFraction::kKept, false, 0.0},
        {"truncated: 55.5 is 55", 55.5, SpeedFraction::kTruncated, true, 55.0},
        {"truncated: 100.5 is 100", 100.5, SpeedFraction::kTruncated, true, 100.0},
        {"truncated: -0.5 is 0", -0.5, SpeedFraction::kTruncated, true, 0.0},
        {"truncated: -1 is below", -1.0, SpeedFraction::kTruncated, false, 0.0},
        {"truncated: 101 is beyond", 101.0, SpeedFraction::kTruncated, false, 0.0},
        {"truncated: NaN", kNaN, SpeedFraction::kTruncated, false, 0.0},
        {"truncated: infinity", kInf, SpeedFraction::kTruncated, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built<ChangeSpeedTask> b = setGlobalSpeed(c.percent, c.fraction);
        // Has to be an ASSERT: if the outcome is not the expected one, the lines below would read
        // a task that was not built.
        ASSERT_EQ(b.ok(), c.accepted);
        if (!c.accepted) {
            // Arguments are numbered from 1, so the percentage is 1 here and the move count is 2
            // in the blend test.
            EXPECT_EQ(b.refusal.argument, 1);
            EXPECT_EQ(b.refusal.reason, param_text::kSpeedOutOfRange);
            continue;
        }
        EXPECT_EQ(b.task->speed, c.speed);
        // 0 is +0: an override of -0 would print and compare as another value.
        EXPECT_FALSE(std::signbit(b.task->speed));
        EXPECT_TRUE(b.task->checkValid()) << "the task a request by name makes must take it too";
    }
}

TEST(ParamOperations, BlendAheadChecksThePercentageAndTheMoveCountByEachRule) {
    // Held in 64 bits so that kInt32Max + 1 is the plain value 2147483648, one past the range,
    // instead of a signed overflow.
    constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* name;
        double percent;
        std::int64_t moves;
        AheadMoves rule;
        // Doubles as the expected outcome: 0 stands for accepted, 1 blames the percentage, 2 the
        // move count. With 101 percent and 9 moves both are wrong, and 1 is expected.
        int refusedArgument;  // 0: accepted
    } const cases[] = {
        {"0 %, 1 move", 0.0, 1, AheadMoves::kOneToThree, 0},
        {"100 %, 3 moves", 100.0, 3, AheadMoves::kOneToThree, 0},
        {"12.5 %, 2 moves", 12.5, 2, AheadMoves::kOneToThree, 0},
        {"script: 4 moves", 50.0, 4, AheadMoves::kOneToThree, 2},
        {"script: 0 moves", 50.0, 0, AheadMoves::kOneToThree, 2},
        {"rpc: -4 moves", 100.0, -4, AheadMoves::kAny, 0},
        {"rpc: 0 moves", 55.0, 0, AheadMoves::kAny, 0},
        {"rpc: int32 bounds", 1.0, kInt32Max, AheadMoves::kAny, 0},
        {"rpc: lowest int32", 1.0, kInt32Min, AheadMoves::kAny, 0},
        {"rpc: past int32", 1.0, kInt32Max + 1, AheadMoves::kAny, 2},
        {"100.001 %", 100.001, 1, AheadMoves::kAny, 1},
        {"-0.1 %", -0.1, 1, AheadMoves::kOneToThree, 1},
        {"NaN %", kNaN, 1, AheadMoves::kAny, 1},
        // The percentage is looked at first.
        {"both out of range", 101.0, 9, AheadMoves::kOneToThree, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built<SetBlendAheadTask> b = setBlendAhead(c.percent, c.moves, c.rule);
        ASSERT_EQ(b.ok(), c.refusedArgument == 0);
        if (c.refusedArgument != 0) {
            EXPECT_EQ(b.refusal.argument, c.refusedArgument);
            EXPECT_EQ(b.refusal.reason, c.refusedArgument == 1 ? param_text::kBlendOutOfRange
                                                               : param_text::kMovesOutOfRange);
            continue;
        }
        // The task keeps the percentage as given; 12.5 stays 12.5 and is not yet a fraction.
        EXPECT_EQ(b.task->blend_ahead, c.percent);
        // Compared as 64-bit values, so a count narrowed wrongly on its way into the task would
        // show at the int32 bounds.
        EXPECT_EQ(b.task->ahead_num, c.moves);
    }
}

}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
