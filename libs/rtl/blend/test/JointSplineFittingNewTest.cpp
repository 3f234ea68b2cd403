#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "AllocCounter.h"
#include "kdl/Solver6.h"
#include "mbl/Frame.h"
#include "rtl/blend/JointSplineFittingNew.h"
#include "rtl/planner/test/PlannerTestArm.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::mbl::deg2rad;
using v::mbl::Frame;
using v::mbl::Matrix4;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::rtl::JointSplineFittingNew;

constexpr double kCycle = 0.004;

// A joint path with constant joint acceleration, q(t) = q0 + w t + a t^2 / 2
// (deg, deg/s, deg/s^2), sampled one cycle apart so that point 4 is t = 0.
struct JointPath {
    double q0[6];
    double w[6];
    double a[6];
    // A linear track under the robot lifting its base along z (mm, mm/s);
    // external axis 0.
    bool onTrack = false;
    double track0 = 0.0;
    double trackRate = 0.0;

    double track(double t) const { return onTrack ? track0 + trackRate * t : 0.0; }

    void at(double t, double (&q)[6]) const {
        for (int j = 0; j < 6; ++j) q[j] = q0[j] + w[j] * t + 0.5 * a[j] * t * t;
    }

    v::tpl::preJoints record() const {
        v::tpl::preJoints r;
        for (int p = 0; p < 5; ++p) {
            double q[6];
            at((p - 4) * kCycle, q);
            for (int j = 0; j < 6; ++j) r.jointPoints[j][p] = q[j];
        }
        for (int j = 0; j < 6; ++j) {
            r.jointVelPrev[j] = w[j] - a[j] * kCycle;
            r.jointVel[j] = w[j];
            r.jointAcc[j] = a[j];
        }
        for (int k = 0; k < 10; ++k) {
            for (int p = 0; p < 5; ++p) r.eAxisPoints[k][p] = 100.0 * k + p;
            r.eAxisVel[k] = 1.5 + k;
            r.eAxisAcc[k] = -2.5 - k;
            r.eAxisVelPrev[k] = 0.5 + k;
        }
        if (onTrack) {
            for (int p = 0; p < 5; ++p) r.eAxisPoints[0][p] = track((p - 4) * kCycle);
            r.eAxisVel[0] = r.eAxisVelPrev[0] = trackRate;
            r.eAxisAcc[0] = 0.0;
        }
        return r;
    }
};

Frame compose(const Frame& a, const Frame& b) { return Frame(Matrix4(a.homogeneous * b.homogeneous)); }

Vector6 v6(double x, double y, double z, double a, double b, double c) {
    Vector6 v;
    v[0] = x, v[1] = y, v[2] = z, v[3] = a, v[4] = b, v[5] = c;
    return v;
}

// The tool centre point in the user frame, straight from the chain:
// inverse(user) * track * flange * tool, every frame built by hand.
Frame tcpInUser(const v::kdl::Chain& chain, const double (&q)[6], const Vector6& tool, const Vector6& user,
                double track = 0.0) {
    const Frame flange = plannertest::frameMmDeg(plannertest::chainFlangePose(chain, q));
    const Frame base = plannertest::frameMmDeg(v6(0, 0, track, 0, 0, 0));
    return compose(compose(compose(plannertest::frameMmDeg(user).Inverse(), base), flange),
                   plannertest::frameMmDeg(tool));
}

Frame tcpInUser(const v::kdl::Chain& chain, const JointPath& path, double t, const Vector6& tool,
                const Vector6& user) {
    double q[6];
    path.at(t, q);
    return tcpInUser(chain, q, tool, user, path.track(t));
}

// mm.
Vector3 tcpPosition(const v::kdl::Chain& chain, const JointPath& path, double t, const Vector6& tool,
                    const Vector6& user) {
    return tcpInUser(chain, path, t, tool, user).position * 1000.0;
}

