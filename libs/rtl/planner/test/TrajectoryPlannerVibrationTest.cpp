// Vibration control in the planner, cycle by cycle: the shaper selection,
// the path shaper's set-point against an independently shaped reference,
// holding back the end of a move until the shaped motion has run out, and
// no allocation while shaping runs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocCounter.h"
#include "PlannerTestArm.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace plannertest;

constexpr int kMaxCycles = 6000;
constexpr double kCycle = 0.004;
using v::mbl::PI;

// Two modes whose half damped periods are whole numbers of cycles
// (0.1 s = 25 cycles, 0.04 s = 10 cycles) with a damping ratio so small
// that the impulse times stay on the cycle grid.
constexpr double kFreqHz[2] = {5.0, 12.5};
constexpr double kDamping[2] = {1e-5, 1e-5};

// One impulse of the reference shaper.
struct Impulse {
    double amplitude;
    int delayCycles;
};

// Two-mode ZV shaper by its closed form: each mode is A1 = 1/(1+K) at 0
// and A2 = K/(1+K) at half the damped period, K = exp(-zeta pi / sqrt(1 -
// zeta^2)); the two-mode shaper is their convolution.
std::vector<Impulse> referenceShaper() {
    double amp[2][2];
    int delay[2];
    for (int m = 0; m < 2; ++m) {
        const double z = kDamping[m];
        const double root = std::sqrt(1.0 - z * z);
        const double k = std::exp(-z * PI / root);
        amp[m][0] = 1.0 / (1.0 + k);
        amp[m][1] = k / (1.0 + k);
        const double halfPeriod = PI / (2.0 * PI * kFreqHz[m] * root);
        delay[m] = static_cast<int>(std::lround(halfPeriod / kCycle));
    }
    std::vector<Impulse> out;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) out.push_back({amp[0][a] * amp[1][b], a * delay[0] + b * delay[1]});
    return out;
}

class PlannerVibration : public PlannerFixture {
protected:
    // The two move kinds the shaped-cycle cases run: a line (kind 0) and a
    // joint move (kind 1), each long enough to be shaped for many cycles.
    static constexpr int kShapedKinds = 2;
    static const char* shapedKindName(int kind) { return kind == 0 ? "line" : "joint"; }
    std::unique_ptr<trajPlanPackage> shapedKindPackage(int kind) {
        const double offset[3] = {60.0, -40.0, 20.0};
        const double delta[6] = {20, 10, -10, 5, 5, 5};
        return kind == 0 ? linePackage(1, offset) : jointPackage(1, delta);
    }

    // Starts the move with shaping `on` in `mode` and the test's modes.
    void startShaped(const trajPlanPackage& p, bool on, VibrationMode mode) {
        v::mbl::Vector2 f, d;
        for (int m = 0; m < 2; ++m) {
            f[m] = kFreqHz[m];
            d[m] = kDamping[m];
        }
        planner->setVibrationShaperParams(f, d);
        planner->setVibrationControlOption(on, mode);
        start(p);
    }

    // The same move run unshaped on a fresh planner: the raw set-points.
    std::vector<CycleRecord> unshapedRun(const trajPlanPackage& p) {
        startShaped(p, false, VIBRATION_PATH);
        auto rec = runToEnd(kMaxCycles);
        SetUp();
        return rec;
    }
};

// Value of `pick` in the raw run at cycle n (the start before it, the last
// set-point after it).
template <typename Pick>
double rawAt(const std::vector<CycleRecord>& raw, int n, double startValue, Pick pick) {
    if (n < 0) return startValue;
    if (n >= static_cast<int>(raw.size())) return pick(raw.back().point);
    return pick(raw[n].point);
}

// Index of the first cycle from which the raw run stays at its end value.
int rawSettledCycle(const std::vector<CycleRecord>& raw) {
    int n = static_cast<int>(raw.size()) - 1;
    while (n > 0) {
        bool same = true;
        for (int j = 0; j < 6; ++j) same = same && raw[n - 1].point.joint_pos[j] == raw.back().point.joint_pos[j];
        if (!same) break;
        --n;
    }
    return n;
}

