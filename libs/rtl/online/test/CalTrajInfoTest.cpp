#include "rtl/online/CalTrajInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "AllocCounter.h"
#include "kdl/ChainBuilder.h"
#include "kdl/Solver6.h"
#include "tpl/law/PlannerCompose.h"
#include "tpl/path/JointOutputParams.h"
#include "tpl/path/OrientationBaseNew.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::mbl::Vector3;
using v::mbl::Vector6;
using v::rtl::CalTrajInfo;
using v::tpl::MaxCartMotion;
using v::tpl::MaxJointMotion;
using v::tpl::MotionInputParams;
using v::tpl::PathInputParams;
using v::tpl::PathType;

using v::mbl::PI;
using v::mbl::deg2rad;
constexpr double kCycle = 0.004;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Durations from the closed form agree with the estimate to well below a
// microsecond (ms).
constexpr double kTimeTol = 1e-6;

// Joints (deg) far from every singularity of the test arm, and ones whose
// flange pose lies 8 deg from the wrist singularity: a line along y through
// that pose crosses the solver's stop zone.
constexpr double kClear[6] = {0, -100, 100, -90, 30, 0};
constexpr double kThroughWrist[6] = {0, -100, 100, -90, 8, 0};
// Another pose clear of the singularities.
constexpr double kOtherClear[6] = {20, -110, 90, -80, 40, 10};

// The closed-form six-axis test arm (a, alpha, d, theta0 per row; m and
// rad), joints free over two turns, no link masses; rotor inertias per
// joint (kg m^2) make the torque of joint i exactly rotor[i] * qdd[i].
v::kdl::Chain buildArm(const double* rotor = nullptr) {
    const double h = PI / 2;
    v::kdl::DHTable6 dh{0, 0, 0.1625, 0,    //
                        0, -h, 0.1333, -h,  //
                        0.425, 0, 0, 0,     //
                        0.3922, 0, 0, -h,   //
                        0, h, 0.0997, 0,    //
                        0, -h, 0.0996, 0};
    v::kdl::LinkDyParam links[6];
    v::kdl::JointDyParam joints[6];
    Vector6 upper, lower;
    for (int i = 0; i < 6; ++i) {
        links[i] = v::kdl::LinkDyParam::Zero();
        joints[i] = v::kdl::JointDyParam::Zero();
        if (rotor != nullptr) joints[i].rotorInertia = rotor[i];
        upper[i] = 2 * PI;
        lower[i] = -2 * PI;
    }
    return v::kdl::TNV(dh, dh, links, joints, upper, lower, Vector6(), Vector6());
}

// Rest-to-rest duration of a jerk-limited (double-S) law over distance h,
// written from the textbook case analysis: with or without a constant-
// acceleration part, with or without a cruise at vmax. Moves too short to
// reach amax are left out (NaN): the planner approaches their duration by
// lowering the acceleration in steps, so no closed form matches it.
double doubleSDuration(double h, double vmax, double amax, double jmax) {
    if (h <= 0.0) return 0.0;
    double Tj, Ta;
    if (vmax * jmax >= amax * amax) {
        Tj = amax / jmax;
        Ta = Tj + vmax / amax;
    } else {
        Tj = std::sqrt(vmax / jmax);
        Ta = 2.0 * Tj;
    }
    const double Tv = h / vmax - Ta;
    if (Tv >= 0.0) return 2.0 * Ta + Tv;
    // vmax is not reached.
    Tj = amax / jmax;
    Ta = (amax * amax / jmax + std::sqrt(std::pow(amax, 4) / (jmax * jmax) + 4.0 * h * amax)) / (2.0 * amax);
    if (Ta >= 2.0 * Tj) return 2.0 * Ta;
    return kNaN;
}

struct Limits {
    double vmax;
    double amax;
    double jmax;
};

MotionInputParams motion(const Limits* axes, int count) {
    MotionInputParams m;
    for (int i = 0; i < count; ++i) {
        m.input[i].vmax = axes[i].vmax;
        m.input[i].amax = axes[i].amax;
        m.input[i].jmax = axes[i].jmax;
    }
    return m;
}

// The path limits of the Cartesian tests and 30 deg/s for each orientation
// angle.
const Limits kPathLimits[4] = {{250, 2000, 20000}, {30, 120, 1200}, {30, 120, 1200}, {30, 120, 1200}};

