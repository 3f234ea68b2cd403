// Whole moves of the curved and spline kinds run through the planner cycle
// by cycle, as the controller drives them: arcs, a full circle, a spiral, a
// B-spline through way-points, a joint spline, a weave over a line, a chain
// of moves and an interrupted arc re-planned in place. Positions are checked
// with the chain's own forward kinematics (no tool: TCP = flange), speeds
// and accelerations by differencing the set-points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
using v::mbl::Vector3;

constexpr double kCycle = 0.004;
constexpr int kMaxCycles = 20000;
// Rounding of the laws and of the set-point's inverse kinematics.
constexpr double kOnPathTol = 2e-3;  // mm
constexpr double kTargetTol = 2e-3;  // mm
constexpr double kOnBlendedArcTol = 1e-2;  // mm

struct CycleRecord {
    int result = 0;
    int execState = 0;
    int errorId = 0;
    TrajPlanResult point;
};

struct MoveTrace {
    std::vector<CycleRecord> rec;
    std::vector<Vector6> fk;  // flange pose of each set-point (mm, deg)
    size_t allocations = 0;   // inside the cycles
};

class PlannerMoveKinds : public PlannerFixture {
protected:
    // Limits, override and command as the controller gives them before
    // every cycle, then the cycle; allocations of all of it are counted.
    CycleRecord cycle(int cmd, size_t* allocs) {
        CycleRecord r;
        brix::test::ThreadAllocScope scope;
        planner->setCurTrajLimit(limits);
        planner->setCurTrajVeloScale(scale);
        v::tpl::CmdInputParams c;
        c.cmd = cmd;
        planner->setCurTrajCmd(c);
        r.result = planner->excute();
        r.execState = planner->getCurTrajExecState();
        r.errorId = planner->getErrorID();
        planner->getCurTrajExecResult(&r.point);
        if (allocs) *allocs += scope.count();
        return r;
    }

    // Runs until finished or failed; `cmdAt` chooses the command of cycle n.
    void runToEnd(MoveTrace& run, const std::function<int(int)>& cmdAt = nullptr, int maxCycles = kMaxCycles) {
        run.rec.reserve(run.rec.size() + static_cast<size_t>(maxCycles));
        for (int i = 0; i < maxCycles; ++i) {
            const int cmd = cmdAt ? cmdAt(i) : v::tpl::CMD_RUN;
            run.rec.push_back(cycle(cmd, &run.allocations));
            double q[6];
            for (int j = 0; j < 6; ++j) q[j] = run.rec.back().point.joint_pos[j];
            run.fk.push_back(chainFlangePose(chain, q));
            const int s = run.rec.back().execState;
            if (s == EXEC_FINISHED || s == EXEC_ERROR) break;
        }
    }

    // Flange position of the start joints shifted by d (mm).
    Vector3 fromStart(double dx, double dy, double dz) const {
        return Vector3{startPose[0] + dx, startPose[1] + dy, startPose[2] + dz};
    }

    // Three moves at 120 mm/s from the start flange position: a line from
    // p[0] to p[1], a half circle about `centre` to p[2], a line back to p[3].
    struct LineArcLine {
        static constexpr double kRadius = 40.0;
        Vector3 p[4];
        Vector3 centre;
        std::vector<std::unique_ptr<trajPlanPackage>> moves;
    };
    LineArcLine lineArcLine() {
        constexpr double R = LineArcLine::kRadius;
        LineArcLine c;
        c.p[0] = fromStart(0, 0, 0);
        c.p[1] = fromStart(50, 0, 0);
        // Half circle from p1 about p1 + (0, R, 0) to p1 + (0, 2R, 0).
        c.centre = fromStart(50, R, 0);
        const Vector3 via{c.centre[0] + R, c.centre[1], c.centre[2]};
        c.p[2] = fromStart(50, 2 * R, 0);
        c.p[3] = fromStart(0, 2 * R, 0);
        c.moves.push_back(cartesianPackage(1, v::tpl::PATH_LINE, {c.p[0], c.p[1]}, 120.0, 600.0, 6000.0));
        c.moves.push_back(cartesianPackage(2, v::tpl::PATH_ARC, {c.p[1], via, c.p[2]}, 120.0, 600.0, 6000.0));
        c.moves.push_back(cartesianPackage(3, v::tpl::PATH_LINE, {c.p[2], c.p[3]}, 120.0, 600.0, 6000.0));
        return c;
    }

