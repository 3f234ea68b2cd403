// Corners with an arc or a B-spline on one side, run through the planner
// cycle by cycle as the controller drives them: the corner is blended
// without a stop, leaves the first path and joins the second near the
// corner, keeps every joint within its speed limit and ends on the last
// target. Positions are checked with the chain's own forward kinematics (no
// tool: TCP = flange); speeds come from differencing the set-points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "PlannerTestArm.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace plannertest;
using v::mbl::Vector3;

constexpr double kCycle = 0.004;
constexpr int kMaxCycles = 20000;
constexpr double kTargetTol = 2e-3;  // mm

struct Sample {
    int execState = 0;
    int errorId = 0;
    int stage = 0;
    Vector6 fk;         // flange pose (mm, deg)
    double joints[6] = {};
};

class CurveBlend : public PlannerFixture {
protected:
    std::unique_ptr<trajPlanPackage> cartesian(int id, v::tpl::PathType type, const std::vector<Vector3>& points,
                                               double vmax, double blendRadius) {
        auto p = cartesianPackage(id, type, points, vmax, 600.0, 6000.0);
        if (blendRadius > 0.0) {
            p->blend_params.blendEnabled = true;
            p->blend_params.blendRadius = blendRadius;
            p->blend_params.blendRatio = 0.5;
        }
        return p;
    }

    Vector3 at(double dx, double dy) const { return Vector3{startPose[0] + dx, startPose[1] + dy, startPose[2]}; }

    // Runs the moves, handing the next one over when the planner opens the
    // blend window; allocations inside the cycles are counted.
    void run(std::vector<std::unique_ptr<trajPlanPackage>>& moves) {
        start(*moves[0]);
        size_t handed = 1;
        samples.reserve(kMaxCycles);
        for (int i = 0; i < kMaxCycles; ++i) {
            Sample s;
            {
                brix::test::ThreadAllocScope scope;
                planner->setCurTrajLimit(limits);
                planner->setCurTrajVeloScale(scale);
                v::tpl::CmdInputParams c;
                c.cmd = v::tpl::CMD_RUN;
                planner->setCurTrajCmd(c);
                planner->excute();
                s.execState = planner->getCurTrajExecState();
                s.errorId = planner->getErrorID();
                planner->getCurTrajExecResult(&point);
                allocations += scope.count();
            }
            s.stage = planner->blendStage;
            for (int j = 0; j < 6; ++j) s.joints[j] = point.joint_pos[j];
            s.fk = chainFlangePose(chain, s.joints);
            samples.push_back(s);
            if (s.execState == EXEC_FINISHED || s.execState == EXEC_ERROR) break;
            if (s.execState == EXEC_BLEND_WINDOW && handed < moves.size()) {
                planner->setCurTrajCoordinate(trajPlanCoordinate());
                planner->setCurTrajInfo(*moves[handed]);
                ++handed;
            }
        }
    }

    void SetUp() override {
        PlannerFixture::SetUp();
        limits = roomyLimits();
        startPose = chainFlangePose(chain, kStartJoints);
    }

    TrajPlanLimit limits;
    v::tpl::VeloScaleInputParams scale;
    Vector6 startPose;
    std::vector<Sample> samples;
    TrajPlanResult point;
    size_t allocations = 0;
};

// One side of a corner: a straight line from a to b, or the arc through
// a, via, b in the z = const plane (centre and radius computed here from the
// three points).
struct Side {
    bool arc;
    Vector3 a, via, b;
};

struct Circle {
    double cx, cy, r;
};