std::unique_ptr<PathInputParams> path(PathType type, const Vector6* points, int count) {
    auto p = std::make_unique<PathInputParams>();
    p->pathType = type;
    p->pointsType = 1;
    p->rpyType = 2;
    p->pointCount = count;
    for (int k = 0; k < count; ++k)
        for (int c = 0; c < 6; ++c) p->points[c][k] = points[k][c];
    return p;
}

Vector6 joints(const double* q) { return Vector6{q[0], q[1], q[2], q[3], q[4], q[5]}; }

class CalTrajInfoTest : public ::testing::Test {
protected:
    void SetUp() override { build(nullptr); }

    void build(const double* rotor) {
        info.reset();
        chain = std::make_unique<v::kdl::Chain>(buildArm(rotor));
        info = std::make_unique<CalTrajInfo>(chain.get(), kCycle);
        info->setTrajCoordInfo(Vector6(), Vector6(), Vector6(), Vector3{0, 0, -9.81});
        for (int i = 0; i < 10; ++i) {
            jointLimits.maxVel[i] = 60.0;
            jointLimits.maxDec[i] = 100.0;
        }
        cartLimits.maxLinVel = 1000.0;
        info->setMaxMotionParams(jointLimits, cartLimits);
    }

    Vector6 flangeOf(const double* q) {
        v::kdl::Solver6 solver(*chain, kCycle);
        Vector6 pose;
        solver.fk(joints(q), pose);
        return pose;
    }

    double estimate(const PathInputParams& p, const MotionInputParams& m, const Vector6& start,
                    int checkPercent = 100) {
        info->setTrajParams(start, p, m, checkPercent);
        return info->execute();
    }

    std::unique_ptr<v::kdl::Chain> chain;
    std::unique_ptr<CalTrajInfo> info;
    MaxJointMotion jointLimits;
    MaxCartMotion cartLimits;
};

// ---------------------------------------------------------------- joint moves