int totalDelayCycles(const std::vector<Impulse>& shaper) {
    int d = 0;
    for (const Impulse& i : shaper) d = std::max(d, i.delayCycles);
    return d;
}

TEST_F(PlannerVibration, PathShapedJointMoveIsTheSumOfDelayedRawStepsAndEndsOnTarget) {
    const double delta[6] = {25, -15, 10, 5, 12, -8};
    auto pkg = jointPackage(1, delta);
    const auto raw = unshapedRun(*pkg);
    ASSERT_EQ(raw.back().execState, EXEC_FINISHED);
    const auto shaper = referenceShaper();

    startShaped(*pkg, true, VIBRATION_PATH);
    ASSERT_TRUE(planner->pathShaperOn);
    ASSERT_FALSE(planner->trajShaperOn);
    const auto rec = runToEnd(kMaxCycles);
    ASSERT_EQ(rec.back().execState, EXEC_FINISHED) << std::hex << rec.back().errorId;

    for (size_t n = 0; n + 2 < rec.size(); ++n) {
        for (int j = 0; j < 6; ++j) {
            double expected = 0.0;
            for (const Impulse& i : shaper)
                expected += i.amplitude * rawAt(raw, static_cast<int>(n) - i.delayCycles, kStartJoints[j],
                                                [j](const TrajPlanResult& p) { return p.joint_pos[j]; });
            ASSERT_NEAR(rec[n].point.joint_pos[j], expected, 1e-6) << "cycle " << n << " joint " << j;
        }
    }
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(rec.back().point.joint_pos[j], kStartJoints[j] + delta[j], 1e-9) << j;
    // Finished only once the last delayed step has come out.
    EXPECT_GE(static_cast<int>(rec.size()), rawSettledCycle(raw) + totalDelayCycles(shaper));
    for (size_t n = 0; n + 2 < rec.size(); ++n) ASSERT_EQ(rec[n].execState, EXEC_RUNNING) << n;
}

TEST_F(PlannerVibration, PathShapedLineMoveShapesTheFlangeAndEndsOnTarget) {
    const double offset[3] = {80.0, -50.0, 30.0};
    auto pkg = linePackage(1, offset);
    const auto raw = unshapedRun(*pkg);
    ASSERT_EQ(raw.back().execState, EXEC_FINISHED);
    const auto shaper = referenceShaper();
    const Vector6 startPose = chainFlangePose(chain, kStartJoints);

    startShaped(*pkg, true, VIBRATION_PATH);
    const auto rec = runToEnd(kMaxCycles);
    ASSERT_EQ(rec.back().execState, EXEC_FINISHED) << std::hex << rec.back().errorId;

    for (size_t n = 0; n + 2 < rec.size(); ++n) {
        for (int c = 0; c < 3; ++c) {
            double expected = 0.0;
            for (const Impulse& i : shaper)
                expected += i.amplitude * rawAt(raw, static_cast<int>(n) - i.delayCycles, startPose[c],
                                                [c](const TrajPlanResult& p) { return p.flange_pos[c]; });
            ASSERT_NEAR(rec[n].point.flange_pos[c], expected, 1e-6) << "cycle " << n << " axis " << c;
        }
        // The joints are those of the shaped flange (independent kinematics).
        double q[6];
        for (int j = 0; j < 6; ++j) q[j] = rec[n].point.joint_pos[j];
        const Vector6 fk = chainFlangePose(chain, q);
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(fk[c], rec[n].point.flange_pos[c], 1e-6) << n;
    }
    const Vector6 endFk = [&] {
        double q[6];
        for (int j = 0; j < 6; ++j) q[j] = rec.back().point.joint_pos[j];
        return chainFlangePose(chain, q);
    }();
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(endFk[c], startPose[c] + offset[c], 1e-6) << c;
    EXPECT_GE(static_cast<int>(rec.size()), rawSettledCycle(raw) + totalDelayCycles(shaper));
}

