// Singularity avoidance: choice of the running segment, inputs reaching
// both segments, whole stop and spline runs through it, pause and resume,
// and the cycle's allocation freedom.
#include "tpl/segment/SingularityAvoid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "SegmentTrace.h"
#include "tpl/segment/SingularityOutPut.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using segtrace::kCycle;

// One object for the whole file: its spline segment's span pools are large.
// Every test starts it with no segment active.
SingularityAvoid& avoid() {
    static std::unique_ptr<SingularityAvoid> a = std::make_unique<SingularityAvoid>();
    // Only the choice is cleared here. Inputs, command and status of both segments stay as the
    // previous test left them, so a test must set or reset whatever it relies on.
    a->activeTrajectory = nullptr;
    return *a;
}

// ---- choice of the running segment ----

TEST(SingularityAvoidChoice, KindsSelectTheirSegmentAndOthersKeepIt) {
    SingularityAvoid& a = avoid();
    // avoid() hands out the same object on each call, so these addresses stay comparable when the
    // loop below fetches it again.
    TrajectoryBaseNew* const stop = a.stopTrajectory.get();
    TrajectoryBaseNew* const spline = a.splineTrajectory.get();
    ASSERT_NE(stop, nullptr);
    ASSERT_NE(spline, nullptr);
    struct Row {
        const char* name;
        // Applied in order with no reset in between, so a row can show that a later kind replaces
        // or keeps an earlier one.
        std::vector<int> kinds;
        TrajectoryBaseNew* expected;
    } rows[] = {
        {"NoneChosen", {}, nullptr},
        {"Stop", {SingularityAvoid::Stop}, stop},
        {"JointSpline", {SingularityAvoid::JointSpline}, spline},
        {"SplineThenStop", {SingularityAvoid::JointSpline, SingularityAvoid::Stop}, stop},
        {"UnknownKeepsStop", {SingularityAvoid::Stop, 2}, stop},
        {"UnknownKeepsSpline", {SingularityAvoid::JointSpline, -1}, spline},
        {"UnknownAloneKeepsNone", {2}, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Fetching the object again drops the previous row's choice; otherwise the rows that
        // expect nullptr would see the segment chosen by the row before.
        SingularityAvoid& s = avoid();
        // The cast lets values that are not a named kind, 2 and -1, through to the setter, which
        // must then leave the choice as it is.
        for (int k : r.kinds) s.setSingularityAvoidType(static_cast<SingularityAvoid::AvoidType>(k));
        EXPECT_EQ(s.activeTrajectory, r.expected);
        // reset keeps the choice.
        s.reset();
        EXPECT_EQ(s.activeTrajectory, r.expected);
    }
}

TEST(SingularityAvoidChoice, NothingActiveDoesNothing) {
    SingularityAvoid& a = avoid();
    // Leaves needInit true in both segments, which is what lets the check after excute show that
    // the stop segment did not start.
    a.reset();
    EXPECT_EQ(a.getInterpStateStatus(), SEG_IDLE);
    // These two marks are planted in the segments directly. A cycle with nothing chosen must leave
    // both as they are.
    a.stopTrajectory->currentState.q[0] = 3.5;
    a.splineTrajectory->interpStateStatus = SEG_PAUSED;
    a.excute();
    EXPECT_TRUE(a.stopTrajectory->needInit);
    EXPECT_EQ(a.stopTrajectory->currentState.q[0], 3.5);
    EXPECT_EQ(a.splineTrajectory->interpStateStatus, SEG_PAUSED);
    EXPECT_EQ(a.getInterpStateStatus(), SEG_IDLE);
    StateNew out;
    // A preset value shows that the query leaves the caller's state untouched when no segment is
    // active, rather than clearing it.
    out.q[0] = 7.25;
    a.getInterpState(&out);
    EXPECT_EQ(out.q[0], 7.25);
    // Once chosen, status and state are the chosen segment's.
    a.setSingularityAvoidType(SingularityAvoid::JointSpline);
    EXPECT_EQ(a.getInterpStateStatus(), SEG_PAUSED);
    a.splineTrajectory->currentState.q[2] = -4.0;
    a.getInterpState(&out);
    EXPECT_EQ(out.q[2], -4.0);
    // avoid() does not restore a status, so the planted pause is taken back here before the shared
    // object goes to the next test.
    a.splineTrajectory->interpStateStatus = SEG_IDLE;
}

TEST(SingularityAvoidChoice, ResetReachesBothSegmentsWhicheverIsActive) {
    // Kind 2 selects nothing, and as avoid() has just cleared the choice, the first pass covers
    // reset with no active segment.
    for (int kind : {2, int(SingularityAvoid::Stop), int(SingularityAvoid::JointSpline)}) {
        SCOPED_TRACE(kind);
        SingularityAvoid& a = avoid();
        a.setSingularityAvoidType(static_cast<SingularityAvoid::AvoidType>(kind));
        // Both segments get the opposite of what reset must produce, so the checks cannot pass on
        // values left from an earlier pass.
        a.stopTrajectory->needInit = false;
        a.stopTrajectory->interpStateStatus = SEG_FINISHED;
        a.splineTrajectory->needInit = false;
        a.splineTrajectory->interpStateStatus = SEG_FINISHED;
        a.reset();
        EXPECT_TRUE(a.stopTrajectory->needInit);
        EXPECT_EQ(a.stopTrajectory->interpStateStatus, SEG_IDLE);
        EXPECT_TRUE(a.splineTrajectory->needInit);
        EXPECT_EQ(a.splineTrajectory->interpStateStatus, SEG_IDLE);
    }
}

// ---- inputs reach both segments ----

TEST(SingularityAvoidInputs, EverySetterReachesBothSegmentsWhicheverIsActive) {
    using Check = std::function<bool(const TrajectoryBaseNew&)>;
    // One row is one setter call and the condition it must bring about; the same condition is
    // tested on the stop and the spline segment.
    struct Row {
        const char* name;
        std::function<void(SingularityAvoid&)> set;
        Check holds;
    };
    // The on and off rows come in pairs, so a flag that already has the wanted value cannot
    // satisfy both. The third argument of setCycleTime is a lower bound for the other two: 0.0 and
    // -1.0 with 0.001 both become 0.001, while 0.004 and 0.016 with 1e-10 pass unchanged.
    const std::vector<Row> rows = {
        {"Path",
         [](SingularityAvoid& a) {
             PathInputParams p;
             p.pathType = PATH_JOINT_SPLINE;
             p.pointCount = 3;
             // The first index is the joint and the second the way point, so this is joint 4 of
             // the last of three points.
             p.points[4][2] = 12.5;
             a.setPathInputParams(p);
         },
         [](const TrajectoryBaseNew& s) {
             return s.pathInput.pathType == PATH_JOINT_SPLINE && s.pathInput.pointCount == 3 &&
                    s.pathInput.points[4][2] == 12.5;
         }},
        {"Motion",
         [](SingularityAvoid& a) {
             MotionInputParams m;
             m.input[3].p0 = -8.0;
             m.input[3].v0 = 21.0;
             m.input[5].vmax = 77.0;
             a.setMotionParams(m);
         },
         [](const TrajectoryBaseNew& s) {
             return s.motionInput.input[3].p0 == -8.0 && s.motionInput.input[3].v0 == 21.0 &&
                    s.motionInput.input[5].vmax == 77.0;
         }},
        {"DefaultMotion",
         [](SingularityAvoid& a) {
             DefaultJointMotion d;
             d.defaultVel[1] = 33.0;
             d.defaultJerk[4] = 900.0;
             a.setDefaultMotionParams(d);
         },
         [](const TrajectoryBaseNew& s) {
             return s.defaultJointMotion.defaultVel[1] == 33.0 && s.defaultJointMotion.defaultJerk[4] == 900.0;
         }},
        {"MaxMotion",
         [](SingularityAvoid& a) {
             MaxJointMotion j;
             j.maxVel[2] = 123.0;
             // The Cartesian and extra-axis limits go in as defaults and are not looked at; this
             // row checks the joint limits alone.
             a.setMaxMotionParams(j, MaxCartMotion(), MaxEAxisMotion());
         },
         [](const TrajectoryBaseNew& s) { return s.maxJointMotion.maxVel[2] == 123.0; }},
        {"CommandPause", [](SingularityAvoid& a) { a.setCmdInputParams(CMD_PAUSE); },
         [](const TrajectoryBaseNew& s) { return s.cmd == CMD_PAUSE; }},
        {"CommandProtectivePause", [](SingularityAvoid& a) { a.setCmdInputParams(CMD_PROTECTIVE_PAUSE); },
         [](const TrajectoryBaseNew& s) { return s.cmd == CMD_PROTECTIVE_PAUSE; }},
        {"Blend",
         [](SingularityAvoid& a) {
             BlendInputParams b;
             b.blendRadius = 4.5;
             b.blendEnabled = true;
             a.setBlendInputParams(b);
         },
         [](const TrajectoryBaseNew& s) { return s.blendInput.blendRadius == 4.5 && s.blendInput.blendEnabled; }},
        {"SpeedScale",
         [](SingularityAvoid& a) {
             VeloScaleInputParams v;
             v.targetScale = 0.25;
             a.setVeloScaleInputParams(v);
         },
         [](const TrajectoryBaseNew& s) { return s.veloScaleInput.targetScale == 0.25; }},
        {"ProtectedStop",
         [](SingularityAvoid& a) {
             ProtectedStopInputParams p;
             p.jointStopDecel[3] = 450.0;
             a.setProtectedStopInputParams(p);
         },
         [](const TrajectoryBaseNew& s) { return s.protectedStopInput.jointStopDecel[3] == 450.0; }},
        {"OptOn", [](SingularityAvoid& a) { a.setOpt(true); }, [](const TrajectoryBaseNew& s) { return s.opt; }},
        {"OptOff", [](SingularityAvoid& a) { a.setOpt(false); }, [](const TrajectoryBaseNew& s) { return !s.opt; }},
        {"AccOptOn", [](SingularityAvoid& a) { a.setAccOpt(true); },
         [](const TrajectoryBaseNew& s) { return s.accOpt; }},
        {"AccOptOff", [](SingularityAvoid& a) { a.setAccOpt(false); },
         [](const TrajectoryBaseNew& s) { return !s.accOpt; }},
        {"CyclesAboveMinimum", [](SingularityAvoid& a) { a.setCycleTime(0.004, 0.016, 1e-10); },
         [](const TrajectoryBaseNew& s) { return s.lawCycleTime == 0.004 && s.outputCycleTime == 0.016; }},
        {"CyclesRaisedToMinimum", [](SingularityAvoid& a) { a.setCycleTime(0.0, -1.0, 0.001); },
         [](const TrajectoryBaseNew& s) { return s.lawCycleTime == 0.001 && s.outputCycleTime == 0.001; }},
    };
    struct Active {
        const char* name;
        int kind;  // 2: none chosen
    } actives[] = {{"NoneActive", 2}, {"StopActive", SingularityAvoid::Stop},
                   {"SplineActive", SingularityAvoid::JointSpline}};
    for (const Active& act : actives) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(act.name) + "/" + r.name);
            SingularityAvoid& a = avoid();
            // For the row without an active segment this call changes nothing, since avoid() has
            // just cleared the choice.
            a.setSingularityAvoidType(static_cast<SingularityAvoid::AvoidType>(act.kind));
            r.set(a);
            EXPECT_TRUE(r.holds(*a.stopTrajectory));
            EXPECT_TRUE(r.holds(*a.splineTrajectory));
        }
    }
    // The last command row leaves a protective pause in both segments. The shared object keeps its
    // command, so it is set back to run for later tests.
    avoid().setCmdInputParams(CMD_RUN);
}

