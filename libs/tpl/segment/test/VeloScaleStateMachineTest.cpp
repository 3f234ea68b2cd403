/*
 * Drives the velocity-scale arbiter one planner cycle at a time and checks which source of a scale
 * limit it names, what target it sets and when it asks for a change. Inputs and results share one
 * VeloScaleInputParams that lives across calls: execute reads the user, look-ahead and limit
 * scales from it and writes the target back. Lowering takes effect in the same call, while lifting
 * a look-ahead limit depends on a hold count, a history of candidates and the segment's phase.
 * Tests therefore either call init first or seed the state and history by hand.
 */
#include <gtest/gtest.h>

#include <memory>

#include "LineTestSegment.h"
#include "RowName.h"
#include "tpl/segment/VeloScaleStateMachine.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;

constexpr double kCycle = 0.004;

// A segment whose interpolation phase the test chooses.
class PhaseSegment : public segtest::LineTestSegment {
public:
    int phase = PHASE_CONST_VELOCITY;
    int getCurrentTrajInterpPhase() override { return phase; }
};

// The machine and scale persist between steps of one test, so each step builds on the target, hold
// count and history the previous one left.
struct Arbiter : ::testing::Test {
    VeloScaleStateMachine machine{kCycle};
    VeloScaleInputParams scale;
    std::unique_ptr<PhaseSegment> segment = std::make_unique<PhaseSegment>();
    CmdInputParams run;

    // Runs one cycle and hands back execute's result: 1 when a new target is to be taken up, 0
    // otherwise.
    int step(double candidate, PathType type = PATH_LINE, bool speedFlag = false) {
        const int r = machine.execute(type, speedFlag, run, candidate, segment.get(), &scale);
        // The planner's side of the contract.
        scale.appliedScale = scale.targetScale;
        return r;
    }
};

TEST_F(Arbiter, InitTakesTheUserScale) {
    scale.userScale = 0.7;
    // A non-zero count shows that init leaves holdCount alone while it refills the history.
    machine.holdCount = 9;
    machine.init(scale);
    EXPECT_EQ(machine.arbiterState, ARBITER_USER);
    EXPECT_EQ(machine.holdCount, 9u);
    for (double h : machine.candidateHistory) EXPECT_EQ(h, 0.7);
    scale.userScale = 1.0;
    machine.init(scale);
    EXPECT_EQ(machine.arbiterState, ARBITER_NONE);
}

TEST_F(Arbiter, UserOverrideIsFollowedBothWaysAtOnce) {
    machine.init(scale);
    scale.userScale = 0.5;
    EXPECT_EQ(step(0.5), 1);
    EXPECT_EQ(scale.targetScale, 0.5);
    EXPECT_EQ(machine.arbiterState, ARBITER_USER);
    scale.userScale = 1.0;
    EXPECT_EQ(step(1.0), 1);
    EXPECT_EQ(scale.targetScale, 1.0);
    EXPECT_EQ(machine.arbiterState, ARBITER_USER_RAISED);
    // The same inputs again give 0: the raise was reported once and the target already matches.
    EXPECT_EQ(step(1.0), 0);
}

TEST_F(Arbiter, SmallChangesAreIgnored) {
    machine.init(scale);
    // 0.0005 below the target is ignored, while 0.998, which is 0.002 below, is followed.
    scale.userScale = 0.9995;
    EXPECT_EQ(step(1.0), 0);
    EXPECT_EQ(scale.targetScale, 1.0);
    scale.userScale = 0.998;
    EXPECT_EQ(step(1.0), 1);
    EXPECT_EQ(scale.targetScale, 0.998);
}

TEST_F(Arbiter, LookAheadAndProtectiveLimitsAreTracedToTheirSource) {
    machine.init(scale);
    scale.lookAheadScale = 0.6;
    EXPECT_EQ(step(0.6), 1);
    EXPECT_EQ(machine.arbiterState, ARBITER_LOOK_AHEAD);
    EXPECT_EQ(scale.targetScale, 0.6);
    scale.limitScale = 0.3;
    EXPECT_EQ(step(0.6), 1);
    EXPECT_EQ(machine.arbiterState, ARBITER_PROTECTIVE_LIMIT);
    EXPECT_EQ(scale.targetScale, 0.3);
    // A protective limit is never lifted by the arbiter.
    scale.limitScale = 1.0;
    scale.lookAheadScale = 1.0;
    // 300 calls are 1.2 s, longer than either hold time tested below, so the zeros are not just a
    // wait still running.
    for (int i = 0; i < 300; ++i) EXPECT_EQ(step(1.0), 0);
    EXPECT_EQ(scale.targetScale, 0.3);
}

// `calls` is the number of the call that must raise the scale; the ones before it must return 0.
struct HoldRow {
    const char* name;
    PathType type;
    bool speedFlag;
    int calls;
};

class ArbiterHoldTest : public ::testing::TestWithParam<HoldRow> {};