Circle circleThrough(const Vector3& p, const Vector3& q, const Vector3& w) {
    const double d = 2.0 * (p[0] * (q[1] - w[1]) + q[0] * (w[1] - p[1]) + w[0] * (p[1] - q[1]));
    const double p2 = p[0] * p[0] + p[1] * p[1];
    const double q2 = q[0] * q[0] + q[1] * q[1];
    const double w2 = w[0] * w[0] + w[1] * w[1];
    const double cx = (p2 * (q[1] - w[1]) + q2 * (w[1] - p[1]) + w2 * (p[1] - q[1])) / d;
    const double cy = (p2 * (w[0] - q[0]) + q2 * (p[0] - w[0]) + w2 * (q[0] - p[0])) / d;
    return {cx, cy, std::hypot(p[0] - cx, p[1] - cy)};
}

// Distance (mm) of x, y from the side's path; the arc's is taken from the
// whole circle, which is enough near the corner.
double offPath(const Side& s, double x, double y) {
    if (s.arc) {
        const Circle c = circleThrough(s.a, s.via, s.b);
        return std::fabs(std::hypot(x - c.cx, y - c.cy) - c.r);
    }
    const double ux = s.b[0] - s.a[0];
    const double uy = s.b[1] - s.a[1];
    const double L2 = ux * ux + uy * uy;
    double t = ((x - s.a[0]) * ux + (y - s.a[1]) * uy) / L2;
    t = std::min(std::max(t, 0.0), 1.0);
    return std::hypot(x - (s.a[0] + t * ux), y - (s.a[1] + t * uy));
}

struct CornerCase {
    const char* name;
    Side first;
    Side second;
};

// The tested corners (relative to the start pose, mm).
constexpr double kR = 40.0;
constexpr double kBlendRadius = 10.0;
constexpr double kSpeed = 120.0;      // mm/s
constexpr double kPathAcc = 600.0;    // mm/s^2
// On-path tolerance: the law and the set-point's inverse kinematics round
// to about a micrometre; the second path goes on from the calculated tail
// point, which lies on it to within some micrometres.
constexpr double kOnPathTol = 1e-2;
// A blend corner of radius r is a curve whose radius of curvature is not
// much below r / 2; the path acceleration bound caps the speed there at
// sqrt(a r / 2) = 55 mm/s. A stop at the corner would bring the speed to
// nought; half of that cap is the bound the corner must stay above.
const double kCornerSpeedBound = 0.5 * std::sqrt(kPathAcc * kBlendRadius / 2.0);

class CurveCorner : public CurveBlend, public ::testing::WithParamInterface<CornerCase> {};