TEST(SingularityAvoidInputs, MotionSetUnderStopIsThereAfterSwitchingToSpline) {
    SingularityAvoid& a = avoid();
    a.setSingularityAvoidType(SingularityAvoid::Stop);
    MotionInputParams m;
    m.input[0].p1 = 40.0;
    m.input[1].v0 = -15.0;
    a.setMotionParams(m);
    // No input is sent again after the switch: the spline segment must already hold what was set
    // while the stop segment was active.
    a.setSingularityAvoidType(SingularityAvoid::JointSpline);
    EXPECT_EQ(a.activeTrajectory, a.splineTrajectory.get());
    EXPECT_EQ(a.splineTrajectory->motionInput.input[0].p1, 40.0);
    EXPECT_EQ(a.splineTrajectory->motionInput.input[1].v0, -15.0);
}

// ---- whole runs ----

// Joint 0 runs from 0 through 10 and 30 to 40 under vmax 50, amax 200
// (or through the given way points).
void loadSpline(SingularityAvoid& a, const std::vector<double>& wayPoints = {0.0, 10.0, 30.0, 40.0}) {
    // The reset comes first so that both segments are idle and waiting for initialisation before
    // the new inputs go in.
    a.reset();
    a.splineTrajectory->setLastResiduePoints(0);
    a.setSingularityAvoidType(SingularityAvoid::JointSpline);
    PathInputParams p;
    p.pathType = PATH_JOINT_SPLINE;
    p.pointCount = static_cast<int32_t>(wayPoints.size());
    // Only joint 0 gets way points; the other joints keep the defaults of PathInputParams, and the
    // run test expects them to stay at 0.
    for (size_t k = 0; k < wayPoints.size(); ++k) p.points[0][k] = wayPoints[k];
    MotionInputParams m;
    for (int i = 0; i < kMaxAxes; ++i) {
        m.input[i].vmax = 50.0;
        m.input[i].amax = 200.0;
        m.input[i].jmax = 2000.0;
    }
    // Fresh default objects overwrite what the setter tests can leave behind, such as a
    // defaultVel[1] of 33 or a maxVel[2] of 123.
    a.setDefaultMotionParams(DefaultJointMotion());
    a.setMaxMotionParams(MaxJointMotion(), MaxCartMotion(), MaxEAxisMotion());
    a.setPathInputParams(p);
    a.setMotionParams(m);
    // Without this, a targetScale of 0.25 left by the setter test would still apply to the run.
    a.setVeloScaleInputParams(VeloScaleInputParams());
    a.setCycleTime(kCycle, kCycle, 1e-10);
    a.setCmdInputParams(CMD_RUN);
}

