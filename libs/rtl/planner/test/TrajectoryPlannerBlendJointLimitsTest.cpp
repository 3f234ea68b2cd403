// Two moves joined by a corner blend, run through the planner's cycle as
// the controller runs them: every joint keeps the speed, acceleration and
// jerk limits of the motion parameters throughout. The joints' rates come
// from differencing the 4 ms set-points, as a drive sees them, not from the
// planner's own bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PlannerTestArm.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace plannertest;

constexpr double kCycle = 0.004;  // s
constexpr int kMaxCycles = 6000;
constexpr double kRadius = 20.0;  // mm

// The motion parameters' joint limits the corner must keep.
constexpr double kJointSpeed = 180.0;  // deg/s
constexpr double kJointAcc = 800.0;    // deg/s^2
constexpr double kJointJerk = 4000.0;  // deg/s^3

// Joint limits (deg, s).
struct JointBounds {
    double speed, acc, jerk;
};

// PoseLine: a line to the flange pose of the start joints plus the deltas
// (deg), turning the tool as it goes.
enum class Move { Joint, JointLine, Line, Arc, PoseLine };

// The limits a case's blend is held to.
enum Held : unsigned { kSpeedHeld = 1, kAccHeld = 2, kJerkHeld = 4 };

// What becomes of the corner: blended, or given up with the notice of a
// running move that cannot slow to the corner's speed before the blend
// would begin (the arm then stops in the corner, and the whole run keeps
// the limits).
enum class Corner { Blended, GivenUp };
constexpr int kNoticeTooLateToSlow = 0xD04101;
constexpr int kReasonTooLateToSlow = 1;
// A target counts as reached within this (deg).
constexpr double kReachedJoint = 1e-6;
constexpr double kReachedMm = 1e-6;

struct BlendCase {
    const char* name;
    double start[6];  // joints the first move starts from (deg)
    Move first;
    // A joint first move: joint offsets (deg); a line: offset (mm); an
    // arc: offsets of its via point and of its end (mm, three each).
    double firstDelta[6];
    Move second;
    // A line second move: offset from the corner (mm); an arc: its via
    // point's and its end's offsets from the corner (mm); a joint move:
    // joint offsets from the corner's joints (deg).
    double secondDelta[6];
    double lineSpeed;  // mm/s of both lines
    // A line near a singular pose changes speed with a path jerk its
    // joints exceed.
    unsigned held;
    Corner corner;
    double jointSpeed = 90.0;  // deg/s of a joint move
    // Share of the first move gone when the next one may be handed over.
    double blendRatio = 0.5;
    // The speed override of the whole run.
    double speed = 1.0;
    // The lines' orientation bounds as a share of their path bounds (the
    // controller's posture factors give a quarter).
    double orientationShare = 1.0;
    double radius = kRadius;  // mm of both moves
    JointBounds bounds = {kJointSpeed, kJointAcc, kJointJerk};
    double jointMoveAcc = 400.0;  // deg/s^2 of a joint move
};

// The largest share of each limit any joint reaches, and where.
struct Shares {
    double vel = 0.0, acc = 0.0, jerk = 0.0;
    int velAt = -1, accAt = -1, jerkAt = -1;
};

// Over the set-points [from, to), each with the three before it.
Shares jointShares(const std::vector<std::array<double, 6>>& q, std::size_t from, std::size_t to,
                   const JointBounds& limit) {
    Shares w;
    auto keep = [](double share, double& top, int& at, int i) {
        if (share > top) {
            top = share;
            at = i;
        }
    };
    for (std::size_t i = std::max<std::size_t>(from, 3); i < std::min(to, q.size()); ++i) {
        for (int j = 0; j < 6; ++j) {
            const double v = (q[i][j] - q[i - 1][j]) / kCycle;
            const double a = (q[i][j] - 2 * q[i - 1][j] + q[i - 2][j]) / (kCycle * kCycle);
            const double k = (q[i][j] - 3 * q[i - 1][j] + 3 * q[i - 2][j] - q[i - 3][j]) / (kCycle * kCycle * kCycle);
            keep(std::fabs(v) / limit.speed, w.vel, w.velAt, static_cast<int>(i));
            keep(std::fabs(a) / limit.acc, w.acc, w.accAt, static_cast<int>(i));
            keep(std::fabs(k) / limit.jerk, w.jerk, w.jerkAt, static_cast<int>(i));
        }
    }
    return w;
}

