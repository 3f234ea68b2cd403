/*
 * Drives a straight-line test segment cycle by cycle through the state machine of
 * TrajectoryBaseNew and compares the motion with closed-form double-S results. Most moves follow
 * one path: lineSegment builds the segment, step hands it a command and runs a cycle, and Trace
 * records the distance along the line, whose differences are then held against the speed,
 * acceleration and jerk limits. The first step from idle only plans or settles on a state;
 * interpolation follows in later steps. Other tests skip the cycles and write the segment's public
 * fields directly to reach a single query or decision. The last tests cover the static rotation
 * helpers, which need no segment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "LineTestSegment.h"
#include "RowName.h"
#include "SegmentTrace.h"
#include "tpl/segment/TrajectoryBaseNew.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using segtest::AxisLimits;
using segtest::LineTestSegment;

using segtest::along;
using segtest::kDir;
using segtest::kRpy;
using segtest::kStart;
using segtest::linePath;
using segtrace::kCycle;
using segtrace::step;

// A segment ready for its first step, owned by the caller. The third cycle-time argument is a
// floor for the other two; at 1e-10 it leaves kCycle as it is, so law and output run at the same
// rate.
std::unique_ptr<LineTestSegment> lineSegment(double length, AxisLimits limits = AxisLimits()) {
    auto seg = std::make_unique<LineTestSegment>();
    seg->limits = limits;
    seg->setPathInputParams(*linePath(length));
    seg->setCycleTime(kCycle, kCycle, 1e-10);
    return seg;
}

// Path positions (mm along the line) of every cycle, as the segment's state
// puts the tool there.
struct Trace {
    // One sample per recorded cycle. The differences taken later assume evenly spaced samples, so
    // a cycle that is stepped but not recorded in the middle of a trace would show up as a jump in
    // speed.
    std::vector<double> s;
    void record(const TrajectoryBaseNew& seg) { s.push_back(along(seg.currentState)); }
};

// The samples unpadded: a trace here may start or end in motion.
double maxDifference(const std::vector<double>& s, int order) { return segtrace::maxRawDifference(s, order); }

// Holds the first, second and third differences of the trace against vmax, amax and jmax. The
// tolerance widens from 1e-9 to 1e-4 because each further difference amplifies the rounding noise
// of the positions.
void expectWithinLimits(const Trace& trace, const AxisLimits& lim) {
    // The first difference includes the step from the standing start.
    EXPECT_LE(maxDifference(trace.s, 1), lim.vmax * (1 + 1e-9));
    EXPECT_LE(maxDifference(trace.s, 2), lim.amax * (1 + 1e-6));
    EXPECT_LE(maxDifference(trace.s, 3), lim.jmax * (1 + 1e-4));
}

// Runs until the segment leaves the moving states, at most maxCycles.
int runToEnd(TrajectoryBaseNew& seg, Trace& trace, int cmd = CMD_RUN, int maxCycles = 5000) {
    // Steps first and looks at the state afterwards, so even a finished segment gets one more
    // cycle. Running into maxCycles is not reported as a failure: the caller has to assert the
    // state it expects. The result is the number of steps taken.
    int n = 0;
    while (n < maxCycles) {
        step(seg, cmd);
        trace.record(seg);
        ++n;
        const int st = seg.getInterpStateStatus();
        if (st == SEG_FINISHED || st == SEG_ERROR || st == SEG_PAUSED) break;
    }
    return n;
}

// Duration of a rest-to-rest double-S move that reaches vmax and amax.
double doubleSDuration(double L, const AxisLimits& lim) { return L / lim.vmax + lim.vmax / lim.amax + lim.amax / lim.jmax; }

// Stop distance from cruise speed v with a jerk-limited ramp.
double stopDistance(double v, double amax, double jmax) {
    // The ramp reaches amax only if v * jmax >= amax^2; below that the deceleration is a triangle
    // and amax drops out. With v = 250 and jmax = 10000, amax = 1000 gives 250 * (0.25 + 0.1) / 2
    // = 43.75 mm, while amax = 2000 is not reached and gives 250 * sqrt(0.025), about 39.5 mm.
    if (v * jmax >= amax * amax) return v * (v / amax + amax / jmax) / 2.0;
    return v * std::sqrt(v / jmax);
}

// ---- construction and the plain inputs ----

TEST(SegmentRecordsTest, ConstructedValues) {
    const BlendInputParams blend;
    EXPECT_EQ(blend.blendLevel, 1);
    EXPECT_FALSE(blend.blendEnabled);
    EXPECT_FALSE(blend.blendOption);
    const VeloScaleInputParams scale;
    for (double v : {scale.userScale, scale.lookAheadScale, scale.limitScale, scale.targetScale, scale.appliedScale})
        EXPECT_EQ(v, 1.0);
    EXPECT_EQ(CmdInputParams().cmd, CMD_RUN);

    auto seg = std::make_unique<LineTestSegment>();
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_IDLE);
    EXPECT_EQ(seg->getCurrTrajType(), PATH_LINE);
    EXPECT_EQ(seg->getCurLeadAxis(), 0u);
    EXPECT_TRUE(seg->needInit);
    EXPECT_EQ(seg->synType, SYN_LEAD_AXIS);
    EXPECT_EQ(seg->leadAxisPosCoeff, 1.0);
    EXPECT_EQ(seg->veloScaleInput.appliedScale, 1.0);
    TrajectoryOutput snap;
    seg->getCurTrajectoryOutput(&snap);
    EXPECT_EQ(snap.veloScale.userScale, 1.0);
    EXPECT_EQ(snap.auxValue, 0.0);
    // The result record borrows its states: the pointers in this copy still lead into the
    // segment's own pool. They are usable only while the segment lives, and a later look-ahead
    // through them writes to the same slots.
    LookAheadResults la;
    seg->getlookAheadResult(la);
    EXPECT_EQ(la.count, 0);
    for (int k = 0; k < kLookAheadSlots; ++k) EXPECT_EQ(la.states[k], &seg->lookAheadPool[k]);
    EXPECT_EQ(seg->getCurStateTrans()(0, 0), 1.0);
    EXPECT_EQ(seg->getCurStateTrans()(0, 1), 0.0);
}

// The number of axes belongs to the segment, not to the request: the 20 asked for is ignored and 5
// stays, while the per-axis limits and planner types are taken over.
TEST(SegmentInputsTest, KeepsItsAxisCountAndFloorsCycleTimes) {
    auto seg = std::make_unique<LineTestSegment>();
    MotionInputParams in;
    in.axis_count = 20;
    in.input[3].vmax = 42.0;
    in.planner_type[3] = POLY;
    seg->setMotionParams(in);
    EXPECT_EQ(seg->motionInput.axis_count, 5);
    EXPECT_EQ(seg->motionInput.input[3].vmax, 42.0);
    EXPECT_EQ(seg->motionInput.planner_type[3], POLY);

    // Each cycle time is raised to the floor on its own: 0.002 becomes 0.004 and 0.008 stays. Zero
    // and negative times end at the floor too, so a cycle time is positive whenever the floor is.
    seg->setCycleTime(0.002, 0.008, 0.004);
    EXPECT_EQ(seg->lawCycleTime, 0.004);
    EXPECT_EQ(seg->outputCycleTime, 0.008);
    seg->setCycleTime(0.0, -1.0, 1e-10);
    EXPECT_EQ(seg->lawCycleTime, 1e-10);
    EXPECT_EQ(seg->outputCycleTime, 1e-10);

    // A null destination has to be tolerated and simply yields nothing.
    seg->getInterpState(nullptr);
    seg->currentState.q[2] = 7.0;
    StateNew out;
    seg->getInterpState(&out);
    EXPECT_EQ(out.q[2], 7.0);

    PathInputParams arc;
    arc.pathType = PATH_ARC;
    // Setting the path also switches the reported trajectory type, without a planning step.
    seg->setPathInputParams(arc);
    EXPECT_EQ(seg->getCurrTrajType(), PATH_ARC);
}

// clear puts the state machine back to idle but keeps what was configured around the move, here
// the blend link and describedAtU. reset drops these as well and sets the way point index to 0.
// Code that links segments must therefore set the link again after a reset. The link is a plain
// pointer; both segments stay owned by the test.
TEST(SegmentInputsTest, ResetDropsTheBlendLinkAndClearKeepsIt) {
    auto seg = std::make_unique<LineTestSegment>();
    auto other = std::make_unique<LineTestSegment>();
    seg->setBlendToNew(other.get());
    seg->describedAtU = true;
    seg->pointIndex = 3;
    seg->interpStateStatus = SEG_FINISHED;
    seg->clear();
    EXPECT_EQ(seg->blendToNew, other.get());
    EXPECT_TRUE(seg->describedAtU);
    EXPECT_EQ(seg->interpStateStatus, SEG_IDLE);
    seg->reset();
    EXPECT_EQ(seg->blendToNew, nullptr);
    EXPECT_FALSE(seg->describedAtU);
    EXPECT_EQ(seg->getTrajectoryInterpPointIndex(), 0);
}

// ---- a whole move ----

TEST(SegmentCycleTest, LineReachesItsTargetWithinItsLimitsInTheDoubleSTime) {
    const AxisLimits lim;
    const double L = 500.0;
    auto seg = lineSegment(L, lim);
    Trace trace;
    const int n = runToEnd(*seg, trace);

    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seg->currentState.q[c], kStart[c] + L * kDir[c], 1e-9);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seg->currentState.q[3 + c], kRpy[c], 1e-9);
    expectWithinLimits(trace, lim);
    // First cycle is the start (idle), then one interpolated cycle each.
    const double T = doubleSDuration(L, lim);
    // Interpolation advances in whole cycles, so the move ends on the first cycle at or after T
    // and the passed time may exceed T by up to one cycle.
    EXPECT_NEAR(seg->getCurTrajPassedTime(), T, kCycle + 1e-9);
    EXPECT_GE(n, static_cast<int>(T / kCycle));
    // The slack covers the planning step at the start and the rounding of T to whole cycles.
    EXPECT_LE(n, static_cast<int>(T / kCycle) + 3);
    EXPECT_EQ(seg->getTrajectoryInterpPointIndex(), 1);
    EXPECT_EQ(seg->getTrajDof(), 5u);
    // The path leads: the other axes do not move.
    EXPECT_EQ(seg->getCurLeadAxis(), 0u);
    // The coefficients scale the lead axis' position to the other axes: the lead has 1, and an
    // axis with no length to cover has 0 and stays where it is.
    EXPECT_EQ(seg->getAxisSyncCoef()[0], 1.0);
    EXPECT_EQ(seg->getAxisSyncCoef()[1], 0.0);
}

// Cross-checks the length, time and phase queries against each other in each interpolating cycle.
// For 300 mm the duration is 1.2 + 0.35 = 1.55 s, and passed and remaining time have to add up to
// it throughout the move.
TEST(SegmentCycleTest, QueriesAgreeWithTheRun) {
    const AxisLimits lim;
    const double L = 300.0;
    auto seg = lineSegment(L, lim);
    const double T = doubleSDuration(L, lim);
    // Without this flag the braking check below could be skipped in each cycle and the test would
    // still pass.
    bool sawCruise = false;
    for (int n = 0; n < 2000 && seg->getInterpStateStatus() != SEG_FINISHED; ++n) {
        step(*seg, CMD_RUN);
        // The planning and finishing cycles are left out, since the sums below are only expected
        // to hold while a law is running.
        if (seg->getInterpStateStatus() != SEG_INTERPOLATING) continue;
        double total = 0.0, passed = 0.0, remain = 0.0;
        EXPECT_EQ(seg->getCurLeadAxisPathLength(&total), 0);
        EXPECT_EQ(seg->getCurLeadAxisPassedLength(&passed), 0);
        EXPECT_EQ(seg->getCurLeadAxisRemainLength(&remain), 0);
        EXPECT_NEAR(total, L, 1e-9);
        EXPECT_NEAR(passed + remain, L, 1e-9);
        EXPECT_NEAR(passed, along(seg->currentState), 1e-9);
        EXPECT_NEAR(seg->getCurLeadAxisPassedTime(), seg->getCurTrajPassedTime(), 1e-9);
        EXPECT_NEAR(seg->getCurLeadAxisPassedTime() + seg->getCurLeadAxisRemainTime(), T, 1e-6);
        EXPECT_NEAR(seg->getCurInterpComposeRemainTime(), seg->getCurLeadAxisRemainTime(), 1e-12);
        if (seg->getCurLeadAxisInterpPhase() == PHASE_CONST_VELOCITY) {
            sawCruise = true;
            // Braking from vmax to rest covers vmax/2 * (vmax/amax + amax/jmax).
            double brake = 0.0;
            EXPECT_EQ(seg->getCurLeadAxisDecPhaseLength(&brake), 0);
            EXPECT_NEAR(brake, stopDistance(lim.vmax, lim.amax, lim.jmax), 1e-9);
        }
        TrajectoryOutput snap;
        seg->getCurTrajectoryOutput(&snap);
        EXPECT_EQ(snap.interpOutput.output[0].position, seg->lawInterpOutput.output[0].position);
        EXPECT_EQ(snap.leadAxis, 0u);
        EXPECT_FALSE(snap.replanned);
        SingleInterpOutput lead, other;
        EXPECT_EQ(seg->getCurInterpValuesBasedOnIndex(0, &lead), 0);
        EXPECT_EQ(lead.position, seg->lawInterpOutput.output[0].position);
        // Axis 2 is neither leading nor moving: the query answers -1 and leaves zeros in the
        // output rather than old values.
        EXPECT_EQ(seg->getCurInterpValuesBasedOnIndex(2, &other), -1);
        EXPECT_EQ(other.position, 0.0);
    }
    EXPECT_TRUE(sawCruise);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
}

// A cycle must not touch the heap. The first full run lets buffers that are created on first use
// come into being; after the reset the counter has to stand still through a move with a replan, a
// pause and a resume, with a full look-ahead in each cycle.
TEST(SegmentCycleTest, CyclesAllocateNothing) {
    auto seg = lineSegment(200.0);
    Trace warm;
    runToEnd(*seg, warm);
    seg->reset();
    const size_t before = brix::test::threadAllocations();
    // No trace is recorded here, because its growing vector would itself be counted as an
    // allocation.
    for (int n = 0; n < 400 && seg->getInterpStateStatus() != SEG_FINISHED; ++n) {
        // Step 100 replans, steps 151 to 259 pause, steps from 260 on resume, and the others run
        // normally.
        step(*seg, n == 100 ? CMD_REPLAN : (n > 150 && n < 260 ? CMD_PAUSE : (n >= 260 ? CMD_RESUME : CMD_RUN)));
        seg->lookAheadRunInterp(&seg->lookAhead, 0, kLookAheadSlots);
    }
    EXPECT_EQ(brix::test::threadAllocations(), before);
}

// ---- stop, pause, resume, replan ----

TEST(SegmentStopTest, StopMidMoveRampsDownWithinTheLimits) {
    const AxisLimits lim;
    auto seg = lineSegment(1000.0, lim);
    Trace trace;
    int n = 0;
    // The minimum of three steps keeps the loop from ending on whatever phase is reported before a
    // law has been running. The assertion inside bounds the loop should cruise never be reached.
    while (seg->getCurLeadAxisInterpPhase() != PHASE_CONST_VELOCITY || n < 3) {
        step(*seg, CMD_RUN);
        trace.record(*seg);
        ASSERT_LT(++n, 2000);
    }
    const double at = trace.s.back();
    // CMD_STOP ends in SEG_FINISHED short of the target, unlike a pause, and leaves needInit set,
    // so the rest of the move is not kept for a resume.
    runToEnd(*seg, trace, CMD_STOP);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_TRUE(seg->needInit);
    // The ramp starts one cycle on from where the command came.
    EXPECT_NEAR(trace.s.back() - at, stopDistance(lim.vmax, lim.amax, lim.jmax), lim.vmax * kCycle);
    EXPECT_LT(trace.s.back(), 1000.0);
    expectWithinLimits(trace, lim);
}

// The stop ramp must not be gentler than the law it replaces. With the jerk raised to 40000 the
// ramp takes 250 * (0.25 + 0.025) / 2 = 34.375 mm instead of 43.75 mm.
TEST(SegmentStopTest, RampIsAtLeastAsSteepAsTheRunningLaw) {
    const AxisLimits lim;
    auto seg = lineSegment(1000.0, lim);
    Trace trace;
    while (seg->getCurLeadAxisInterpPhase() != PHASE_CONST_VELOCITY || trace.s.size() < 3) {
        step(*seg, CMD_RUN);
        trace.record(*seg);
        ASSERT_LT(trace.s.size(), 2000u);
    }
    // The running law was handed a steeper jerk than the move's limit.
    const double steeper = 4.0 * lim.jmax;
    // Only the input of the running law is changed; the limit in motionInput keeps its old value.
    // The ramp has to take the larger of the two.
    seg->interpInput.input[0].jmax = steeper;
    const double at = trace.s.back();
    runToEnd(*seg, trace, CMD_STOP);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_NEAR(trace.s.back() - at, stopDistance(lim.vmax, lim.amax, steeper), lim.vmax * kCycle);
}

// One pause command with the protective-stop limits offered to it and the limits its ramp must
// really use. A zero offer changes nothing.
struct PauseRow {
    const char* name;
    int command;
    double stopDecel;
    double stopJerk;
    // Expected ramp limits.
    double amax;
    double jmax;
};

class SegmentPauseTest : public ::testing::TestWithParam<PauseRow> {};

// Follows one pause through its whole life: the ramp is planned in a single step while the segment
// keeps interpolating, then comes the hold, a resume through SEG_PLANNING and the rest of the move
// to the original target. The trace is recorded without a gap, so the final limit check also
// covers the joints between the three laws.
TEST_P(SegmentPauseTest, PausesWithTheRampAndResumesToTheSameTarget) {
    const PauseRow& row = GetParam();
    const AxisLimits lim;
    const double L = 800.0;
    auto seg = lineSegment(L, lim);
    ProtectedStopInputParams prot;
    prot.stopDecel = row.stopDecel;
    prot.stopJerk = row.stopJerk;
    seg->setProtectedStopInputParams(prot);
    Trace trace;
    int n = 0;
    while (seg->getCurLeadAxisInterpPhase() != PHASE_CONST_VELOCITY || n < 3) {
        step(*seg, CMD_RUN);
        trace.record(*seg);
        ASSERT_LT(++n, 2000);
    }
    const double at = trace.s.back();
    step(*seg, row.command);
    trace.record(*seg);
    // The ramp is planned once and run in the interpolating state.
    EXPECT_TRUE(seg->stopPlanned);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_INTERPOLATING);
    // The time spent in the replaced law is booked when the ramp is planned. It must stay constant
    // while the ramp runs; adding it again in each cycle would count it many times over.
    const double replacedTime = seg->accumulatedTime;
    EXPECT_GT(replacedTime, 0.0);
    while (seg->getInterpStateStatus() == SEG_INTERPOLATING) {
        step(*seg, row.command);
        trace.record(*seg);
        EXPECT_EQ(seg->accumulatedTime, replacedTime);
        ASSERT_LT(trace.s.size(), 3000u);
    }
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_PAUSED);
    EXPECT_TRUE(seg->pausedFlag);
    EXPECT_EQ(seg->getCurLeadAxisMotionPlanType(), DOUBLE_S);  // the stop law's profile
    EXPECT_NEAR(trace.s.back() - at, stopDistance(lim.vmax, row.amax, row.jmax), lim.vmax * kCycle);
    // The ramp may be steeper than the move's own limits, so a trace that contains it is checked
    // against the ramp's limits, with vmax unchanged.
    AxisLimits ramp = lim;
    ramp.amax = row.amax;
    ramp.jmax = row.jmax;
    expectWithinLimits(trace, ramp);

    // Held while paused.
    const double held = trace.s.back();
    for (int k = 0; k < 10; ++k) {
        step(*seg, row.command);
        EXPECT_EQ(seg->getInterpStateStatus(), SEG_PAUSED);
        trace.record(*seg);
        EXPECT_EQ(trace.s.back(), held);
    }
    // Resuming takes two steps: the first only returns to planning and the second plans the
    // remaining distance and interpolates again.
    step(*seg, CMD_RESUME);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_PLANNING);
    trace.record(*seg);
    step(*seg, CMD_RESUME);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_INTERPOLATING);
    trace.record(*seg);
    runToEnd(*seg, trace, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_NEAR(trace.s.back(), L, 1e-9);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seg->currentState.q[c], kStart[c] + L * kDir[c], 1e-9);
    expectWithinLimits(trace, ramp);
    // The laws replaced by the ramp and the resumed plan are counted once
    // each; the held cycles are not motion time.
    EXPECT_GT(seg->accumulatedTime, 0.0);
    EXPECT_NEAR(seg->getCurLeadAxisPassedTime(), seg->getCurTrajPassedTime(), 1e-9);
}

// An ordinary pause ignores the protective limits. A protective pause takes the larger value of
// each limit separately: 2000 replaces 1000, whereas 500 and 5000 change nothing, and a jerk of
// 40000 counts even with a deceleration of 0. The stop distances from 250 mm/s are about 43.75,
// 39.5, 43.75 and 34.4 mm.
INSTANTIATE_TEST_SUITE_P(
    Commands, SegmentPauseTest,
    ::testing::Values(PauseRow{"Pause", CMD_PAUSE, 2000.0, 0.0, 1000.0, 10000.0},
                      PauseRow{"ProtectivePauseSteeperDecel", CMD_PROTECTIVE_PAUSE, 2000.0, 0.0, 2000.0, 10000.0},
                      PauseRow{"ProtectivePauseWeakerLimits", CMD_PROTECTIVE_PAUSE, 500.0, 5000.0, 1000.0, 10000.0},
                      PauseRow{"ProtectivePauseSteeperJerk", CMD_PROTECTIVE_PAUSE, 0.0, 40000.0, 1000.0, 40000.0}),
    tpltest::RowName());

TEST(SegmentReplanTest, NewSpeedScaleSlowsTheRestOfTheMove) {
    const AxisLimits lim;
    const double L = 1000.0;
    auto seg = lineSegment(L, lim);
    Trace trace;
    int n = 0;
    while (seg->getCurLeadAxisInterpPhase() != PHASE_CONST_VELOCITY || n < 3) {
        step(*seg, CMD_RUN);
        trace.record(*seg);
        ASSERT_LT(++n, 2000);
    }
    VeloScaleInputParams scale;
    scale.targetScale = 0.5;
    seg->setVeloScaleInputParams(scale);
    // Unlike the resume, a replan on the move takes no extra planning cycle: the new law replaces
    // the old one within this step and the segment stays in SEG_INTERPOLATING. The request flag is
    // used up by it.
    step(*seg, CMD_REPLAN);
    trace.record(*seg);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_INTERPOLATING);
    EXPECT_FALSE(seg->replanRequested);
    EXPECT_FALSE(seg->isReplanCanceled());
    TrajectoryOutput snap;
    seg->getCurTrajectoryOutput(&snap);
    EXPECT_EQ(snap.veloScale.targetScale, 0.5);
    const size_t replanAt = trace.s.size();
    runToEnd(*seg, trace, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_NEAR(trace.s.back(), L, 1e-9);
    expectWithinLimits(trace, lim);
    // Once slowed down the move never exceeds the new speed again.
    const size_t settled = replanAt + static_cast<size_t>((lim.vmax / lim.amax + lim.amax / lim.jmax) / kCycle) + 2;
    // Keeps the tail long enough for the speed checks to mean something, and its begin iterator
    // inside the trace.
    ASSERT_LT(settled + 10, trace.s.size());
    std::vector<double> tail(trace.s.begin() + static_cast<long>(settled), trace.s.end());
    EXPECT_LE(maxDifference(tail, 1), 0.5 * lim.vmax * (1 + 1e-9));
    // The lower bound shows that the move really cruises at the new 125 mm/s; without it a segment
    // that merely crept along would pass.
    EXPECT_GT(maxDifference(tail, 1), 0.5 * lim.vmax * (1 - 1e-3));
    // Passed time still counts every interpolated cycle.
    EXPECT_NEAR(seg->getCurLeadAxisPassedTime(), seg->getCurTrajPassedTime(), 1e-9);
}

// A replan that cannot be planned must leave no trace in the motion. It raises replanFailed but no
// error code, and the move still ends after the undisturbed 600/250 + 0.35 = 2.75 s, within its
// limits.
TEST(SegmentReplanTest, FailedReplanAndRetryKeepTheRunningPlan) {
    const AxisLimits lim;
    const double L = 600.0;
    auto seg = lineSegment(L, lim);
    // This switch of the test kind only bites when a replan is planned, so the first plan
    // succeeds.
    seg->breakReplanLimits = true;
    Trace trace;
    for (int n = 0; n < 200; ++n) {
        step(*seg, CMD_RUN);
        trace.record(*seg);
    }
    step(*seg, CMD_REPLAN);
    trace.record(*seg);
    EXPECT_TRUE(seg->isReplanCanceled());
    EXPECT_TRUE(seg->replanFailed);
    EXPECT_EQ(seg->getError(), 0);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_INTERPOLATING);
    runToEnd(*seg, trace, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_NEAR(trace.s.back(), L, 1e-9);
    EXPECT_NEAR(seg->getCurTrajPassedTime(), doubleSDuration(L, lim), kCycle + 1e-9);
    expectWithinLimits(trace, lim);
}

// A forced replan normally sends the moving segment back to SEG_PLANNING. If a pause arrives in
// that situation, going on with planning would skip the stop ramp, so the segment has to return to
// interpolating first.
TEST(SegmentReplanTest, PendingPauseIsPlannedBeforeAForcedReplan) {
    struct Row {
        int command;
        int expected;
    };
    // A pause still to be planned keeps the segment interpolating so that
    // the stop ramp comes first; any other command replans at once.
    for (const Row row : {Row{CMD_PAUSE, SEG_INTERPOLATING}, Row{CMD_RUN, SEG_PLANNING}}) {
        auto seg = lineSegment(1000.0);
        for (int n = 0; n < 150; ++n) step(*seg, CMD_RUN);
        seg->forceReplan = true;
        step(*seg, CMD_RUN);
        ASSERT_EQ(seg->getInterpStateStatus(), SEG_PLANNING);
        step(*seg, row.command);
        EXPECT_TRUE(seg->replanForced);
        EXPECT_EQ(seg->getInterpStateStatus(), row.expected) << "command " << row.command;
        // In the CMD_RUN row the segment stayed in planning while this flag was set, so it is
        // cleared before the move is run to its end.
        seg->forceReplan = false;
        Trace trace;
        runToEnd(*seg, trace, row.command);
        EXPECT_EQ(seg->getInterpStateStatus(), row.command == CMD_PAUSE ? SEG_PAUSED : SEG_FINISHED);
    }
}

TEST(SegmentReplanTest, ReplanCommandWhilePausedPlansAgain) {
    auto seg = lineSegment(800.0);
    Trace trace;
    for (int n = 0; n < 150; ++n) step(*seg, CMD_RUN);
    runToEnd(*seg, trace, CMD_PAUSE);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_PAUSED);
    // The cycle is split by hand to see both halves: the state update only notes the request and
    // leaves the segment paused, and the execution then moves it to planning.
    seg->setCmdInputParams(CmdInputParams{CMD_REPLAN});
    seg->updateTrajectoryState();
    EXPECT_TRUE(seg->replanRequested);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_PAUSED);
    seg->excute();
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_PLANNING);
}

// Resuming replans what is left as a move from 0 to the remaining distance. A rest of 5e-9 mm
// counts as nothing, so start and target become equal and the end speed of 30 has to drop to 0.
TEST(SegmentResumeTest, NothingLeftMeansNothingToPlan) {
    auto seg = std::make_unique<LineTestSegment>();
    seg->axisLength[0] = 100.0;
    seg->lawInterpOutput.output[0].position = 100.0 - 5e-9;
    seg->motionInput.input[0].v1 = 30.0;
    seg->motionInput.input[0].vmax = 250.0;
    seg->motionInput.input[0].amax = 1000.0;
    seg->motionInput.input[0].jmax = 10000.0;
    seg->resumeCurRemainTrajMotionPlanner();
    EXPECT_EQ(seg->motionInput.input[0].p1, 0.0);
    EXPECT_EQ(seg->motionInput.input[0].p0, 0.0);
    EXPECT_EQ(seg->motionInput.planner_type[0], AUTO_OR_NONE);
    // With a lead axis known, equality looks at that axis alone, which is the one prepared here.
    seg->leadAxisDefined = true;
    EXPECT_TRUE(seg->isInitAndTargetStateEqual());

    // Nothing is reachable in no distance.
    EXPECT_EQ(seg->motionInput.input[0].v1, 0.0);

    // Now 100 - 40 = 60 mm remain. Getting from rest to 30 mm/s takes only 30 * sqrt(30/10000),
    // about 1.6 mm, so the requested end speed survives.
    seg->lawInterpOutput.output[0].position = 40.0;
    seg->motionInput.input[0].v1 = 30.0;
    seg->resumeCurRemainTrajMotionPlanner();
    EXPECT_EQ(seg->motionInput.input[0].p1, 60.0);
    // An end speed of 30 is reachable from rest over 60 mm (less the
    // reachability check's relative margin).
    EXPECT_NEAR(seg->motionInput.input[0].v1, 30.0, 30.0 * 1e-6);
}

// ---- the state machine at its edges ----

struct IdleRow {
    const char* name;
    int command;
    double v0;
    int expected;
};

class SegmentIdleTest : public ::testing::TestWithParam<IdleRow> {};

TEST_P(SegmentIdleTest, FirstStateByCommandAndMotion) {
    const IdleRow& row = GetParam();
    auto seg = lineSegment(100.0);
    // The speed is put on an axis other than the path axis: motion on it alone is enough to refuse
    // an immediate stop or pause.
    seg->motionInput.input[2].v0 = row.v0;
    step(*seg, row.command);
    EXPECT_EQ(seg->getInterpStateStatus(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Commands, SegmentIdleTest,
                         ::testing::Values(IdleRow{"Run", CMD_RUN, 0.0, SEG_PLANNING},
                                           IdleRow{"Stop", CMD_STOP, 0.0, SEG_FINISHED},
                                           IdleRow{"Pause", CMD_PAUSE, 0.0, SEG_PAUSED},
                                           IdleRow{"ProtectivePause", CMD_PROTECTIVE_PAUSE, 0.0, SEG_PAUSED},
                                           IdleRow{"PauseWhileMoving", CMD_PAUSE, 0.2, SEG_PLANNING},
                                           IdleRow{"StopWhileMovingBackwards", CMD_STOP, -0.2, SEG_PLANNING},
                                           IdleRow{"PauseSlowEnough", CMD_PAUSE, 0.1, SEG_PAUSED}),
                         tpltest::RowName());

// A length of 0.0005 is below the 0.001 that the equality test further down accepts before a lead
// axis is known. The segment then finishes on its second step with no motion time, and the state
// stays exactly at the start instead of jumping to the target.
TEST(SegmentCycleTest, StartEqualToTargetFinishesWithoutMotion) {
    auto seg = lineSegment(0.0005);
    step(*seg, CMD_RUN);
    step(*seg, CMD_RUN);
    EXPECT_FALSE(seg->interpActive);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_EQ(seg->getCurTrajPassedTime(), 0.0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(seg->currentState.q[c], kStart[c]);
}

// For this path type the start pose comes from setStartTcpPos instead of the path's first point.
// It has to reach the current, previous, optimisation and look-ahead states alike; a state left
// out would make its first use start from another pose. For example, 0.1 m becomes 100 mm and pi/2
// becomes 90 degrees.
TEST(SegmentCycleTest, ToolStartLineStartsAtTheGivenToolPose) {
    auto seg = lineSegment(100.0);
    auto path = linePath(100.0);
    path->pathType = PATH_LINE_TCP;
    seg->setPathInputParams(*path);
    // m and rad in, mm and deg in the states.
    seg->setStartTcpPos(v::mbl::Vector6{0.1, -0.2, 0.35, M_PI / 2, 0.0, -M_PI / 4});
    step(*seg, CMD_RUN);
    const double expected[6] = {100.0, -200.0, 350.0, 90.0, 0.0, -45.0};
    for (int c = 0; c < 6; ++c) {
        EXPECT_NEAR(seg->currentState.q[c], expected[c], 1e-12);
        EXPECT_NEAR(seg->prevState.q[c], expected[c], 1e-12);
        EXPECT_NEAR(seg->optState.q[c], expected[c], 1e-12);
        EXPECT_NEAR(seg->lookAheadPool[0].q[c], expected[c], 1e-12);
    }
}

// Calls the planning step directly, without the state machine. The two ways of having nothing to
// do give different codes: no axes at all is reported by the trajectory, axes that are present but
// have no length by the composition.
TEST(SegmentPlanTest, ErrorCodeOfThePlannedAxes) {
    struct Row {
        const char* name;
        unsigned axes;
        double length;
        int expected;
    };
    const Row rows[] = {
        {"NoAxes", 0, 100.0, traj_error::kNothingToPlan},
        // The composition itself flags a motion without any duration.
        {"NothingToPlanAnywhere", 5, 0.0, compose_error::kNoLeadDuration},
        {"OneAxisMoves", 5, 100.0, 0},
    };
    for (const Row& row : rows) {
        auto seg = std::make_unique<LineTestSegment>();
        // The segment's count and the one in its motion input are kept equal, as setting a single
        // one would leave the planner and the composition with different axes.
        seg->motionAxisCount = row.axes;
        seg->motionInput.axis_count = static_cast<int>(row.axes);
        for (unsigned i = 0; i < 5; ++i) {
            SingleMotionInput& in = seg->motionInput.input[i];
            in.vmax = 100.0;
            in.amax = 1000.0;
            in.jmax = 10000.0;
        }
        seg->motionInput.input[0].p1 = row.length;
        // A target speed above the limit raises the limit.
        seg->motionInput.input[0].v1 = 150.0;
        seg->executeMotionPlan();
        EXPECT_EQ(seg->getError(), row.expected) << row.name;
        if (row.axes > 0) {
            // The limit is raised from 100 to 150 even when the plan fails afterwards. With no
            // axes there is nothing to adjust, hence the condition.
            EXPECT_EQ(seg->motionInput.input[0].vmax, 150.0) << row.name;
        }
        // A lead axis is only established by a plan that succeeded.
        EXPECT_EQ(seg->leadAxisDefined, row.expected == 0) << row.name;
    }
}

TEST(SegmentCycleTest, EqualityUsesTheLeadAxisOnceKnown) {
    auto seg = std::make_unique<LineTestSegment>();
    seg->motionInput.input[0].p1 = 5e-7;
    seg->motionInput.input[3].p1 = 0.5;
    EXPECT_TRUE(seg->isInitAndTargetStateEqual() == false);
    seg->leadAxisDefined = true;
    EXPECT_TRUE(seg->isInitAndTargetStateEqual());
    seg->motionInput.input[0].p1 = 2e-6;
    EXPECT_FALSE(seg->isInitAndTargetStateEqual());
    seg->leadAxisDefined = false;
    seg->motionInput.input[3].p1 = 0.001;
    EXPECT_TRUE(seg->isInitAndTargetStateEqual());
}

// During the first planning there is no earlier plan to fall back on, so the error ends the
// segment. The state is sticky: a further run command does not leave it.
TEST(SegmentCycleTest, CoefficientErrorEndsInTheErrorState) {
    auto seg = lineSegment(200.0);
    seg->failCoefficients = true;
    step(*seg, CMD_RUN);
    step(*seg, CMD_RUN);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_ERROR);
    EXPECT_TRUE(seg->detectError());
    EXPECT_EQ(seg->strDetailError(), "TPL trajectory module line to input parameter error");
    step(*seg, CMD_RUN);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_ERROR);
}

// The counterpart to the error above: with a plan already running, the same failure cancels the
// replan and the move carries on to its target.
TEST(SegmentCycleTest, CoefficientErrorDuringAReplanCancelsOnlyTheReplan) {
    const double L = 400.0;
    auto seg = lineSegment(L);
    Trace trace;
    for (int n = 0; n < 100; ++n) {
        step(*seg, CMD_RUN);
        trace.record(*seg);
    }
    seg->failCoefficients = true;
    step(*seg, CMD_REPLAN);
    trace.record(*seg);
    EXPECT_TRUE(seg->isReplanCanceled());
    seg->failCoefficients = false;
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_INTERPOLATING);
    runToEnd(*seg, trace);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_NEAR(trace.s.back(), L, 1e-9);
}

// A path type and the way point index expected on completion.
struct PointIndexRow {
    const char* name;
    PathType type;
    int expected;
};

class SegmentPointIndexTest : public ::testing::TestWithParam<PointIndexRow> {};

TEST_P(SegmentPointIndexTest, CompletionSetsTheWayPointByPathType) {
    auto seg = std::make_unique<LineTestSegment>();
    seg->trajType = GetParam().type;
    // -7 is no index a completion would set, so an unchanged value is recognisable. The first
    // query, with 0 of 10 mm passed, must not touch it either.
    seg->pointIndex = -7;
    seg->axisLength[0] = 10.0;
    EXPECT_FALSE(seg->isInterpCompleted());
    EXPECT_EQ(seg->pointIndex, -7);
    seg->axisPassedLength[0] = 10.0;
    EXPECT_TRUE(seg->isInterpCompleted());
    EXPECT_EQ(seg->pointIndex, GetParam().expected);
}

// A line ends at point 1, its second point, while an arc or full circle passes through a further
// point and ends at 2. The spline and spiral types leave the index alone.
INSTANTIATE_TEST_SUITE_P(Types, SegmentPointIndexTest,
                         ::testing::Values(PointIndexRow{"Line", PATH_LINE, 1}, PointIndexRow{"Arc", PATH_ARC, 2},
                                           PointIndexRow{"FullCircle", PATH_FULL_CIRCLE, 2},
                                           PointIndexRow{"Joint2", PATH_JOINT2, 1},
                                           PointIndexRow{"BSplineUnchanged", PATH_BSPLINE, -7},
                                           PointIndexRow{"SpiralUnchanged", PATH_SPIRAL, -7}),
                         tpltest::RowName());

// With a blend link set, completion is asked of the linked segment instead of the line itself. The
// line then stays in SEG_INTERPOLATING however long it has stood at its target, until the blend
// reports that it is done.
TEST(SegmentCycleTest, CompletionAsksTheBlendSegmentWhenSet) {
    auto seg = lineSegment(300.0);
    auto blend = std::make_unique<LineTestSegment>();
    blend->axisLength[0] = 1.0;  // not completed
    step(*seg, CMD_RUN);  // the start resets the link
    seg->setBlendToNew(blend.get());
    for (int n = 0; n < 2000; ++n) step(*seg, CMD_RUN);
    // The line itself has long arrived, but the blend has not.
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_INTERPOLATING);
    // Passed length equal to whole length is what makes the blend count as completed; the blend
    // segment itself is never stepped.
    blend->axisPassedLength[0] = 1.0;
    step(*seg, CMD_RUN);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
}

// Gives the path a change of orientation and of arm angle, so that several axes have a length.
// They share the lead axis' law through their coefficients and must therefore arrive in the same
// cycle.
TEST(SegmentCycleTest, OrientationAndArmAngleFollowThePath) {
    const double L = 400.0;
    auto seg = lineSegment(L);
    auto path = linePath(L);
    // The first index is the pose component and the second the point: this turns the last angle of
    // the end point by 30 degrees.
    path->points[5][1] = kRpy[2] + 30.0;
    path->armAngles[0] = -5.0;
    path->armAngles[1] = 5.0;
    seg->setPathInputParams(*path);
    Trace trace;
    runToEnd(*seg, trace);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    OriOutputParams plan;
    seg->getOriOutParams(&plan);
    EXPECT_GT(plan.oriLength, 0.0);
    // The orientation is planned as one length with a direction; the three orientation axes carry
    // its components.
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(seg->axisLength[kFirstOriAxis + k], plan.oriLength * plan.dir[k]);
    EXPECT_DOUBLE_EQ(seg->axisLength[kArmAngleAxis], 10.0);
    // Every axis arrives with the path, which leads.
    EXPECT_EQ(seg->getCurLeadAxis(), kPathAxis);
    EXPECT_NEAR(seg->currentState.arm_angle, 5.0, 1e-9);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(seg->currentState.q[3 + k], kRpy[k] + seg->axisLength[kFirstOriAxis + k], 1e-9);
    EXPECT_NEAR(trace.s.back(), L, 1e-9);
}

// Starts at 1.2 * 250 = 300 mm/s, which the double-S of the other tests does not cover; the
// segment has to choose the OTGB law. That law reaches the target within 1e-6 rather than 1e-9.
TEST(SegmentCycleTest, StartFasterThanTheLimitIsBroughtBackAndArrives) {
    const AxisLimits lim;
    const double L = 600.0;
    auto seg = lineSegment(L, lim);
    seg->motionInput.input[0].v0 = 1.2 * lim.vmax;
    step(*seg, CMD_PAUSE);
    // Moving robots are planned even when asked to pause.
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_PLANNING);
    Trace trace;
    runToEnd(*seg, trace);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_EQ(seg->motionOutput.output[0].type, OTGB);
    EXPECT_NEAR(trace.s.back(), L, 1e-6);
    // The first 100 samples contain the descent from 300 mm/s and would break the speed limit by
    // intention. The trace has to be longer than that for the iterator to be valid.
    std::vector<double> late(trace.s.begin() + 100, trace.s.end());
    EXPECT_LE(maxDifference(late, 1), lim.vmax * (1 + 1e-6));
}

// A 40 mm move with the same excess speed still gets a law that ends on the target. In that case
// the jerk must not be raised, which jerkKept and the unchanged jmax show.
TEST(SegmentCycleTest, OnlineLawEndingAtTheTargetKeepsItsJerk) {
    const AxisLimits lim;
    const double L = 40.0;
    auto seg = lineSegment(L, lim);
    seg->motionInput.input[0].v0 = 1.2 * lim.vmax;
    step(*seg, CMD_RUN);
    step(*seg, CMD_RUN);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_INTERPOLATING);
    EXPECT_EQ(seg->motionOutput.output[0].type, OTGB);
    // The law ends on the target: nothing to steepen.
    EXPECT_TRUE(seg->jerkKept);
    EXPECT_EQ(seg->motionInput.input[0].jmax, lim.jmax);
    Trace trace;
    runToEnd(*seg, trace);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    EXPECT_NEAR(trace.s.back(), L, 1e-6);
}

// With only 20 mm the plan fails on the second step, the first one having merely left the idle
// state. The error's module is 2, the motion law, and no interpolation may have become active.
TEST(SegmentCycleTest, FirstPlanningErrorEndsInTheErrorState) {
    // Too short to come down from 1.2 vmax: the law refuses.
    const AxisLimits lim;
    auto seg = lineSegment(20.0, lim);
    seg->motionInput.input[0].v0 = 1.2 * lim.vmax;
    step(*seg, CMD_RUN);
    step(*seg, CMD_RUN);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_ERROR);
    EXPECT_TRUE(seg->detectError());
    EXPECT_EQ(TrajErrNew::detectErrorModule(seg->getError()), 2);
    EXPECT_FALSE(seg->interpActive);
}

// A stop needs no ramp when the segment is already held: it finishes at once at the held position.
// After that a resume must not bring the move back to life.
TEST(SegmentStopTest, StopWhilePausedFinishes) {
    auto seg = lineSegment(800.0);
    Trace trace;
    for (int n = 0; n < 150; ++n) step(*seg, CMD_RUN);
    runToEnd(*seg, trace, CMD_PAUSE);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_PAUSED);
    const double held = trace.s.back();
    step(*seg, CMD_STOP);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    trace.record(*seg);
    EXPECT_EQ(trace.s.back(), held);
    step(*seg, CMD_RESUME);
    EXPECT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
}

// ---- look-ahead ----

TEST(SegmentLookAheadTest, PredictionsAreTheStatesOfTheComingCycles) {
    auto seg = lineSegment(150.0);
    // A copied record gives the test its own count and valid flags, while the states still lie in
    // the segment's pool.
    LookAheadResults results = seg->lookAhead;
    seg->lookAheadRunInterp(&results, 0, kLookAheadSlots);
    EXPECT_EQ(results.count, 0);  // nothing is interpolated yet
    for (int n = 0; n < 40; ++n) step(*seg, CMD_RUN);
    results.clear();
    seg->lookAheadRunInterp(&results, 0, 0);
    EXPECT_EQ(results.count, 0);
    EXPECT_EQ(results.valid[0], 0);

    results.clear();
    seg->lookAheadRunInterp(&results, 0, kLookAheadSlots);
    ASSERT_EQ(results.count, kLookAheadSlots);
    std::vector<double> predicted;
    for (int k = 0; k < kLookAheadSlots; ++k) {
        EXPECT_EQ(results.valid[k], 1);
        // The values are taken out of the pool before the segment is stepped on, so the comparison
        // does not depend on the slots staying untouched.
        predicted.push_back(results.states[k]->q[1]);
    }
    // Slot k is the state k cycles after the current one.
    EXPECT_NEAR(predicted[0], seg->currentState.q[1], 1e-9);
    for (int k = 1; k < kLookAheadSlots; ++k) {
        step(*seg, CMD_RUN);
        EXPECT_NEAR(predicted[k], seg->currentState.q[1], 1e-9) << "slot " << k;
    }

    // Near the end the prediction stops at completion; requests beyond the
    // pool are cut to it.
    for (int n = 0; n < 2000 && seg->getCurInterpComposeRemainTime() > 10 * kCycle; ++n) step(*seg, CMD_RUN);
    results.clear();
    // Starting at slot 5 leaves the slots before it invalid. The 100 slots requested are cut to
    // the pool, and the end of the move cuts them further.
    seg->lookAheadRunInterp(&results, 5, 100);
    EXPECT_GT(results.count, 5);
    EXPECT_LT(results.count, kLookAheadSlots);
    EXPECT_EQ(results.valid[4], 0);
    EXPECT_EQ(results.valid[5], 1);
}

// ---- queries ----

TEST(SegmentQueryTest, LengthQueriesOutOfRangeAnswerAxisZero) {
    auto seg = std::make_unique<LineTestSegment>();
    seg->axisLength[0] = 100.0;
    seg->axisPassedLength[0] = 30.0;
    seg->axisLength[2] = -40.0;
    seg->axisPassedLength[2] = -10.0;
    seg->leadAxis = 7;  // beyond the kind's 5 output axes
    double out = 0.0;
    EXPECT_EQ(seg->getCurLeadAxisPathLength(&out), -1);
    EXPECT_EQ(out, 100.0);
    EXPECT_EQ(seg->getCurLeadAxisRemainLength(&out), -1);
    EXPECT_EQ(out, 70.0);
    EXPECT_EQ(seg->getCurLeadAxisPassedLength(&out), -1);
    EXPECT_EQ(out, 30.0);
    EXPECT_EQ(seg->getCurLeadAxisInterpPhase(), PHASE_COMPLETED);
    EXPECT_EQ(seg->getCurTrajPathLengthBaseOnIndex(2, &out), 0);
    // Lengths of axes running backwards are reported as magnitudes: -40 gives 40, and from -10 to
    // -40 there are 30 left.
    EXPECT_EQ(out, 40.0);
    EXPECT_EQ(seg->getCurRemainLengthBasedOnIndex(2, &out), 0);
    EXPECT_EQ(out, 30.0);
    EXPECT_EQ(seg->getCurTrajPathLengthBaseOnIndex(5, &out), -1);
    EXPECT_EQ(out, 100.0);
    // The passed length is bounded by the planned axes instead.
    seg->motionAxisCount = 19;
    seg->axisPassedLength[12] = -3.0;
    EXPECT_EQ(seg->getCurPassedLengthBaseOnIndex(12, &out), 0);
    EXPECT_EQ(out, 3.0);
    EXPECT_EQ(seg->getCurPassedLengthBaseOnIndex(19, &out), -1);
    EXPECT_EQ(out, 30.0);
}

// With describedAtU set, the path axis answers from the curve parameter: 90 in all, 20 passed, 70
// left. The 50 stored in axisLength[0] is not used.
TEST(SegmentQueryTest, DescribedAtUAnswersFromTheParameter) {
    auto seg = std::make_unique<LineTestSegment>();
    seg->describedAtU = true;
    seg->uPathLength = 90.0;
    seg->uPassedLength = 20.0;
    seg->axisLength[0] = 50.0;
    seg->axisLength[3] = -12.0;
    seg->axisPassedLength[3] = -2.0;
    double out = 0.0;
    EXPECT_EQ(seg->getCurLeadAxisLengthDescribedAtU(&out), 0);
    EXPECT_EQ(out, 90.0);
    EXPECT_EQ(seg->getCurLeadAxisRemainLengthDescribedAtU(&out), 0);
    EXPECT_EQ(out, 70.0);
    EXPECT_EQ(seg->getCurLeadAxisPassedLengthDescribedAtU(&out), 0);
    EXPECT_EQ(out, 20.0);
    EXPECT_EQ(seg->getCurLeadAxisRemainLength(&out), 0);
    EXPECT_EQ(out, 70.0);
    EXPECT_EQ(seg->getCurTrajPathLengthBaseOnIndex(3, &out), 0);
    // Only this query keeps the sign in this mode; the remaining length of the same axis is a
    // magnitude, |-12 - (-2)| = 10.
    EXPECT_EQ(out, -12.0);  // signed here
    EXPECT_EQ(seg->getCurRemainLengthBasedOnIndex(3, &out), 0);
    EXPECT_EQ(out, 10.0);
    // A lead axis of its own answers from its axis.
    seg->leadAxis = 3;
    EXPECT_EQ(seg->getCurLeadAxisLengthDescribedAtU(&out), 0);
    EXPECT_EQ(out, -12.0);
    EXPECT_EQ(seg->getCurLeadAxisPassedLengthDescribedAtU(&out), 0);
    EXPECT_EQ(out, 2.0);
}

struct RemainRow {
    const char* name;
    MotionPlannerType type;
    double expected;
};

class SegmentRemainTimeTest : public ::testing::TestWithParam<RemainRow> {};

// The law is filled in by hand with contradicting durations, so the result tells which fields were
// read. OTGA must give DS_T - DS_T0 = 2.0 - 0.5 = 1.5; types without a duration of their own give
// 0. The answer is also stored in lastRemainTime.
TEST_P(SegmentRemainTimeTest, DurationByLawType) {
    auto seg = std::make_unique<LineTestSegment>();
    SingleMotionOutput& law = seg->motionOutput.output[0];
    law.type = GetParam().type;
    law.remain_time = 2.5;
    law.params[DS_T0] = 0.5;
    law.params[DS_T] = 2.0;
    EXPECT_DOUBLE_EQ(seg->getCurLeadAxisRemainTime(), GetParam().expected);
    EXPECT_DOUBLE_EQ(seg->lastRemainTime, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Laws, SegmentRemainTimeTest,
                         ::testing::Values(RemainRow{"DoubleS", DOUBLE_S, 2.5}, RemainRow{"Otgb", OTGB, 2.5},
                                           RemainRow{"OtgaFromItsStart", OTGA, 1.5},
                                           RemainRow{"Stop", OTG_STOP, 2.5},
                                           RemainRow{"Interrupted", OTGA_INTERRUPT, 2.5},
                                           RemainRow{"BlendTime", BLEND_TIME, 2.5},
                                           RemainRow{"DecelerateSingle", DECELERATE_SINGLE, 0.0},
                                           RemainRow{"Pid", PID, 0.0}, RemainRow{"ConstVelo", CONST_VELO, 0.0}),
                         tpltest::RowName());

// While a pause is running, the remaining time is not that of the stop ramp: the last answer is
// reduced by one cycle per step. The query before the pause is therefore needed, as it supplies
// the value counted down from.
TEST(SegmentQueryTest, RemainTimeDuringAPauseCountsDownTheLastAnswer) {
    auto seg = lineSegment(800.0);
    for (int n = 0; n < 200; ++n) step(*seg, CMD_RUN);
    const double before = seg->getCurLeadAxisRemainTime();
    step(*seg, CMD_PAUSE);
    // The stop ramp has run one cycle.
    EXPECT_NEAR(seg->getCurLeadAxisRemainTime(), before - kCycle, 1e-12);
    step(*seg, CMD_PAUSE);
    EXPECT_NEAR(seg->getCurLeadAxisRemainTime(), before - 2 * kCycle, 1e-12);
}

// An axis that does not move gets no law of its own and keeps the type AUTO_OR_NONE with a zero
// end position.
TEST(SegmentQueryTest, PerAxisAccessFollowsTheSynchronisation) {
    auto seg = lineSegment(200.0);
    for (int n = 0; n < 10; ++n) step(*seg, CMD_RUN);
    SingleMotionOutput law;
    seg->getMotionOutOnIndex(0, &law);
    EXPECT_EQ(law.type, DOUBLE_S);
    seg->getMotionOutOnIndex(1, &law);
    EXPECT_EQ(law.type, AUTO_OR_NONE);
    SingleInterpInput in;
    seg->getInterpInIndex(0, &in);
    EXPECT_EQ(in.p1, 200.0);
    seg->getInterpInIndex(2, &in);
    EXPECT_EQ(in.p1, 0.0);
    double t = 0.0;
    int axis = -1;
    seg->getLastPlannerOutput(&t, &axis, &in, &law);
    // Of the ten steps the first only planned, so nine cycles of the law have passed.
    EXPECT_NEAR(t, 9 * kCycle, 1e-12);
    EXPECT_EQ(axis, 0);
    EXPECT_EQ(in.p1, 200.0);
    SingleMotionInput lead;
    seg->getLeadAxisMotionIn(&lead);
    EXPECT_EQ(lead.p1, 200.0);
    EXPECT_EQ(lead.vmax, 250.0);
}

// Switching external axes on raises the planned axes from 5 to 19, and the motion input's count
// has to follow. Their start values go into the states as well: axis 3 starts at 10 * 3 + 1 = 31
// and axis 9 at 91. Switching them off must clear the old starts, not merely stop planning them.
TEST(SegmentExternalAxesTest, ResetEAxisFixesThePlannedAxes) {
    auto seg = std::make_unique<LineTestSegment>();
    auto path = linePath(100.0);
    for (int k = 0; k < kEAxes; ++k) {
        path->eaxisPoints[k][0] = 10.0 * k + 1.0;
        path->eaxisPoints[k][1] = 10.0 * k + 4.0;
    }
    seg->setPathInputParams(*path);
    seg->setEaxisInterp(true);
    seg->resetEAxis();
    EXPECT_EQ(seg->getTrajDof(), 19u);
    EXPECT_EQ(seg->motionInput.axis_count, 19);
    EXPECT_EQ(seg->eAxisStart[3], 31.0);
    EXPECT_EQ(seg->currentState.q_eaxis[3], 31.0);
    EXPECT_EQ(seg->lookAheadPool[0].q_eaxis[9], 91.0);

    seg->setEaxisInterp(false);
    seg->resetEAxis();
    EXPECT_EQ(seg->getTrajDof(), 5u);
    EXPECT_EQ(seg->eAxisStart[3], 0.0);
    EXPECT_EQ(seg->currentState.q_eaxis[3], 0.0);
}

// Nine external axes move with the line, odd ones by -50 and even ones by +25. The signed axis
// length keeps the direction, so each has to arrive at its own end value on the path's law.
TEST(SegmentExternalAxesTest, InterpolatedExternalAxesFollowThePath) {
    auto seg = lineSegment(200.0);
    auto path = linePath(200.0);
    for (int k = 0; k < 9; ++k) {
        path->eaxisPoints[k][0] = 10.0 * k;
        path->eaxisPoints[k][1] = 10.0 * k + (k % 2 ? -50.0 : 25.0);
    }
    seg->setPathInputParams(*path);
    seg->setEaxisInterp(true);
    Trace trace;
    runToEnd(*seg, trace);
    ASSERT_EQ(seg->getInterpStateStatus(), SEG_FINISHED);
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(seg->currentState.q_eaxis[k], path->eaxisPoints[k][1], 1e-9);
        EXPECT_NEAR(seg->axisLength[kFirstEAxis + k], k % 2 ? -50.0 : 25.0, 1e-12);
    }
}

// ---- rotations ----

v::mbl::Vector3 unit(double x, double y, double z) {
    // The input must not be the zero vector, since the length is the divisor.
    const double n = std::sqrt(x * x + y * y + z * z);
    return v::mbl::Vector3{x / n, y / n, z / n};
}

// The matrix under test has to carry b onto a, not a onto b; both are unit vectors.
struct RotationRow {
    const char* name;
    v::mbl::Vector3 a;
    v::mbl::Vector3 b;
};

class SegmentRotationTest : public ::testing::TestWithParam<RotationRow> {};

// Reaching a is not enough to prove a rotation. The rows must also be orthonormal, and the fourth
// row and column free of translation.
TEST_P(SegmentRotationTest, CarriesBOntoAAndIsARotation) {
    const RotationRow& row = GetParam();
    const v::mbl::Matrix4 R = TrajectoryBaseNew::RotationMatrix(row.a, row.b);
    for (int i = 0; i < 3; ++i) {
        double rb = 0.0;
        for (int j = 0; j < 3; ++j) rb += R(i, j) * row.b[j];
        EXPECT_NEAR(rb, row.a[i], 1e-9);
        EXPECT_EQ(R(i, 3), 0.0);
        EXPECT_EQ(R(3, i), 0.0);
        for (int k = 0; k < 3; ++k) {
            double dot = 0.0;
            for (int j = 0; j < 3; ++j) dot += R(i, j) * R(k, j);
            EXPECT_NEAR(dot, i == k ? 1.0 : 0.0, 1e-9);
        }
    }
    // Orthonormal rows also allow a reflection, whose determinant is -1; only +1 leaves a proper
    // rotation.
    const double det = R(0, 0) * (R(1, 1) * R(2, 2) - R(1, 2) * R(2, 1)) -
                       R(0, 1) * (R(1, 0) * R(2, 2) - R(1, 2) * R(2, 0)) +
                       R(0, 2) * (R(1, 0) * R(2, 1) - R(1, 1) * R(2, 0));
    EXPECT_NEAR(det, 1.0, 1e-9);
}

// Equal and opposite vectors have no cross product to give a rotation axis, and nearly opposite
// ones have only a tiny one. These rows therefore check the cases where a formula built on that
// axis would fail or lose precision.
INSTANTIATE_TEST_SUITE_P(
    Vectors, SegmentRotationTest,
    ::testing::Values(RotationRow{"QuarterTurn", unit(1, 0, 0), unit(0, 1, 0)},
                      RotationRow{"Oblique", unit(1, 2, 3), unit(-2, 0.5, 1)},
                      RotationRow{"NearlyOpposite", unit(0, 0, 1), unit(1e-3, 0, -1)},
                      RotationRow{"Equal", unit(0.3, -0.4, 0.5), unit(0.3, -0.4, 0.5)},
                      RotationRow{"OppositeAlongY", unit(0, 1, 0), unit(0, -1, 0)},
                      RotationRow{"OppositeOblique", unit(2, -1, 0.5), unit(-2, 1, -0.5)}),
    tpltest::RowName());

TEST(SegmentRotationTest, WorkedExampleAndSpecialCases) {
    const v::mbl::Matrix4 R = TrajectoryBaseNew::RotationMatrix(unit(1, 0, 0), unit(0, 1, 0));
    // Times (0, 1, 0) this picks the second column, (1, 0, 0), as required. It is a turn of -90
    // degrees about z, hence a yaw of -pi/2 with roll and pitch 0.
    const double expected[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(R(i, j), expected[i][j], 1e-15);
    const v::mbl::Vector3 rpy = TrajectoryBaseNew::RotationMatrixToRpy(unit(1, 0, 0), unit(0, 1, 0));
    EXPECT_NEAR(rpy[0], 0.0, 1e-15);
    EXPECT_NEAR(rpy[1], 0.0, 1e-15);
    EXPECT_NEAR(rpy[2], -M_PI / 2, 1e-15);

    const v::mbl::Vector3 a = unit(0.3, -0.4, 0.5);
    const v::mbl::Matrix4 I = TrajectoryBaseNew::RotationMatrix(a, a);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(I(i, j), i == j ? 1.0 : 0.0, 1e-12);

    // Opposite along y: the reflections go through z (x and z tie), a half
    // turn about x.
    const v::mbl::Matrix4 Y = TrajectoryBaseNew::RotationMatrix(unit(0, 1, 0), unit(0, -1, 0));
    const double aboutX[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(Y(i, j), aboutX[i][j], 1e-15);

    // Opposite vectors: a half turn, whose trace is -1.
    const v::mbl::Matrix4 H = TrajectoryBaseNew::RotationMatrix(unit(0, 1, 0), unit(0, -1, 0));
    EXPECT_NEAR(H(0, 0) + H(1, 1) + H(2, 2), -1.0, 1e-12);

    // Carrying z onto x is a pitch of +90 degrees: the gimbal-lock branch.
    const v::mbl::Vector3 lock = TrajectoryBaseNew::RotationMatrixToRpy(unit(1, 0, 0), unit(0, 0, 1));
    EXPECT_NEAR(lock[1], M_PI / 2, 1e-12);
    EXPECT_EQ(lock[2], 0.0);
    EXPECT_NEAR(lock[0], 0.0, 1e-12);
}

// Ties the angles to their convention: roll, pitch and yaw, in that order in the vector and in
// radians, must rebuild the matrix from the same two vectors. A swapped order or sign would show
// for these oblique vectors, where more than one angle matters.
TEST(SegmentRotationTest, RpyRebuildsTheRotation) {
    const v::mbl::Vector3 a = unit(1, 2, 3), b = unit(-2, 0.5, 1);
    const v::mbl::Matrix4 R = TrajectoryBaseNew::RotationMatrix(a, b);
    const v::mbl::Vector3 rpy = TrajectoryBaseNew::RotationMatrixToRpy(a, b);
    // Rz(yaw) Ry(pitch) Rx(roll), composed by hand.
    const double cr = std::cos(rpy[0]), sr = std::sin(rpy[0]);
    const double cp = std::cos(rpy[1]), sp = std::sin(rpy[1]);
    const double cy = std::cos(rpy[2]), sy = std::sin(rpy[2]);
    const double M[3][3] = {{cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr},
                            {sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr},
                            {-sp, cp * sr, cp * cr}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(M[i][j], R(i, j), 1e-12);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
