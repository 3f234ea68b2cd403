// The fixed move (the arm stays at its joints for a given time, optionally
// weaving in place) run through the planner cycle by cycle, as the
// controller drives it. Positions come from the chain's own forward
// kinematics of the set-point joints (no tool: TCP = flange); the weave is
// checked against the triangle pattern's closed form in the weaving frame
// built from the tool axes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "PlannerTestArm.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace plannertest;

constexpr double kCycle = 0.004;  // s
constexpr int kMaxCycles = 3000;  // 12 s
// Inverse kinematics of a pose taken from forward kinematics: round-off only.
constexpr double kJointTol = 1e-7;  // deg
constexpr double kPosTol = 1e-6;    // mm
// Cycles from the one that ends the stay to the one that reports the move
// finished: the end decision of the next cycle asks for the finishing
// stage, which is entered one cycle later and reports finished on its
// second cycle.
constexpr int kEndCycles = 3;

using Vec3 = std::array<double, 3>;

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 unit(const Vec3& a) {
    const double n = std::sqrt(dot(a, a));
    return {a[0] / n, a[1] / n, a[2] / n};
}

// Triangle stroke of amplitude a (mm) and quarter period q (s) at weave time e.
double triangle(double e, double q, double a) {
    return a * (2.0 / v::mbl::PI) * std::asin(std::sin(v::mbl::PI * e / (2.0 * q)));
}

struct CycleRecord {
    int execState = 0;
    int errorId = 0;
    double joints[6] = {};
    Vector6 fk;  // flange pose of the set-point (mm, deg)
};

struct StayTrace {
    std::vector<CycleRecord> rec;
    size_t allocations = 0;  // inside the cycles
    int finishedAt = -1;     // 1-based cycle that reported finished
    int stayEndedAt = -1;    // 1-based cycle after which the stay had ended
};

struct Weld {
    int32_t type = 0;
    double frequency = 0.0;  // Hz
    double amplitude = 0.0;  // m
    int32_t plane = 0;
    int32_t axisSelect = 0;
};

class FixedMove : public PlannerFixture {
protected:
    void SetUp() override {
        PlannerFixture::SetUp();
        startPose = chainFlangePose(chain, kStartJoints);
    }

    void useRecoveryPlanner() {
        planner = std::make_unique<TrajectoryPlanner>(&solver, false);
        planner->setCurTrajLimit(roomyLimits());
        for (int j = 0; j < 6; ++j) {
            planner->curDefaultJointMotion.defaultJerk[j] = 4000.0;
            planner->startState.joint_pos[j] = kStartJoints[j];
        }
    }

    // A fixed move as the controller's parser builds it: both way-points
    // are the arm's present joints, the weld record carries the time.
    std::unique_ptr<trajPlanPackage> fixedPackage(double duration, const Weld& w = Weld()) {
        auto p = std::make_unique<trajPlanPackage>();
        p->id = 7;
        p->path_params.pathType = v::tpl::PATH_WEAVE_IN_PLACE;
        p->path_params.pointsType = 1;
        p->path_params.pointCount = 2;
        for (int j = 0; j < 6; ++j) {
            p->path_params.points[j][0] = kStartJoints[j];
            p->path_params.points[j][1] = kStartJoints[j];
        }
        p->path_params.weld.weaveType = w.type;
        p->path_params.weld.frequency = w.frequency;
        p->path_params.weld.amplitude = w.amplitude;
        p->path_params.weld.motionPlane = w.plane;
        p->path_params.weld.travelAxisSelect = w.axisSelect;
        p->path_params.weld.weaveDuration = duration;
        p->motion_params.axis_count = 6;
        fillMotion(p->motion_params, 90.0, 400.0, 4000.0);
        return p;
    }

    CycleRecord cycle(int cmd, size_t* allocs) {
        CycleRecord r;
        {
            brix::test::ThreadAllocScope scope;
            v::tpl::CmdInputParams c;
            c.cmd = cmd;
            planner->setCurTrajCmd(c);
            planner->excute();
            r.execState = planner->getCurTrajExecState();
            r.errorId = planner->getErrorID();
            TrajPlanResult point;
            planner->getCurTrajExecResult(&point);
            for (int j = 0; j < 6; ++j) r.joints[j] = point.joint_pos[j];
            *allocs += scope.count();
        }
        r.fk = chainFlangePose(chain, r.joints);
        return r;
    }