// RPY angles of the tool centre point (deg), as the fitter reports them.
Vector3 tcpRpy(const v::kdl::Chain& chain, const JointPath& path, double t, const Vector6& tool,
               const Vector6& user) {
    const Vector6 p = tcpInUser(chain, path, t, tool, user).toCartVector(v::mbl::XYZ_FIXED);
    Vector3 out;
    for (int i = 0; i < 3; ++i) out[i] = p[3 + i] / v::mbl::deg2rad;
    return out;
}

double angleDeg(const Vector3& a, const Vector3& b) {
    const double c = a.dot(b) / (a.norm() * b.norm());
    return std::acos(std::max(-1.0, std::min(1.0, c))) / v::mbl::deg2rad;
}

Vector3 head3(const Vector6& v) {
    Vector3 out;
    for (int i = 0; i < 3; ++i) out[i] = v[i];
    return out;
}

// Second derivative at the last point of the cubic spline through the
// points, parameterised by chord length over [0, 1], whose end slopes are
// those of the first and the last chord: the classic moment equations of a
// clamped spline, solved densely.
Vector3 clampedSplineEndCurvature(const Vector3 (&Q)[5]) {
    constexpr int n = 4;
    double h[n], L = 0.0;
    for (int k = 0; k < n; ++k) L += (h[k] = (Q[k + 1] - Q[k]).norm());
    for (int k = 0; k < n; ++k) h[k] /= L;
    Vector3 out;
    for (int c = 0; c < 3; ++c) {
        double s[n];
        for (int k = 0; k < n; ++k) s[k] = (Q[k + 1][c] - Q[k][c]) / h[k];
        double A[n + 1][n + 2] = {};
        A[0][0] = 2 * h[0], A[0][1] = h[0];  // slope at the start = s[0]
        for (int k = 1; k < n; ++k) {
            A[k][k - 1] = h[k - 1];
            A[k][k] = 2 * (h[k - 1] + h[k]);
            A[k][k + 1] = h[k];
            A[k][n + 1] = 6 * (s[k] - s[k - 1]);
        }
        A[n][n - 1] = h[n - 1], A[n][n] = 2 * h[n - 1];  // slope at the end = s[n - 1]
        for (int col = 0; col <= n; ++col) {
            int pivot = col;
            for (int r = col + 1; r <= n; ++r)
                if (std::fabs(A[r][col]) > std::fabs(A[pivot][col])) pivot = r;
            for (int k = 0; k <= n + 1; ++k) std::swap(A[col][k], A[pivot][k]);
            for (int r = 0; r <= n; ++r) {
                if (r == col) continue;
                const double f = A[r][col] / A[col][col];
                for (int k = 0; k <= n + 1; ++k) A[r][k] -= f * A[col][k];
            }
        }
        out[c] = A[n][n + 1] / A[n][n];
    }
    return out;
}

class JointSplineFittingNewTest : public ::testing::Test {
protected:
    v::kdl::Chain chain = plannertest::buildArm();
    v::kdl::Solver6 solver{chain, kCycle};
    JointSplineFittingNew fit{&solver};

    void configure(const Vector6& tool, const Vector6& user) {
        fit.setEaxisParam(nullptr, Vector6(), false);
        fit.setToolAndUser(tool, user);
        fit.setCycleTime(kCycle);
    }
};

// One prismatic axis along z at the robot base, carrying the robot.
v::tpl::EAxisSchemeParams liftTrack() {
    v::tpl::EAxisSchemeParams s;
    s.name = "lift";
    s.dof = 1;
    s.active = 1;
    s.type = v::tpl::EAXIS_SCHEME_LINEAR;
    s.install = v::tpl::EAXIS_INSTALL_SERIAL;
    s.axes[0].axisType = 0;
    s.axes[0].positionLimit[0] = -2000.0;
    s.axes[0].positionLimit[1] = 2000.0;
    return s;
}

struct FitCase {
    std::string name;
    JointPath path;
    Vector6 tool;
    Vector6 user;
    bool tail;
    // The tool speed rises (or stays) from point 3 to point 4.
    bool accelerating;
};

class JointSplineFittingNewCases : public JointSplineFittingNewTest,
                                   public ::testing::WithParamInterface<FitCase> {};