// The shortest time any motion under 50 and 200 takes over the 40 units of
// the default way points, from rest to rest: up to 50, on, down again.
constexpr double kFastestSplineTime = 40.0 / 50.0 + 50.0 / 200.0;

// status and q0 get one entry per cycle under the same index; last is the full state after the
// final cycle.
struct RunResult {
    std::vector<int> status;
    std::vector<double> q0;
    StateNew last;
};

// If maxCycles runs out first, the last status is not a final one, so callers check status.back()
// before they trust the end state.
RunResult runToEnd(SingularityAvoid& a, int maxCycles = 2000) {
    RunResult r;
    for (int c = 0; c < maxCycles; ++c) {
        a.excute();
        r.status.push_back(a.getInterpStateStatus());
        a.getInterpState(&r.last);
        r.q0.push_back(r.last.q[0]);
        const int st = r.status.back();
        // A pause ends the collection too. To go on, the caller has to give the resume command and
        // call this function again.
        if (st == SEG_FINISHED || st == SEG_ERROR || st == SEG_PAUSED) break;
    }
    return r;
}

TEST(SingularityAvoidRun, SplineRunsThroughItsWayPointsToTheEnd) {
    SingularityAvoid& a = avoid();
    loadSpline(a);
    const RunResult r = runToEnd(a);
    ASSERT_FALSE(r.status.empty());
    EXPECT_EQ(r.status.back(), SEG_FINISHED);
    // Planning is asked for on the first cycle, interpolation runs after.
    EXPECT_EQ(r.status.front(), SEG_PLANNING);
    // The bounds leave out the first entry, which is planning, and the last, which is the final
    // status.
    for (size_t k = 1; k + 1 < r.status.size(); ++k) ASSERT_EQ(r.status[k], SEG_INTERPOLATING) << k;
    EXPECT_NEAR(r.last.q[0], 40.0, 1e-9);
    for (int i = 1; i < 6; ++i) EXPECT_NEAR(r.last.q[i], 0.0, 1e-12) << i;
    // Never back, never beyond the end, never beyond vmax.
    for (size_t k = 1; k < r.q0.size(); ++k) {
        ASSERT_GE(r.q0[k], r.q0[k - 1] - 1e-9) << k;
        ASSERT_LE(r.q0[k], 40.0 + 1e-9) << k;
        // The difference over one cycle is the mean speed in it, which cannot exceed vmax if the
        // speed never does; the factor allows for rounding.
        ASSERT_LE((r.q0[k] - r.q0[k - 1]) / kCycle, 50.0 * (1 + 1e-9)) << k;
    }
    // It runs as long as its plan, which no limit-keeping motion beats.
    const double planned = a.splineTrajectory->totalTime;
    // The margin of three cycles leaves room for the planning cycle and for a last cycle that the
    // plan fills only in part.
    EXPECT_NEAR(r.status.size() * kCycle, planned, 3 * kCycle);
    // The bound is 40/50 + 50/200 = 1.05 s: two ramps of 0.25 s cover 6.25 units each, and the
    // remaining 27.5 units at speed 50 take 0.55 s.
    EXPECT_GE(planned, kFastestSplineTime);
    // The stop segment was left alone.
    EXPECT_TRUE(a.stopTrajectory->needInit);
}