    void SetUp() override {
        PlannerFixture::SetUp();
        limits = roomyLimits();
        startPose = chainFlangePose(chain, kStartJoints);
    }

    TrajPlanLimit limits;
    v::tpl::VeloScaleInputParams scale;
    Vector6 startPose;
};

double dist3(const Vector6& p, const Vector3& q) {
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

// Distance of point q from the polyline through the positions of fk.
double distanceToPolyline(const std::vector<Vector6>& fk, const Vector3& q) {
    double best = 1e300;
    for (size_t i = 0; i + 1 < fk.size(); ++i) {
        double d[3], w[3];
        double dd = 0.0, wd = 0.0;
        for (int c = 0; c < 3; ++c) {
            d[c] = fk[i + 1][c] - fk[i][c];
            w[c] = q[c] - fk[i][c];
            dd += d[c] * d[c];
            wd += w[c] * d[c];
        }
        const double t = dd > 0.0 ? std::min(1.0, std::max(0.0, wd / dd)) : 0.0;
        double e = 0.0;
        for (int c = 0; c < 3; ++c) e += (w[c] - t * d[c]) * (w[c] - t * d[c]);
        best = std::min(best, std::sqrt(e));
    }
    return best;
}

// Every joint within its speed and acceleration limit, by differencing the
// set-points; the first cycle differences against the start joints.
void expectJointLimits(const MoveTrace& run, const TrajPlanLimit& l) {
    double prevQ[6];
    double prevV[6] = {};
    for (int j = 0; j < 6; ++j) prevQ[j] = kStartJoints[j];
    for (size_t i = 0; i < run.rec.size(); ++i) {
        for (int j = 0; j < 6; ++j) {
            const double q = run.rec[i].point.joint_pos[j];
            const double v = (q - prevQ[j]) / kCycle;
            EXPECT_LE(std::fabs(v), l.jointLimit.jointSpeedLimit[j] * (1.0 + 1e-6)) << "cycle " << i << " joint " << j;
            if (i > 0) {
                EXPECT_LE(std::fabs((v - prevV[j]) / kCycle), l.jointLimit.jointAccLimit[j] * 1.05)
                    << "cycle " << i << " joint " << j;
            }
            prevQ[j] = q;
            prevV[j] = v;
        }
    }
}

// TCP speed along the path by differencing positions (mm/s), and the change
// of that speed (the tangential acceleration the path law bounds, mm/s^2).
// `share`: how much the TCP may run faster than the law's path parameter.
void expectPathSpeedAndAcc(const MoveTrace& run, double vmax, double amax, double share = 1e-3) {
    std::vector<double> speed;
    for (size_t i = 1; i < run.fk.size(); ++i) {
        double s = 0.0;
        for (int c = 0; c < 3; ++c) s += (run.fk[i][c] - run.fk[i - 1][c]) * (run.fk[i][c] - run.fk[i - 1][c]);
        speed.push_back(std::sqrt(s) / kCycle);
    }
    for (size_t i = 0; i < speed.size(); ++i) {
        EXPECT_LE(speed[i], vmax * (1.0 + share)) << "cycle " << i + 1;
        if (i > 0) {
            EXPECT_LE(std::fabs(speed[i] - speed[i - 1]) / kCycle, amax * (1.05 + share)) << "cycle " << i + 1;
        }
    }
    ASSERT_FALSE(speed.empty());
    EXPECT_LT(speed.back(), 1e-6);
}

// The flange orientation held at the start orientation (deg).
void expectOrientationHeld(const MoveTrace& run, const Vector6& start, double tol) {
    for (size_t i = 0; i < run.fk.size(); ++i) {
        for (int c = 3; c < 6; ++c) EXPECT_NEAR(run.fk[i][c], start[c], tol) << "cycle " << i << " angle " << c;
    }
}

// ---- arcs ----

// A circle of radius R in the user x-y plane through the start point, the
// start at angle 0 about the centre.
struct ArcCase {
    const char* name;
    v::tpl::PathType type;
    double viaDeg;    // way-point 1
    double endDeg;    // way-point 2
    double sweepDeg;  // central angle the move runs
};

class PlannerArc : public PlannerMoveKinds, public ::testing::WithParamInterface<ArcCase> {};

TEST_P(PlannerArc, RunsOnItsCircleToItsEndWithinLimits) {
    const ArcCase& a = GetParam();
    constexpr double R = 60.0;
    const Vector3 centre = fromStart(-R, 0.0, 0.0);
    auto onCircle = [&](double deg) {
        const double t = deg * v::mbl::deg2rad;
        return Vector3{centre[0] + R * std::cos(t), centre[1] + R * std::sin(t), centre[2]};
    };
    const double vmax = 150.0, amax = 800.0;
    auto pkg = cartesianPackage(1, a.type, {onCircle(0.0), onCircle(a.viaDeg), onCircle(a.endDeg)}, vmax, amax,
                                8000.0);
    start(*pkg);
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE) << std::hex << planner->getErrorID();
    EXPECT_EQ(planner->curTraj, planner->arcTo.get());
    EXPECT_EQ(planner->curPath, planner->arcPathA.get());

    MoveTrace run;
    runToEnd(run);
    ASSERT_EQ(run.rec.back().execState, EXEC_FINISHED) << std::hex << run.rec.back().errorId;
    double prevAngle = 0.0;
    double unwrapped = 0.0;
    for (size_t i = 0; i < run.fk.size(); ++i) {
        const Vector6& p = run.fk[i];
        const double dx = p[0] - centre[0], dy = p[1] - centre[1];
        EXPECT_NEAR(std::hypot(dx, dy), R, kOnPathTol) << "cycle " << i;
        EXPECT_NEAR(p[2], centre[2], kOnPathTol) << "cycle " << i;
        const double angle = std::atan2(dy, dx) / v::mbl::deg2rad;
        double step = angle - prevAngle;
        if (step > 180.0) step -= 360.0;
        if (step < -180.0) step += 360.0;
        EXPECT_GE(step, -1e-6) << "cycle " << i << ": the arc runs backwards";
        unwrapped += step;
        prevAngle = angle;
    }
    EXPECT_NEAR(unwrapped, a.sweepDeg, 1e-3);
    EXPECT_LT(dist3(run.fk.back(), onCircle(a.sweepDeg)), kTargetTol);
    expectOrientationHeld(run, startPose, 1e-3);
    expectPathSpeedAndAcc(run, vmax, amax);
    expectJointLimits(run, limits);
    EXPECT_EQ(run.allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlannerArc,
                         ::testing::Values(ArcCase{"ArcThroughThreePoints", v::tpl::PATH_ARC, 60.0, 120.0, 120.0},
                                           ArcCase{"FullCircle", v::tpl::PATH_FULL_CIRCLE, 90.0, 180.0, 360.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- spiral ----

TEST_F(PlannerMoveKinds, SpiralWidensLinearlyWithItsTurnAndEndsOnItsEndRadius) {
    // Centre frame: the start orientation, placed so that the start lies
    // r0 along its x axis; the spiral turns about its z axis.
    const double r0 = 20.0, r1 = 40.0, turns = 2.0;
    const Frame startFrame = frameMmDeg(startPose);
    const Vector3 xAxis = startFrame.rotation.matrix * Vector3{1.0, 0.0, 0.0};
    Vector6 centrePose = startPose;
    for (int c = 0; c < 3; ++c) centrePose[c] -= r0 * xAxis[c];
    const Frame toCentre = frameMmDeg(centrePose).Inverse();

    auto pkg = cartesianPackage(1, v::tpl::PATH_SPIRAL,
                                {Vector3{startPose[0], startPose[1], startPose[2]},
                                 Vector3{centrePose[0], centrePose[1], centrePose[2]}},
                                120.0, 600.0, 6000.0);
    pkg->path_params.spiralRev = turns;
    pkg->path_params.spiralTargetRadius = r1;
    pkg->path_params.spiralAxisLength = 0.0;
    start(*pkg);
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE) << std::hex << planner->getErrorID();
    EXPECT_EQ(planner->curTraj, planner->spiralTo.get());

    MoveTrace run;
    runToEnd(run);
    ASSERT_EQ(run.rec.back().execState, EXEC_FINISHED) << std::hex << run.rec.back().errorId;
    double prevAngle = 0.0, unwrapped = 0.0;
    for (size_t i = 0; i < run.fk.size(); ++i) {
        const Vector3 q = toCentre * Vector3{run.fk[i][0] / 1000.0, run.fk[i][1] / 1000.0, run.fk[i][2] / 1000.0};
        const double angle = std::atan2(q[1], q[0]);
        double step = angle - prevAngle;
        if (step > v::mbl::PI) step -= 2 * v::mbl::PI;
        if (step < -v::mbl::PI) step += 2 * v::mbl::PI;
        unwrapped += step;
        prevAngle = angle;
        // r(theta) = r0 + (r1 - r0) theta / (2 pi turns), in the plane.
        const double expected = r0 + (r1 - r0) * unwrapped / (2 * v::mbl::PI * turns);
        EXPECT_NEAR(std::hypot(q[0], q[1]) * 1000.0, expected, 0.01) << "cycle " << i;
        EXPECT_NEAR(q[2] * 1000.0, 0.0, kOnPathTol) << "cycle " << i;
    }
    EXPECT_NEAR(unwrapped, 2 * v::mbl::PI * turns, 1e-4);
    const Vector3 endLocal = toCentre * Vector3{run.fk.back()[0] / 1000.0, run.fk.back()[1] / 1000.0,
                                                run.fk.back()[2] / 1000.0};
    EXPECT_NEAR(endLocal[0] * 1000.0, r1, 0.01);
    EXPECT_NEAR(endLocal[1] * 1000.0, 0.0, 0.01);
    expectOrientationHeld(run, startPose, 1e-3);
    // The law runs on the length around the axis; the radial growth
    // (dr/dtheta = (r1 - r0) / (2 pi turns)) adds sqrt(1 + (dr/dtheta / r)^2)
    // to the TCP speed, largest at r0.
    const double growth = (r1 - r0) / (2 * v::mbl::PI * turns) / r0;
    expectPathSpeedAndAcc(run, 120.0, 600.0, std::sqrt(1.0 + growth * growth) - 1.0 + 1e-3);
    expectJointLimits(run, limits);
    EXPECT_EQ(run.allocations, 0u);
}

// ---- B-spline ----

TEST_F(PlannerMoveKinds, BSplinePassesThroughEveryWayPointToItsLast) {
    const std::vector<Vector3> way = {fromStart(0, 0, 0), fromStart(30, 25, 0), fromStart(60, -10, 10),
                                      fromStart(95, 5, 0), fromStart(120, 40, -10)};
    const double vmax = 100.0, amax = 500.0;
    auto pkg = cartesianPackage(1, v::tpl::PATH_BSPLINE, way, vmax, amax, 5000.0);
    start(*pkg);
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE) << std::hex << planner->getErrorID();
    EXPECT_EQ(planner->curTraj, planner->bSplineTo.get());
    EXPECT_EQ(planner->curPath, planner->bSplinePathA.get());

    MoveTrace run;
    runToEnd(run);
    ASSERT_EQ(run.rec.back().execState, EXEC_FINISHED) << std::hex << run.rec.back().errorId;
    for (size_t k = 0; k < way.size(); ++k) {
        EXPECT_LT(distanceToPolyline(run.fk, way[k]), 0.05) << "way-point " << k;
    }
    EXPECT_LT(dist3(run.fk.back(), way.back()), kTargetTol);
    expectOrientationHeld(run, startPose, 1e-3);
    expectPathSpeedAndAcc(run, vmax, amax);
    expectJointLimits(run, limits);
    EXPECT_EQ(run.allocations, 0u);
}

// ---- joint spline ----

TEST_F(PlannerMoveKinds, JointSplinePassesItsJointWayPointsWithinTheJointLimits) {
    const double offsets[4][6] = {{0, 0, 0, 0, 0, 0}, {10, -5, 8, 4, -6, 12}, {25, 5, 0, 10, 4, 20},
                                  {40, -10, 15, 0, 10, 30}};
    auto pkg = std::make_unique<trajPlanPackage>();
    pkg->id = 1;
    pkg->path_params.pathType = v::tpl::PATH_JOINT_SPLINE;
    pkg->path_params.pointsType = 1;
    pkg->path_params.pointCount = 4;
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 6; ++j) pkg->path_params.points[j][k] = kStartJoints[j] + offsets[k][j];
    pkg->motion_params.axis_count = 6;
    const double vmax = 60.0, amax = 300.0;
    fillMotion(pkg->motion_params, vmax, amax, 3000.0);
    start(*pkg);
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE) << std::hex << planner->getErrorID();
    EXPECT_EQ(planner->curTraj, planner->sJointTo.get());

    MoveTrace run;
    runToEnd(run);
    ASSERT_EQ(run.rec.back().execState, EXEC_FINISHED) << std::hex << run.rec.back().errorId;
    EXPECT_EQ(run.rec.back().point.motion_mode, 0);
    // Each way-point is met by some set-point (joint space, deg).
    for (int k = 1; k < 4; ++k) {
        double best = 1e300;
        for (const CycleRecord& r : run.rec) {
            double e = 0.0;
            for (int j = 0; j < 6; ++j) {
                const double d = r.point.joint_pos[j] - (kStartJoints[j] + offsets[k][j]);
                e += d * d;
            }
            best = std::min(best, std::sqrt(e));
        }
        // One cycle at the move's speed at most.
        EXPECT_LT(best, vmax * kCycle * std::sqrt(6.0)) << "way-point " << k;
    }
    for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(run.rec.back().point.joint_pos[j], kStartJoints[j] + offsets[3][j], 1e-6);
    }
    // The knot times are planned from the move's vmax and amax, but the
    // cubic between two knots is not bounded by them (it passes vmax by a
    // few per cent and amax up to about twice here): only the arm's joint
    // limits hold for every cycle.
    expectJointLimits(run, limits);
    EXPECT_EQ(run.allocations, 0u);
}