const FitCase kFitCases[] = {
    {"BaseJointTurns",
     {{10, -80, 70, -60, -90, 20}, {30, 0, 0, 0, 0, 0}, {50, 0, 0, 0, 0, 0}},
     Vector6(), Vector6(), true, true},
    {"AllJointsSpeedingUp",
     {{10, -80, 70, -60, -90, 20}, {20, -15, 25, 10, -12, 30}, {200, -150, 250, 100, -120, 300}},
     Vector6(), Vector6(), true, true},
    {"AllJointsSlowingDown",
     {{-20, -70, 80, -50, -80, 40}, {20, -15, 25, 10, -12, 30}, {-400, 300, -500, -200, 240, -600}},
     Vector6(), Vector6(), false, false},
    {"ToolAndUserFrames",
     {{10, -80, 70, -60, -90, 20}, {25, -10, 15, 20, 10, -20}, {100, 50, -80, 0, 60, 0}},
     v6(10, -20, 150, 5, -10, 30), v6(300, -200, 50, 0, 0, 90), true, true},
    {"UserFrameTiltedHeadSide",
     {{0, -90, 90, -90, -90, 0}, {-15, 20, -30, 25, 5, 10}, {0, 0, 0, 0, 0, 0}},
     v6(0, 0, 100, 0, 0, 0), v6(-100, 400, 200, 30, -20, 10), false, false},
    {"RidingALiftingTrack",
     {{10, -80, 70, -60, -90, 20}, {30, -10, 0, 0, 0, 0}, {40, 0, 0, 0, 0, 0}, true, 250.0, 120.0},
     v6(0, 0, 80, 0, 0, 0), v6(100, 0, 0, 0, 0, 0), true, true},
};