// The look-ahead hands at most SingularityOutPut::kRows rows to a detour:
// a detour of that many points runs through to its last one; one point
// more is refused with the time-planning error, as a joint spline beyond
// its point limit is, instead of being cut short.
TEST(SingularityAvoidRun, SplineTakesEveryRowOfTheLookAheadAndRefusesMore) {
    struct Row {
        const char* name;
        int points;
        int status;
        int32_t code;
    } rows[] = {
        {"AllRows", SingularityOutPut::kRows, SEG_FINISHED, 0},
        {"OneRowMore", SingularityOutPut::kRows + 1, SEG_ERROR, 0x10208711},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SingularityAvoid& a = avoid();
        std::vector<double> wayPoints(static_cast<size_t>(r.points));
        // Even steps of 0.5 put the last of n points at 0.5 (n - 1), so five points would end at
        // 2.0.
        for (size_t k = 0; k < wayPoints.size(); ++k) wayPoints[k] = 0.5 * static_cast<double>(k);
        loadSpline(a, wayPoints);
        // The path grows with the number of rows, so the cycle limit is set far above the default
        // of 2000.
        const RunResult run = runToEnd(a, 100000);
        ASSERT_FALSE(run.status.empty());
        EXPECT_EQ(run.status.back(), r.status);
        EXPECT_EQ(a.splineTrajectory->errorCode, r.code);
        if (r.status == SEG_FINISHED) {
            EXPECT_NEAR(run.last.q[0], wayPoints.back(), 1e-9);
        }
    }
}

