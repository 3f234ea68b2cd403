/*
 * Plans and interpolates orientations and compares them with rotations computed independently by
 * small 3x3 helpers. A fixture fills an input record, copies it into the planner and calls
 * calParams() for one start-to-goal move, or calParamsMulti() for a chain of way points; the plans
 * are then read from m_plans and queried by path position. Many results are compared as rotations,
 * since different angle triples can describe the same attitude. Rate and acceleration conversions
 * are checked against finite differences and by converting back. Planning angles are in degrees,
 * while EulerToGlobal and GlobalToEuler work in radians.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "AllocCounter.h"
#include "tpl/path/OrientationBaseNew.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using v::mbl::Vector3;

using v::mbl::PI;
using v::mbl::deg2rad;

// Rotations written out by hand, row-major, independent of the library:
// R = Rz(c) Ry(b) Rx(a) for angles (a, b, c) in degrees.
struct Mat {
    double m[3][3];
};

Mat mul(const Mat& x, const Mat& y) {
    Mat r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.m[i][j] += x.m[i][k] * y.m[k][j];
    return r;
}

// For a rotation the transpose is the inverse, which omegaByDifference() uses to undo the earlier
// attitude.
Mat transposed(const Mat& x) {
    Mat r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = x.m[j][i];
    return r;
}

Mat rpyMat(double a, double b, double c) {
    const double ca = std::cos(a * deg2rad), sa = std::sin(a * deg2rad);
    const double cb = std::cos(b * deg2rad), sb = std::sin(b * deg2rad);
    const double cc = std::cos(c * deg2rad), sc = std::sin(c * deg2rad);
    const Mat rx{{{1, 0, 0}, {0, ca, -sa}, {0, sa, ca}}};
    const Mat ry{{{cb, 0, sb}, {0, 1, 0}, {-sb, 0, cb}}};
    const Mat rz{{{cc, -sc, 0}, {sc, cc, 0}, {0, 0, 1}}};
    return mul(rz, mul(ry, rx));
}

Mat rpyMat(const Vector3& v) { return rpyMat(v[0], v[1], v[2]); }

// Takes the largest entry difference, which does not depend on the choice of angles: yaw 180 and
// yaw -180 compare as equal up to rounding.
double maxDiff(const Mat& x, const Mat& y) {
    double d = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) d = std::max(d, std::fabs(x.m[i][j] - y.m[i][j]));
    return d;
}

void expectVec(const Vector3& got, double x, double y, double z, double tol) {
    EXPECT_NEAR(got[0], x, tol);
    EXPECT_NEAR(got[1], y, tol);
    EXPECT_NEAR(got[2], z, tol);
}

class Orientation : public ::testing::Test {
protected:
    Orientation() : in(std::make_unique<PathInputParams>()), ori(std::make_unique<OrientationBaseNew>()) {}

    void setPoint(int k, const Vector3& rpy, double arm = 0.0) {
        // Rows 3 to 5 of a way point's column hold its orientation; the position rows 0 to 2 are
        // not written.
        for (int i = 0; i < 3; ++i) in->points[3 + i][k] = rpy[i];
        in->armAngles[k] = arm;
    }
    // A path of the given type whose goal way point (1, or 2 for arcs)
    // carries goal; the arc's via point has an unrelated orientation.
    int planSingle(PathType type, const Vector3& start, const Vector3& goal, double startArm = 0,
                   double goalArm = 0, int32_t pointsType = 1) {
        in->clear();
        in->pathType = type;
        in->pointsType = pointsType;
        in->rpyType = 2;
        in->pointCount = type == PATH_ARC ? 3 : 2;
        setPoint(0, start, startArm);
        if (type == PATH_ARC) {
            // If planning picked the via point by mistake, these values would show up in the
            // increment and in a goal arm angle of 99.
            setPoint(1, {33, -44, 55}, 99);
            setPoint(2, goal, goalArm);
        } else {
            setPoint(1, goal, goalArm);
        }
        ori->m_pathInput = *in;
        return ori->calParams();
    }
    // calParams() fills plan 0; calParamsMulti() uses plan i for the way points i - 1 and i.
    const OriOutputParams& plan(int i = 0) const { return *ori->m_plans[i]; }

    std::unique_ptr<PathInputParams> in;
    std::unique_ptr<OrientationBaseNew> ori;
};

TEST_F(Orientation, PlanFromStartToGoal) {
    struct Case {
        const char* name;
        PathType type;
        Vector3 start, goal;
        double startArm, goalArm;
        int code;
        double oriLength, armDelta;
    };
    // Code 0 needs both a turn and an arm change; with just one of them, or neither, the code is
    // kNoPlanning, but the plan is still filled in. An oriLength of -1 means that no literal is
    // given and the length is checked against the increment alone. From yaw 170 to -170 the raw
    // difference of -340 becomes 20; a start of 540 equals 180, so 170 lies 10 away.
    const Case cases[] = {
        {"nothing changes", PATH_LINE, {10, 20, 30}, {10, 20, 30}, 2, 2,
         orientation_error::kNoPlanning, 0, 0},
        {"only the orientation changes", PATH_LINE, {10, 20, 30}, {40, -10, 75}, 0, 0,
         orientation_error::kNoPlanning, -1, 0},
        {"orientation and arm angle change", PATH_LINE, {0, 0, 0}, {30, 0, 0}, 5, -15, 0, 30, -20},
        {"only the arm angle changes", PATH_BEZIER, {1, 2, 3}, {1, 2, 3}, 0, 7,
         orientation_error::kNoPlanning, 0, 7},
        {"arc takes way point 2", PATH_ARC, {0, 0, 0}, {0, 25, 0}, 1, 4, 0, 25, 3},
        {"the short way around", PATH_LINE, {0, 0, 170}, {0, 0, -170}, 0, 0,
         orientation_error::kNoPlanning, 20, 0},
        {"start beyond a half turn", PATH_LINE, {0, 0, 540}, {0, 0, 170}, 0, 0,
         orientation_error::kNoPlanning, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planSingle(c.type, c.start, c.goal, c.startArm, c.goalArm), c.code);
        EXPECT_EQ(ori->m_error, c.code);
        const OriOutputParams& p = plan();
        expectVec(p.givenStartRpy, c.start[0], c.start[1], c.start[2], 0);
        // The increment, applied in the start frame, reaches the goal.
        EXPECT_LT(maxDiff(mul(rpyMat(c.start), rpyMat(p.deltaRpy)), rpyMat(c.goal)), 1e-12);
        // The length is the largest absolute component, neither the norm nor the rotation angle,
        // so dir has a component of size 1 whenever there is a length.
        const double largest =
            std::max(std::fabs(p.deltaRpy[0]), std::max(std::fabs(p.deltaRpy[1]), std::fabs(p.deltaRpy[2])));
        EXPECT_NEAR(p.oriLength, largest, 1e-12);
        if (c.oriLength >= 0) {
            EXPECT_NEAR(p.oriLength, c.oriLength, 1e-9);
        }
        if (p.oriLength > 0) {
            expectVec(p.dir, p.deltaRpy[0] / largest, p.deltaRpy[1] / largest, p.deltaRpy[2] / largest,
                      1e-12);
        } else {
            expectVec(p.dir, 0, 0, 0, 0);
        }
        EXPECT_EQ(p.startArmAngle, c.startArm);
        EXPECT_EQ(p.goalArmAngle, c.goalArm);
        EXPECT_NEAR(p.armAngleDelta, c.armDelta, 1e-12);
        // Start rotation of the normalised start is the start's rotation.
        Mat startRot;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) startRot.m[i][j] = p.startRot(i, j);
        EXPECT_LT(maxDiff(startRot, rpyMat(c.start)), 1e-12);
        for (int i = 0; i < 3; ++i) {
            // givenStartRpy keeps the input as it came, such as 540, while startRpy is brought
            // into one turn.
            EXPECT_GE(p.startRpy[i], -180.0);
            EXPECT_LE(p.startRpy[i], 180.0);
        }
    }
}

TEST_F(Orientation, TheShortWayAroundIsAPureYaw) {
    planSingle(PATH_LINE, {0, 0, 170}, {0, 0, -170});
    expectVec(plan().deltaRpy, 0, 0, 20, 1e-9);
    expectVec(plan().dir, 0, 0, 1, 1e-12);
}

TEST_F(Orientation, RollNearAQuarterTurnOfPitchFoldsIntoYaw) {
    struct Case {
        const char* name;
        Vector3 goal;
        Vector3 delta;
    };
    // At pitch +90 the rotation depends on yaw minus roll, so roll 10 with yaw 0 becomes yaw -10;
    // at -90 it depends on yaw plus roll and becomes +10. The fold needs a pitch near 90 and a
    // large enough roll: it happens at 89.95 with roll 10, but not with roll 4, nor at 89.8.
    const Case cases[] = {
        {"pitch +89.95, roll 10", {10, 89.95, 0}, {0, 89.95, -10}},
        {"pitch -89.95, roll 10", {10, -89.95, 0}, {0, -89.95, 10}},
        {"pitch +89.95, roll 4 is kept", {4, 89.95, 0}, {4, 89.95, 0}},
        {"pitch 89.8 is outside the window", {10, 89.8, 0}, {10, 89.8, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        planSingle(PATH_LINE, {0, 0, 0}, c.goal);
        expectVec(plan().deltaRpy, c.delta[0], c.delta[1], c.delta[2], 1e-7);
    }
    // The folded increment still ends close to the goal: at 89.95 deg pitch
    // the two turns differ by about the folded roll times the pitch error,
    // 0.1745 rad * 8.7e-4 rad = 1.5e-4.
    planSingle(PATH_LINE, {0, 0, 0}, {10, 89.95, 0});
    const double gap = maxDiff(rpyMat(plan().deltaRpy), rpyMat(10, 89.95, 0));
    // The lower bound proves that the fold took place, as an unfolded increment would match to
    // rounding.
    EXPECT_GT(gap, 1.0e-4);
    EXPECT_LT(gap, 2.0e-4);
}

TEST_F(Orientation, ToolFrameLineKeepsTheGoalAsItsIncrement) {
    EXPECT_EQ(planSingle(PATH_LINE_TCP, {10, 20, 30}, {200, 0, -400}, 0, 0),
              orientation_error::kNoPlanning);
    // The goal angles already are the increment, so they are not wrapped: 200 and -400 survive,
    // the length is 400, and dir is 200 / 400 = 0.5 and -1. The start rotation is the identity
    // although the start is (10, 20, 30).
    const OriOutputParams& p = plan();
    expectVec(p.startRpy, 10, 20, 30, 0);
    expectVec(p.deltaRpy, 200, 0, -400, 0);
    EXPECT_EQ(p.oriLength, 400.0);
    expectVec(p.dir, 0.5, 0, -1, 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(p.startRot(i, j), i == j ? 1.0 : 0.0);
}

TEST_F(Orientation, ClosedPathsHoldTheirStartAndBadInputIsRefused) {
    for (PathType type : {PATH_FULL_CIRCLE, PATH_SPIRAL}) {
        SCOPED_TRACE(static_cast<int>(type));
        // The different goal and its arm angle of 9 are ignored: the goal arm angle reports the
        // start's 3, and the delta is 0.
        EXPECT_EQ(planSingle(type, {5, 6, 7}, {50, 60, 70}, 3, 9), orientation_error::kNoPlanning);
        EXPECT_EQ(plan().oriLength, 0.0);
        EXPECT_EQ(plan().armAngleDelta, 0.0);
        EXPECT_EQ(plan().goalArmAngle, 3.0);
    }
    // Turn and arm both change, which would otherwise plan with code 0, so the refusal comes from
    // the pointsType of 0 passed last.
    EXPECT_EQ(planSingle(PATH_LINE, {0, 0, 0}, {30, 0, 0}, 0, 1, 0), orientation_error::kInvalidInput);
    EXPECT_EQ(ori->m_error, orientation_error::kInvalidInput);
}

TEST_F(Orientation, TinyTurnsKeepTheirDirectionButNoLength) {
    // 1e-7 deg: above the no-increment bound, below the length bound.
    planSingle(PATH_LINE, {0, 0, 0}, {0, 0, 1e-7}, 0, 1);
    // The arm change of 1 keeps the code at 0. dir is the increment divided by its largest
    // component, 1e-7 / 1e-7 = 1, even though the reported length is 0.
    EXPECT_EQ(ori->m_error, 0);
    EXPECT_EQ(plan().oriLength, 0.0);
    expectVec(plan().dir, 0, 0, 1, 1e-6);
}

TEST_F(Orientation, InterpolationRunsFromStartToGoal) {
    const Vector3 start{20, -30, 150}, goal{-60, 40, -120};
    planSingle(PATH_LINE, start, goal, 10, 30);
    const OriOutputParams& p = plan();
    for (int k = 0; k <= 10; ++k) {
        const double s = p.oriLength * k / 10.0;
        SCOPED_TRACE(s);
        // traj4Rpy() gives the turn relative to the start, s * dir in degrees; interpRPY()
        // combines it with the start rotation and returns angles within one turn.
        const Vector3 rpy = ori->interpRPY(s);
        const Vector3 rel = ori->traj4Rpy(s);
        expectVec(rel, s * p.dir[0], s * p.dir[1], s * p.dir[2], 1e-12);
        EXPECT_LT(maxDiff(rpyMat(rpy), mul(rpyMat(start), rpyMat(rel))), 1e-12);
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(rpy[i], -180.0);
            EXPECT_LE(rpy[i], 180.0);
        }
    }
    EXPECT_LT(maxDiff(rpyMat(ori->interpRPY(p.oriLength)), rpyMat(goal)), 1e-12);
    // interpArmAngle() adds the start angle, 10 + 20 = 30, whereas traj4ArmAngle() hands back its
    // argument as a relative value.
    EXPECT_NEAR(ori->interpArmAngle(p.armAngleDelta), 30.0, 1e-12);
    EXPECT_EQ(ori->traj4ArmAngle(4.5), 4.5);

    // Without any change the start comes back (yaw +-180 is one turn).
    planSingle(PATH_LINE, {0, 0, 540}, {0, 0, 540});
    for (double s : {0.0, 1.0, 50.0}) {
        const Vector3 rpy = ori->interpRPY(s);
        EXPECT_NEAR(std::fabs(rpy[2]), 180.0, 1e-9);
        EXPECT_LT(maxDiff(rpyMat(rpy), rpyMat(0, 0, 180)), 1e-12);
    }
}

TEST(OrientationAngles, MinorArcNormalisation) {
    struct Case {
        const char* name;
        Vector3 in, out;
    };
    // Whole turns are taken off: 190 - 360 = -170 and 3610 - 3600 = 10. A value very close to a
    // half turn is snapped, since 180.0000001 gives 180 and not -179.9999999. The sign of a half
    // turn is not uniform: -180 gives 180, but 540 gives -180.
    const Case cases[] = {
        {"just past a half turn", {190, -190, 370}, {-170, 170, 10}},
        {"half turns become +180", {-180, 180, 180.0000001}, {180, 180, 180}},
        {"one and a half turns", {540, -540, 0}, {-180, 180, 0}},
        {"inside stays", {-179.5, 0.25, 179.5}, {-179.5, 0.25, 179.5}},
        {"many turns", {3610, -725, 360}, {10, -5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectVec(OrientationBaseNew::minorArc2RPY(c.in), c.out[0], c.out[1], c.out[2], 1e-9);
    }
}

TEST(OrientationAngles, ShiftTowardsAReference) {
    struct Case {
        const char* name;
        Vector3 ref, in, out;
    };
    // Whole turns are added until the angle lies within a half turn of the reference: -170 against
    // 170 becomes 190. For 0 against -900, both -720 and -1080 are a half turn away, and the lower
    // one is expected.
    const Case cases[] = {
        {"forward across 180", {170, -170, 10}, {-170, 170, -10}, {190, -190, -10}},
        {"a whole turn away", {0, 720, -900}, {360, 0, 0}, {0, 720, -1080}},
        {"already close", {45, -45, 0}, {100, -100, 179}, {100, -100, 179}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectVec(OrientationBaseNew::rpy2MinorArc(c.ref, c.in), c.out[0], c.out[1], c.out[2], 1e-9);
    }
}

// Angular velocity from the rotation itself: R(t + h) R(t - h)^T is about
// I + 2h [w]x, independent of the rate formulas under test.
Vector3 omegaByDifference(const Vector3& rpyRad, const Vector3& rateRad, double h) {
    // rpyMat() takes degrees, hence the division. In the return value, subtracting mirrored
    // entries cancels the symmetric part and leaves 4h times the component of w.
    const Vector3 plus = (rpyRad + h * rateRad) / deg2rad;
    const Vector3 minus = (rpyRad - h * rateRad) / deg2rad;
    const Mat d = mul(rpyMat(plus), transposed(rpyMat(minus)));
    return Vector3{(d.m[2][1] - d.m[1][2]) / (4 * h), (d.m[0][2] - d.m[2][0]) / (4 * h),
                   (d.m[1][0] - d.m[0][1]) / (4 * h)};
}

TEST(OrientationRates, EulerRatesAndAngularVelocity) {
    OrientationBaseNew ori;
    struct Case {
        const char* name;
        Vector3 rpy, rate;
    };
    const Case cases[] = {
        {"general", {0.3, -0.7, 2.1}, {0.5, -1.2, 0.8}},
        {"level", {0, 0, 0}, {1, 2, 3}},
        {"steep pitch", {-1.0, 1.4, -2.5}, {0.2, 0.1, -0.4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vector3 w;
        ori.EulerToGlobal(c.rate, c.rpy, w);
        const Vector3 ref = omegaByDifference(c.rpy, c.rate, 1e-6);
        expectVec(w, ref[0], ref[1], ref[2], 1e-7);
        Vector3 back = w;
        // Input and output are the same object, so the conversion must not read a component after
        // overwriting it.
        ori.GlobalToEuler(back, c.rpy, back);  // in place
        expectVec(back, c.rate[0], c.rate[1], c.rate[2], 1e-12);
    }
    // At a quarter turn of pitch the conversion is damped, not divided by 0.
    Vector3 rate;
    // With yaw 0 the roll rate is w_x / cos(pitch), so 1e5 corresponds to a divisor held at 1e-5.
    // It stays positive at +90 and -90 degrees, while the yaw rate follows the sine of the pitch
    // and turns negative at -90.
    ori.GlobalToEuler({1, 0, 0}, {0, PI / 2, 0}, rate);
    EXPECT_TRUE(std::isfinite(rate[0]) && std::isfinite(rate[1]) && std::isfinite(rate[2]));
    EXPECT_NEAR(rate[0], 1e5, 1e-3);
    ori.GlobalToEuler({1, 0, 0}, {0, -PI / 2, 0}, rate);
    EXPECT_NEAR(rate[0], 1e5, 1e-3);
    EXPECT_NEAR(rate[2], -1e5, 1e-3);
}

TEST(OrientationRates, AccelerationConversionsInvertEachOther) {
    OrientationBaseNew ori;
    const Vector3 rpy{0.4, 0.2, -1.1}, rate{0.6, -0.3, 0.9}, acc{2.0, 1.5, -0.5};
    const double dt = 0.004;
    Vector3 w, wDot, accBack;
    ori.EulerToGlobal(rate, rpy, w);
    ori.EulerAccToGlobalAcc(acc, rate, rpy, dt, wDot);
    ori.GlobalAccToEulerAcc(wDot, w, rpy, dt, accBack);
    // Both are first-order backward differences over the same step.
    expectVec(accBack, acc[0], acc[1], acc[2], 0.05);
    // Against the derivative of w(t) = M(rpy(t)) rate(t) by central differences.
    const double h = 1e-6;
    Vector3 wPlus, wMinus;
    // rpy moves along rate and rate along acc, so the difference covers the change of M as well as
    // the change of the rates.
    ori.EulerToGlobal(rate + h * acc, rpy + h * rate, wPlus);
    ori.EulerToGlobal(rate - h * acc, rpy - h * rate, wMinus);
    const Vector3 ref = (wPlus - wMinus) / (2 * h);
    expectVec(wDot, ref[0], ref[1], ref[2], 0.05);
}

// A move's orientation state relative to its start, turned into the base
// frame, must be the base-frame RPY path and its time derivatives.
TEST_F(Orientation, StartRelativeStateIntoTheBaseFrame) {
    const Vector3 start{30, -20, 100}, goal{-40, 35, -150};
    planSingle(PATH_LINE, start, goal);
    const OriOutputParams& p = plan();
    // s(t) = a t^2 + b t^3 over a short window, away from the ends.
    const double a = 40, b = -6, t0 = 0.5;
    auto s = [&](double t) { return a * t * t + b * t * t * t; };
    // At t0 = 0.5, s = 10 - 0.75 = 9.25, ds = 40 - 4.5 = 35.5 and dds = 80 - 18 = 62, in degrees
    // and seconds.
    const double ds = 2 * a * t0 + 3 * b * t0 * t0, dds = 2 * a + 6 * b * t0;
    const double dt = 1e-4;

    Vector3 rpy = ori->traj4Rpy(s(t0)), rate = ds * p.dir, acc = dds * p.dir;
    ori->toStartCoordinate(rpy, rate, acc, dt);

    const Vector3 expectRpy = ori->interpRPY(s(t0));
    expectVec(rpy, expectRpy[0], expectRpy[1], expectRpy[2], 1e-9);
    const double h = 1e-5;
    const Vector3 fdRate = (ori->interpRPY(s(t0 + h)) - ori->interpRPY(s(t0 - h))) / (2 * h);
    expectVec(rate, fdRate[0], fdRate[1], fdRate[2], 1e-4);
    // A second difference divides rounding noise by the square of the step, so it needs a wider
    // step than the first difference.
    const double h2 = 1e-3;
    const Vector3 fdAcc =
        (ori->interpRPY(s(t0 + h2)) - 2.0 * ori->interpRPY(s(t0)) + ori->interpRPY(s(t0 - h2))) / (h2 * h2);
    // The conversion differentiates backwards over dt: first order in dt.
    expectVec(acc, fdAcc[0], fdAcc[1], fdAcc[2], 0.5);

    // Back again with the same step.
    Vector3 r2 = rpy, v2 = rate, a2 = acc;
    ori->toStartCoordinateInv(r2, v2, a2, dt);
    const Vector3 rel = ori->traj4Rpy(s(t0));
    expectVec(r2, rel[0], rel[1], rel[2], 1e-9);
    expectVec(v2, ds * p.dir[0], ds * p.dir[1], ds * p.dir[2], 1e-9);
    expectVec(a2, dds * p.dir[0], dds * p.dir[1], dds * p.dir[2], 0.05);

    // Without a usable step there are no accelerations.
    Vector3 r3 = rel, v3 = ds * p.dir, a3 = dds * p.dir;
    // A step of 1e-6 is too small to difference over: the accelerations come back as zeros, while
    // the rates still match the result obtained with 1e-4.
    ori->toStartCoordinate(r3, v3, a3, 1e-6);
    expectVec(a3, 0, 0, 0, 0);
    expectVec(v3, rate[0], rate[1], rate[2], 1e-9);
}

class MultiPoint : public Orientation {
protected:
    int planMulti(PathType type, std::initializer_list<Vector3> points) {
        in->clear();
        in->pathType = type;
        in->pointsType = 1;
        int k = 0;
        for (const Vector3& v : points) setPoint(k++, v);
        in->pointCount = k;
        ori->m_pathInput = *in;
        return ori->calParamsMulti();
    }
};

TEST_F(MultiPoint, OnePlanPerPairUnwrappedAgainstTheStart) {
    ASSERT_EQ(planMulti(PATH_BSPLINE, {{0, 0, 170}, {0, 0, -170}, {0, 0, -10}, {0, 0, 10}}), 0);
    // deltaRpy is measured from the first way point, and from plan 2 on startRpy is the deltaRpy
    // of the plan before. Relative to yaw 170 the goals are -340, -180 and -160; taken close to
    // their predecessors they become 20, 180 and 200. The segment angles are the steps between
    // them: 20, 160 and 20.
    const double expectZ[] = {20, 180, 200};
    const double expectAngle[] = {20, 160, 20};
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        expectVec(plan(i).deltaRpy, 0, 0, expectZ[i - 1], 1e-9);
        expectVec(plan(i).startRpy, 0, 0, i == 1 ? 0.0 : expectZ[i - 2], 1e-9);
        EXPECT_NEAR(plan(i).oriLength, expectAngle[i - 1], 1e-9);
        expectVec(plan(i).dir, 0, 0, 1, 1e-12);
    }
    expectVec(plan(0).startRpy, 0, 0, 170, 1e-12);
}

TEST_F(MultiPoint, SegmentAxesAndAnglesInTheirOwnFrames) {
    ASSERT_EQ(planMulti(PATH_CART_TIMED_REPLAY, {{0, 0, 0}, {0, 0, 30}, {0, 45, 30}}), 0);
    EXPECT_NEAR(plan(1).oriLength, 30, 1e-9);
    expectVec(plan(1).dir, 0, 0, 1, 1e-12);
    // Rz(30)^T Rz(30) Ry(45): a turn about the moving y axis.
    EXPECT_NEAR(plan(2).oriLength, 45, 1e-9);
    // In the frame of the first point this axis would be (-0.5, 0.866, 0), so dir belongs to the
    // segment's own frame. oriLength is the segment's turn of 45, while deltaRpy still counts from
    // the first point and keeps the yaw of 30.
    expectVec(plan(2).dir, 0, 1, 0, 1e-12);
    expectVec(plan(2).deltaRpy, 0, 45, 30, 1e-9);
}

TEST_F(MultiPoint, RepeatedPointsAndRefusedTypes) {
    struct Case {
        const char* name;
        std::initializer_list<Vector3> points;
        int code;
        int stillSegment;
    };
    // A still segment gets zero length and a zero axis in both cases. In the middle, with a
    // turning segment after it, the code stays 0; at the end the code is kNoSegmentRotation.
    const Case cases[] = {
        {"repeat in the middle", {{0, 0, 0}, {0, 10, 0}, {0, 10, 0}, {0, 20, 0}}, 0, 2},
        {"repeat at the end", {{0, 0, 0}, {0, 10, 0}, {0, 10, 0}}, orientation_error::kNoSegmentRotation, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planMulti(PATH_BSPLINE, c.points), c.code);
        EXPECT_EQ(plan(c.stillSegment).oriLength, 0.0);
        expectVec(plan(c.stillSegment).dir, 0, 0, 0, 0);
    }

    // A single point plans nothing beyond plan 0.
    ori->m_plans[1]->oriLength = 77;
    EXPECT_EQ(planMulti(PATH_BSPLINE, {{5, 5, 5}}), 0);
    EXPECT_EQ(plan(1).oriLength, 77.0);
    EXPECT_EQ(planMulti(PATH_LINE, {{0, 0, 0}, {0, 0, 10}}), orientation_error::kNotMultiPoint);
}

TEST_F(Orientation, PlanningAndCycleQueriesAllocateNothing) {
    const Vector3 start{20, -30, 150}, goal{-60, 40, -120};
    in->clear();
    in->pathType = PATH_LINE;
    in->pointsType = 1;
    in->pointCount = 2;
    setPoint(0, start);
    setPoint(1, goal, 3);
    // The fixture's records are allocated before this point; reset, input copy, planning and
    // queries are measured from here on.
    brix::test::ThreadAllocScope scope;
    ori->reset();
    ori->m_pathInput = *in;
    EXPECT_EQ(ori->calParams(), 0);
    Vector3 sum;
    for (int k = 0; k < 50; ++k) {
        Vector3 rpy = ori->traj4Rpy(k), rate{1, 2, 3}, acc{0.1, 0.2, 0.3};
        ori->toStartCoordinate(rpy, rate, acc, 0.004);
        sum += rpy + ori->interpRPY(k);
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(sum.norm()));
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