TEST_P(JointSplineFittingNewCases, MatchesTheToolPathOfTheJoints) {
    const FitCase& c = GetParam();
    configure(c.tool, c.user);
    const v::tpl::EAxisSchemeParams schemes[3] = {liftTrack(), {}, {}};
    if (c.path.onTrack) fit.setEaxisParam(schemes, Vector6(), true);
    v::tpl::preJoints rec = c.path.record();
    fit.fitting(&rec, c.tail);
    const v::tpl::BlendOutputNew& out = fit.getBlendOutput();
    EXPECT_EQ(fit.pointsRecord, &rec);

    // Pose of the blend point.
    const Frame expected = tcpInUser(chain, c.path, 0.0, c.tool, c.user);
    const Vector6& pose = c.tail ? out.tailPose : out.headPose;
    const Frame got = plannertest::frameMmDeg(pose);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pose[i], expected.position[i] * 1000.0, 1e-6) << "position " << i;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got.homogeneous(r, k), expected.homogeneous(r, k), 1e-9) << "rotation " << r << k;

    // The curve ends in the direction of the last step of the tool.
    Vector3 Q[5];
    for (int p = 0; p < 5; ++p) Q[p] = tcpPosition(chain, c.path, (p - 4) * kCycle, c.tool, c.user);
    const Vector3& p4 = Q[4];
    const Vector3 step = Q[4] - Q[3];
    const Vector3 tangent = head3(c.tail ? out.tailTangent : out.headTangent);
    const Vector3 normal = head3(c.tail ? out.tailNormal : out.headNormal);
    EXPECT_NEAR(tangent.norm(), 1.0, 1e-12);
    EXPECT_NEAR(normal.norm(), 1.0, 1e-12);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(tangent[i], step[i] / step.norm(), 1e-9) << "tangent " << i;
    EXPECT_LT(angleDeg(normal, clampedSplineEndCurvature(Q)), 1e-4);

    // Speed and acceleration at the blend point against differences of the
    // tool pose along the path. The arm's solver takes joint-space
    // accelerations as a difference over one cycle, which is within a
    // percent of the exact value on these paths.
    const double h = 1e-4;
    const Vector3 pPlus = tcpPosition(chain, c.path, h, c.tool, c.user);
    const Vector3 pMinus = tcpPosition(chain, c.path, -h, c.tool, c.user);
    const double speed = (pPlus - pMinus).norm() / (2 * h);
    const double accel = (pPlus - 2.0 * p4 + pMinus).norm() / (h * h);
    constexpr double kOneCycleAccuracy = 0.01;
    EXPECT_NEAR(out.blendVelLow[0], speed, 1e-5 * speed);
    EXPECT_NEAR(std::fabs(out.blendAccLow[0]), accel, kOneCycleAccuracy * accel);
    // The speed rises or falls as the case says, and the acceleration is
    // signed by it.
    const Vector3 p3Plus = tcpPosition(chain, c.path, -kCycle + h, c.tool, c.user);
    const Vector3 p3Minus = tcpPosition(chain, c.path, -kCycle - h, c.tool, c.user);
    ASSERT_EQ(speed >= (p3Plus - p3Minus).norm() / (2 * h), c.accelerating);
    EXPECT_EQ(fit.accelerating, c.accelerating);
    EXPECT_EQ(out.blendAccLow[0] >= 0.0, c.accelerating);
    const Vector3 rPlus = tcpRpy(chain, c.path, h, c.tool, c.user);
    const Vector3 rMinus = tcpRpy(chain, c.path, -h, c.tool, c.user);
    const Vector3 r0 = tcpRpy(chain, c.path, 0.0, c.tool, c.user);
    Vector3 rate, rateDot;
    for (int i = 0; i < 3; ++i) {
        rate[i] = (rPlus[i] - rMinus[i]) / (2 * h);
        rateDot[i] = (rPlus[i] - 2 * r0[i] + rMinus[i]) / (h * h);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(out.blendVelLow[1 + i], rate[i], 1e-4) << "rate " << i;
        EXPECT_NEAR(out.blendAccLow[1 + i], rateDot[i], kOneCycleAccuracy * rateDot.norm() + 1e-6)
            << "angular acceleration " << i;
    }

    // External axes pass through; a joint move has no radius.
    const v::mbl::Vector10& eAxis = c.tail ? out.tailJoint : out.headJoint;
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(eAxis[k], rec.eAxisPoints[k][4]) << "external axis " << k;
        EXPECT_EQ(out.blendVelHigh[k], rec.eAxisVel[k]);
        EXPECT_EQ(out.blendAccHigh[k], rec.eAxisAcc[k]);
    }
    EXPECT_EQ(out.pathRadius, 0.0);
    EXPECT_FALSE(out.failed);
}

INSTANTIATE_TEST_SUITE_P(Paths, JointSplineFittingNewCases, ::testing::ValuesIn(kFitCases),
                         [](const ::testing::TestParamInfo<FitCase>& i) { return i.param.name; });

struct MotionGeometryCase {
    std::string name;
    JointPath path;
    Vector6 tool;
    Vector6 user;
    // Only the base joint turns, at a constant speed: the tool centre point
    // runs on a horizontal circle about the base axis.
    bool baseCircle;
};

class JointSplineFittingNewMotionGeometry : public JointSplineFittingNewTest,
                                            public ::testing::WithParamInterface<MotionGeometryCase> {};