    // Runs until finished, failed or `maxCycles`; `cmdAt` gives the command
    // of cycle n (0-based).
    StayTrace run(const std::function<int(int)>& cmdAt = nullptr, int maxCycles = kMaxCycles) {
        StayTrace out;
        out.rec.reserve(static_cast<size_t>(maxCycles));
        for (int i = 0; i < maxCycles; ++i) {
            out.rec.push_back(cycle(cmdAt ? cmdAt(i) : v::tpl::CMD_RUN, &out.allocations));
            const int s = out.rec.back().execState;
            if (planner->weaveDone && out.stayEndedAt < 0) out.stayEndedAt = i + 1;
            if (s == EXEC_FINISHED) out.finishedAt = i + 1;
            if (s == EXEC_FINISHED || s == EXEC_ERROR) break;
        }
        return out;
    }

    void expectJointsHeld(const CycleRecord& r, const std::string& what) {
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(r.joints[j], kStartJoints[j], kJointTol) << what << " joint " << j;
    }

    // Tool axis k (0 x, 1 y, 2 z) of the start pose, in the base frame.
    Vec3 toolAxis(int k) const {
        const Frame f = frameMmDeg(startPose);
        return {f.homogeneous(0, k), f.homogeneous(1, k), f.homogeneous(2, k)};
    }

    Vector6 startPose;
};

int cyclesFor(double duration) { return static_cast<int>(std::ceil(duration / kCycle - 1e-9)); }

// ---- holding without weaving ----

struct HoldCase {
    const char* name;
    double duration;  // s
    bool full;        // main planner (else the recovery planner)
    int32_t weaveType;
};