// ---- weaving ----

// A sine weave of 3 mm amplitude over a line (along x) or over a quarter
// circle of radius 60 mm (centre beside the start).
struct WeaveCase {
    const char* name;
    bool arc;
};

class PlannerWeave : public PlannerMoveKinds, public ::testing::WithParamInterface<WeaveCase> {};

TEST_P(PlannerWeave, StaysWithinItsAmplitudeOfTheLeadPathAndEndsOnTheTarget) {
    const WeaveCase& w = GetParam();
    constexpr double R = 60.0;
    const Vector3 centre = fromStart(-R, 0.0, 0.0);
    auto onCircle = [&](double deg) {
        const double t = deg * v::mbl::deg2rad;
        return Vector3{centre[0] + R * std::cos(t), centre[1] + R * std::sin(t), centre[2]};
    };
    const Vector3 a = fromStart(0, 0, 0);
    const Vector3 b = w.arc ? onCircle(90.0) : fromStart(120, 0, 0);
    const double vmax = 20.0;
    auto pkg = w.arc ? cartesianPackage(1, v::tpl::PATH_ARC, {a, onCircle(45.0), b}, vmax, 400.0, 4000.0)
                     : cartesianPackage(1, v::tpl::PATH_LINE, {a, b}, vmax, 400.0, 4000.0);
    pkg->path_params.weld.weaveType = 2;  // sine
    pkg->path_params.weld.frequency = 2.0;
    pkg->path_params.weld.amplitude = 0.003;  // m
    start(*pkg);
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE) << std::hex << planner->getErrorID();
    EXPECT_TRUE(planner->weaveOn);
    EXPECT_EQ(planner->weaveArcPending, w.arc);

    MoveTrace run;
    runToEnd(run);
    ASSERT_EQ(run.rec.back().execState, EXEC_FINISHED) << std::hex << run.rec.back().errorId;
    EXPECT_FALSE(planner->weaveArcPending);
    // Off the lead path by the weave: never more than the amplitude, and it
    // does weave (reaches most of the amplitude).
    const double amplitudeMm = 3.0;
    double most = 0.0;
    for (size_t i = 0; i < run.fk.size(); ++i) {
        const Vector6& p = run.fk[i];
        const double off = w.arc ? std::hypot(std::hypot(p[0] - centre[0], p[1] - centre[1]) - R, p[2] - centre[2])
                                 : std::hypot(p[1] - a[1], p[2] - a[2]);
        EXPECT_LE(off, amplitudeMm + kOnPathTol) << "cycle " << i;
        most = std::max(most, off);
    }
    EXPECT_GT(most, 0.9 * amplitudeMm);
    EXPECT_LT(dist3(run.fk.back(), b), kTargetTol);
    expectJointLimits(run, limits);
    EXPECT_EQ(run.allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Leads, PlannerWeave,
                         ::testing::Values(WeaveCase{"OverALine", false}, WeaveCase{"OverAnArc", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a chain of moves ----

TEST_F(PlannerMoveKinds, LineArcLineChainEndsEachMoveOnItsTarget) {
    const LineArcLine trip = lineArcLine();
    const auto& moves = trip.moves;
    const Vector3& centre = trip.centre;
    constexpr double R = LineArcLine::kRadius;

    MoveTrace run;
    for (size_t m = 0; m < moves.size(); ++m) {
        start(*moves[m]);
        ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE) << "move " << m;
        const size_t first = run.fk.size();
        runToEnd(run);
        ASSERT_EQ(run.rec.back().execState, EXEC_FINISHED) << "move " << m << std::hex << run.rec.back().errorId;
        EXPECT_LT(dist3(run.fk.back(), trip.p[m + 1]), kTargetTol) << "move " << m;
        // The next move starts from the joints this one ended on.
        for (int j = 0; j < 6; ++j) planner->startState.joint_pos[j] = run.rec.back().point.joint_pos[j];
        if (m == 1) {
            for (size_t i = first; i < run.fk.size(); ++i) {
                EXPECT_NEAR(std::hypot(run.fk[i][0] - centre[0], run.fk[i][1] - centre[1]), R, kOnPathTol) << i;
            }
        }
    }
    EXPECT_EQ(run.allocations, 0u);
}

// The same chain handed over the way the controller does while each move
// asks to blend with the next: every package arrives in the next-move
// window. A corner with an arc is not blended in this program (the blend
// is given up with its notice), so each move ends on its own target and
// the next starts from there without a stop of the planner.
TEST_F(PlannerMoveKinds, LineArcLineHandedOverInTheWindowSwitchesMovesAndEnds) {
    LineArcLine trip = lineArcLine();
    auto& moves = trip.moves;
    const Vector3 &p0 = trip.p[0], &p1 = trip.p[1], &p2 = trip.p[2], &p3 = trip.p[3], &centre = trip.centre;
    constexpr double R = LineArcLine::kRadius;
    for (size_t m = 0; m + 1 < moves.size(); ++m) {
        moves[m]->blend_params.blendEnabled = true;
        moves[m]->blend_params.blendRadius = 10.0;
        moves[m]->blend_params.blendRatio = 0.5;
    }
    start(*moves[0]);
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE);

    MoveTrace run;
    size_t handed = 1;
    std::vector<int> notices;
    notices.reserve(16);
    for (int i = 0; i < kMaxCycles; ++i) {
        run.rec.push_back(cycle(v::tpl::CMD_RUN, &run.allocations));
        double q[6];
        for (int j = 0; j < 6; ++j) q[j] = run.rec.back().point.joint_pos[j];
        run.fk.push_back(chainFlangePose(chain, q));
        const int s = run.rec.back().execState;
        if (s == EXEC_FINISHED || s == EXEC_ERROR) break;
        if (s == EXEC_BLEND_WINDOW && handed < moves.size()) {
            planner->setCurTrajCoordinate(trajPlanCoordinate());
            planner->setCurTrajInfo(*moves[handed]);
            ++handed;
        }
        if (run.rec.back().errorId != 0) notices.push_back(run.rec.back().errorId);
    }
    ASSERT_EQ(run.rec.back().execState, EXEC_FINISHED) << std::hex << run.rec.back().errorId;
    EXPECT_EQ(handed, moves.size());
    EXPECT_LT(dist3(run.fk.back(), p3), kTargetTol);
    for (int id : notices) EXPECT_TRUE(isNotice(id)) << std::hex << id;
    // Every set-point lies on one of the three moves, or within the blend
    // radius of a corner (the corners are blended).
    const double blendRadius = moves[0]->blend_params.blendRadius;
    for (size_t i = 0; i < run.fk.size(); ++i) {
        const Vector6& p = run.fk[i];
        const bool onFirst = std::fabs(p[1] - p0[1]) < kOnPathTol && p[0] >= p0[0] - kOnPathTol &&
                             p[0] <= p1[0] + kOnPathTol;
        // The arc goes on from the blend's tail point, which lies on the
        // circle to within the corner calculation's rounding (some um).
        const bool onArc = std::fabs(std::hypot(p[0] - centre[0], p[1] - centre[1]) - R) < kOnBlendedArcTol &&
                           p[0] >= centre[0] - kOnPathTol;
        const bool onLast = std::fabs(p[1] - p3[1]) < kOnPathTol && p[0] >= p3[0] - kOnPathTol &&
                            p[0] <= p2[0] + kOnPathTol;
        const bool inCorner = std::hypot(p[0] - p1[0], p[1] - p1[1]) <= blendRadius + kOnPathTol ||
                              std::hypot(p[0] - p2[0], p[1] - p2[1]) <= blendRadius + kOnPathTol;
        EXPECT_TRUE(onFirst || onArc || onLast || inCorner) << "cycle " << i << " at " << p[0] << ", " << p[1];
        EXPECT_NEAR(p[2], p0[2], kOnPathTol) << "cycle " << i;
    }
    expectJointLimits(run, limits);
    EXPECT_EQ(run.allocations, 0u);
}

// ---- an interrupted arc ----

TEST_F(PlannerMoveKinds, PausedArcReplannedInPlaceContinuesOnItsCircleToTheEnd) {
    constexpr double R = 60.0;
    const Vector3 centre = fromStart(-R, 0.0, 0.0);
    auto onCircle = [&](double deg) {
        const double t = deg * v::mbl::deg2rad;
        return Vector3{centre[0] + R * std::cos(t), centre[1] + R * std::sin(t), centre[2]};
    };
    auto pkg = cartesianPackage(1, v::tpl::PATH_ARC, {onCircle(0.0), onCircle(45.0), onCircle(90.0)}, 150.0, 800.0,
                                8000.0);
    start(*pkg);
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE);

    // MoveTrace a third of the way, then pause until the arm stands.
    MoveTrace run;
    constexpr int kPauseAt = 60;
    runToEnd(run, [](int n) { return n < kPauseAt ? v::tpl::CMD_RUN : v::tpl::CMD_PAUSE; }, 400);
    ASSERT_EQ(run.rec.back().execState, EXEC_PAUSED) << std::hex << run.rec.back().errorId;
    const Vector6 stopped = run.fk.back();
    ASSERT_GT(dist3(stopped, onCircle(0.0)), 5.0);
    ASSERT_GT(dist3(stopped, onCircle(90.0)), 5.0);

    planner->updateParamsAfterReplan();
    EXPECT_TRUE(planner->trajActive);
    EXPECT_EQ(planner->cmdInput.cmd, v::tpl::CMD_REPLAN);
    const size_t resumed = run.fk.size();
    runToEnd(run);
    ASSERT_EQ(run.rec.back().execState, EXEC_FINISHED) << std::hex << run.rec.back().errorId;
    ASSERT_GT(run.fk.size(), resumed + 10);
    // From where it stood, on the same circle, forward only, to the end.
    EXPECT_LT(dist3(run.fk[resumed], Vector3{stopped[0], stopped[1], stopped[2]}), 1.0);
    double prevAngle = std::atan2(stopped[1] - centre[1], stopped[0] - centre[0]);
    for (size_t i = resumed; i < run.fk.size(); ++i) {
        const Vector6& p = run.fk[i];
        EXPECT_NEAR(std::hypot(p[0] - centre[0], p[1] - centre[1]), R, kOnPathTol) << "cycle " << i;
        EXPECT_NEAR(p[2], centre[2], kOnPathTol) << "cycle " << i;
        const double angle = std::atan2(p[1] - centre[1], p[0] - centre[0]);
        EXPECT_GE(angle, prevAngle - 1e-9) << "cycle " << i;
        prevAngle = angle;
    }
    EXPECT_LT(dist3(run.fk.back(), onCircle(90.0)), kTargetTol);
    expectJointLimits(run, limits);
}