TEST(SingularityAvoidRun, SplinePausesAndResumesToTheEnd) {
    SingularityAvoid& a = avoid();
    loadSpline(a);
    // Enough cycles to get past planning but not to the end; the assertion below fails if a
    // changed cycle time or limit breaks that.
    for (int c = 0; c < 50; ++c) a.excute();
    ASSERT_EQ(a.getInterpStateStatus(), SEG_INTERPOLATING);
    // The command stays set, so each cycle of the following run sees it while the joint slows down
    // to the pause.
    a.setCmdInputParams(CMD_PAUSE);
    const RunResult paused = runToEnd(a);
    ASSERT_EQ(paused.status.back(), SEG_PAUSED);
    const double held = paused.last.q[0];
    EXPECT_GT(held, 0.0);
    EXPECT_LT(held, 40.0);
    // The planner hands the rest of the motion in again with the resume:
    // the way points from where the pause left the arm, and its motion.
    PathInputParams p = a.splineTrajectory->pathInput;
    MotionInputParams m = a.splineTrajectory->motionInput;
    for (int i = 0; i < 6; ++i) {
        // Only the first way point is replaced; the later ones and the point count stay as loaded.
        p.points[i][0] = paused.last.q[i];
        m.input[i].v0 = paused.last.v[i];
        m.input[i].a0 = paused.last.a[i];
    }
    a.setCmdInputParams(CMD_RESUME);
    a.setPathInputParams(p);
    a.setMotionParams(m);
    // The resume command lasts for this single cycle, and run takes over after it. The output of
    // this cycle is not recorded in rest.
    a.excute();
    a.setCmdInputParams(CMD_RUN);
    const RunResult rest = runToEnd(a);
    EXPECT_EQ(rest.status.back(), SEG_FINISHED);
    EXPECT_NEAR(rest.last.q[0], 40.0, 1e-9);
    // Every position is compared with the held one, so a resumed motion that first steps back
    // towards the start would fail.
    for (size_t k = 0; k < rest.q0.size(); ++k) ASSERT_GE(rest.q0[k], held - 1e-9) << k;
}