class BlendJointLimits : public PlannerFixture, public ::testing::WithParamInterface<BlendCase> {
protected:
    TrajPlanLimit limits() const {
        TrajPlanLimit l = roomyLimits();
        for (int j = 0; j < 6; ++j) {
            l.jointLimit.jointSpeedLimit[j] = GetParam().bounds.speed;
            l.jointLimit.jointAccLimit[j] = GetParam().bounds.acc;
        }
        return l;
    }

    Vector6 fk(const double* q) {
        Vector6 j, p;
        for (int i = 0; i < 6; ++i) j[i] = q[i];
        solver.fk(j, p);
        return p;
    }

    // A move of case `bc`; a line goes to toPose when given.
    std::unique_ptr<trajPlanPackage> package(int id, Move kind, const double* fromJoints, const Vector6& fromPose,
                                             const double* delta, const BlendCase& bc, const Vector6* toPose) {
        const double lineSpeed = bc.lineSpeed;
        auto p = std::make_unique<trajPlanPackage>();
        p->id = id;
        p->path_params.pointsType = 1;
        p->path_params.pointCount = 2;
        if (kind == Move::Line || kind == Move::PoseLine) {
            p->path_params.pathType = v::tpl::PATH_LINE;
            p->path_params.rpyType = 2;
            for (int c = 0; c < 6; ++c) {
                p->path_params.points[c][0] = fromPose[c];
                p->path_params.points[c][1] = toPose ? (*toPose)[c] : fromPose[c] + (c < 3 ? delta[c] : 0.0);
            }
            p->motion_params.axis_count = 4;
            fillMotion(p->motion_params, lineSpeed, 1000.0, 20000.0);
            for (int k = 1; k < 4; ++k) {
                v::tpl::SingleMotionInput& o = p->motion_params.input[k];
                o.vmax *= bc.orientationShare;
                o.amax *= bc.orientationShare;
                o.jmax *= bc.orientationShare;
            }
        } else if (kind == Move::Arc) {
            p->path_params.pathType = v::tpl::PATH_ARC;
            p->path_params.rpyType = 2;
            p->path_params.pointCount = 3;
            for (int c = 0; c < 6; ++c) {
                p->path_params.points[c][0] = fromPose[c];
                p->path_params.points[c][1] = fromPose[c] + (c < 3 ? delta[c] : 0.0);
                p->path_params.points[c][2] = fromPose[c] + (c < 3 ? delta[3 + c] : 0.0);
            }
            p->motion_params.axis_count = 4;
            fillMotion(p->motion_params, lineSpeed, 1000.0, 20000.0);
        } else {
            p->path_params.pathType = kind == Move::Joint ? v::tpl::PATH_JOINT : v::tpl::PATH_JOINT2;
            for (int j = 0; j < 6; ++j) {
                p->path_params.points[j][0] = fromJoints[j];
                p->path_params.points[j][1] = fromJoints[j] + delta[j];
            }
            p->motion_params.axis_count = 6;
            fillMotion(p->motion_params, bc.jointSpeed, bc.jointMoveAcc, 1.0);
        }
        p->blend_params.blendEnabled = true;
        p->blend_params.blendRadius = bc.radius;
        p->blend_params.blendRatio = bc.blendRatio;
        return p;
    }

    void step(double speed) {
        planner->setCurTrajLimit(limits());
        v::tpl::VeloScaleInputParams scale;
        scale.userScale = speed;
        planner->setCurTrajVeloScale(scale);
        planner->setCurTrajCmd(v::tpl::CmdInputParams());
        planner->excute();
    }
};