TEST_P(CurveCorner, BlendsWithoutStopNearTheCornerWithinTheLimitsAndEndsOnTarget) {
    const CornerCase& c = GetParam();
    auto abs = [&](const Vector3& r) { return at(r[0], r[1]); };
    Side first = c.first;
    Side second = c.second;
    for (Side* s : {&first, &second}) {
        s->a = abs(s->a);
        s->via = abs(s->via);
        s->b = abs(s->b);
    }
    std::vector<std::unique_ptr<trajPlanPackage>> moves;
    auto pkg = [&](int id, const Side& s, double radius) {
        if (s.arc) return cartesian(id, v::tpl::PATH_ARC, {s.a, s.via, s.b}, kSpeed, radius);
        return cartesian(id, v::tpl::PATH_LINE, {s.a, s.b}, kSpeed, radius);
    };
    moves.push_back(pkg(1, first, kBlendRadius));
    moves.push_back(pkg(2, second, 0.0));
    run(moves);

    ASSERT_FALSE(samples.empty());
    ASSERT_EQ(samples.back().execState, EXEC_FINISHED) << std::hex << samples.back().errorId;
    const Vector3 corner = first.b;
    const Vector3& last = second.b;
    EXPECT_LT(std::hypot(samples.back().fk[0] - last[0], samples.back().fk[1] - last[1]), kTargetTol);

    // The blend ran, and off both paths only within the blend radius of
    // the corner.
    bool blended = false;
    size_t leave = 0;
    size_t join = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double x = samples[i].fk[0];
        const double y = samples[i].fk[1];
        if (samples[i].stage == STAGE_BLEND) blended = true;
        const bool onFirst = offPath(first, x, y) < kOnPathTol;
        const bool onSecond = offPath(second, x, y) < kOnPathTol;
        if (!onFirst && !onSecond) {
            if (leave == 0) leave = i;
            join = i + 1;
            EXPECT_LE(std::hypot(x - corner[0], y - corner[1]), kBlendRadius + kOnPathTol) << "cycle " << i;
        }
        EXPECT_NEAR(samples[i].fk[2], corner[2], kOnPathTol) << "cycle " << i;
    }
    EXPECT_TRUE(blended);
    ASSERT_GT(leave, 0u);
    ASSERT_LT(join, samples.size());

    // No stop at the corner: the differenced path speed from one radius
    // before the corner to one radius after it.
    for (size_t i = leave; i <= join; ++i) {
        const Vector6& p = samples[i].fk;
        const Vector6& q = samples[i - 1].fk;
        const double v = std::hypot(p[0] - q[0], p[1] - q[1]) / kCycle;
        EXPECT_GT(v, kCornerSpeedBound) << "cycle " << i;
    }

    // Every joint within its speed limit.
    const TrajPlanLimit lim = roomyLimits();
    for (size_t i = 1; i < samples.size(); ++i) {
        for (int j = 0; j < 6; ++j) {
            const double v = (samples[i].joints[j] - samples[i - 1].joints[j]) / kCycle;
            EXPECT_LE(std::fabs(v), lim.jointLimit.jointSpeedLimit[j] * (1.0 + 1e-6)) << "cycle " << i << " joint " << j;
        }
    }
    EXPECT_EQ(allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, CurveCorner,
    ::testing::Values(
        // Each corner turns the path by 90 degrees. The line is long enough
        // to slow to the speed the joints can follow the corner at from the
        // blend window on (at 50 mm it could not, and the corner would be
        // given up).
        CornerCase{"LineToArc", {false, {0, 0, 0}, {0, 0, 0}, {80, 0, 0}},
                   {true, {80, 0, 0}, {80 - kR, kR, 0}, {80 - 2 * kR, 0, 0}}},
        CornerCase{"ArcToLine", {true, {0, 0, 0}, {kR, kR, 0}, {0, 2 * kR, 0}},
                   {false, {0, 2 * kR, 0}, {0, 0, 0}, {0, 2 * kR + 50, 0}}},
        CornerCase{"ArcToArc", {true, {0, 0, 0}, {kR, kR, 0}, {0, 2 * kR, 0}},
                   {true, {0, 2 * kR, 0}, {-kR, 3 * kR, 0}, {-2 * kR, 2 * kR, 0}}}),
    [](const ::testing::TestParamInfo<CornerCase>& i) { return std::string(i.param.name); });