const MotionGeometryCase kMotionGeometryCases[] = {
    {"BaseJointCruising", {{10, -80, 70, -60, -90, 20}, {30, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}, Vector6(), Vector6(),
     true},
    {"AllJointsSlowingDown",
     {{-20, -70, 80, -50, -80, 40}, {20, -15, 25, 10, -12, 30}, {-400, 300, -500, -200, 240, -600}}, Vector6(),
     Vector6(), false},
    {"ToolAndUserFrames",
     {{10, -80, 70, -60, -90, 20}, {25, -10, 15, 20, 10, -20}, {100, 50, -80, 0, 60, 0}},
     v6(10, -20, 150, 5, -10, 30), v6(300, -200, 50, 0, 0, 90), false},
};

TEST_P(JointSplineFittingNewMotionGeometry, HeadTakesTheToolPathsTangentAndCurvature) {
    const MotionGeometryCase& c = GetParam();
    configure(c.tool, c.user);
    v::tpl::preJoints rec = c.path.record();
    fit.fitting(&rec, false);
    v::tpl::BlendOutputNew out = fit.getBlendOutput();
    fit.headGeometryFromMotion(out);

    // The tool's velocity and acceleration by differences of its position
    // along the joints' path.
    const double h = 1e-4;
    const Vector3 p0 = tcpPosition(chain, c.path, 0.0, c.tool, c.user);
    const Vector3 pPlus = tcpPosition(chain, c.path, h, c.tool, c.user);
    const Vector3 pMinus = tcpPosition(chain, c.path, -h, c.tool, c.user);
    const Vector3 vel = (pPlus - pMinus) / (2 * h);
    const Vector3 acc = (pPlus - 2.0 * p0 + pMinus) / (h * h);
    const Vector3 t = vel / vel.norm();
    const Vector3 across = acc - t * acc.dot(t);
    const double radius = vel.dot(vel) / across.norm();

    const Vector3 tangent = head3(out.headTangent);
    const Vector3 normal = head3(out.headNormal);
    EXPECT_NEAR(tangent.norm(), 1.0, 1e-12);
    EXPECT_NEAR(normal.norm(), 1.0, 1e-12);
    EXPECT_LT(angleDeg(tangent, t), 1e-5);
    EXPECT_NEAR(normal.dot(tangent), 0.0, 1e-12);
    // The solver's joint-space acceleration is a difference over one cycle,
    // within a percent of the exact one on these paths: a percent of the
    // whole acceleration, which on a slowing path is mostly along it, is a
    // larger share of the part across it that bends the path.
    constexpr double kOneCycleAccuracy = 0.01;
    const double share = kOneCycleAccuracy * acc.norm() / across.norm();
    EXPECT_LT(angleDeg(normal, across), std::asin(std::min(1.0, share)) / v::mbl::deg2rad);
    EXPECT_NEAR(out.pathRadius, radius, share * radius);
    if (c.baseCircle) {
        // The circle's radius is the tool centre point's distance from the
        // base axis.
        double q[6];
        c.path.at(0.0, q);
        const Vector6 flange = plannertest::chainFlangePose(chain, q);
        const double r = std::hypot(flange[0], flange[1]);
        EXPECT_NEAR(out.pathRadius, r, 1e-3 * r);
        EXPECT_NEAR(radius, r, 1e-6 * r);
    }
    // The other side and the pose are the fit's.
    const v::tpl::BlendOutputNew& fitted = fit.getBlendOutput();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out.headPose[i], fitted.headPose[i]);
        EXPECT_EQ(out.tailTangent[i], fitted.tailTangent[i]);
        EXPECT_EQ(out.tailNormal[i], fitted.tailNormal[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, JointSplineFittingNewMotionGeometry, ::testing::ValuesIn(kMotionGeometryCases),
                         [](const ::testing::TestParamInfo<MotionGeometryCase>& i) { return i.param.name; });

// Sentinels in the geometry of both sides, to see what a fit leaves alone.
void markGeometry(v::tpl::BlendOutputNew& out) {
    for (int i = 0; i < 6; ++i) {
        out.tailPose[i] = out.headPose[i] = 11.0 + i;
        out.tailTangent[i] = out.headTangent[i] = 21.0 + i;
        out.tailNormal[i] = out.headNormal[i] = 31.0 + i;
    }
    for (int k = 0; k < 10; ++k) out.tailJoint[k] = out.headJoint[k] = 41.0 + k;
    out.pathRadius = 7.0;
}

void expectGeometryMarked(const v::tpl::BlendOutputNew& out, bool tail, const std::string& what) {
    const Vector6& pose = tail ? out.tailPose : out.headPose;
    const Vector6& tangent = tail ? out.tailTangent : out.headTangent;
    const Vector6& normal = tail ? out.tailNormal : out.headNormal;
    const v::mbl::Vector10& eAxis = tail ? out.tailJoint : out.headJoint;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(pose[i], 11.0 + i) << what;
        EXPECT_EQ(tangent[i], 21.0 + i) << what;
        EXPECT_EQ(normal[i], 31.0 + i) << what;
    }
    for (int k = 0; k < 10; ++k) EXPECT_EQ(eAxis[k], 41.0 + k) << what;
}

struct DegenerateCase {
    std::string name;
    JointPath path;
    // Which points are pinned to point 0's joints.
    bool pinned[5];
    // The spline was reached (it clears the radius) before giving up.
    bool radiusCleared;
};

class JointSplineFittingNewDegenerate : public JointSplineFittingNewTest,
                                        public ::testing::WithParamInterface<DegenerateCase> {};

const DegenerateCase kDegenerateCases[] = {
    // No motion at all between the samples, yet the set-point has a speed.
    {"FiveIdenticalPoints",
     {{10, -80, 70, -60, -90, 20}, {30, 10, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
     {true, true, true, true, true}, false},
    {"LastTwoPointsCoincide",
     {{10, -80, 70, -60, -90, 20}, {30, 10, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
     {false, false, false, true, true}, false},
    // Only the last wrist joint turns: the flange turns on the spot, so the
    // poses differ but the positions give the curve no length.
    {"TurningOnTheSpot",
     {{10, -80, 70, -60, -90, 20}, {0, 0, 0, 0, 0, 50}, {0, 0, 0, 0, 0, 0}},
     {false, false, false, false, false}, true},
};

TEST_P(JointSplineFittingNewDegenerate, KeepsTheGeometryButWritesTheSpeed) {
    const DegenerateCase& c = GetParam();
    for (bool tail : {true, false}) {
        const std::string what = c.name + (tail ? " tail" : " head");
        configure(Vector6(), Vector6());
        v::tpl::preJoints rec = c.path.record();
        for (int p = 0; p < 5; ++p)
            if (c.pinned[p])
                for (int j = 0; j < 6; ++j) rec.jointPoints[j][p] = c.path.q0[j];
        markGeometry(fit.blendOutput);
        fit.fitting(&rec, tail);
        const v::tpl::BlendOutputNew& out = fit.getBlendOutput();
        expectGeometryMarked(out, tail, what);
        expectGeometryMarked(out, !tail, what);
        EXPECT_EQ(out.pathRadius, c.radiusCleared ? 0.0 : 7.0) << what;
        // Speed and external-axis rates come from the set-point's rates,
        // not from the samples.
        double motion = 0.0;
        for (int i = 0; i < 4; ++i) motion += std::fabs(out.blendVelLow[i]);
        EXPECT_GT(motion, 1.0) << what;
        // The same joints and rates at points 3 and 4 give the same speed,
        // which counts as speeding up.
        if (c.pinned[3] && c.pinned[4]) {
            EXPECT_TRUE(fit.accelerating) << what;
            EXPECT_GE(out.blendAccLow[0], 0.0) << what;
        }
        for (int k = 0; k < 10; ++k) EXPECT_EQ(out.blendVelHigh[k], 1.5 + k) << what;
        EXPECT_FALSE(out.failed) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, JointSplineFittingNewDegenerate, ::testing::ValuesIn(kDegenerateCases),
                         [](const ::testing::TestParamInfo<DegenerateCase>& i) { return i.param.name; });

TEST_F(JointSplineFittingNewTest, HeadAndTailFitsWriteTheirOwnSide) {
    const JointPath next{{10, -80, 70, -60, -90, 20}, {30, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
    const JointPath current{{-20, -70, 80, -50, -80, 40}, {0, -20, 25, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
    configure(Vector6(), Vector6());
    v::tpl::preJoints tailRec = next.record();
    fit.fitting(&tailRec, true);
    const v::tpl::BlendOutputNew afterTail = fit.getBlendOutput();

    v::tpl::preJoints headRec = current.record();
    for (int k = 0; k < 10; ++k) headRec.eAxisPoints[k][4] = -5.0 - k;
    fit.fitting(&headRec, false);
    const v::tpl::BlendOutputNew& out = fit.getBlendOutput();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out.tailPose[i], afterTail.tailPose[i]);
        EXPECT_EQ(out.tailTangent[i], afterTail.tailTangent[i]);
        EXPECT_EQ(out.tailNormal[i], afterTail.tailNormal[i]);
    }
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(out.tailJoint[k], afterTail.tailJoint[k]);
        EXPECT_EQ(out.headJoint[k], -5.0 - k);
    }
    double q4[6];
    current.at(0.0, q4);
    const Vector6 flange = plannertest::chainFlangePose(chain, q4);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.headPose[i], flange[i], 1e-6);
    // The two moves end in different places.
    EXPECT_GT((head3(out.headPose) - head3(out.tailPose)).norm(), 10.0);
}

TEST_F(JointSplineFittingNewTest, GivesTheSolverItsFramesBack) {
    const Vector6 tool = v6(1, 2, 120, 0, 0, 45);
    const Vector6 user = v6(500, 0, 0, 0, 0, -90);
    const Vector6 base = v6(0, 0, 300, 0, 0, 180);
    solver.setToolAndUserFrame(tool, user, base);
    configure(v6(0, 0, 50, 0, 0, 0), v6(100, 100, 0, 0, 0, 0));
    const JointPath path{{10, -80, 70, -60, -90, 20}, {30, 10, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
    v::tpl::preJoints rec = path.record();
    fit.fitting(&rec, true);
    const Vector6 t = solver.getToolCoordinate(), u = solver.getUserCoordinate(), b = solver.getBaseCoordinate();
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(t[i], tool[i], 1e-9);
        EXPECT_NEAR(u[i], user[i], 1e-9);
        EXPECT_NEAR(b[i], base[i], 1e-9);
    }
}

TEST_F(JointSplineFittingNewTest, StartsFromItsDefaults) {
    EXPECT_EQ(fit.cycleTime, 0.004);
    EXPECT_EQ(fit.eAxisSolver->cycleTime, 0.004);
    EXPECT_NE(fit.pointsRecord, nullptr);
    EXPECT_EQ(fit.solver6, &solver);
    EXPECT_FALSE(fit.eAxisEnabled);
    fit.setCycleTime(0.001);
    EXPECT_EQ(fit.eAxisSolver->cycleTime, 0.001);
    fit.setEaxisParam(nullptr, v6(1, 2, 3, 0, 0, 0), true);
    EXPECT_TRUE(fit.eAxisEnabled);
    EXPECT_EQ(fit.eAxisBase[2], 3.0);
}

// The planner fits on its planning thread every blend.
TEST_F(JointSplineFittingNewTest, FittingAllocatesNothing) {
    const JointPath path{{10, -80, 70, -60, -90, 20}, {20, -15, 25, 10, -12, 30}, {200, -150, 250, 100, -120, 300}};
    v::tpl::preJoints rec = path.record();
    configure(Vector6(), Vector6());
    fit.fitting(&rec, true);
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 3; ++i) {
        fit.setEaxisParam(nullptr, Vector6(), false);
        fit.setToolAndUser(v6(0, 0, 100, 0, 0, 0), v6(10, 0, 0, 0, 0, 30));
        fit.setCycleTime(kCycle);
        fit.fitting(&rec, i % 2 == 0);
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST_F(JointSplineFittingNewTest, HeadGeometryNeedsAMovingTool) {
    // Only the last wrist joint turns: the tool centre point on the flange
    // axis stays where it is.
    const JointPath spin{{10, -80, 70, -60, -90, 20}, {0, 0, 0, 0, 0, 50}, {0, 0, 0, 0, 0, 0}};
    configure(Vector6(), Vector6());
    v::tpl::preJoints rec = spin.record();
    fit.fitting(&rec, false);
    v::tpl::BlendOutputNew out;
    markGeometry(out);
    fit.headGeometryFromMotion(out);
    expectGeometryMarked(out, false, "standing tool");
    EXPECT_EQ(out.pathRadius, 7.0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