class FixedMoveHold : public FixedMove, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(FixedMoveHold, HoldsTheJointsForTheDurationRoundedUpToTheCycle) {
    const HoldCase& c = GetParam();
    if (!c.full) useRecoveryPlanner();
    Weld w;
    w.type = c.weaveType;
    w.frequency = 2.5;
    w.amplitude = 0.002;
    start(*fixedPackage(c.duration, w));
    ASSERT_EQ(planner->getErrorID(), 0) << planner->getErrorMessage();
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE);
    // The recovery planner never weaves: it holds for the time as well.
    EXPECT_FALSE(planner->weaveOn);

    const StayTrace r = run();
    // The stay ends in the cycle that starts with the duration passed: the
    // elapsed time counts whole cycles, so that is cycle ceil(d / T) + 1.
    EXPECT_EQ(r.stayEndedAt, cyclesFor(c.duration) + 1);
    ASSERT_EQ(r.finishedAt, r.stayEndedAt + kEndCycles)
        << "last state " << r.rec.back().execState << " error 0x" << std::hex << r.rec.back().errorId;
    EXPECT_EQ(r.allocations, 0u);
    for (size_t i = 0; i < r.rec.size(); ++i) {
        EXPECT_EQ(r.rec[i].errorId, 0) << "cycle " << i;
        expectJointsHeld(r.rec[i], "cycle " + std::to_string(i));
    }
    // Running the whole time, finished only at the end.
    for (size_t i = 0; i + 1 < r.rec.size(); ++i) EXPECT_NE(r.rec[i].execState, EXEC_FINISHED) << "cycle " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Durations, FixedMoveHold,
    ::testing::Values(HoldCase{"OneSecond", 1.0, true, 0},
                      HoldCase{"TenthOfASecond", 0.1, true, 0},
                      HoldCase{"BetweenTwoCycles", 0.4021, true, 0},
                      HoldCase{"BelowOneCycle", 0.001, true, 0},
                      HoldCase{"Zero", 0.0, true, 0},
                      HoldCase{"LongStay", 2.5, true, 0},
                      // 1250 cycles: here the running sum of 0.004 s falls short of 5 s
                      HoldCase{"FiveSeconds", 5.0, true, 0},
                      HoldCase{"RecoveryPlannerWithAPattern", 0.3, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FixedMove, ReportsItsOwnPassedAndRemainingTime) {
    const double duration = 0.5;
    start(*fixedPackage(duration));
    size_t allocs = 0;
    const int n = 40;
    for (int i = 0; i < n; ++i) cycle(v::tpl::CMD_RUN, &allocs);
    EXPECT_NEAR(planner->getCurTrajPassedTime(), n * kCycle, 1e-9);
    EXPECT_NEAR(planner->getCurTrajRemainTime(), duration - n * kCycle, 1e-9);
}

// ---- pause and stop ----

struct InterruptCase {
    const char* name;
    int cmd;       // given from cycle kInterruptAt on
    int endState;  // state the move comes to
};

constexpr int kInterruptAt = 50;
// Cycles the planner may take to report the interruption.
constexpr int kInterruptCycles = 6;

class FixedMoveInterrupt : public FixedMove, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(FixedMoveInterrupt, EndsTheStayAtOnceAndHoldsTheJoints) {
    const InterruptCase& c = GetParam();
    const double duration = 2.0;
    start(*fixedPackage(duration));
    const int limit = kInterruptAt + kInterruptCycles;
    StayTrace r = run([&c](int i) { return i < kInterruptAt ? v::tpl::CMD_RUN : c.cmd; }, limit);
    ASSERT_FALSE(r.rec.empty());
    EXPECT_EQ(r.rec.back().execState, c.endState);
    EXPECT_EQ(r.allocations, 0u);
    for (size_t i = 0; i < r.rec.size(); ++i) {
        EXPECT_EQ(r.rec[i].errorId, 0) << "cycle " << i;
        expectJointsHeld(r.rec[i], "cycle " + std::to_string(i));
    }
    if (c.endState == EXEC_PAUSED) {
        // The pause has ended the stay: a resume finishes the move without
        // waiting out the rest of the time.
        StayTrace resumed = run([](int) { return v::tpl::CMD_RESUME; }, kInterruptCycles);
        ASSERT_FALSE(resumed.rec.empty());
        EXPECT_EQ(resumed.rec.back().execState, EXEC_FINISHED);
        for (const CycleRecord& rec : resumed.rec) expectJointsHeld(rec, "after the resume");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FixedMoveInterrupt,
    ::testing::Values(InterruptCase{"Pause", v::tpl::CMD_PAUSE, EXEC_PAUSED},
                      InterruptCase{"Stop", v::tpl::CMD_STOP, EXEC_FINISHED},
                      InterruptCase{"ProtectivePause", v::tpl::CMD_PROTECTIVE_PAUSE, EXEC_FINISHED}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- weaving in place ----

struct WeaveCase {
    const char* name;
    int32_t plane;       // reference axis: 0 tool z, 1 tool y, 2 tool x
    int32_t axisSelect;  // first (0) or second remaining tool axis
    int reference;       // tool axis index of the reference
    int swing;           // tool axis index of the swing axis
};

class FixedMoveWeave : public FixedMove, public ::testing::WithParamInterface<WeaveCase> {};

TEST_P(FixedMoveWeave, StrokesAlongTheSwingFrameAndEndsAtTheStartPose) {
    const WeaveCase& c = GetParam();
    Weld w;
    w.type = v::tpl::WEAVE_TRIANGLE;
    w.frequency = 2.5;    // quarter period 0.1 s
    w.amplitude = 0.002;  // m
    w.plane = c.plane;
    w.axisSelect = c.axisSelect;
    const double q = 0.25 / w.frequency;
    const double a = w.amplitude * 1000.0;  // mm
    const double duration = 1.0;            // whole half periods
    start(*fixedPackage(duration, w));
    ASSERT_EQ(planner->getErrorID(), 0) << planner->getErrorMessage();
    ASSERT_TRUE(planner->weaveOn);

    // Weaving frame: x = s x r, y = r x (s x r), z = r; the triangle strokes
    // along y.
    const Vec3 r = toolAxis(c.reference);
    const Vec3 s = toolAxis(c.swing);
    const Vec3 x = unit(cross(s, r));
    const Vec3 stroke = unit(cross(r, x));

    const StayTrace run1 = run();
    ASSERT_GT(run1.finishedAt, 0) << "last state " << run1.rec.back().execState;
    EXPECT_EQ(run1.allocations, 0u);
    // It ends once the weave has used the time, not earlier than half a
    // period before it and not later than the end cycles after it.
    EXPECT_GE(run1.finishedAt, cyclesFor(duration - 2.0 * q));
    EXPECT_LE(run1.finishedAt, cyclesFor(duration) + 1 + kEndCycles);
    EXPECT_EQ(run1.finishedAt, run1.stayEndedAt + kEndCycles);

    std::vector<Vec3> offsets;
    for (const CycleRecord& rec : run1.rec) {
        EXPECT_EQ(rec.errorId, 0);
        offsets.push_back({rec.fk[0] - startPose[0], rec.fk[1] - startPose[1], rec.fk[2] - startPose[2]});
        for (int k = 3; k < 6; ++k) EXPECT_NEAR(rec.fk[k], startPose[k], 1e-6) << "orientation " << k;
    }
    // The weave's clock: the cycle before its first step off the start.
    int first = -1;
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (std::fabs(dot(offsets[i], stroke)) > kPosTol) {
            first = static_cast<int>(i);
            break;
        }
    }
    ASSERT_GE(first, 0) << "never weaved";
    EXPECT_LE(first, 2) << "the weave starts with the move";
    double widest = 0.0;
    int checked = 0;
    for (size_t i = static_cast<size_t>(first); i < offsets.size(); ++i) {
        const double e = (static_cast<double>(i) - first + 1) * kCycle;
        const Vec3& o = offsets[i];
        const double along = dot(o, stroke);
        const double want = e <= duration + 1e-9 ? triangle(e, q, a) : 0.0;
        EXPECT_NEAR(along, want, kPosTol) << "cycle " << i;
        // Nothing off the stroke line.
        const Vec3 off = {o[0] - along * stroke[0], o[1] - along * stroke[1], o[2] - along * stroke[2]};
        EXPECT_LT(std::sqrt(dot(off, off)), kPosTol) << "cycle " << i;
        widest = std::max(widest, std::fabs(along));
        ++checked;
    }
    EXPECT_NEAR(widest, a, kPosTol);
    EXPECT_GT(checked, static_cast<int>((duration - 2.0 * q) / kCycle));
    // At rest at the start pose, on the start joints.
    expectJointsHeld(run1.rec.back(), "end");
    const size_t n = run1.rec.size();
    ASSERT_GE(n, 2u);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(run1.rec[n - 1].joints[j], run1.rec[n - 2].joints[j], kJointTol);
}

INSTANTIATE_TEST_SUITE_P(
    SwingAxes, FixedMoveWeave,
    ::testing::Values(WeaveCase{"ToolZReferenceSwingX", v::tpl::WEAVE_PLANE_TOOL_Z, 0, 2, 0},
                      WeaveCase{"ToolZReferenceSwingY", v::tpl::WEAVE_PLANE_TOOL_Z, 1, 2, 1},
                      WeaveCase{"ToolYReferenceSwingZ", v::tpl::WEAVE_PLANE_TOOL_Y, 1, 1, 2},
                      WeaveCase{"ToolXReferenceSwingY", v::tpl::WEAVE_PLANE_TOOL_X, 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop during the weave holds the stroke where the stop found it (the
// weave's phase stops; it does not run back to the middle) and ends the
// move long before its time.
TEST_F(FixedMove, StopDuringTheWeaveHoldsTheStrokeAndEndsEarly) {
    Weld w;
    w.type = v::tpl::WEAVE_TRIANGLE;
    w.frequency = 2.5;
    w.amplitude = 0.002;
    const double a = w.amplitude * 1000.0;  // mm
    const double duration = 3.0;
    start(*fixedPackage(duration, w));
    ASSERT_TRUE(planner->weaveOn);
    constexpr int kStopAt = 60;  // mid-stroke
    const StayTrace r = run([](int i) { return i < kStopAt ? v::tpl::CMD_RUN : v::tpl::CMD_STOP; });
    ASSERT_GT(r.finishedAt, 0);
    EXPECT_LT(r.finishedAt, cyclesFor(duration) / 2);
    EXPECT_EQ(r.allocations, 0u);
    for (const CycleRecord& rec : r.rec) EXPECT_EQ(rec.errorId, 0);
    // Off the start when stopped, within the amplitude, and still from the
    // cycle after the stop on.
    const Vector6& last = r.rec.back().fk;
    const double off = std::sqrt((last[0] - startPose[0]) * (last[0] - startPose[0]) +
                                 (last[1] - startPose[1]) * (last[1] - startPose[1]) +
                                 (last[2] - startPose[2]) * (last[2] - startPose[2]));
    EXPECT_GT(off, kPosTol);
    EXPECT_LE(off, a + kPosTol);
    for (size_t i = kStopAt + 1; i < r.rec.size(); ++i)
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(r.rec[i].joints[j], r.rec.back().joints[j], kJointTol) << "cycle " << i;
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