// Two B-splines with the spline-blend switch set are joined by the B-spline
// blend: the second spline starts while the first still runs and its
// displacement is carried on the first one's pose; at the end of the first
// the second goes on alone to its last way-point.
TEST_F(CurveBlend, SplineIntoSplineRunsTheBSplineBlendContinuouslyToTheLastWayPoint) {
    constexpr double kSplineSpeed = 100.0;  // mm/s
    std::vector<std::unique_ptr<trajPlanPackage>> moves;
    moves.push_back(cartesian(1, v::tpl::PATH_BSPLINE, {at(0, 0), at(30, 20), at(60, 0), at(90, 20), at(120, 0)},
                              kSplineSpeed, 10.0));
    moves.push_back(cartesian(2, v::tpl::PATH_BSPLINE,
                              {at(120, 0), at(140, 30), at(160, 0), at(180, 30), at(200, 0)}, kSplineSpeed, 0.0));
    for (auto& m : moves) {
        m->blend_params.blendOption = true;
        m->blend_params.speedFlag = true;
    }
    run(moves);
    ASSERT_FALSE(samples.empty());
    ASSERT_EQ(samples.back().execState, EXEC_FINISHED) << std::hex << samples.back().errorId;
    EXPECT_EQ(planner->blendType, 15);
    const Vector3 last = at(200, 0);
    EXPECT_LT(std::hypot(samples.back().fk[0] - last[0], samples.back().fk[1] - last[1]), kTargetTol);

    // Velocity by differencing; at the blend's start and at the switch to
    // the second spline neither the position nor the velocity jumps: the
    // cycle's velocity change there stays of the size of the changes three
    // cycles before and after (the splines' own curvature), where a jump
    // of the position or of the speed would stand out.
    auto velocity = [&](size_t i) {
        return Vector3{(samples[i].fk[0] - samples[i - 1].fk[0]) / kCycle,
                       (samples[i].fk[1] - samples[i - 1].fk[1]) / kCycle,
                       (samples[i].fk[2] - samples[i - 1].fk[2]) / kCycle};
    };
    auto velocityStep = [&](size_t k) {
        const Vector3 v1 = velocity(k);
        const Vector3 v0 = velocity(k - 1);
        return std::sqrt((v1[0] - v0[0]) * (v1[0] - v0[0]) + (v1[1] - v0[1]) * (v1[1] - v0[1]) +
                         (v1[2] - v0[2]) * (v1[2] - v0[2]));
    };
    constexpr size_t kAround = 3;
    constexpr double kStepNoise = 0.5;  // mm/s
    int transitions = 0;
    for (size_t i = 2 * kAround; i + 2 * kAround < samples.size(); ++i) {
        if (samples[i].stage == samples[i - 1].stage || samples[i].stage == STAGE_FINISHING) continue;
        ++transitions;
        const double around = std::max(velocityStep(i - kAround), velocityStep(i + kAround));
        for (size_t k = i - 1; k <= i + 1; ++k) {
            EXPECT_LE(velocityStep(k), 2.0 * around + kStepNoise) << "cycle " << k;
            const Vector3 v = velocity(k);
            EXPECT_LE(std::hypot(v[0], v[1]), 2.0 * kSplineSpeed) << "cycle " << k;
            EXPECT_GT(std::hypot(v[0], v[1]), kCornerSpeedBound) << "cycle " << k;
        }
    }
    EXPECT_EQ(transitions, 2);  // into the blend and out of it

    const TrajPlanLimit lim = roomyLimits();
    for (size_t i = 1; i < samples.size(); ++i) {
        for (int j = 0; j < 6; ++j) {
            const double v = (samples[i].joints[j] - samples[i - 1].joints[j]) / kCycle;
            EXPECT_LE(std::fabs(v), lim.jointLimit.jointSpeedLimit[j] * (1.0 + 1e-6)) << "cycle " << i;
        }
    }
    EXPECT_EQ(allocations, 0u);
}

// The switch at the end of a B-spline blend takes over only the planner's
// own second spline segment; a blend that was never entered (nothing wired)
// stops the move instead of jumping onto an unplanned spline.
TEST_F(CurveBlend, SplineSwitchWithoutARunningBlendStopsTheMove) {
    auto pkg = cartesian(1, v::tpl::PATH_BSPLINE, {at(0, 0), at(30, 20), at(60, 0)}, 100.0, 0.0);
    start(*pkg);
    v::tpl::TrajectoryBaseNew* running = planner->curTraj;
    v::tpl::BSplineToNew* first = planner->bSplineTo.get();
    planner->bSplineBlend->reset();
    planner->blendInput.blendOption = true;
    planner->gotoNextTarget();
    EXPECT_EQ(planner->execState, EXEC_ERROR);
    EXPECT_EQ(planner->errorId, kErrStepUnsupported);
    EXPECT_EQ(planner->curTraj, running);
    EXPECT_EQ(planner->bSplineTo.get(), first);
}

