/*
 * Runs the vibration shaper cycle by cycle and compares its joints, poses, rates, status and
 * finish flag with references computed here independently. One set of helpers writes out the
 * impulse train and its delayed weighted sum, another the arm's forward kinematics and frame
 * products. The fixture builds chain, solver and shaper in that order and configures two modes; a
 * test then calls resetAt with the start state, feeds raw set-points to execute once per 4 ms
 * cycle and inspects the output. The reset matters, because its values stand in for the cycles
 * before 0 and its path type decides whether a corner counts as the first segment. Later tests
 * cover the segment list, the angle helpers, the fade weight, the solver's frames and heap use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "kdl/ChainBuilder.h"
#include "kdl/Solver6.h"
#include "kdl/test/IkArms.h"
#include "rtl/blend/PathVibrationControl.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/BezierToNew.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::mbl::Vector10;
using v::mbl::Vector2;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::rtl::PathVibrationControl;
using Input = PathVibrationControl::PathVibrationInput;
using Output = PathVibrationControl::PathVibrationOutput;
using Param = PathVibrationControl::MotionShaperParam;

using v::mbl::PI;
using v::mbl::deg2rad;
constexpr double kTs = 0.004;
// Two lightly damped modes whose half damped periods are 5 and 7 cycles:
// the two-mode ZV train then has impulses 0, 5, 7 and 12 cycles back.
constexpr double kZeta1 = 0.05;
constexpr double kZeta2 = 0.08;
constexpr int kLag1 = 5;
constexpr int kLag2 = 7;
// Solves pi / (w * sqrt(1 - zeta^2)) = lag * kTs for w. Lag 5 means a half period of 0.020 s and
// about 157.3 rad/s; lag 7 means 0.028 s and about 112.6 rad/s. Whole-cycle lags let the reference
// use stored samples without interpolating between them.
const double kW1 = PI / (kLag1 * kTs * std::sqrt(1.0 - kZeta1 * kZeta1));
const double kW2 = PI / (kLag2 * kTs * std::sqrt(1.0 - kZeta2 * kZeta2));
// Twelve cycles, or 48 ms: the lag of the last impulse, and so the number of cycles after a step
// until the shaped value has fully arrived.
constexpr int kWindow = kLag1 + kLag2;

// ---------------------------------------------------------------- shaper reference

struct Impulse {
    // Delay in whole cycles, not in seconds.
    int lag;
    double amplitude;
};

// Two-mode ZV train written out: (1, K1)/(1 + K1) at 0, T1 convolved with
// (1, K2)/(1 + K2) at 0, T2, K = exp(-zeta pi / sqrt(1 - zeta^2)).
std::vector<Impulse> zvDoubleTrain() {
    // Here k1 is about 0.854 and k2 about 0.777, so the four amplitudes are about 0.303, 0.259,
    // 0.236 and 0.201. They add up to 1, which keeps a constant input unchanged.
    const double k1 = std::exp(-kZeta1 * PI / std::sqrt(1.0 - kZeta1 * kZeta1));
    const double k2 = std::exp(-kZeta2 * PI / std::sqrt(1.0 - kZeta2 * kZeta2));
    const double d = (1.0 + k1) * (1.0 + k2);
    return {{0, 1.0 / d}, {kLag1, k1 / d}, {kLag2, k2 / d}, {kLag1 + kLag2, k1 * k2 / d}};
}

// Shaped value at cycle n of a raw sequence; cycles before 0 hold u0.
double shapedAt(const std::function<double(int)>& raw, double u0, int n) {
    // For a step from 0 to 1 at cycle 0 the sum is about 0.303 from cycle 0, 0.563 from cycle 5,
    // 0.799 from cycle 7 and 1 from cycle 12. Until an impulse's lag has passed, its share still
    // comes from u0.
    double y = 0.0;
    for (const Impulse& i : zvDoubleTrain()) y += i.amplitude * (n - i.lag >= 0 ? raw(n - i.lag) : u0);
    return y;
}

// ---------------------------------------------------------------- kinematics reference

struct Rot {
    double m[3][3];
};
struct Pose {
    // Orientation as a matrix acting on column vectors, with the position p in mm.
    Rot r;
    double p[3];
};

// The result starts at zero because the loop only adds to it.
Rot mul(const Rot& a, const Rot& b) {
    Rot c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) c.m[i][j] += a.m[i][k] * b.m[k][j];
    return c;
}

// Applies b first and then a: the rotation is Ra Rb and the position pa + Ra pb. The order of the
// arguments therefore matters throughout the frame chains below.
Pose mul(const Pose& a, const Pose& b) {
    Pose c{mul(a.r, b.r), {}};
    for (int i = 0; i < 3; ++i) {
        c.p[i] = a.p[i];
        for (int k = 0; k < 3; ++k) c.p[i] += a.r.m[i][k] * b.p[k];
    }
    return c;
}

// Uses the transpose as the inverse rotation, which holds only for a pure rotation matrix, and
// -R^T p as the position. For kUser, at (300, -200, 50) with yaw 45 deg, the inverse position is
// about (-70.7, 353.6, -50).
Pose inverse(const Pose& a) {
    Pose c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c.r.m[i][j] = a.r.m[j][i];
    for (int i = 0; i < 3; ++i) {
        c.p[i] = 0.0;
        for (int k = 0; k < 3; ++k) c.p[i] -= c.r.m[i][k] * a.p[k];
    }
    return c;
}

// The three elementary rotations take radians; rpy converts from degrees before calling them.
Rot rotX(double t) { return {{{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}}}; }
Rot rotY(double t) { return {{{std::cos(t), 0, std::sin(t)}, {0, 1, 0}, {-std::sin(t), 0, std::cos(t)}}}; }
Rot rotZ(double t) { return {{{std::cos(t), -std::sin(t), 0}, {std::sin(t), std::cos(t), 0}, {0, 0, 1}}}; }

// Pose convention of the controller: R = Rz(rz) Ry(ry) Rx(rx), mm and deg.
Rot rpy(double rx, double ry, double rz) { return mul(rotZ(rz * deg2rad), mul(rotY(ry * deg2rad), rotX(rx * deg2rad))); }

// Accepts anything indexable whose first six entries are x, y, z in mm and rx, ry, rz in deg, so
// it serves both the six-entry frames and the ten-entry poses.
template <class V>
Pose poseOf(const V& v) {
    return {rpy(v[3], v[4], v[5]), {v[0], v[1], v[2]}};
}

// Six-axis arm of the closed-form geometry: rows a, alpha, d, theta0 (m, rad).
constexpr double kDh[6][4] = {{0, 0, 0.1625, 0},          {0, -PI / 2, 0.1333, -PI / 2}, {0.425, 0, 0, 0},
                              {0.3922, 0, 0, -PI / 2}, {0, PI / 2, 0.0997, 0},         {0, -PI / 2, 0.0996, 0}};

// Hands the solver's chain the same table that flangeOf reads. The two kinematics then describe
// one arm but are calculated separately; a changed entry of kDh reaches both.
v::kdl::Chain buildArm() {
    v::kdl::DHTable6 dh;
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 4; ++c) dh(i, c) = kDh[i][c];
    return iktest::buildNominal(dh);
}

// Flange in the base frame by the product of the link transforms
// Rx(alpha) Tx(a) Rz(theta0 + q) Tz(d); mm.
template <class V>
Pose flangeOf(const V& qDeg) {
    // Starts from the identity and multiplies the links from base to flange.
    Pose t{rotZ(0.0), {0, 0, 0}};
    for (int i = 0; i < 6; ++i) {
        // The table is in metres and the poses are in mm, hence the factor 1000.
        const double a = kDh[i][0] * 1000.0, d = kDh[i][2] * 1000.0;
        // Tx(a) and Tz(d) are folded into one position, Rx(alpha) * (a, 0, d) = (a, -d sin(alpha),
        // d cos(alpha)); Rz leaves it alone as it turns about the z axis. For the second row, with
        // alpha = -90 deg and d = 133.3 mm, this gives (0, 133.3, 0).
        const Pose link{mul(rotX(kDh[i][1]), rotZ(kDh[i][3] + qDeg[i] * deg2rad)),
                        {a, -d * std::sin(kDh[i][1]), d * std::cos(kDh[i][1])}};
        t = mul(t, link);
    }
    return t;
}

// Returns the largest difference between matrix elements. Comparing matrices avoids false alarms
// where two angle triples mean the same orientation, such as yaw 180 and -180.
double rotationGap(const Rot& a, const Rot& b) {
    double g = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) g = std::fmax(g, std::fabs(a.m[i][j] - b.m[i][j]));
    return g;
}

// The position tolerance is the caller's, in mm, while the orientation is held to 1e-9 per matrix
// element whatever that tolerance is.
template <class V>
void expectPoseNear(const Pose& expected, const V& actual, double mm, const std::string& what) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(actual[c], expected.p[c], mm) << what << " axis " << c;
    EXPECT_LT(rotationGap(expected.r, rpy(actual[3], actual[4], actual[5])), 1e-9) << what;
}

Rot rotationOf(const Vector3& angles) { return rpy(angles[0], angles[1], angles[2]); }

// ---------------------------------------------------------------- fixture

constexpr double kStartJoints[6] = {10, -80, 70, -60, -90, 20};
// Tool, user and base frames all differ from the identity, so leaving one of them out of the
// product changes the expected tool pose.
const Vector6 kTool{5, -10, 120, 10, -20, 30};
const Vector6 kUser{300, -200, 50, 0, 0, 45};
const Vector6 kBase{10, 20, 30, 5, 0, -10};

template <class P>
Vector10 pose10(const P& pose) {
    // RPY of a rotation, pitch away from +-90 deg.
    const Rot& r = pose.r;
    Vector10 v;
    for (int c = 0; c < 3; ++c) v[c] = pose.p[c];
    // With R = Rz Ry Rx, the last row is (-sin ry, cos ry sin rx, cos ry cos rx), from which roll
    // and pitch follow; yaw comes from the first column. At a pitch of +-90 deg cos ry is 0 and
    // roll and yaw can no longer be separated.
    v[3] = std::atan2(r.m[2][1], r.m[2][2]) / deg2rad;
    v[4] = std::atan2(-r.m[2][0], std::hypot(r.m[0][0], r.m[1][0])) / deg2rad;
    v[5] = std::atan2(r.m[1][0], r.m[0][0]) / deg2rad;
    return v;
}

Vector10 startJoints() {
    Vector10 q;
    for (int i = 0; i < 6; ++i) q[i] = kStartJoints[i];
    return q;
}

// The default of 2 s is far longer than the 48 ms window, so a segment's own time shortens a
// cross-fade only where a test passes a smaller value.
Input inputOf(int32_t pathType, int32_t blendKind = 0, double totalTime = 2.0) {
    Input in;
    in.pathType = pathType;
    in.blendKind = blendKind;
    in.toolFrame = kTool;
    in.userFrame = kUser;
    in.baseFrame = kBase;
    in.totalTime = totalTime;
    return in;
}

class PathVibrationControlTest : public ::testing::Test {
protected:
    // The solver refers to the chain and the shaper gets the raw solver pointer, so they are built
    // in this order. The members are declared in the same order and are destroyed in reverse, the
    // shaper first.
    void SetUp() override {
        solver = std::make_unique<v::kdl::Solver6>(chain, kTs);
        ctl = std::make_unique<PathVibrationControl>(solver.get());
        ASSERT_EQ(configure(), PathVibrationControl::kParamsAccepted);
    }

    // Tests call this again after rejected parameters to switch shaping back on.
    int configure() { return ctl->setVibrationParams(Vector2{kW1, kW2}, Vector2{kZeta1, kZeta2}, kTs, Param::kZvDouble); }

    // Starts from rest at q0, x0 and aux0. These are the values the shaper must use for the cycles
    // before 0, the role u0 plays in shapedAt.
    void resetAt(const Vector10& q0, const Vector10& x0, int32_t pathType, int32_t blendKind = 0,
                 const Vector10& aux0 = Vector10()) {
        ctl->reset(q0, Vector10(), x0, Vector10(), pathType, blendKind, Vector10(), aux0, Vector10(), 0.0);
    }

    v::kdl::Chain chain = buildArm();
    std::unique_ptr<v::kdl::Solver6> solver;
    std::unique_ptr<PathVibrationControl> ctl;
};

// ---------------------------------------------------------------- joint space

TEST_F(PathVibrationControlTest, JointStepIsTheSumOfDelayedWeightedSteps) {
    struct Case {
        const char* name;
        // Kept apart from pathType because the type given to the reset decides what a following
        // corner is entered from: the joint-joint corner is reset as a joint move, while the two
        // mixed corners are reset as corners.
        int32_t resetType;
        int32_t pathType;
        int32_t blendKind;
    };
    const Case cases[] = {
        {"joint move", v::tpl::PATH_JOINT, v::tpl::PATH_JOINT, 0},
        {"joint replay", v::tpl::PATH_JOINT_REPLAY, v::tpl::PATH_JOINT_REPLAY, 0},
        {"joint spline", v::tpl::PATH_JOINT_SPLINE, v::tpl::PATH_JOINT_SPLINE, 0},
        {"second joint form", v::tpl::PATH_JOINT2, v::tpl::PATH_JOINT2, 0},
        {"timed joint replay", v::tpl::PATH_JOINT_TIMED_REPLAY, v::tpl::PATH_JOINT_TIMED_REPLAY, 0},
        {"joint-joint corner", v::tpl::PATH_JOINT, v::tpl::PATH_BEZIER, v::tpl::BLEND_JOINT_JOINT},
        // Still the first segment since the reset: shaped like the joint
        // move it enters, not as a transition.
        {"line-joint corner first", v::tpl::PATH_BEZIER, v::tpl::PATH_BEZIER, v::tpl::BLEND_LINE_JOINT},
        {"arc-joint corner first", v::tpl::PATH_BEZIER, v::tpl::PATH_BEZIER, v::tpl::BLEND_ARC_JOINT},
    };
    const Vector10 q0 = startJoints();
    // All ten entries move, not just the six arm joints, because the further ones have to be
    // shaped as well.
    const double step[10] = {4, -3, 5, 2, -6, 8, 1, -2, 3, 0.5};
    const Vector10 x0 = pose10(flangeOf(q0));
    const Pose userInv = inverse(poseOf(kUser));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetAt(q0, x0, c.resetType, c.blendKind);
        Vector10 prevPos = q0, prevVel;
        // Runs past cycle 12, so that the return of velocity and then acceleration to zero is
        // compared too.
        for (int n = 0; n <= kWindow + 3; ++n) {
            Vector10 raw;
            for (int i = 0; i < 10; ++i) raw[i] = q0[i] + step[i];
            const Output out = ctl->execute(0.0, raw, x0, Vector10(), inputOf(c.pathType, c.blendKind));
            ASSERT_EQ(out.status, PathVibrationControl::kStatusShaped);
            EXPECT_EQ(ctl->getShapingSpace(), PathVibrationControl::kSpaceJoint);
            for (int i = 0; i < 10; ++i) {
                // The raw value is constant from cycle 0, so the lambda ignores its index. Joint 0
                // goes from 10 to 14 deg: about 11.21 at cycle 0, 12.25 at cycle 5, 13.19 at cycle
                // 7 and 14 at cycle 12.
                const double expected = shapedAt([&](int) { return raw[i]; }, q0[i], n);
                EXPECT_NEAR(out.jointPos[i], expected, 1e-9) << "cycle " << n << " joint " << i;
                // The rates are expected as backward differences of the shaped values, starting
                // from q0 at rest. Each division by 0.004 magnifies rounding 250 times, which is
                // why the tolerance widens from 1e-9 to 1e-6 and then 1e-3.
                const double vel = (out.jointPos[i] - prevPos[i]) / kTs;
                EXPECT_NEAR(out.jointVel[i], vel, 1e-6) << "cycle " << n << " joint " << i;
                EXPECT_NEAR(out.jointAcc[i], (vel - prevVel[i]) / kTs, 1e-3) << "cycle " << n << " joint " << i;
                prevVel[i] = vel;
            }
            prevPos = out.jointPos;
            const Pose flange = flangeOf(out.jointPos);
            // The raw pose passed in stays at x0 while the joints move, so this can match only if
            // the output pose is calculated from the shaped joints.
            expectPoseNear(flange, out.cartPos, 1e-6, "flange");
            expectPoseNear(mul(userInv, mul(poseOf(kBase), mul(flange, poseOf(kTool)))), out.toolPos, 1e-6, "tool");
            // Joint entries 6 to 9 do move, so this shows that they do not leak into the poses.
            for (int i = 6; i < 10; ++i) {
                EXPECT_EQ(out.cartPos[i], 0.0);
                EXPECT_EQ(out.toolPos[i], 0.0);
            }
        }
    }
}

// Tool pose in the user frame of joints (deg): user^-1 * base * flange * tool.
template <class V>
Pose toolOf(const V& q) {
    return mul(inverse(poseOf(kUser)), mul(poseOf(kBase), mul(flangeOf(q), poseOf(kTool))));
}

// Pose (mm, deg) along the joint path q + qd t + qdd t^2 / 2 at time t.
Vector10 poseAlong(const Vector10& q, const Vector10& qd, const Vector10& qdd, double t, bool tool) {
    // The rates are deg/s and deg/s^2, and t may be negative, which is how the caller looks one
    // small step back as well as ahead.
    Vector10 qt;
    for (int i = 0; i < 6; ++i) qt[i] = q[i] + qd[i] * t + 0.5 * qdd[i] * t * t;
    return pose10(tool ? toolOf(qt) : flangeOf(qt));
}

// Raw joints along a quintic ramp. The pose rates are those of the shaped
// joints: central differences of the pose along the joint path through the
// shaped joints with their shaped velocity and acceleration give them
// closely; the plain differences of the shaped pose sequence agree within
// the one-sided lag of half a cycle.
TEST_F(PathVibrationControlTest, RatesMatchFiniteDifferencesOfTheShapedPositions) {
    struct Case {
        const char* name;
        int32_t pathType;
    };
    const Case cases[] = {{"joint space", v::tpl::PATH_JOINT}, {"Cartesian space", v::tpl::PATH_LINE}};
    const Vector10 q0 = startJoints();
    const double travel[6] = {20, -15, 10, 12, -8, 25};
    const int rampCycles = 100;
    auto rawJoints = [&](int n) {
        // Clamping s to 0..1 holds the joints still before and after the ramp. Halfway, at cycle
        // 50, w = 0.125 * (10 - 7.5 + 1.5) = 0.5, which puts joint 0 at 10 + 10 = 20 deg.
        const double s = std::fmin(1.0, std::fmax(0.0, double(n) / rampCycles));
        const double w = s * s * s * (10 - 15 * s + 6 * s * s);
        Vector10 q = q0;
        for (int i = 0; i < 6; ++i) q[i] += w * travel[i];
        return q;
    };
    // A time step in seconds, 40 times shorter than the cycle, used only to differentiate the pose
    // along the joint path.
    const double h = 1e-4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetAt(q0, pose10(flangeOf(q0)), c.pathType);
        std::vector<Output> outs;
        // The 17 cycles after the ramp let the window run empty, so the comparison covers the
        // settling as well.
        for (int n = 0; n < rampCycles + kWindow + 5; ++n) {
            const Vector10 q = rawJoints(n);
            outs.push_back(ctl->execute(0.0, q, pose10(flangeOf(q)), Vector10(), inputOf(c.pathType)));
            ASSERT_EQ(outs.back().status, 0) << n;
        }
        // These peaks are taken from the outputs themselves and set the tolerances below, which
        // therefore scale with the motion.
        double peakVel = 0.0, peakAcc = 0.0, peakAccStep = 0.0;
        for (size_t n = 1; n < outs.size(); ++n)
            for (int k = 0; k < 3; ++k) {
                peakVel = std::fmax(peakVel, std::fabs(outs[n].cartVel[k]));
                peakAcc = std::fmax(peakAcc, std::fabs(outs[n].cartAcc[k]));
                peakAccStep = std::fmax(peakAccStep, std::fabs(outs[n].cartAcc[k] - outs[n - 1].cartAcc[k]));
            }
        // Without real movement the tolerances and rates would all be near zero and the
        // comparisons would prove nothing.
        ASSERT_GT(peakVel, 10.0) << "the motion is real";
        // The RPY-rate accelerations come from the solver as the change of
        // the rates over the last cycle: they may trail the instantaneous
        // value by up to one cycle's change of the acceleration.
        double accStep[2][6] = {}, velPeak[2][6] = {};
        // The first index is 0 for the flange and 1 for the tool, the second the pose component,
        // so mm and deg components each get a tolerance of their own size.
        for (size_t n = 1; n < outs.size(); ++n)
            for (int k = 0; k < 6; ++k) {
                velPeak[0][k] = std::fmax(velPeak[0][k], std::fabs(outs[n].cartVel[k]));
                velPeak[1][k] = std::fmax(velPeak[1][k], std::fabs(outs[n].toolVel[k]));
                accStep[0][k] = std::fmax(accStep[0][k], std::fabs(outs[n].cartAcc[k] - outs[n - 1].cartAcc[k]));
                accStep[1][k] = std::fmax(accStep[1][k], std::fabs(outs[n].toolAcc[k] - outs[n - 1].toolAcc[k]));
            }
        for (size_t n = 2; n < outs.size(); ++n) {
            const Output& o = outs[n];
            for (int tool = 0; tool < 2; ++tool) {
                const Vector10& pos = tool ? o.toolPos : o.cartPos;
                const Vector10& vel = tool ? o.toolVel : o.cartVel;
                const Vector10& acc = tool ? o.toolAcc : o.cartAcc;
                const Vector10 ahead = poseAlong(o.jointPos, o.jointVel, o.jointAcc, h, tool);
                const Vector10 back = poseAlong(o.jointPos, o.jointVel, o.jointAcc, -h, tool);
                const Vector10 here = poseAlong(o.jointPos, o.jointVel, o.jointAcc, 0.0, tool);
                for (int k = 0; k < 6; ++k) {
                    // The central difference cancels the error of first order in h. The second
                    // difference divides by h^2 = 1e-8 and so magnifies rounding in the poses,
                    // which the absolute 1e-3 in the acceleration tolerance allows for.
                    const double vRef = (ahead[k] - back[k]) / (2 * h);
                    const double aRef = (ahead[k] - 2 * here[k] + back[k]) / (h * h);
                    EXPECT_NEAR(vel[k], vRef, 1e-4 * velPeak[tool][k] + 1e-6) << n << " tool " << tool << " " << k;
                    EXPECT_NEAR(acc[k], aRef, accStep[tool][k] + 1e-3 * std::fabs(aRef) + 1e-3)
                        << n << " tool " << tool << " " << k;
                }
                // Position differences of the sequence: the backward
                // difference lags the rate by half a cycle.
                const Vector10& prev = tool ? outs[n - 1].toolPos : outs[n - 1].cartPos;
                const Vector10& prevVel = tool ? outs[n - 1].toolVel : outs[n - 1].cartVel;
                for (int k = 0; k < 3; ++k) {
                    // Lagging by half a cycle means an error of about acceleration * kTs / 2; the
                    // tolerance of 2 * kTs * peakAcc is four times that. Only the position is
                    // compared this way, as angles could jump at a half turn.
                    EXPECT_NEAR(vel[k], (pos[k] - prev[k]) / kTs, kTs * peakAcc * 2 + 1e-6) << n;
                    EXPECT_NEAR(acc[k], (vel[k] - prevVel[k]) / kTs, 2 * peakAccStep + 1e-6) << n;
                }
            }
        }
    }
}

// ---------------------------------------------------------------- Cartesian space

TEST_F(PathVibrationControlTest, CartesianMovesShapeTheFlangePoseAndSolveTheJoints) {
    struct Case {
        const char* name;
        int32_t pathType;
        int32_t blendKind;
    };
    const Case cases[] = {
        {"line", v::tpl::PATH_LINE, 0},
        {"arc", v::tpl::PATH_ARC, 0},
        {"B-spline", v::tpl::PATH_BSPLINE, 0},
        {"tool line", v::tpl::PATH_LINE_TCP, 0},
        {"full circle", v::tpl::PATH_FULL_CIRCLE, 0},
        {"spiral", v::tpl::PATH_SPIRAL, 0},
        {"timed Cartesian replay", v::tpl::PATH_CART_TIMED_REPLAY, 0},
        {"weave in place", v::tpl::PATH_WEAVE_IN_PLACE, 0},
        {"line-line corner", v::tpl::PATH_BEZIER, v::tpl::BLEND_LINE_LINE},
        {"spline-arc corner", v::tpl::PATH_BEZIER, v::tpl::BLEND_SPLINE_ARC},
        {"joint-line corner first", v::tpl::PATH_BEZIER, v::tpl::BLEND_JOINT_LINE},
        {"joint-arc corner first", v::tpl::PATH_BEZIER, v::tpl::BLEND_JOINT_ARC},
    };
    const Vector10 q0 = startJoints();
    const Vector10 x0 = pose10(flangeOf(q0));
    const double step[3] = {20, -10, 15};
    const Pose userInv = inverse(poseOf(kUser));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetAt(q0, x0, c.pathType, c.blendKind);
        // The pose steps by (20, -10, 15) mm at cycle 0 and is then held; its angles stay at those
        // of x0.
        Vector10 raw = x0;
        for (int k = 0; k < 3; ++k) raw[k] += step[k];
        Vector10 prevJoints = q0;
        for (int n = 0; n <= kWindow + 2; ++n) {
            // The raw joints stay at q0 throughout, so output joints that reach the shaped pose
            // must come from the inverse kinematics and cannot be passed-through input.
            const Output out = ctl->execute(0.0, q0, raw, Vector10(), inputOf(c.pathType, c.blendKind));
            ASSERT_EQ(out.status, PathVibrationControl::kStatusShaped) << n;
            EXPECT_EQ(ctl->getShapingSpace(), PathVibrationControl::kSpaceCartesian);
            for (int k = 0; k < 3; ++k) {
                // In x the offset from the start is about 6.07 mm at cycle 0, 11.25 at cycle 5,
                // 15.97 at cycle 7 and 20 from cycle 12.
                EXPECT_NEAR(out.cartPos[k], shapedAt([&](int) { return raw[k]; }, x0[k], n), 1e-9) << n;
            }
            // Orientation held: it stays as it was.
            EXPECT_LT(rotationGap(poseOf(x0).r, rpy(out.cartPos[3], out.cartPos[4], out.cartPos[5])), 1e-9);
            const Pose flange = flangeOf(out.jointPos);
            expectPoseNear(flange, out.cartPos, 1e-6, "joints reach the shaped pose");
            expectPoseNear(mul(userInv, mul(poseOf(kBase), mul(flange, poseOf(kTool)))), out.toolPos, 1e-6, "tool");
            for (int i = 0; i < 6; ++i) {
                // The joints are a result of the solver in this space, so their velocity is the
                // difference of successive solutions, beginning at q0.
                EXPECT_NEAR(out.jointVel[i], (out.jointPos[i] - prevJoints[i]) / kTs, 1e-6);
            }
            prevJoints = out.jointPos;
        }
    }
}

// Orientations about one fixed axis: the weighted sum of Rz(c_k) M projects
// onto Rz(atan2(sum A sin c_k, sum A cos c_k)) M.
TEST_F(PathVibrationControlTest, OrientationIsShapedOnTheShortRotation) {
    struct Case {
        const char* name;
        double fromYaw;
        double toYaw;
    };
    const Case cases[] = {
        {"across the half turn", 179.0, -179.0},
        {"across the half turn backwards", -178.0, 177.0},
        {"plain turn", 10.0, 50.0},
    };
    const double roll = 20.0, pitch = -30.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetAt(startJoints(), Vector10(), v::tpl::PATH_LINE);
        // Cycles before 0 hold the start yaw, matching the previous value handed to the first
        // call.
        auto yawAt = [&](int m) { return m < 0 ? c.fromYaw : c.toYaw; };
        double prevYaw = c.fromYaw;
        for (int n = 0; n <= kWindow + 1; ++n) {
            // PostureShaper is called directly, with the raw angles of this cycle and of the one
            // before, so no inverse kinematics is involved.
            const Vector3 out = ctl->PostureShaper(Vector3{roll, pitch, yawAt(n)}, Vector3{roll, pitch, yawAt(n - 1)});
            double s = 0.0, co = 0.0;
            for (const Impulse& i : zvDoubleTrain()) {
                // Sines and cosines are weighted instead of angles. From 179 to -179 deg, cycle 0
                // gives about 179.6 deg this way, while averaging the numbers themselves would
                // give about 70 deg.
                s += i.amplitude * std::sin(yawAt(n - i.lag) * deg2rad);
                co += i.amplitude * std::cos(yawAt(n - i.lag) * deg2rad);
            }
            const double yaw = std::atan2(s, co) / deg2rad;
            EXPECT_LT(rotationGap(rotationOf(out), rpy(roll, pitch, yaw)), 1e-9) << n;
            // Each shaped yaw lies on the short way between the two.
            const double span = std::remainder(c.toYaw - c.fromYaw, 360.0);
            const double along = std::remainder(out[2] - c.fromYaw, 360.0);
            EXPECT_GE(along * span, -1e-9) << n;
            EXPECT_LE(std::fabs(along), std::fabs(span) + 1e-9) << n;
            EXPECT_LE(std::fabs(std::remainder(out[2] - prevYaw, 360.0)), std::fabs(span) + 1e-9);
            prevYaw = out[2];
        }
    }
}

// Half turns about x, y and z (after a common turn C) weighted into a
// matrix of negative determinant: its nearest rotation turns the axis of
// the smallest singular value, never a mirror image.
TEST_F(PathVibrationControlTest, WeightedHalfTurnsProjectOntoARotationNotAMirror) {
    resetAt(startJoints(), Vector10(), v::tpl::PATH_LINE);
    const Rot common = rpy(10, 20, 30);
    // Every orientation gets the common turn on its left, which factors out of the weighted sum
    // and leaves a diagonal matrix to reason about.
    auto anglesOf = [&](const Rot& r) {
        const Vector10 p = pose10(Pose{mul(common, r), {0, 0, 0}});
        return Vector3{p[3], p[4], p[5]};
    };
    const Vector3 halfX = anglesOf(rotX(PI)), halfY = anglesOf(rotY(PI)), halfZ = anglesOf(rotZ(PI));
    const Vector3 none = anglesOf(rotZ(0.0));
    // Cycle 12 sees lag 0: x, lag 5: y, lag 7: z, lag 12: y.
    auto at = [&](int m) {
        // The half turns are placed so that they meet the four impulses at cycle 12; the sample
        // for lag L is the one of cycle 12 - L. The cycles in between hold the common turn alone
        // and carry no weight then.
        if (m == 0) return halfY;
        if (m == 5) return halfZ;
        if (m == 7) return halfY;
        if (m == 12) return halfX;
        return none;
    };
    Vector3 out;
    // Only the result of the last cycle is kept. By then the window spans cycles 0 to 12, so
    // whatever it was filled with at the start has no share left.
    for (int n = 0; n <= kWindow; ++n) out = ctl->PostureShaper(at(n), n == 0 ? halfY : at(n - 1));
    // Diagonal of the weighted sum before the common turn.
    const std::vector<Impulse> t = zvDoubleTrain();
    // A half turn about x has the diagonal (1, -1, -1), and likewise for y and z. With the
    // amplitudes used here the sums are about -0.393, -0.078 and -0.528.
    const double dx = t[0].amplitude - t[1].amplitude - t[2].amplitude - t[3].amplitude;
    const double dy = -t[0].amplitude + t[1].amplitude - t[2].amplitude + t[3].amplitude;
    const double dz = -t[0].amplitude - t[1].amplitude + t[2].amplitude - t[3].amplitude;
    // Checks the premise: a negative determinant with y as the smallest entry. Other damping
    // values could break it, and the expected matrix below would then no longer apply.
    ASSERT_LT(dx * dy * dz, 0.0);
    ASSERT_LT(std::fabs(dy), std::fmin(std::fabs(dx), std::fabs(dz)));
    // Nearest rotation to C diag(-, -, -) with y smallest: C diag(-1, 1, -1).
    EXPECT_LT(rotationGap(rotationOf(out), mul(common, rotY(PI))), 1e-9);
}

// ---------------------------------------------------------------- transitions

// Raw joints and raw flange pose held apart: the output fades between the
// flange pose of the joints and the raw pose with the quintic weight.
TEST_F(PathVibrationControlTest, CornerBetweenJointAndCartesianMovesCrossFades) {
    struct Case {
        const char* name;
        int32_t blendKind;
        double segmentTime;
        bool intoJoint;
    };
    // The shaper's full delay, 48 ms, is the upper limit for the length of a fade.
    const double delay = (kLag1 + kLag2) * kTs;
    const Case cases[] = {
        {"line into joint, long segment", v::tpl::BLEND_LINE_JOINT, 1.0, true},
        {"arc into joint, short segment", v::tpl::BLEND_ARC_JOINT, 0.02, true},
        {"joint into line, long segment", v::tpl::BLEND_JOINT_LINE, 1.0, false},
        {"joint into arc, short segment", v::tpl::BLEND_JOINT_ARC, 0.02, false},
    };
    const Vector10 q = startJoints();
    const Pose fk = flangeOf(q);
    const Vector10 fkPose = pose10(fk);
    Vector10 cart = fkPose;
    const double offset[6] = {6, -4, 5, 2, -3, 4};
    // The raw pose is moved away from the flange pose of the raw joints, so the two sources of the
    // fade can be told apart. The offsets are small enough for the angles to be mixed linearly.
    for (int k = 0; k < 6; ++k) cart[k] += offset[k];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting as a line means the corner is not the first segment, which would otherwise be
        // shaped as the move it enters, without a fade.
        resetAt(q, cart, v::tpl::PATH_LINE);
        // The shorter of the two wins: 1 s is cut to 0.048 s, or 12 cycles, while 0.02 s stays and
        // gives 5 cycles.
        const double duration = std::fmin(c.segmentTime, delay);
        for (int n = 0; n < 40; ++n) {
            // Both inputs are constant and equal to the reset state, so shaping leaves them as
            // they are and only the fade changes the output.
            const Output out = ctl->execute(0.0, q, cart, Vector10(), inputOf(v::tpl::PATH_BEZIER, c.blendKind, c.segmentTime));
            ASSERT_EQ(out.status, 0) << n;
            EXPECT_EQ(ctl->getShapingSpace(), PathVibrationControl::kSpaceTransition);
            EXPECT_NEAR(ctl->getTransitionTime(), duration, 1e-12);
            // The first cycle is already one step into the fade.
            const double r = (n + 1) * kTs / duration;
            const double w = r >= 1.0 ? 1.0 : r * r * r * (10 - 15 * r + 6 * r * r);
            EXPECT_NEAR(ctl->getBlendWeight(), w, 1e-12) << n;
            // The weight rises in both directions of the corner; what it fades in differs. Going
            // into a joint move it belongs to the flange pose of the joints, going out of one it
            // belongs to the raw pose.
            const double toJoints = c.intoJoint ? w : 1.0 - w;
            Vector10 expected;
            for (int k = 0; k < 6; ++k) expected[k] = toJoints * fkPose[k] + (1 - toJoints) * cart[k];
            expectPoseNear(poseOf(expected), out.cartPos, 1e-9, "faded pose");
            expectPoseNear(flangeOf(out.jointPos), out.cartPos, 1e-6, "joints of the faded pose");
            // With the fade complete the target is the flange pose of the raw joints, so the
            // solver must return to those same joints and not to another solution of that pose.
            if (c.intoJoint && r >= 1.0) {
                for (int i = 0; i < 6; ++i) EXPECT_NEAR(out.jointPos[i], q[i], 1e-6) << n;
            }
        }
    }
}

// ---------------------------------------------------------------- failures

TEST_F(PathVibrationControlTest, UnreachablePoseReportsItsStatusAndKeepsTheLastResult) {
    struct Case {
        const char* name;
        int32_t blendKind;
        double segmentTime;
        int32_t status;
    };
    const Case cases[] = {
        {"Cartesian move", 0, 1.0, PathVibrationControl::kStatusCartesianIkFailed},
        {"corner into a joint move", v::tpl::BLEND_LINE_JOINT, 1.0, PathVibrationControl::kStatusCartToJointIkFailed},
        // Shorter than a cycle: the fade is complete at once.
        {"corner from a joint move", v::tpl::BLEND_JOINT_LINE, 0.001,
         PathVibrationControl::kStatusJointToCartIkFailed},
    };
    const Vector10 q = startJoints();
    const Vector10 x = pose10(flangeOf(q));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A blendKind of 0 marks the plain Cartesian move in this table, so the remaining rows run
        // as corners.
        const int32_t pathType = c.blendKind == 0 ? v::tpl::PATH_LINE : v::tpl::PATH_BEZIER;
        // A line before: a corner is not the first segment since the reset.
        resetAt(q, x, v::tpl::PATH_LINE);
        const Input in = inputOf(pathType, c.blendKind, c.segmentTime);
        // A reachable cycle first, so that there is a result to keep when the next one fails.
        const Output good = ctl->execute(0.0, q, x, Vector10(), in);
        ASSERT_EQ(good.status, 0);
        Vector10 far = x;
        // The links of the arm add up to about 1.3 m, so a pose shifted by 5 m cannot be reached.
        // In the corner into the joint move, the second of 12 fade cycles still gives the raw pose
        // about 96 percent of the weight.
        far[0] += 5000.0;
        const Output bad = ctl->execute(0.0, q, far, Vector10(), in);
        EXPECT_EQ(bad.status, c.status);
        // Compared exactly: a failed cycle must return the stored values themselves, not a
        // recalculation of them.
        EXPECT_EQ(bad.jointPos, good.jointPos);
        EXPECT_EQ(bad.cartPos, good.cartPos);
        EXPECT_EQ(bad.toolPos, good.toolPos);
        EXPECT_EQ(ctl->getStatus(), c.status);
        // The planner answers a failure itself; the shaper does not hold it.
        EXPECT_TRUE(ctl->bFinished());
        // The flag can be set from outside in both directions, so a caller may override the finish
        // state after a failure.
        ctl->setFinishState(false);
        EXPECT_FALSE(ctl->bFinished());
        ctl->setFinishState(true);
    }
}

TEST_F(PathVibrationControlTest, ParametersBelowTheLimitSwitchShapingOff) {
    struct Case {
        const char* name;
        double w1, w2, z1, z2, ts;
        int result;
    };
    // Comparisons with a NaN are false, so a plain test for being below the limit would let it
    // through; these rows require it to be refused as well.
    const double nan = std::nan("");
    const Case cases[] = {
        {"first frequency zero", 0, kW2, kZeta1, kZeta2, kTs, 1},
        {"second frequency tiny", kW1, 1e-7, kZeta1, kZeta2, kTs, 1},
        {"first damping zero", kW1, kW2, 0, kZeta2, kTs, 1},
        {"second damping negative", kW1, kW2, kZeta1, -0.1, kTs, 1},
        {"no cycle time", kW1, kW2, kZeta1, kZeta2, 0, 1},
        {"frequency not a number", nan, kW2, kZeta1, kZeta2, kTs, 1},
        {"cycle time not a number", kW1, kW2, kZeta1, kZeta2, nan, 1},
        {"valid", kW1, kW2, kZeta1, kZeta2, kTs, 0},
    };
    const Vector10 q = startJoints();
    const Vector10 x = pose10(flangeOf(q));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have switched shaping off, so valid parameters are set again before
        // the reference cycle.
        ASSERT_EQ(configure(), 0);
        resetAt(q, x, v::tpl::PATH_JOINT);
        const Output before = ctl->execute(0.0, q, x, Vector10(), inputOf(v::tpl::PATH_JOINT));
        ASSERT_EQ(before.status, 0);
        EXPECT_EQ(ctl->setVibrationParams(Vector2{c.w1, c.w2}, Vector2{c.z1, c.z2}, c.ts, Param::kZvDouble), c.result);
        EXPECT_EQ(ctl->isEnabled(), c.result == 0);
        // The joint input moves by 10 deg after the reference cycle, so an output equal to the
        // earlier one shows that the last result is held and the raw value is not passed on.
        Vector10 moved = q;
        moved[0] += 10.0;
        const Output after = ctl->execute(0.0, moved, x, Vector10(), inputOf(v::tpl::PATH_JOINT));
        if (c.result == 0) {
            EXPECT_EQ(after.status, 0);
        } else {
            EXPECT_EQ(after.status, PathVibrationControl::kStatusShapingOff);
            EXPECT_EQ(after.jointPos, before.jointPos);
            EXPECT_EQ(after.cartPos, before.cartPos);
            EXPECT_TRUE(ctl->bFinished());
        }
    }
}

// Parameters that no shaper accepts leave shaping on, undelayed.
TEST_F(PathVibrationControlTest, ParametersWithoutAShaperPassTheSetPointThrough) {
    struct Case {
        const char* name;
        double z1;
        int type;
    };
    const Case cases[] = {
        {"overdamped mode", 1.5, Param::kZvDouble},
        {"no shaper type", kZeta1, Param::kNone},
    };
    const Vector10 q = startJoints();
    const Vector10 x = pose10(flangeOf(q));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ctl->setVibrationParams(Vector2{kW1, kW2}, Vector2{c.z1, kZeta2}, kTs,
                                          static_cast<Param::ShaperType>(c.type)),
                  0);
        // The reported delay is 10 cycles, 40 ms, even though the output below follows the input
        // at once.
        EXPECT_NEAR(ctl->getDelayTime(), 10 * kTs, 1e-15);
        resetAt(q, x, v::tpl::PATH_JOINT);
        Vector10 moved = q;
        moved[1] += 7.0;
        const Output out = ctl->execute(0.0, moved, x, Vector10(), inputOf(v::tpl::PATH_JOINT));
        EXPECT_EQ(out.status, 0);
        // Exact equality in the very first cycle after the step means that neither a delay nor a
        // weighting touched the value.
        EXPECT_EQ(out.jointPos, moved);
        // The step gives the first cycle a velocity and an acceleration. One more cycle clears the
        // velocity and the next the acceleration; only then can the motion count as finished.
        ctl->execute(0.0, moved, x, Vector10(), inputOf(v::tpl::PATH_JOINT));
        ctl->execute(0.0, moved, x, Vector10(), inputOf(v::tpl::PATH_JOINT));
        EXPECT_TRUE(ctl->bFinished());
    }
}

TEST(PathVibrationControlAloneTest, WithoutASixAxisSolverShapingStaysOff) {
    // Built without the fixture because it needs no solver: the otherwise valid parameters have to
    // be refused for that reason alone.
    PathVibrationControl ctl(nullptr);
    EXPECT_EQ(ctl.setVibrationParams(Vector2{kW1, kW2}, Vector2{kZeta1, kZeta2}, kTs, Param::kZvDouble),
              PathVibrationControl::kParamsRejected);
    const Output out = ctl.execute(0.0, startJoints(), Vector10(), Vector10(), inputOf(v::tpl::PATH_JOINT));
    EXPECT_EQ(out.status, PathVibrationControl::kStatusShapingOff);
}

// ---------------------------------------------------------------- settling

TEST_F(PathVibrationControlTest, FinishedOnlyOnceTheShapedMotionHasSettled) {
    struct Case {
        const char* name;
        int32_t pathType;
        // Raw joints, pose and aux at cycle n; n < 0 is the start state.
        std::function<void(int, Vector10&, Vector10&, Vector10&)> raw;
        // The last cycle at which the raw set-point changes.
        int lastChange;
    };
    const Vector10 q0 = startJoints();
    const Vector10 x0 = pose10(flangeOf(q0));
    auto jointStep = [&](int n, Vector10& q, Vector10& x, Vector10& a) {
        q = q0;
        x = x0;
        a = Vector10();
        // The step starts at cycle 0, so a call with n = -1 yields the unmoved start state that
        // the reset needs.
        if (n >= 0) q[2] += 5.0;
    };
    // One cycle off and back: the output is back on the raw value with no
    // rate three cycles later, while the windows still hold the glitch.
    auto jointGlitch = [&](int n, Vector10& q, Vector10& x, Vector10& a) {
        q = q0;
        x = x0;
        a = Vector10();
        // Only cycle 0 is displaced. The return at cycle 1 is itself a change of the set-point,
        // which is why this case lists 1 as its last change.
        if (n == 0) q[4] += 3.0;
    };
    auto auxStep = [&](int n, Vector10& q, Vector10& x, Vector10& a) {
        q = q0;
        x = x0;
        a = Vector10();
        // The joints and the pose stand still here, so the finish flag has to watch the auxiliary
        // values too.
        if (n >= 0) a[7] = 2.0;
    };
    auto poseStep = [&](int n, Vector10& q, Vector10& x, Vector10& a) {
        q = q0;
        x = x0;
        a = Vector10();
        if (n >= 0) x[1] += 8.0;
    };
    // Entries beyond the pose are not part of the shaped Cartesian output.
    auto poseStepWithFurtherEntries = [&](int n, Vector10& q, Vector10& x, Vector10& a) {
        poseStep(n, q, x, a);
        // Set in the start state as well as later, so these entries differ from the shaped output
        // without ever changing.
        for (int i = 6; i < 10; ++i) x[i] = i;
    };
    const Case cases[] = {
        {"joint step", v::tpl::PATH_JOINT, jointStep, 0},
        {"pose step with further entries", v::tpl::PATH_LINE, poseStepWithFurtherEntries, 0},
        {"joint glitch", v::tpl::PATH_JOINT, jointGlitch, 1},
        {"aux step in a joint move", v::tpl::PATH_JOINT, auxStep, 0},
        {"pose step in a line", v::tpl::PATH_LINE, poseStep, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vector10 q, x, a;
        c.raw(-1, q, x, a);
        resetAt(q, x, c.pathType, 0, a);
        int firstTrue = -1;
        for (int n = 0; n < 40; ++n) {
            c.raw(n, q, x, a);
            ctl->execute(0.0, q, x, a, inputOf(c.pathType));
            if (ctl->bFinished()) {
                // Records the first finished cycle only; the other branch fails if the flag drops
                // again after it.
                if (firstTrue < 0) firstTrue = n;
            } else {
                EXPECT_LT(firstTrue, 0) << "finished again undone at cycle " << n;
            }
        }
        // After the last change the output reaches the raw value when the
        // last impulse has passed it; its velocity is 0 a cycle later and
        // its acceleration another cycle later.
        EXPECT_EQ(firstTrue, c.lastChange + kWindow + 2);
    }
}

// New parameters that change the window length empty the windows; they
// restart from the set-point of the last cycle, not from the start of the
// move.
TEST_F(PathVibrationControlTest, NewWindowMidMoveRestartsFromTheLastSetPoint) {
    const Vector10 q0 = startJoints();
    const Vector10 x0 = pose10(flangeOf(q0));
    resetAt(q0, x0, v::tpl::PATH_JOINT);
    Vector10 q1 = q0;
    for (int i = 0; i < 6; ++i) q1[i] += 30.0;
    // Fifteen cycles, enough for the 30 deg step to pass the window and for its rates to reach
    // zero.
    for (int n = 0; n < kWindow + 3; ++n) ctl->execute(0.0, q1, x0, Vector10(), inputOf(v::tpl::PATH_JOINT));
    ASSERT_TRUE(ctl->bFinished());
    // Doubling the first frequency halves that mode's lag from 5 to 2.5 cycles, so the length of
    // the window changes.
    ASSERT_EQ(ctl->setVibrationParams(Vector2{kW1 * 2, kW2}, Vector2{kZeta1, kZeta2}, kTs, Param::kZvDouble), 0);
    const Output out = ctl->execute(0.0, q1, x0, Vector10(), inputOf(v::tpl::PATH_JOINT));
    // Had the windows been refilled with the start of the move, joint 0 would show only the share
    // of the undelayed impulse, about 10 + 0.303 * 30 = 19 deg, and not 40.
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(out.jointPos[i], q1[i], 1e-9) << i;
}

// Nothing is held in the windows: finished as soon as the rounding of the
// amplitude sum in the first step has left the differences.
TEST_F(PathVibrationControlTest, UnchangedStartStateIsFinishedAtOnce) {
    const Vector10 q0 = startJoints();
    const Vector10 x0 = pose10(flangeOf(q0));
    resetAt(q0, x0, v::tpl::PATH_JOINT);
    // Three cycles: the first may differ from the start by rounding, and the next two clear the
    // velocity and the acceleration that this leaves.
    for (int n = 0; n < 3; ++n) ctl->execute(0.0, q0, x0, Vector10(), inputOf(v::tpl::PATH_JOINT));
    EXPECT_TRUE(ctl->bFinished());
}

// The shaped angles come back within half a turn; a raw angle whole turns
// away is the same orientation and counts as settled.
TEST_F(PathVibrationControlTest, RawAnglesWholeTurnsAwayCountAsSettled) {
    struct Case {
        const char* name;
        double yaw;
    };
    const Case cases[] = {{"half turn", 180.0}, {"minus half turn", -180.0}, {"three quarter turn", 270.0},
                          {"beyond a turn", -400.0}};
    const Vector10 q0 = startJoints();
    const Pose start = flangeOf(q0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pose of the arm with that yaw: the start pose turned about the
        // base z axis.
        Vector10 x = pose10(start);
        // The turn that brings the start yaw to the wanted one. It may exceed half a turn, which
        // the rotation matrix does not mind.
        const double turn = c.yaw - x[5];
        const Pose turned = mul(Pose{rotZ(turn * deg2rad), {0, 0, 0}}, start);
        x = pose10(turned);
        // pose10 returns the yaw within +-180 deg, so the raw value is written back: 270 stands
        // where -90 was, and -400 where -40 was.
        x[5] = c.yaw;
        Vector10 q = q0;
        // The first joint turns about the base z axis, so adding the same turn to it keeps joints
        // and pose consistent. The remainder picks the equal turn within +-180 deg.
        q[0] += std::remainder(turn, 360.0);
        resetAt(q, x, v::tpl::PATH_LINE);
        bool finished = false;
        // Five cycles are fewer than the window of 12, so the pose has to count as settled without
        // waiting for the window to pass.
        for (int n = 0; n < 5 && !finished; ++n) {
            const Output out = ctl->execute(0.0, q, x, Vector10(), inputOf(v::tpl::PATH_LINE));
            ASSERT_EQ(out.status, 0);
            finished = ctl->bFinished();
        }
        EXPECT_TRUE(finished);
    }
}

// ---------------------------------------------------------------- segment list

TEST_F(PathVibrationControlTest, StoredSegmentsCarryTheirShapingSpace) {
    struct Case {
        const char* name;
        int32_t pathType;
        int32_t blendKind;
        // The expected space as a bare number: in the rows below 1 goes with joint moves, 2 with
        // Cartesian ones and 3 with corners between the two. The other corner and the joint
        // positions give 0, the unshaped type 4.
        int32_t space;
        bool jointToCart;
        bool cartToJoint;
    };
    const Case cases[] = {
        {"line", v::tpl::PATH_LINE, 0, 2, false, false},
        {"joint", v::tpl::PATH_JOINT, 0, 1, false, false},
        {"line-arc corner", v::tpl::PATH_BEZIER, v::tpl::BLEND_LINE_ARC, 2, false, false},
        {"joint-joint corner", v::tpl::PATH_BEZIER, v::tpl::BLEND_JOINT_JOINT, 1, false, false},
        {"joint-line corner", v::tpl::PATH_BEZIER, v::tpl::BLEND_JOINT_LINE, 3, true, false},
        {"joint-arc corner", v::tpl::PATH_BEZIER, v::tpl::BLEND_JOINT_ARC, 3, true, false},
        {"line-joint corner", v::tpl::PATH_BEZIER, v::tpl::BLEND_LINE_JOINT, 3, false, true},
        {"arc-joint corner", v::tpl::PATH_BEZIER, v::tpl::BLEND_ARC_JOINT, 3, false, true},
        {"other corner", v::tpl::PATH_BEZIER, v::tpl::BLEND_SPLINE_SPLINE_2, 0, false, false},
        {"unshaped type", 23, 0, 4, false, false},
        {"joint positions", v::tpl::PATH_JOINT_POS, 0, 0, false, false},
    };
    resetAt(startJoints(), Vector10(), v::tpl::PATH_JOINT);
    for (const Case& c : cases) {
        PathVibrationControl::PathVector s;
        s.pathInput.pathType = static_cast<v::tpl::PathType>(c.pathType);
        s.blendKind = c.blendKind;
        s.totalTime = 1.5;
        // Deliberately not zero: the stored copy must have its switch time cleared, while the
        // total time and lead axis must survive.
        s.switchTime = 9.0;
        s.leadAxis = 2;
        ctl->setPathParams(s);
        const PathVibrationControl::PathVector& stored = ctl->segment(ctl->segmentCount() - 1);
        EXPECT_EQ(stored.shapeMode, c.space) << c.name;
        EXPECT_EQ(stored.jointToCart, c.jointToCart) << c.name;
        EXPECT_EQ(stored.cartToJoint, c.cartToJoint) << c.name;
        EXPECT_EQ(stored.switchTime, 0.0) << c.name;
        EXPECT_EQ(stored.totalTime, 1.5) << c.name;
        EXPECT_EQ(stored.leadAxis, 2) << c.name;
    }
    // Equals the number of rows in the table, so adding a case means changing this number too.
    EXPECT_EQ(ctl->segmentCount(), 11);
    resetAt(startJoints(), Vector10(), v::tpl::PATH_JOINT);
    EXPECT_EQ(ctl->segmentCount(), 0);
}

TEST_F(PathVibrationControlTest, FullSegmentListDropsItsOldest) {
    resetAt(startJoints(), Vector10(), v::tpl::PATH_JOINT);
    const int stored = PathVibrationControl::kSegmentCapacity + 5;
    for (int i = 0; i < stored; ++i) {
        PathVibrationControl::PathVector s;
        s.pathInput.pathType = v::tpl::PATH_LINE;
        // The total time doubles as a serial number by which the segments are recognised
        // afterwards.
        s.totalTime = i;
        ctl->setPathParams(s);
    }
    ASSERT_EQ(ctl->segmentCount(), PathVibrationControl::kSegmentCapacity);
    // Five more than fit were stored, so numbers 0 to 4 must be gone and index 0 must hold number
    // 5, with the rest in order of arrival.
    for (int i = 0; i < ctl->segmentCount(); ++i) EXPECT_EQ(ctl->segment(i).totalTime, 5 + i);
}

TEST_F(PathVibrationControlTest, CompletedTransitionMovesTheListOn) {
    const Vector10 q = startJoints();
    const Vector10 x = pose10(flangeOf(q));
    resetAt(q, x, v::tpl::PATH_LINE);
    PathVibrationControl::PathVector corner, joint;
    corner.pathInput.pathType = v::tpl::PATH_BEZIER;
    corner.blendKind = v::tpl::BLEND_LINE_JOINT;
    joint.pathInput.pathType = v::tpl::PATH_JOINT;
    ctl->setPathParams(corner);
    ctl->setPathParams(joint);
    // A segment of 0.02 s fades over 5 cycles. Its kind matches the corner stored at the head of
    // the list.
    const Input in = inputOf(v::tpl::PATH_BEZIER, v::tpl::BLEND_LINE_JOINT, 0.02);
    ctl->execute(0.0, q, x, Vector10(), in);
    // After one cycle the fade is at a fifth of its time, so the list must not advance yet.
    ctl->judgeCurrentVector();
    EXPECT_EQ(ctl->segmentCount(), 2) << "the fade of 5 cycles has only begun";
    // Four more cycles complete the five, after which the next call drops the corner and leaves
    // the joint move at the front.
    for (int n = 0; n < 4; ++n) ctl->execute(0.0, q, x, Vector10(), in);
    ctl->judgeCurrentVector();
    ASSERT_EQ(ctl->segmentCount(), 1);
    EXPECT_EQ(ctl->segment(0).pathInput.pathType, v::tpl::PATH_JOINT);
    ctl->judgeCurrentVector();
    EXPECT_EQ(ctl->segmentCount(), 1) << "the last segment stays";
}

// ---------------------------------------------------------------- helpers

TEST(PathVibrationControlAngleTest, WholeTurnsAndWrappedDifferences) {
    struct DealCase {
        const char* name;
        double reference, target, expected;
    };
    const DealCase deals[] = {
        {"close stays", 10, 20, 20},
        {"across the half turn", 170, -170, 190},
        {"beyond a turn", 0, 400, 40},
        {"exact half turn moves a turn", 180, 0, 360},
        {"far negative", -30, 700, -20},
    };
    for (const DealCase& c : deals) {
        // The third entry mirrors the first with opposite signs, so each row also tests the other
        // direction. The middle one, 0 against 5, is near enough to stay.
        const double reference[3] = {c.reference, 0, -c.reference};
        double target[3] = {c.target, 5, -c.target};
        // Changes target in place by whole turns until it lies near the reference: 700 against -30
        // becomes 700 - 720 = -20. At a distance of exactly half a turn it still moves, 0 against
        // 180 giving 360.
        PathVibrationControl::PostureDeal(reference, target);
        EXPECT_DOUBLE_EQ(target[0], c.expected) << c.name;
        EXPECT_DOUBLE_EQ(target[1], 5) << c.name;
        EXPECT_DOUBLE_EQ(target[2], -c.expected) << c.name;
    }
    struct CrossCase {
        const char* name;
        double a, b, expected;
    };
    const CrossCase crosses[] = {
        {"plain", 10, 25, 15},        {"over +180", 179, -179, 2}, {"over -180", -179, 179, -2},
        {"none", 42, 42, 0},          {"same orientation at the wrap", 180, -180, 0},
        {"more than a turn", 0, 400, 40}};
    for (const CrossCase& c : crosses) {
        const double a[3] = {c.a, c.a, c.a};
        const double b[3] = {c.b, c.b, c.b};
        double out[3];
        // Returns b - a without its whole turns: -179 - 179 = -358 gives 2, and 400 - 0 gives 40.
        // For 180 and -180 the difference is a full turn, so the result is 0.
        PathVibrationControl::Deal_PostureCross(a, b, out);
        for (double o : out) EXPECT_DOUBLE_EQ(o, c.expected) << c.name;
    }
}

TEST(PathVibrationControlWeightTest, QuinticCrossFadeWeight) {
    struct Case {
        const char* name;
        double duration, t, expected;
    };
    const Case cases[] = {
        {"midway", 0.2, 0.1, 0.5},
        {"quarter", 0.2, 0.05, 0.25 * 0.25 * 0.25 * (10 - 15 * 0.25 + 6 * 0.0625)},
        {"at the end", 0.2, 0.2, 1.0},
        {"after the end", 0.2, 0.3, 1.0},
        {"at the start", 0.2, 0.0, 0.0},
        {"no duration", 0.0, 0.004, 1.0},
        {"negative duration", -1.0, 0.004, 1.0},
    };
    // No solver is needed, since only the weight functions are called and the shaper is not
    // configured.
    PathVibrationControl ctl(nullptr);
    for (const Case& c : cases) {
        // The duration is returned unchanged even when it is zero or negative; the interpolation
        // then has to give the full weight at once.
        EXPECT_EQ(ctl.BlendTransition_poly_init(c.duration), c.duration) << c.name;
        // Lies outside the range of the weight, so a call that writes nothing is noticed. For the
        // quarter row the expected value is 0.015625 * 6.625 = 0.1035.
        double w = -1.0;
        ctl.BlendTransition_poly_interp(c.t, w);
        EXPECT_NEAR(w, c.expected, 1e-15) << c.name;
    }
}

// ---------------------------------------------------------------- frames, allocation

TEST_F(PathVibrationControlTest, SolverFramesAreLeftAsTheyWere) {
    // These frames differ from kTool, kUser and kBase, which inputOf passes to execute, so a cycle
    // that left its own frames in the solver would be visible.
    const Vector6 tool{1, 2, 3, 4, 5, 6}, user{-10, 20, 30, 0, 10, 0}, base{0, 0, 100, 0, 0, 90};
    solver->setToolAndUserFrame(tool, user, base);
    const Vector10 q = startJoints();
    resetAt(q, pose10(flangeOf(q)), v::tpl::PATH_JOINT);
    Vector10 moved = q;
    moved[0] += 3.0;
    ctl->execute(0.0, moved, pose10(flangeOf(q)), Vector10(), inputOf(v::tpl::PATH_JOINT));
    const Vector6 t = solver->getToolCoordinate(), u = solver->getUserCoordinate(), b = solver->getBaseCoordinate();
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(t[i], tool[i], 1e-9);
        EXPECT_NEAR(u[i], user[i], 1e-9);
        EXPECT_NEAR(b[i], base[i], 1e-9);
    }
}

TEST_F(PathVibrationControlTest, CycleStepsAllocateNothing) {
    const Vector10 q = startJoints();
    const Vector10 x = pose10(flangeOf(q));
    // One input per kind of processing: joint, Cartesian and the two directions of the cross-fade.
    const Input inputs[] = {inputOf(v::tpl::PATH_JOINT), inputOf(v::tpl::PATH_LINE),
                            inputOf(v::tpl::PATH_BEZIER, v::tpl::BLEND_LINE_JOINT, 0.5),
                            inputOf(v::tpl::PATH_BEZIER, v::tpl::BLEND_JOINT_LINE, 0.5)};
    Vector10 far = x;
    far[0] += 5000.0;
    // Warm up once so that every path has run.
    resetAt(q, x, v::tpl::PATH_LINE);
    for (const Input& in : inputs) ctl->execute(0.0, q, x, Vector10(), in);
    // Counting begins after the warm-up, so memory taken on a first run is not included.
    brix::test::ThreadAllocScope scope;
    int finishedCycles = 0;
    for (int round = 0; round < 3; ++round) {
        resetAt(q, x, v::tpl::PATH_LINE);
        for (int n = 0; n < 30; ++n) {
            // Parameters are set again in every cycle, inside the counted scope, so recalculating
            // the shaper must not allocate either.
            configure();
            Vector10 qn = q, xn = x;
            qn[1] += 0.1 * n;
            xn[2] += 0.2 * n;
            // Cycle 20 fails its inverse kinematics.
            ctl->execute(0.0, qn, n == 20 ? far : xn, Vector10(), inputs[(n / 6) % 4]);
            // Counted instead of asserted, so that no test assertion runs inside the loop being
            // measured.
            if (ctl->bFinished()) ++finishedCycles;
        }
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(finishedCycles, 0) << "the failed cycles report finished";
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