TEST(SingularityAvoidRun, StopBringsEachJointToRest) {
    // Per joint: start position and speed. Braking at max(100, v^2/10),
    // jerk 50 times it; symmetric jerk-limited braking covers v T / 2.
    struct Row {
        const char* name;
        double p0, v0;
    } rows[] = {{"Trapezoid", 10.0, 100.0}, {"FloorBackwards", -20.0, -30.0}, {"AtRest", 45.0, 0.0}};
    SingularityAvoid& a = avoid();
    a.reset();
    a.setSingularityAvoidType(SingularityAvoid::Stop);
    // The remaining joints keep the defaults of MotionInputParams, and no path is loaded: the stop
    // segment brakes from p0 and v0.
    MotionInputParams m;
    for (int i = 0; i < 3; ++i) {
        m.input[i].p0 = rows[i].p0;
        m.input[i].v0 = rows[i].v0;
    }
    a.setMotionParams(m);
    a.setCycleTime(kCycle, kCycle, 1e-10);
    // The run command is enough, as braking is this segment's own motion and not its answer to a
    // stop command.
    a.setCmdInputParams(CMD_RUN);
    const RunResult r = runToEnd(a);
    EXPECT_EQ(r.status.back(), SEG_FINISHED);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].name);
        const double v = std::fabs(rows[i].v0);
        // Speed 100 gives dec 1000 and jerk 50000; speed 30 would give 90, so the floor makes it
        // 100, with jerk 5000.
        const double dec = std::max(100.0, v * v / 10.0), jerk = 50.0 * dec;
        // If v is below dec^2/jerk, the deceleration peaks before it reaches dec, and the shorter
        // formula applies; at the floor of 100 that means speeds below 2. The rows here give T =
        // 0.1 + 0.02 = 0.12 s and T = 0.3 + 0.02 = 0.32 s.
        const double T = v == 0.0 ? 0.0 : (jerk * v >= dec * dec ? v / dec + dec / jerk : 2.0 * std::sqrt(v / jerk));
        // The signed speed sets the direction: joint 0 ends near 10 + 6 = 16, joint 1 near -20 -
        // 4.8 = -24.8. The tolerance is two cycles of travel at the start speed, and the added
        // 1e-12 keeps it above zero for the joint at rest.
        EXPECT_NEAR(r.last.q[i], rows[i].p0 + 0.5 * rows[i].v0 * T, 2.0 * v * kCycle + 1e-12);
        EXPECT_EQ(r.last.v[i], 0.0);
    }
    EXPECT_EQ(a.splineTrajectory->interpStateStatus, SEG_IDLE);
}

TEST(SingularityAvoidRun, CyclesAllocateNothing) {
    SingularityAvoid& a = avoid();
    loadSpline(a);
    StateNew out;
    VeloScaleInputParams vs;
    // The count is taken after loading and after out and vs are built, so it covers the cycles
    // alone, including the first one, which plans.
    const size_t before = brix::test::threadAllocations();
    int status = SEG_IDLE;
    // The loop is written out because runToEnd appends to vectors, and their growth would be
    // counted as well.
    for (int c = 0; c < 2000 && status != SEG_FINISHED && status != SEG_ERROR; ++c) {
        // The command and speed scale are set again in each cycle so that the setters fall under
        // the allocation check too.
        a.setCmdInputParams(CMD_RUN);
        a.setVeloScaleInputParams(vs);
        a.excute();
        status = a.getInterpStateStatus();
        a.getInterpState(&out);
    }
    EXPECT_EQ(brix::test::threadAllocations(), before);
    // An early error would also leave the count unchanged, so the run must be seen to finish for
    // the check above to mean anything.
    EXPECT_EQ(status, SEG_FINISHED);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