// A line blended into a B-spline (and the spline blended into a line): the
// spline's way-points are run to the last one without an error, the
// corners are left aside only within their radius, and every joint keeps
// to its speed and acceleration limits (differenced set-points).
TEST_F(CurveBlend, LineIntoSplineRunsTheSplineToItsLastWayPoint) {
    constexpr double kSplineSpeed = 100.0;  // mm/s
    constexpr double kRadius = 20.0;        // mm
    // The spline's start (the first corner) and its way-points relative to
    // it; the last line leaves the spline's end along +y.
    const Vector3 s0 = at(-50, 0);
    auto rel = [&](double dx, double dy, double dz) { return Vector3{s0[0] + dx, s0[1] + dy, s0[2] + dz}; };
    const std::vector<Vector3> wayPoints = {s0, rel(-20, 20, 0), rel(-40, 0, 20), rel(-60, -20, 0),
                                            rel(-80, 0, -10)};
    const Vector3 s1 = wayPoints.back();
    const Vector3 end{s1[0], s1[1] + 60.0, s1[2]};
    struct Case {
        const char* name;
        bool lastLine;  // the spline blends into a last line
    };
    const Case cases[] = {{"line into spline", false}, {"spline between lines", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        samples.clear();
        allocations = 0;
        std::vector<std::unique_ptr<trajPlanPackage>> moves;
        moves.push_back(cartesian(1, v::tpl::PATH_LINE, {at(0, 0), s0}, kSplineSpeed, kRadius));
        moves.push_back(cartesian(2, v::tpl::PATH_BSPLINE, wayPoints, kSplineSpeed, c.lastLine ? kRadius : 0.0));
        // The controller sends its splines with the constant-speed switch.
        moves.back()->blend_params.speedFlag = true;
        if (c.lastLine) moves.push_back(cartesian(3, v::tpl::PATH_LINE, {s1, end}, kSplineSpeed, 0.0));
        run(moves);

        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(samples.back().execState, EXEC_FINISHED) << std::hex << samples.back().errorId;
        const Vector3 last = c.lastLine ? end : s1;
        const Vector6& fin = samples.back().fk;
        EXPECT_LT(std::sqrt((fin[0] - last[0]) * (fin[0] - last[0]) + (fin[1] - last[1]) * (fin[1] - last[1]) +
                            (fin[2] - last[2]) * (fin[2] - last[2])),
                  kTargetTol);
        bool blended = false;
        // Closest approach to each corner: a blended corner is passed aside
        // within its radius, not run through nor missed.
        double nearFirst = 1e9;
        double nearSecond = 1e9;
        for (const Sample& s : samples) {
            if (s.stage == STAGE_BLEND) blended = true;
            auto gap = [&](const Vector3& p) {
                return std::sqrt((s.fk[0] - p[0]) * (s.fk[0] - p[0]) + (s.fk[1] - p[1]) * (s.fk[1] - p[1]) +
                                 (s.fk[2] - p[2]) * (s.fk[2] - p[2]));
            };
            nearFirst = std::min(nearFirst, gap(s0));
            nearSecond = std::min(nearSecond, gap(s1));
        }
        EXPECT_TRUE(blended);
        EXPECT_LT(nearFirst, kRadius);
        if (c.lastLine) {
            EXPECT_LT(nearSecond, kRadius);
        } else {
            EXPECT_LT(nearSecond, kTargetTol);
        }

        const TrajPlanLimit lim = roomyLimits();
        for (size_t i = 2; i < samples.size(); ++i) {
            for (int j = 0; j < 6; ++j) {
                const double v = (samples[i].joints[j] - samples[i - 1].joints[j]) / kCycle;
                const double v0 = (samples[i - 1].joints[j] - samples[i - 2].joints[j]) / kCycle;
                EXPECT_LE(std::fabs(v), lim.jointLimit.jointSpeedLimit[j] * (1.0 + 1e-6))
                    << "cycle " << i << " joint " << j;
                EXPECT_LE(std::fabs(v - v0) / kCycle, lim.jointLimit.jointAccLimit[j])
                    << "cycle " << i << " joint " << j;
            }
        }
        EXPECT_EQ(allocations, 0u);
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