TEST_P(BlendJointLimits, JointsKeepTheirLimitsThroughTheBlend) {
    const BlendCase& c = GetParam();
    for (int j = 0; j < 6; ++j) {
        planner->startState.joint_pos[j] = c.start[j];
        planner->curDefaultJointMotion.defaultJerk[j] = c.bounds.jerk;
    }
    planner->setCurTrajLimit(limits());

    // The corner: the first move's target, as joints and as a pose.
    double cornerJoints[6];
    Vector6 corner;
    const Vector6 startPose = fk(c.start);
    if (c.first == Move::Line || c.first == Move::Arc) {
        const int at = c.first == Move::Arc ? 3 : 0;
        for (int k = 0; k < 6; ++k) corner[k] = startPose[k] + (k < 3 ? c.firstDelta[at + k] : 0.0);
        Vector6 seed, q;
        for (int j = 0; j < 6; ++j) seed[j] = c.start[j];
        solver.ik(seed, corner, true, q, false);
        ASSERT_EQ(solver.getError(), 0) << solver.strError();
        for (int j = 0; j < 6; ++j) cornerJoints[j] = q[j];
    } else {
        // A joint move's target, or the joints whose flange pose a pose
        // line goes to.
        for (int j = 0; j < 6; ++j) cornerJoints[j] = c.start[j] + c.firstDelta[j];
        corner = fk(cornerJoints);
    }
    auto a = package(1, c.first, c.start, startPose, c.firstDelta, c, c.first == Move::PoseLine ? &corner : nullptr);
    auto b = package(2, c.second, cornerJoints, corner, c.secondDelta, c, nullptr);

    start(*a);
    bool given = false;
    bool blended = false;
    bool noticed = false;
    int reason = 0;
    std::vector<std::array<double, 6>> q;
    q.reserve(kMaxCycles);
    std::vector<int> stage;
    stage.reserve(kMaxCycles);
    for (int i = 0; i < kMaxCycles; ++i) {
        step(c.speed);
        TrajPlanResult r;
        planner->getCurTrajExecResult(&r);
        std::array<double, 6> joints;
        for (int j = 0; j < 6; ++j) joints[j] = r.joint_pos[j];
        q.push_back(joints);
        stage.push_back(planner->getTrajOriginBlendStageStatus());
        const int s = planner->getCurTrajExecState();
        ASSERT_NE(s, EXEC_ERROR) << std::hex << planner->getErrorID() << " at " << std::dec << i;
        if (planner->getTrajOriginBlendStageStatus() == STAGE_BLEND) blended = true;
        if (planner->getErrorID() == kNoticeTooLateToSlow && !noticed) {
            noticed = true;
            reason = planner->blendCancelReason;
        }
        handNextInWindow(s, *b, given, Shaping::Off);
        if (given && s == EXEC_FINISHED) break;
    }
    ASSERT_TRUE(given);
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_FINISHED);
    const Shares all = jointShares(q, 0, q.size(), c.bounds);
    Shares w = all;
    std::size_t first = 0;
    std::size_t last = 0;
    if (c.corner == Corner::GivenUp) {
        EXPECT_FALSE(blended) << "the corner was blended";
        EXPECT_TRUE(noticed) << "the corner was given up without its notice";
        EXPECT_EQ(reason, kReasonTooLateToSlow);
        // The arm stops in the corner, then runs the next move to its end.
        double closest = 1e9;
        for (const auto& p : q) {
            double d = 0.0;
            for (int j = 0; j < 6; ++j) d = std::max(d, std::fabs(p[j] - cornerJoints[j]));
            closest = std::min(closest, d);
        }
        EXPECT_LE(closest, kReachedJoint) << "the arm never reached the corner";
        if (c.second == Move::Line || c.second == Move::Arc) {
            double end[6];
            for (int j = 0; j < 6; ++j) end[j] = q.back()[j];
            const Vector6 reached = fk(end);
            const int to = c.second == Move::Arc ? 3 : 0;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(reached[k], corner[k] + c.secondDelta[to + k], kReachedMm) << "axis " << k;
        } else {
            for (int j = 0; j < 6; ++j)
                EXPECT_NEAR(q.back()[j], cornerJoints[j] + c.secondDelta[j], kReachedJoint) << "joint " << j;
        }
    } else {
        EXPECT_TRUE(blended) << "the corner was not blended";
        EXPECT_FALSE(noticed);
        // The blend: from its first set-point to the third after its last,
        // the last whose differences reach back into it.
        while (first < stage.size() && stage[first] != STAGE_BLEND) ++first;
        last = first;
        while (last + 1 < stage.size() && stage[last + 1] == STAGE_BLEND) ++last;
        ASSERT_LT(first, stage.size());
        w = jointShares(q, first, last + 4, c.bounds);
    }
    if (c.corner == Corner::GivenUp)
        std::printf("%s, corner given up, ", c.name);
    else
        std::printf("%s, blend (set-points %zu to %zu): ", c.name, first, last);
    std::printf("speed %.3f (%d), acceleration %.3f (%d), jerk %.3f (%d); whole run of %zu set-points: speed %.3f (%d), "
                "acceleration %.3f (%d), jerk %.3f (%d)\n",
                w.vel, w.velAt, w.acc, w.accAt, w.jerk, w.jerkAt, q.size(), all.vel, all.velAt, all.acc, all.accAt,
                all.jerk, all.jerkAt);
    // Differencing rounds the set-points' last bits only: the third
    // difference of set-points near 100 deg, rounded to 1e-14 deg, over
    // (4 ms)^3 errs by some 1e-7 deg/s^3, far below this share.
    constexpr double kAllowance = 1.0 + 1e-6;
    if (c.held & kSpeedHeld) {
        EXPECT_LE(w.vel, kAllowance) << "joint speed / limit at set-point " << w.velAt;
    }
    if (c.held & kAccHeld) {
        EXPECT_LE(w.acc, kAllowance) << "joint acceleration / limit at set-point " << w.accAt;
    }
    if (c.held & kJerkHeld) {
        EXPECT_LE(w.jerk, kAllowance) << "joint jerk / limit at set-point " << w.jerkAt;
    }
    // A blended corner never brings the arm to rest between the moves.
    if (c.corner == Corner::Blended) {
        for (std::size_t i = first; i <= last && i < q.size(); ++i) {
            double moved = 0.0;
            for (int j = 0; j < 6; ++j) moved = std::max(moved, std::fabs(q[i][j] - q[i - 1][j]));
            EXPECT_GT(moved, 0.0) << "the arm rests at set-point " << i;
        }
    }
    // Between two joint moves, and out of a joint move into a line, the
    // whole run keeps the limits: the blend meets both moves without a
    // step. (An arc's own law turns the joints beyond their jerk limit
    // towards its end, corner or not.)
    const bool jointFirst = c.first == Move::Joint || c.first == Move::JointLine;
    if (jointFirst && c.second != Move::Arc && (c.second == Move::Joint || c.corner == Corner::Blended)) {
        EXPECT_LE(all.vel, kAllowance) << "joint speed / limit at set-point " << all.velAt;
        EXPECT_LE(all.acc, kAllowance) << "joint acceleration / limit at set-point " << all.accAt;
        EXPECT_LE(all.jerk, kAllowance) << "joint jerk / limit at set-point " << all.jerkAt;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Corners, BlendJointLimits,
    ::testing::Values(
        // At 90 deg/s the joint move is at its top speed of some 72 deg/s
        // half-way, with some 10 deg left to the corner; the curve's joints
        // follow it at some 10 deg/s of joint 0, and slowing to that from
        // 72 deg/s at 4000 deg/s^3 takes 2 sqrt(62 / 4000) = 0.249 s and
        // 0.249 (72 + 10) / 2 = 10.2 deg: not even a head at the corner
        // itself could be met, and the corner is given up.
        BlendCase{"JointMoveIntoLine", {10, -80, 70, -60, -90, 20}, Move::Joint, {-20, 10, -10, 0, 0, 0},
                  Move::Line, {0, 60, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::GivenUp},
        BlendCase{"JointLineIntoLine", {10, -80, 70, -60, -90, 20}, Move::JointLine, {-20, 10, -10, 0, 0, 0},
                  Move::Line, {0, 60, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::GivenUp},
        // Handed over at the start or a tenth in (2 deg, the move still
        // accelerating), the move is slowed ahead to the curve's speed and
        // the corner is blended; the head's law is planned from rest, not
        // from the running move's acceleration.
        BlendCase{"JointMoveIntoLineHandedAtStart", {10, -80, 70, -60, -90, 20}, Move::Joint,
                  {-20, 10, -10, 0, 0, 0}, Move::Line, {0, 60, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld,
                  Corner::Blended, 90.0, 0.0},
        BlendCase{"JointLineIntoLineHandedAtStart", {10, -80, 70, -60, -90, 20}, Move::JointLine,
                  {-20, 10, -10, 0, 0, 0}, Move::Line, {0, 60, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld,
                  Corner::Blended, 90.0, 0.0},
        BlendCase{"JointMoveIntoLineHandedAtATenth", {10, -80, 70, -60, -90, 20}, Move::Joint,
                  {-20, 10, -10, 0, 0, 0}, Move::Line, {0, 60, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld,
                  Corner::Blended, 90.0, 0.1},
        BlendCase{"JointLineIntoLineHandedAtATenth", {10, -80, 70, -60, -90, 20}, Move::JointLine,
                  {-20, 10, -10, 0, 0, 0}, Move::Line, {0, 60, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld,
                  Corner::Blended, 90.0, 0.1},
        // At 60 deg/s, handed over half-way: slowing to some 10 deg/s at
        // 4000 deg/s^3 takes some 2 sqrt(50 / 4000) (60 + 10) / 2 = 7.8 deg,
        // more than the 5.5 deg left to the head point but less than the
        // 9.7 deg to the corner: the blend begins nearer the corner, where
        // the joint move has slowed on its own law. At 65 deg/s it takes
        // some 8.9 deg within the move's 400 deg/s^2, with 8.8 deg left
        // after the two cycles a new plan takes: given up.
        BlendCase{"JointMoveAt60IntoLineHeadNearer", {10, -80, 70, -60, -90, 20}, Move::Joint,
                  {-20, 10, -10, 0, 0, 0}, Move::Line, {0, 60, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld,
                  Corner::Blended, 60.0, 0.5},
        BlendCase{"JointLineAt60IntoLineHeadNearer", {10, -80, 70, -60, -90, 20}, Move::JointLine,
                  {-20, 10, -10, 0, 0, 0}, Move::Line, {0, 60, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld,
                  Corner::Blended, 60.0, 0.5},
        BlendCase{"JointMoveAt65IntoLine", {10, -80, 70, -60, -90, 20}, Move::Joint, {-20, 10, -10, 0, 0, 0},
                  Move::Line, {0, 60, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::GivenUp, 65.0, 0.5},
        BlendCase{"JointMoveAt50IntoLineHeadNearer", {10, -80, 70, -60, -90, 20}, Move::Joint,
                  {-20, 10, -10, 0, 0, 0}, Move::Line, {0, 60, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld,
                  Corner::Blended, 50.0, 0.5},
        // The same corner at the end of a joint move twice as long, the
        // next move handed over 12 deg in: the joint move, near its top
        // speed, has some 19 deg left to slow to the corner's speed, and
        // the corner is blended. The curve turns the tool as the way along
        // it goes, so its orientation slows with the path where it meets
        // the line; out of the joint line, whose slowing ends at joint 1's
        // jerk limit just where the curve begins, the curve keeps the
        // joint move's speed instead of gaining its law's margin at once.
        BlendCase{"JointMoveIntoLineHandedEarly", {30, -90, 80, -60, -90, 20}, Move::Joint, {-40, 20, -20, 0, 0, 0},
                  Move::Line, {0, 60, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::Blended, 90.0, 0.3},
        BlendCase{"JointLineIntoLineHandedEarly", {30, -90, 80, -60, -90, 20}, Move::JointLine,
                  {-40, 20, -20, 0, 0, 0}, Move::Line, {0, 60, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld,
                  Corner::Blended, 90.0, 0.3},
        // A joint move slow enough to reach the corner's speed in time:
        // the blend curve leaves it with the tool path's tangent and
        // curvature and the joints' own rates, so no joint's acceleration
        // steps where the blend begins.
        BlendCase{"SlowerJointMoveIntoLine", {10, -80, 70, -60, -90, 20}, Move::Joint, {-20, 10, -10, 0, 0, 0},
                  Move::Line, {0, 60, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::Blended, 30.0},
        // The joint move takes over from the blend while accelerating.
        BlendCase{"LineIntoJointMove", {10, -80, 70, -60, -90, 20}, Move::Line, {80, 0, 0}, Move::Joint,
                  {20, -10, 10, 0, 0, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::Blended},
        // The second line turns back by 150 deg: its joints follow the curve
        // at about a quarter of 250 mm/s, and the line, at 250 mm/s when the
        // next move comes half-way, needs some 37 mm at 1000 mm/s^2 and
        // 20000 mm/s^3 to slow to that, with 20 mm left to the blend.
        BlendCase{"LineIntoLineAtATightCorner", {10, -80, 70, -60, -90, 20}, Move::Line, {80, 0, 0}, Move::Line,
                  {-69.28, 40, 0}, 250.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::GivenUp},
        // The same corner from 120 mm/s: some 10 mm to slow to it.
        BlendCase{"LineIntoLineAtATightCornerSlowedInTime", {10, -80, 70, -60, -90, 20}, Move::Line, {80, 0, 0},
                  Move::Line, {-69.28, 40, 0}, 120.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::Blended},
        // Two joint moves: every joint goes from its state on the first to
        // its state on the second along one way whose duration the slowest
        // joint sets. A weighted mean of the two moves would add the gap
        // between their positions, over the cube of its ramp's duration, to
        // each joint's jerk: joint 1 went to 2.4 times its limit at 30 %.
        BlendCase{"JointMoveIntoJointMoveAt30", {10, -80, 70, -60, -90, 20}, Move::Joint, {-20, 10, -10, 0, 0, 0},
                  Move::Joint, {20, 10, 10, 0, 0, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::Blended, 90.0,
                  0.5, 0.3},
        BlendCase{"JointMoveIntoJointMoveAt60", {10, -80, 70, -60, -90, 20}, Move::Joint, {-20, 10, -10, 0, 0, 0},
                  Move::Joint, {20, 10, 10, 0, 0, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::Blended, 90.0,
                  0.5, 0.6},
        BlendCase{"JointMoveIntoJointMoveAt100", {10, -80, 70, -60, -90, 20}, Move::Joint, {-20, 10, -10, 0, 0, 0},
                  Move::Joint, {20, 10, 10, 0, 0, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::Blended, 90.0,
                  0.5, 1.0},
        // A joint turning back at the corner, the others going on.
        BlendCase{"JointMoveTurningBackAt100", {10, -80, 70, -60, -90, 20}, Move::Joint, {-30, 15, -10, 10, 0, 0},
                  Move::Joint, {30, 10, 10, 10, 5, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::Blended,
                  120.0, 0.5, 1.0},
        // A line that turns the tool, into a joint move: the line leaves
        // the curve with its orientation still speeding up or slowing
        // down. The curve turns the tool over the time of its path law,
        // slowed for the joints; its orientation laws must take those
        // start accelerations away within that time at their own bounds,
        // or what is left of the time leaves a burst of the wrist joints.
        // The second corner at 300 mm/s, with the limits of the cycle
        // benchmark's arm and the controller's orientation bounds (a
        // quarter of the path's), went to 14.4 times the acceleration
        // limit. Its joints' acceleration steps where the curve begins, a
        // jerk of some twice the limit over one set-point (not held).
        BlendCase{"TurningLineIntoJointMove", {50, -75, 75, -90, -90, 50}, Move::PoseLine, {-20, -15, 15, 0, 0, -20},
                  Move::Joint, {-30, 30, -40, 20, 10, -30}, 250.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::Blended,
                  86.0},
        BlendCase{"FastTurningLineIntoJointMove", {0, -60, 50, -70, -80, 0}, Move::PoseLine,
                  {-15, -10, 15, -10, -10, -10}, Move::Joint, {-15, -15, 15, 5, -5, -20}, 300.0, kSpeedHeld | kAccHeld,
                  Corner::Blended, 90.0, 0.5, 1.0, 0.25, kRadius, {166.16, 1145.92, 9000.0}, 450.0},
        // The corners with an arc on either side (the arc through a via
        // point 20 mm off the chord of 80 mm: radius 50 mm).
        BlendCase{"LineIntoArc", {10, -80, 70, -60, -90, 20}, Move::Line, {80, 0, 0}, Move::Arc, {20, 40, 0, 0, 80, 0},
                  100.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::Blended},
        BlendCase{"ArcIntoLine", {10, -80, 70, -60, -90, 20}, Move::Arc, {40, -20, 0, 80, 0, 0}, Move::Line, {0, 60, 0},
                  100.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::Blended},
        BlendCase{"ArcIntoArc", {10, -80, 70, -60, -90, 20}, Move::Arc, {40, -20, 0, 80, 0, 0}, Move::Arc,
                  {20, 40, 0, 0, 80, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::Blended},
        BlendCase{"SlowerJointMoveIntoArc", {10, -80, 70, -60, -90, 20}, Move::Joint, {-20, 10, -10, 0, 0, 0},
                  Move::Arc, {20, 40, 0, 0, 80, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::Blended, 30.0},
        BlendCase{"ArcIntoJointMove", {10, -80, 70, -60, -90, 20}, Move::Arc, {40, -20, 0, 80, 0, 0}, Move::Joint,
                  {20, -10, 10, 0, 0, 0}, 100.0, kSpeedHeld | kAccHeld | kJerkHeld, Corner::Blended},
        // The wrist close to straight: joints 4 and 6 turn fast for a
        // small turn of the tool's path.
        BlendCase{"LineIntoLineNearASingularPose", {10, -80, 70, -60, -20, 20}, Move::Line, {80, 0, 0}, Move::Line,
                  {0, 60, 0}, 100.0, kSpeedHeld | kAccHeld, Corner::Blended}),
    [](const ::testing::TestParamInfo<BlendCase>& i) { return std::string(i.param.name); });

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