TEST_P(ArbiterHoldTest, LookAheadLimitIsRaisedAfterTheHoldTime) {
    const HoldRow& row = GetParam();
    VeloScaleStateMachine machine(kCycle);
    VeloScaleInputParams scale;
    auto segment = std::make_unique<PhaseSegment>();
    machine.arbiterState = ARBITER_LOOK_AHEAD;
    scale.lookAheadScale = 0.6;
    scale.targetScale = 0.6;
    scale.appliedScale = 0.6;
    // Seeded by hand because init would fill the history with the user scale. With 0.9 throughout,
    // the history's minimum does not delay the raise and the hold time alone decides.
    for (double& h : machine.candidateHistory) h = 0.9;
    const CmdInputParams run;
    for (int i = 1; i < row.calls; ++i) {
        ASSERT_EQ(machine.execute(row.type, row.speedFlag, run, 0.9, segment.get(), &scale), 0) << "call " << i;
        // The look-ahead itself no longer limits.
        scale.lookAheadScale = 1.0;
    }
    // For the line, 125 calls have been counted (0.500 s) and the 126th makes 0.504 s, which
    // passes the hold time.
    EXPECT_EQ(machine.holdCount, static_cast<unsigned>(row.calls - 1));
    EXPECT_EQ(machine.execute(row.type, row.speedFlag, run, 0.9, segment.get(), &scale), 1);
    EXPECT_DOUBLE_EQ(scale.targetScale, 0.9);
    // execute writes the raised value back over the 1.0 set in the loop. As 0.9 is still below the
    // user's 1.0, the state stays with the look-ahead.
    EXPECT_DOUBLE_EQ(scale.lookAheadScale, 0.9);
    EXPECT_EQ(machine.arbiterState, ARBITER_LOOK_AHEAD);
    EXPECT_EQ(machine.holdCount, 0u);
}

// 125 calls of 4 ms are 0.5 s, which is not more than 0.5 s; splines wait
// beyond 0.75 s (188 calls, 0.752 s).
INSTANTIATE_TEST_SUITE_P(Paths, ArbiterHoldTest,
                         ::testing::Values(HoldRow{"Line", PATH_LINE, false, 126},
                                           HoldRow{"ConstantSpeedSpline", PATH_BSPLINE, true, 188}),
                         tpltest::RowName());

TEST_F(Arbiter, LookAheadRaiseNeedsACruisingSegmentAndAGain) {
    machine.arbiterState = ARBITER_LOOK_AHEAD;
    scale.lookAheadScale = 1.0;
    scale.targetScale = scale.appliedScale = 0.6;
    for (double& h : machine.candidateHistory) h = 0.9;
    segment->phase = PHASE_ACC_CONST;
    // 200 calls are 0.8 s, past the hold time for a line, so the phase is what blocks the raise.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(step(0.9), 0);
    // Puts 0.605 into the history. Its gain of 0.005 is too small for a raise, although a user
    // change of 0.002 is followed.
    EXPECT_EQ(step(0.605), 0);
    segment->phase = PHASE_CONST_VELOCITY;
    // The smallest candidate of the last 20 calls counts: 0.605 gains too
    // little over 0.6 until it leaves the history.
    for (int i = 0; i < 19; ++i) EXPECT_EQ(step(1.0), 0) << i;
    // The 20th call pushes 0.605 out. These 20 calls last just 0.08 s, so the raise relies on hold
    // time counted during the acceleration phase.
    EXPECT_EQ(step(1.0), 1);
    // Back at the user's ratio: the user limits again.
    EXPECT_DOUBLE_EQ(scale.targetScale, 1.0);
    EXPECT_EQ(machine.arbiterState, ARBITER_USER_RAISED);
    EXPECT_EQ(scale.lookAheadScale, 1.0);
}

TEST_F(Arbiter, PauseAndUnflaggedSplinesChangeNothing) {
    machine.init(scale);
    // Leaves a user change pending, so a call that was not skipped would return 1.
    scale.userScale = 0.4;
    CmdInputParams pause;
    pause.cmd = CMD_PAUSE;
    EXPECT_EQ(machine.execute(PATH_LINE, false, pause, 0.2, segment.get(), &scale), 0);
    EXPECT_EQ(machine.execute(PATH_BSPLINE, false, run, 0.2, segment.get(), &scale), 0);
    EXPECT_EQ(scale.targetScale, 1.0);
    for (double h : machine.candidateHistory) EXPECT_EQ(h, 1.0);
    EXPECT_EQ(machine.execute(PATH_BSPLINE, true, run, 0.2, segment.get(), &scale), 1);
    // The newest candidate sits at index 0. The 1.0 behind it shows that neither skipped call
    // recorded its 0.2.
    EXPECT_EQ(machine.candidateHistory[0], 0.2);
    EXPECT_EQ(machine.candidateHistory[1], 1.0);
}

TEST_F(Arbiter, WithoutALimitTheTargetReturnsToOne) {
    machine.arbiterState = ARBITER_NONE;
    scale.targetScale = 0.8;
    // The target moves from 0.8 to 1.0 although the result is 0, so a caller cannot take 0 to mean
    // that targetScale is unchanged.
    EXPECT_EQ(machine.execute(PATH_LINE, false, run, 1.0, segment.get(), &scale), 0);
    EXPECT_EQ(scale.targetScale, 1.0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