// ---- kinds a planner does not have ----

struct RefusedCase {
    const char* name;
    bool full;
    v::tpl::PathType type;
};

class PlannerRefusedKind : public PlannerMoveKinds, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(PlannerRefusedKind, IsRefusedAtTheStartWithoutRunning) {
    const RefusedCase& c = GetParam();
    planner = std::make_unique<TrajectoryPlanner>(&solver, c.full);
    planner->setCurTrajLimit(limits);
    for (int j = 0; j < 6; ++j) planner->startState.joint_pos[j] = kStartJoints[j];
    auto pkg = cartesianPackage(1, c.type, {fromStart(0, 0, 0), fromStart(20, 10, 0), fromStart(40, 0, 5)}, 100.0,
                                500.0, 5000.0);
    start(*pkg);
    EXPECT_EQ(planner->getCurTrajExecState(), EXEC_ERROR);
    EXPECT_EQ(planner->getErrorID(), kErrPathTypeUnsupported);
    EXPECT_FALSE(planner->trajActive);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlannerRefusedKind,
    ::testing::Values(RefusedCase{"BSplineInTheRecoveryPlanner", false, v::tpl::PATH_BSPLINE},
                      RefusedCase{"JointSplineInTheRecoveryPlanner", false, v::tpl::PATH_JOINT_SPLINE},
                      RefusedCase{"CartesianReplayInTheRecoveryPlanner", false, v::tpl::PATH_CART_TIMED_REPLAY},
                      RefusedCase{"SecondSplineForm", true, static_cast<v::tpl::PathType>(29)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