TEST_F(PlannerVibration, TrajectoryShapedLineMoveEndsOnTargetAfterTheShaperDelay) {
    const double offset[3] = {80.0, -50.0, 30.0};
    auto pkg = linePackage(1, offset);
    const auto raw = unshapedRun(*pkg);
    ASSERT_EQ(raw.back().execState, EXEC_FINISHED);
    const Vector6 startPose = chainFlangePose(chain, kStartJoints);

    startShaped(*pkg, true, VIBRATION_TRAJECTORY);
    ASSERT_TRUE(planner->trajShaperOn);
    ASSERT_FALSE(planner->pathShaperOn);
    const auto rec = runToEnd(kMaxCycles);
    ASSERT_EQ(rec.back().execState, EXEC_FINISHED) << std::hex << rec.back().errorId;
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(rec.back().point.flange_pos[c], startPose[c] + offset[c], 1e-6) << c;
    EXPECT_GE(static_cast<int>(rec.size()), rawSettledCycle(raw) + totalDelayCycles(referenceShaper()));
    EXPECT_TRUE(planner->getVibrationExecState());
}

// The selection table of setVibrationControlOption, outside the next-move
// window and inside it (where it is staged and a change gives up the blend).
TEST_F(PlannerVibration, OptionSelectsAtMostOneShaperAndAChangeInTheWindowGivesUpTheBlend) {
    struct Case {
        const char* name;
        bool window;
        bool weaving;
        bool before[2];  // trajectory, path
        bool on;
        int mode;
        bool after[2];
        bool cancelled;
    };
    const Case cases[] = {
        {"trajectory on", false, false, {false, true}, true, 0, {true, false}, false},
        {"trajectory off", false, false, {true, false}, false, 0, {false, false}, false},
        {"path on", false, false, {true, false}, true, 1, {false, true}, false},
        {"path off", false, false, {false, true}, false, 1, {false, false}, false},
        {"other mode on keeps", false, false, {true, false}, true, 2, {true, false}, false},
        {"other mode off clears", false, false, {true, true}, false, 2, {false, false}, false},
        {"weaving overrides", false, true, {false, false}, true, 1, {false, false}, false},
        {"window same pair", true, false, {false, true}, true, 1, {false, true}, false},
        {"window changed pair", true, false, {false, true}, true, 0, {true, false}, true},
        {"window weaving next", true, true, {true, false}, true, 0, {false, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        planner->trajShaperOn = c.before[0];
        planner->pathShaperOn = c.before[1];
        planner->nextTrajShaperOn = c.before[0];
        planner->nextPathShaperOn = c.before[1];
        v::tpl::WeldInputParams& weld = c.window ? planner->nextPathInput.weld : planner->pathInput.weld;
        if (c.weaving) {
            weld.weaveType = 1;
            weld.frequency = 2.0;
        }
        planner->execState = c.window ? EXEC_BLEND_WINDOW : EXEC_RUNNING;
        planner->blendPrepState = 3;
        planner->blendCancel = false;
        planner->setVibrationControlOption(c.on, static_cast<VibrationMode>(c.mode));
        const bool trajNow = c.window ? planner->nextTrajShaperOn : planner->trajShaperOn;
        const bool pathNow = c.window ? planner->nextPathShaperOn : planner->pathShaperOn;
        EXPECT_EQ(trajNow, c.after[0]);
        EXPECT_EQ(pathNow, c.after[1]);
        if (c.window) {
            // The running move keeps its selection.
            EXPECT_EQ(planner->trajShaperOn, c.before[0]);
            EXPECT_EQ(planner->pathShaperOn, c.before[1]);
        }
        EXPECT_EQ(planner->pendingNoticeFlag, c.cancelled);
        EXPECT_FALSE(planner->blendCancel);
        if (c.cancelled) {
            EXPECT_EQ(planner->blendCancelReason, 18);
            EXPECT_EQ(planner->pendingNoticeId, 0xD0410A);
            EXPECT_EQ(planner->blendPrepState, 0);
        } else {
            EXPECT_EQ(planner->blendPrepState, 3);
        }
    }
}

TEST_F(PlannerVibration, PathShapingThatCannotRunStopsTheMoveWithAnError) {
    const double delta[6] = {10, 0, 0, 0, 0, 0};
    auto pkg = jointPackage(1, delta);
    planner->setVibrationShaperParams(v::mbl::Vector2(), v::mbl::Vector2());
    planner->setVibrationControlOption(true, VIBRATION_PATH);
    start(*pkg);
    const auto rec = runToEnd(kMaxCycles);
    EXPECT_EQ(rec.back().execState, EXEC_ERROR);
    EXPECT_EQ(rec.back().errorId, TrajectoryPlanner::kErrPathShaperFailed);
    EXPECT_LE(rec.size(), 3u);
    // The shaper never gave an output: nothing it holds became a set-point.
    for (const CycleRecord& r : rec)
        for (int j = 0; j < 6; ++j) EXPECT_NE(r.point.joint_pos[j], 0.0) << "joint " << j;
}

// Shaping that fails part-way (its parameters withdrawn while the move runs)
// publishes no set-point of its own: the failed step repeats the set-point
// before it, never the shaper's output, and the move ends with the error.
TEST_F(PlannerVibration, FailedShapingStepRepeatsTheSetPointBeforeIt) {
    constexpr int kShapedCycles = 40;
    for (int kind = 0; kind < kShapedKinds; ++kind) {
        SCOPED_TRACE(shapedKindName(kind));
        SetUp();
        auto pkg = shapedKindPackage(kind);
        startShaped(*pkg, true, VIBRATION_PATH);
        CycleRecord before;
        for (int i = 0; i < kShapedCycles; ++i) before = cycle();
        ASSERT_EQ(before.execState, EXEC_RUNNING);
        // Moving: a repeated set-point is not a coincidence.
        double moved = 0.0;
        for (int j = 0; j < 6; ++j) moved += std::fabs(before.point.joint_vel[j]);
        ASSERT_GT(moved, 0.0);

        planner->setVibrationShaperParams(v::mbl::Vector2(), v::mbl::Vector2());
        const CycleRecord failed = cycle();
        EXPECT_EQ(failed.execState, EXEC_ERROR);
        EXPECT_EQ(failed.errorId, TrajectoryPlanner::kErrPathShaperFailed);
        for (int j = 0; j < 6; ++j) {
            EXPECT_EQ(failed.point.joint_pos[j], before.point.joint_pos[j]) << "joint " << j;
            EXPECT_NE(failed.point.joint_pos[j], 0.0) << "joint " << j;
        }
        for (int c = 0; c < 6; ++c) {
            EXPECT_EQ(failed.point.flange_pos[c], before.point.flange_pos[c]) << c;
            EXPECT_EQ(failed.point.tcp_pos[c], before.point.tcp_pos[c]) << c;
        }
        // Later cycles of the ended move publish nothing new either.
        const CycleRecord after = cycle();
        EXPECT_EQ(after.execState, EXEC_ERROR);
        for (int j = 0; j < 6; ++j) EXPECT_EQ(after.point.joint_pos[j], before.point.joint_pos[j]) << "joint " << j;
    }
}

TEST_F(PlannerVibration, PathShapedCyclesAllocateNothing) {
    for (int kind = 0; kind < kShapedKinds; ++kind) {
        SCOPED_TRACE(shapedKindName(kind));
        SetUp();
        auto pkg = shapedKindPackage(kind);
        startShaped(*pkg, true, VIBRATION_PATH);
        for (int i = 0; i < 3; ++i) cycle();
        const TrajPlanLimit limits = roomyLimits();
        v::tpl::VeloScaleInputParams scale;
        v::tpl::CmdInputParams cmd;
        TrajPlanResult out;
        brix::test::ThreadAllocScope scope;
        for (int i = 0; i < 600 && planner->trajActive; ++i) {
            planner->setCurTrajLimit(limits);
            planner->setCurTrajVeloScale(scale);
            planner->setCurTrajCmd(cmd);
            planner->excute();
            planner->getCurTrajExecResult(&out);
        }
        EXPECT_EQ(scope.count(), 0u);
        EXPECT_EQ(planner->getCurTrajExecState(), EXEC_FINISHED);
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