TEST_F(CalTrajInfoTest, JointMoveLastsAsLongAsItsSlowestJoint) {
    const Vector6 from{10, -90, 80, -60, 20, 0};
    const struct {
        const char* name;
        PathType type;
        Vector6 delta;
        Limits limits[6];
    } cases[] = {
        {"one joint", v::tpl::PATH_JOINT, {50, 0, 0, 0, 0, 0}, {{40, 100, 1000}, {}, {}, {}, {}, {}}},
        {"several joints, the longest leads",
         v::tpl::PATH_JOINT2,
         {40, -20, 10, 0, 5, 0},
         {{50, 200, 2000}, {50, 200, 2000}, {50, 200, 2000}, {50, 200, 2000}, {50, 200, 2000}, {50, 200, 2000}}},
        // Joint 2 moves less but far slower, so it sets the duration.
        {"a slow short joint leads",
         v::tpl::PATH_JOINT,
         {40, -20, 0, 0, 0, 0},
         {{50, 200, 2000}, {8, 20, 200}, {50, 200, 2000}, {50, 200, 2000}, {50, 200, 2000}, {50, 200, 2000}}},
        // Asked 200 deg/s; the arm's 60 deg/s cap the joint.
        {"speed capped by the arm", v::tpl::PATH_JOINT, {90, 0, 0, 0, 0, 0}, {{200, 400, 4000}, {}, {}, {}, {}, {}}},
        {"short move, speed not reached", v::tpl::PATH_JOINT, {2, 0, 0, 0, 0, 0}, {{50, 200, 5000}, {}, {}, {}, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vector6 pts[2] = {from, from + c.delta};
        auto p = path(c.type, pts, 2);
        double expected = 0.0;
        for (int i = 0; i < 6; ++i) {
            const Limits& l = c.limits[i];
            if (c.delta[i] == 0.0) continue;
            expected = std::max(expected, doubleSDuration(std::fabs(c.delta[i]), std::min(l.vmax, 60.0), l.amax, l.jmax));
        }
        EXPECT_NEAR(estimate(*p, motion(c.limits, 6), from), 1000.0 * expected, kTimeTol);
        EXPECT_EQ(info->errorCode, 0);
        EXPECT_EQ(info->axisNum, 6);
        for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(info->pathCoeffs[i], c.delta[i]);
    }
}

TEST_F(CalTrajInfoTest, JointMoveToCartesianTargetPlansTheSolvedJoints) {
    const double target[6] = {20, -90, 110, -100, 40, 10};
    const Vector6 from = joints(kClear);
    const Limits l[6] = {{50, 200, 2000}, {50, 200, 2000}, {50, 200, 2000},
                         {50, 200, 2000}, {50, 200, 2000}, {50, 200, 2000}};
    double expected = 0.0;
    for (int i = 0; i < 6; ++i) expected = std::max(expected, doubleSDuration(std::fabs(target[i] - kClear[i]), 50, 200, 2000));
    for (PathType type : {v::tpl::PATH_JOINT_POS, v::tpl::PATH_JOINT_POS2}) {
        Vector6 pts[2] = {from, flangeOf(target)};
        auto p = path(type, pts, 2);
        EXPECT_NEAR(estimate(*p, motion(l, 6), from), 1000.0 * expected, 1e-3);
        EXPECT_EQ(info->errorCode, 0);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(info->pathInput.points[i][1], target[i], 1e-6);
    }
}

// -------------------------------------------------------------- Cartesian moves

TEST_F(CalTrajInfoTest, CartesianMoveLastsAsLongAsPathOrOrientation) {
    const Vector6 start = flangeOf(kClear);
    // Turning the first RPY angle (applied first, R = Rz Ry Rx) by d turns
    // the tool about its own x axis by d: the increment is (d, 0, 0).
    const auto shifted = [&](double dy, double drx) {
        Vector6 p = start;
        p[1] += dy;
        p[3] += drx;
        return p;
    };
    const struct {
        const char* name;
        Vector6 end;
        double expected;  // s
    } cases[] = {
        {"pure translation", shifted(250, 0), doubleSDuration(250, 250, 2000, 20000)},
        // 40 deg about the tool's x axis at 30 deg/s outlasts the 20 mm.
        {"rotation outlasts the path", shifted(20, 40), doubleSDuration(40, 30, 120, 1200)},
        {"path outlasts the rotation", shifted(300, 2), doubleSDuration(300, 250, 2000, 20000)},
        // A line of no length is nothing to plan for the path, but the tool
        // still turns.
        {"turn in place", shifted(0, 40), doubleSDuration(40, 30, 120, 1200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vector6 pts[2] = {start, c.end};
        auto p = path(v::tpl::PATH_LINE, pts, 2);
        EXPECT_NEAR(estimate(*p, motion(kPathLimits, 4), joints(kClear)), 1000.0 * c.expected, kTimeTol);
        EXPECT_EQ(info->errorCode, 0);
        EXPECT_EQ(info->axisNum, 4);
    }
}

TEST_F(CalTrajInfoTest, OrientationWarningIsNoFailureOfTheEstimate) {
    const Vector6 start = flangeOf(kClear);
    Vector6 end = start;
    end[1] += 100;
    end[3] += 25;
    Vector6 pts[2] = {start, end};
    auto p = path(v::tpl::PATH_LINE, pts, 2);
    EXPECT_GT(estimate(*p, motion(kPathLimits, 4), joints(kClear)), 0.0);
    // The roll turns by 25 deg, pitch and yaw stay.
    EXPECT_NEAR(info->pathCoeffs[1], 25.0, 1e-9);
    EXPECT_NEAR(info->pathCoeffs[2], 0.0, 1e-9);
    EXPECT_NEAR(info->pathCoeffs[3], 0.0, 1e-9);

    // Without a turn the orientation planner warns that there is nothing to
    // plan: the estimate goes on, the step alone reports the warning.
    end[3] = start[3];
    pts[1] = end;
    p = path(v::tpl::PATH_LINE, pts, 2);
    EXPECT_NEAR(estimate(*p, motion(kPathLimits, 4), joints(kClear)), 1000.0 * doubleSDuration(100, 250, 2000, 20000),
                kTimeTol);
    EXPECT_EQ(info->errorCode, 0);
    info->calOriCoeffs();
    EXPECT_EQ(info->errorCode, v::tpl::orientation_error::kNoPlanning);
}

TEST_F(CalTrajInfoTest, TcpSpeedLimitCapsThePath) {
    const Vector6 start = flangeOf(kClear);
    Vector6 end = start;
    end[1] += 250;
    Vector6 pts[2] = {start, end};
    auto p = path(v::tpl::PATH_LINE, pts, 2);
    cartLimits.maxLinVel = 100.0;
    info->setMaxMotionParams(jointLimits, cartLimits);
    EXPECT_NEAR(estimate(*p, motion(kPathLimits, 4), joints(kClear)), 1000.0 * doubleSDuration(250, 100, 2000, 20000),
                kTimeTol);
}

TEST_F(CalTrajInfoTest, ArcLastsItsArcLength) {
    // Half a circle of radius 150 mm in a horizontal plane: start, via, end.
    const Vector6 s = flangeOf(kClear);
    const double r = 150.0;
    Vector6 pts[3] = {s, s, s};
    pts[1][0] -= r;
    pts[1][1] += r;
    pts[2][0] -= 2 * r;
    auto p = path(v::tpl::PATH_ARC, pts, 3);
    EXPECT_NEAR(estimate(*p, motion(kPathLimits, 4), joints(kClear), 5), 1000.0 * doubleSDuration(PI * r, 250, 2000, 20000),
                kTimeTol);
    EXPECT_EQ(info->errorCode, 0);
    EXPECT_NEAR(info->pathCoeffs[0], PI * r, 1e-9);
}

TEST_F(CalTrajInfoTest, ToolFrameLineIsPlannedFromTheOriginWhereverItStarts) {
    // Way-point 1 is relative to the start pose: 100 mm along the tool's z.
    const Vector6 relative{0, 0, 100, 0, 0, 0};
    const double expected = 1000.0 * doubleSDuration(100, 250, 2000, 20000);
    const double* starts[] = {kClear, kOtherClear};
    for (const double* q : starts) {
        Vector6 pts[2] = {flangeOf(q), relative};
        auto p = path(v::tpl::PATH_LINE_TCP, pts, 2);
        // With a sample every 5 % the line is checked all along.
        EXPECT_NEAR(estimate(*p, motion(kPathLimits, 4), joints(q), 5), expected, kTimeTol);
        EXPECT_EQ(info->errorCode, 0);
        EXPECT_NEAR(info->pathCoeffs[0], 100.0, 1e-9);
    }
}

// ------------------------------------------------------------ reachability

TEST_F(CalTrajInfoTest, SampleSpacingDecidesWhetherAStopZoneInTheMiddleIsSeen) {
    // A line along y through the wrist stop zone, both ends clear of it.
    Vector6 a = flangeOf(kThroughWrist), b = a;
    a[1] -= 300;
    b[1] += 300;
    Vector6 pts[2] = {a, b};
    auto p = path(v::tpl::PATH_LINE, pts, 2);
    const double whole = 1000.0 * doubleSDuration(600, 250, 2000, 20000);
    const struct {
        const char* name;
        int percent;
        bool seen;
    } cases[] = {
        {"default: one sample at the end", 100, false},
        {"above 100 acts as 100", 250, false},
        {"every 5 %", 5, true},
        {"0 acts as 5", 0, true},
        {"negative acts as 5", -20, true},
        // Samples at 25 %, 50 %, 75 % and the end.
        {"every 25 %", 25, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double t = estimate(*p, motion(kPathLimits, 4), joints(kThroughWrist), c.percent);
        if (c.seen) {
            EXPECT_EQ(t, 0.0);
            EXPECT_EQ(info->errorCode >> 24, 0x11);
        } else {
            EXPECT_NEAR(t, whole, kTimeTol);
            EXPECT_EQ(info->errorCode, 0);
        }
    }
}

TEST_F(CalTrajInfoTest, UnreachableTargetsGiveNoEstimate) {
    Vector6 start = flangeOf(kClear), far = start;
    far[0] += 3000;
    {
        SCOPED_TRACE("line ending out of reach");
        Vector6 pts[2] = {start, far};
        auto p = path(v::tpl::PATH_LINE, pts, 2);
        EXPECT_EQ(estimate(*p, motion(kPathLimits, 4), joints(kClear)), 0.0);
        EXPECT_EQ(info->errorCode >> 24, 0x11);
    }
    {
        SCOPED_TRACE("joint move to a pose out of reach");
        Vector6 pts[2] = {joints(kClear), far};
        auto p = path(v::tpl::PATH_JOINT_POS, pts, 2);
        const Limits l[6] = {{50, 200, 2000}, {50, 200, 2000}, {50, 200, 2000},
                             {50, 200, 2000}, {50, 200, 2000}, {50, 200, 2000}};
        EXPECT_EQ(estimate(*p, motion(l, 6), joints(kClear)), 0.0);
        EXPECT_EQ(info->errorCode >> 24, 0x11);
        // Ended before any path was built.
        for (double c : info->pathCoeffs) EXPECT_EQ(c, 0.0);
        EXPECT_EQ(info->jointOutput->maxDelta, 0.0);
    }
    {
        SCOPED_TRACE("a request after a failure starts clean");
        Vector6 end = start;
        end[1] += 100;
        Vector6 pts[2] = {start, end};
        auto p = path(v::tpl::PATH_LINE, pts, 2);
        EXPECT_NEAR(estimate(*p, motion(kPathLimits, 4), joints(kClear)), 1000.0 * doubleSDuration(100, 250, 2000, 20000),
                    kTimeTol);
        EXPECT_EQ(info->errorCode, 0);
    }
}

// ----------------------------------------------------- torque-derived limits

TEST_F(CalTrajInfoTest, TorqueLimitsSetTheAccelerationOfJointMoves) {
    // Only rotor inertias: joint torque = rotor * qdd (rad/s^2), none at
    // zero acceleration. The first-cycle accelerations follow the joint
    // distances, so the unit acceleration is 100 * delta / |lead delta|.
    const double rotor[6] = {0.5, 0.8, 0.2, 0.1, 0.05, 0.05};
    build(rotor);
    double torque[6] = {1.0, 0.6, 0.4, 0.2, 0.1, 0.1};
    for (int i = 0; i < 6; ++i) jointLimits.maxDec[i] = torque[i];
    info->setMaxMotionParams(jointLimits, cartLimits);

    const Vector6 from{10, -90, 80, -60, 20, 0};
    const Vector6 delta{40, -20, 10, 0, 0.1, 0};
    Limits l[6];
    for (Limits& x : l) x = {50, -1, 20000};
    Vector6 pts[2] = {from, from + delta};
    auto p = path(v::tpl::PATH_JOINT, pts, 2);
    const double t = estimate(*p, motion(l, 6), from);

    double k = 0.0;
    Vector6 unit;
    for (int i = 0; i < 6; ++i) {
        unit[i] = 100.0 * delta[i] / 40.0;
        if (unit[i] == 0.0) continue;
        const double ki = torque[i] / (rotor[i] * std::fabs(unit[i]) * deg2rad);
        k = k == 0.0 ? ki : std::min(k, ki);
    }
    double expected = 0.0;
    for (int i = 0; i < 6; ++i) {
        const double refined = std::fabs(k * unit[i]);
        // Refined values of 1 deg/s^2 or less keep 20 x the speed limit.
        const double amax = refined > 1.0 ? refined : 20.0 * 50.0;
        EXPECT_NEAR(info->motionInput.input[i].amax, amax, 1e-9 * amax) << i;
        expected = std::max(expected, doubleSDuration(std::fabs(delta[i]), 50, amax, 20000));
    }
    EXPECT_EQ(info->errorCode, 0);
    EXPECT_NEAR(t, 1000.0 * expected, 1e-3);
}

TEST_F(CalTrajInfoTest, NoTorqueRefinementWithoutFirstCycleAcceleration) {
    Limits l[6];
    for (Limits& x : l) x = {10, -1, 1.0};
    const Vector6 from{0, -90, 90, -90, 0, 0};
    const struct {
        const char* name;
        const double* rotor;
        Limits limits;
    } cases[] = {
        // A jerk of 1 deg/s^3 moves the lead joint by j t^3 / 6 in the first
        // cycle: an acceleration of about 7e-4 deg/s^2, below 0.001.
        {"first cycle too slow to tell", nullptr, {10, -1, 1.0}},
        // Without masses or rotors no torque bounds the acceleration.
        {"no joint is loaded", nullptr, {10, -1, 1000.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.rotor);
        for (Limits& x : l) x = c.limits;
        Vector6 pts[2] = {from, from + Vector6{100, 0, 0, 0, 0, 0}};
        auto p = path(v::tpl::PATH_JOINT, pts, 2);
        EXPECT_NEAR(estimate(*p, motion(l, 6), from), 1000.0 * doubleSDuration(100, 10, 200, c.limits.jmax), 1e-3);
        EXPECT_EQ(info->motionInput.input[0].amax, 200.0);
    }
}

TEST_F(CalTrajInfoTest, UnloadedArmKeepsTheDefaultPathAcceleration) {
    // No masses, no rotors: no joint torque bounds the acceleration, so the
    // path keeps 20 x its speed limit instead of an acceleration of nothing.
    const Vector6 start = flangeOf(kClear);
    Vector6 end = start;
    end[1] += 200;
    Vector6 pts[2] = {start, end};
    auto p = path(v::tpl::PATH_LINE, pts, 2);
    Limits l[4] = {{100, -1, 20000}, {30, 120, 1200}, {30, 120, 1200}, {30, 120, 1200}};
    EXPECT_NEAR(estimate(*p, motion(l, 4), joints(kClear)), 1000.0 * doubleSDuration(200, 100, 2000, 20000), kTimeTol);
    EXPECT_EQ(info->motionInput.input[0].amax, 2000.0);
    EXPECT_EQ(info->errorCode, 0);
}

TEST_F(CalTrajInfoTest, TorqueLimitsScaleTheAccelerationOfCartesianMoves) {
    // Rotor inertias only and no velocity-dependent torque to speak of:
    // four times the torque limits allow about four times the path
    // acceleration.
    const double rotor[6] = {0.5, 0.5, 0.3, 0.1, 0.1, 0.05};
    double amax[2] = {};
    for (int run = 0; run < 2; ++run) {
        build(rotor);
        for (int i = 0; i < 6; ++i) jointLimits.maxDec[i] = run == 0 ? 0.2 : 0.8;
        info->setMaxMotionParams(jointLimits, cartLimits);
        const Vector6 start = flangeOf(kClear);
        Vector6 end = start;
        end[1] += 200;
        Vector6 pts[2] = {start, end};
        auto p = path(v::tpl::PATH_LINE, pts, 2);
        Limits l[4] = {{250, -1, 20000}, {30, 120, 1200}, {30, 120, 1200}, {30, 120, 1200}};
        const double t = estimate(*p, motion(l, 4), joints(kClear));
        ASSERT_EQ(info->errorCode, 0);
        amax[run] = info->motionInput.input[0].amax;
        ASSERT_GT(amax[run], 0.0);
        EXPECT_NEAR(t, 1000.0 * doubleSDuration(200, 250, amax[run], 20000), 1e-3);
    }
    EXPECT_NEAR(amax[1] / amax[0], 4.0, 0.01);
}

// ---------------------------------------------------------- degenerate input

TEST_F(CalTrajInfoTest, DegenerateRequestsGiveZeroWithACode) {
    const Vector6 start = flangeOf(kClear);
    Vector6 end = start;
    end[1] += 100;
    const Vector6 from{0, -90, 90, -90, 30, 0};
    Limits jl[6];
    for (Limits& x : jl) x = {50, 200, 2000};
    const struct {
        const char* name;
        PathType type;
        Vector6 a, b;
        Limits first;  // limits of axis 0
        int code;
    } cases[] = {
        {"line of no length", v::tpl::PATH_LINE, start, start, kPathLimits[0], v::tpl::compose_error::kNoLeadDuration},
        {"joint move of no distance", v::tpl::PATH_JOINT, from, from, jl[0], v::tpl::compose_error::kNoLeadDuration},
        {"no path speed", v::tpl::PATH_LINE, start, end, {0, 2000, 20000}, v::rtl::cal_traj_error::kInvalidInput},
        {"negative joint speed", v::tpl::PATH_JOINT, from, from + Vector6{10, 0, 0, 0, 0, 0}, {-5, 200, 2000},
         v::rtl::cal_traj_error::kInvalidInput},
        {"no jerk", v::tpl::PATH_LINE, start, end, {250, 2000, 0}, v::rtl::cal_traj_error::kInvalidInput},
        {"speed not a number", v::tpl::PATH_LINE, start, end, {kNaN, 2000, 20000}, v::rtl::cal_traj_error::kInvalidInput},
        {"acceleration not a number", v::tpl::PATH_JOINT, from, from + Vector6{10, 0, 0, 0, 0, 0}, {50, kNaN, 2000},
         v::rtl::cal_traj_error::kInvalidInput},
        {"way-point not a number", v::tpl::PATH_LINE, start, Vector6{kNaN, 0, 0, 0, 0, 0}, kPathLimits[0],
         v::rtl::cal_traj_error::kInvalidInput},
        {"joint not a number", v::tpl::PATH_JOINT, from, Vector6{kNaN, 0, 0, 0, 0, 0}, jl[0],
         v::rtl::cal_traj_error::kInvalidInput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool joint = c.type == v::tpl::PATH_JOINT;
        Vector6 pts[2] = {c.a, c.b};
        auto p = path(c.type, pts, 2);
        Limits l[6];
        std::copy(joint ? jl : kPathLimits, (joint ? jl : kPathLimits) + (joint ? 6 : 4), l);
        l[0] = c.first;
        const double t = estimate(*p, motion(l, joint ? 6 : 4), joint ? from : joints(kClear));
        EXPECT_EQ(t, 0.0);
        EXPECT_EQ(info->errorCode, c.code);
        for (double s : info->axisScale) EXPECT_TRUE(std::isfinite(s));
    }
}

TEST_F(CalTrajInfoTest, OtherPathKindsAreNotEstimated) {
    const Vector6 start = flangeOf(kClear);
    Vector6 end = start;
    end[1] += 100;
    Vector6 pts[3] = {start, end, start};
    for (PathType type : {v::tpl::PATH_NONE, v::tpl::PATH_BSPLINE, v::tpl::PATH_SPIRAL, v::tpl::PATH_JOINT_SPLINE}) {
        SCOPED_TRACE(static_cast<int>(type));
        auto p = path(type, pts, 3);
        EXPECT_EQ(estimate(*p, motion(kPathLimits, 4), joints(kClear)), 0.0);
        EXPECT_EQ(info->errorCode, 0);
    }
}

TEST_F(CalTrajInfoTest, CycleTimeOfNothingIsRefused) {
    CalTrajInfo zero(chain.get(), 0.0);
    zero.setTrajCoordInfo(Vector6(), Vector6(), Vector6(), Vector3());
    zero.setMaxMotionParams(jointLimits, cartLimits);
    const Vector6 from{0, -90, 90, -90, 30, 0};
    Vector6 pts[2] = {from, from + Vector6{10, 0, 0, 0, 0, 0}};
    auto p = path(v::tpl::PATH_JOINT, pts, 2);
    Limits l[6];
    for (Limits& x : l) x = {50, -1, 2000};
    zero.setTrajParams(from, *p, motion(l, 6), 100);
    EXPECT_EQ(zero.execute(), 0.0);
    EXPECT_EQ(zero.errorCode, v::rtl::cal_traj_error::kInvalidInput);
}

// Everything is built with the object: a request of any move kind reuses it.
TEST_F(CalTrajInfoTest, RequestsAllocateNothing) {
    const Vector6 start = flangeOf(kClear);
    Vector6 end = start;
    end[1] += 200;
    Vector6 linePts[2] = {start, end};
    auto line = path(v::tpl::PATH_LINE, linePts, 2);
    const Vector6 from = joints(kClear);
    Vector6 jointPts[2] = {from, from + Vector6{30, -10, 5, 0, 0, 0}};
    auto joint = path(v::tpl::PATH_JOINT, jointPts, 2);
    Limits jl[6];
    for (Limits& x : jl) x = {50, -1, 2000};
    const MotionInputParams lineMotion = motion(kPathLimits, 4), jointMotion = motion(jl, 6);
    brix::test::ThreadAllocScope scope;
    info->setTrajParams(joints(kClear), *line, lineMotion, 5);
    const double a = info->execute();
    info->setTrajParams(from, *joint, jointMotion, 100);
    const double b = info->execute();
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(a, 0.0);
    EXPECT_GT(b, 0.0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
