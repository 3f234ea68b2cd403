// The online planner's completion of a set-point: frames, Cartesian values
// of joint set-points, TCP values, and the look-ahead speed limiting that
// lowers speedFactor when the arm, the elbow or a monitored tool point
// would run faster than its limit. Nothing here allocates.
#include <algorithm>
#include <cmath>

#include "common/CartesianAxes.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "rtl/online/OnlineMovePlanner6.h"

namespace v {
namespace rtl {

namespace {

using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
// Limits above this many mm/s are held this much lower.
constexpr double kHighSpeedLimit = 150.0;
constexpr double kHighSpeedMargin = 10.0;
// The joint-move TCP term starts one margin below the TCP limit and aims
// two margins below it; the margin never exceeds this share of the limit,
// so that a slow limit keeps a positive threshold and target below itself.
constexpr double kTcpMargin = 10.0;
constexpr double kTcpMarginShare = 0.25;
// Below this a commanded speed counts as none.
constexpr double kNoSpeed = 1e-9;

using v::mbl::Vector6;

double linearSpeed(const Vector6& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

Vector6 toVector(const double (&p)[kCartesianAxes]) {
    Vector6 v;
    for (int c = 0; c < kCartesianAxes; ++c) v[c] = p[c];
    return v;
}

// A limit as the speed limiting holds it: limits above 150 mm/s keep a
// margin of 10 mm/s.
double heldLimit(double limit) {
    return limit <= kHighSpeedLimit ? std::fabs(limit) : std::fabs(limit - kHighSpeedMargin);
}

}  // namespace

double OnlineMovePlanner6::jointTerm(const Vector6& qd) const {
    double term = 1.0;
    for (int i = 0; i < kArmGeneratorAxes; ++i) {
        const double limit = std::fabs(maxJointMotion.maxVel[i]);
        if (std::fabs(qd[i]) > limit) term = std::min(term, limit / std::fabs(qd[i]));
    }
    return term;
}

double OnlineMovePlanner6::elbowTerm(const Vector6& q, const Vector6& qd) {
    if (elbowSolver == nullptr) return 1.0;
    Vector6 v;
    elbowSolver->fkvelo_Euler(q, qd, v);
    const double speed = linearSpeed(v);
    const double limit = heldLimit(elbowSpeedLimit);
    return speed > limit ? limit / speed : 1.0;
}

double OnlineMovePlanner6::toolPointTerm(v::kdl::Solver6& solver, const Vector6& q, const Vector6& qd) {
    Vector6 pose, vel;
    solver.fk(q, pose);
    solver.fkvelo_Euler(q, qd, vel);
    const double limit = heldLimit(tcpSpeedLimit);
    const Vector6 identity = toVector(safetyToolFrames[kSafetyToolFrames - 1]);
    double term = 1.0;
    for (int k = 0; k + 1 < kSafetyToolFrames; ++k) {
        solver.setToolAndUserFrame(toVector(safetyToolFrames[k]), identity, trajCoordinate[TRAJ_FRAME_BASE]);
        Vector6 p = pose, v = vel;
        solver.flangeBaseToUserToolFrame_Euler(p, v);
        const double speed = linearSpeed(v);
        if (speed > limit) term = std::min(term, limit / speed);
    }
    return term;
}

double OnlineMovePlanner6::tcpTerm(v::kdl::Solver6& solver, const Vector6& q, const Vector6& qd) {
    Vector6 pose, vel;
    solver.fk(q, pose);
    solver.fkvelo_Euler(q, qd, vel);
    solver.setToolAndUserFrame(trajCoordinate[TRAJ_FRAME_TOOL], trajCoordinate[TRAJ_FRAME_USER],
                               trajCoordinate[TRAJ_FRAME_BASE]);
    solver.flangeBaseToUserToolFrame_Euler(pose, vel);
    const double speed = linearSpeed(vel);
    const double limit = std::fabs(tcpSpeedLimit);
    const double margin = std::min(kTcpMargin, kTcpMarginShare * limit);
    const double threshold = limit - margin;
    const double target = limit - 2.0 * margin;
    return speed > threshold ? target / speed : 1.0;
}

void OnlineMovePlanner6::lowerSpeedFactor(double f, double leadLookAheadVel, double commanded) {
    double candidate = 1.0;
    if (f < 1.0) {
        // The reduction as a share of the commanded speed; with no commanded
        // speed on the lead there is nothing to compare with, and the share
        // of the speed applied now is taken.
        const double r = std::fabs(commanded) > kNoSpeed ? std::fabs(f * leadLookAheadVel / commanded)
                                                          : f * appliedSpeedFactor;
        candidate = std::min(r, 1.0);
    }
    if (candidate < speedFactor) speedFactor = candidate;
}

void OnlineMovePlanner6::limitJointMoveSpeed(v::kdl::Solver6& solver) {
    Vector6 qs, qv;
    for (int i = 0; i < kArmGeneratorAxes; ++i) {
        qs[i] = stopLookAheadJoints[i];
        qv[i] = lookAheadJointVel[i];
    }
    const double f = std::min({tcpTerm(solver, qs, qv), elbowTerm(qs, qv), toolPointTerm(solver, qs, qv)});
    const int lead = armSpeedTo->mainAxis();
    const bool leadValid = lead >= 0 && lead < v::tpl::kMaxAxes && lead < v::tpl::OnlineSpeedTo::kAxes;
    const double commanded = leadValid ? motionInput.input[lead].vmax * currentOverride() : 0.0;
    lowerSpeedFactor(f, leadValid ? lookAheadJointVel[lead] : 0.0, commanded);
}

int OnlineMovePlanner6::flangeToJoints(v::kdl::Solver6& solver, const Vector6& flange, Vector6& q, Vector6& qd,
                                       Vector6& qdd) {
    Vector6 reference;
    for (int i = 0; i < kArmGeneratorAxes; ++i) reference[i] = feedbackResult.joint_pos[i];
    const int code = solver.ik(reference, flange, true, q, false);
    if (code != 0) {
        checkpoint(ONLINE_CP_IK_SETPOINT_FAILED);
        return code;
    }
    for (int i = 0; i < kArmGeneratorAxes; ++i) {
        jointVelDiff[i]->diff(q[i], qd[i]);
        jointAccDiff[i]->diff(qd[i], qdd[i]);
        execResult.joint_pos[i] = q[i];
        execResult.joint_vel[i] = qd[i];
        execResult.joint_acc[i] = qdd[i];
    }
    return 0;
}

int OnlineMovePlanner6::cartesianIk(v::kdl::Solver6& solver) {
    Vector6 q, qd, qdd;
    int code = flangeToJoints(solver, execResult.flange_pos, q, qd, qdd);
    if (code != 0) return code;
    Vector6 reference;
    for (int i = 0; i < kArmGeneratorAxes; ++i) reference[i] = feedbackResult.joint_pos[i];
    solver.fkvelo_Euler(q, qd, execResult.flange_vel);
    solver.fkacc_Euler(q, qd, qdd, execResult.flange_acc);

    Vector6 qx, qz;
    code = solver.ik(reference, lookAheadPose, true, qx, false);
    if (code != 0) {
        checkpoint(ONLINE_CP_IK_LOOKAHEAD_FAILED);
        return code;
    }
    code = solver.ik(reference, lookAheadNextPose, true, qz, false);
    if (code != 0) {
        checkpoint(ONLINE_CP_IK_NEXT_FAILED);
        return code;
    }
    const Vector6 qv = (qz - qx) / cycleTime;
    const double f = std::min({jointTerm(qv), elbowTerm(qx, qv), toolPointTerm(solver, qx, qv)});
    if (f >= 1.0) return 0;
    // The lowered joint speed as a rate of the generator's displacement, in
    // the frames the displacement is made in.
    Vector6 v;
    solver.fkvelo_Euler(qx, qv * f, v);
    solver.setToolAndUserFrame(moveTool, trajCoordinate[TRAJ_FRAME_USER], moveBase);
    Vector6 x = lookAheadPose;
    solver.flangeBaseToUserToolFrame_Euler(x, v);
    const Vector6 x2 = x + v * cycleTime;
    const v::mbl::Frame current = v::mbl::Frame::fromCartVector(currentPose, v::mbl::XYZ_FIXED).Inverse();
    const auto relative = [&current](const Vector6& p) {
        Vector6 si = p;
        for (int c = 0; c < kTranslationAxes; ++c) si[c] *= v::mbl::mm2m;
        for (int c = kFirstRotationAxis; c < kCartesianAxes; ++c) si[c] *= v::mbl::deg2rad;
        const v::mbl::Frame f2(v::mbl::Matrix4(current.homogeneous *
                                               v::mbl::Frame::fromCartVector(si, v::mbl::XYZ_FIXED).homogeneous));
        Vector6 d = f2.toCartVector(v::mbl::XYZ_FIXED);
        for (int c = 0; c < kTranslationAxes; ++c) d[c] *= v::mbl::m2mm;
        for (int c = kFirstRotationAxis; c < kCartesianAxes; ++c) d[c] *= v::mbl::rad2deg;
        return d;
    };
    const Vector6 rate = (relative(x2) - relative(x)) / cycleTime;
    const int lead = armSpeedTo->mainAxis();
    const bool leadValid = lead >= 0 && lead < kArmGeneratorAxes;
    const double commanded = leadValid ? motionInput.input[lead].vmax * currentOverride() : 0.0;
    const double candidate =
        std::fabs(commanded) > kNoSpeed ? std::fabs(rate[lead]) / std::fabs(commanded) : f * appliedSpeedFactor;
    if (candidate < speedFactor) speedFactor = candidate;
    return 0;
}

bool OnlineMovePlanner6::linkedFlange(v::kdl::Solver6& solver, int k, int install,
                                      const double (&axes)[kSchemeAxisSlots], Vector6& flange) {
    const Vector6& tool = trajCoordinate[TRAJ_FRAME_TOOL];
    Vector6 tcp = feedbackResult.flange_pos;
    if (install == v::tpl::EAXIS_INSTALL_INDEPENDENT) {
        // The scheme carries the work: the TCP keeps its pose relative to
        // the scheme's end.
        double before[kSchemeAxisSlots];
        for (int j = 0; j < kSchemeAxisSlots; ++j) before[j] = feedbackResult.eaxis_states[k].pos[j];
        Vector6 u0, u1;
        if (!schemeUserFrame(k, before, u0) || !schemeUserFrame(k, axes, u1)) return false;
        solver.setToolAndUserFrame(tool, u0, moveBase);
        solver.flangeBaseToUserToolFrame_Euler(tcp);
        solver.setToolAndUserFrame(tool, u1, moveBase);
    } else {
        // The scheme carries the arm: the TCP keeps its pose in the user
        // frame while the base moves. The previous set-point's frames are
        // in mm and deg like the rest of it.
        solver.setToolAndUserFrame(feedbackResult.tool_frame, feedbackResult.wobj_frame, feedbackResult.base_frame);
        solver.flangeBaseToUserToolFrame_Euler(tcp);
        solver.setToolAndUserFrame(tool, trajCoordinate[TRAJ_FRAME_USER], railBase(k, axes));
    }
    flange = tcp;
    solver.userToolToFlangeBaseFrame_Euler(flange);
    return true;
}

int OnlineMovePlanner6::linkedJogIk(v::kdl::Solver6& solver) {
    if (movePathType != ONLINE_PATH_EAXIS_JOG || !robotLink || eaxisSchemeNum <= 0) return 0;
    int k = -1;
    for (int s = 0; s < eaxisSchemeNum && k < 0; ++s) {
        for (int j = 0; j < kSchemeAxisSlots; ++j) {
            if (std::fabs(eaxisSchemeParams[s].axes[j].motion.vmax) > 1e-6) k = s;
        }
    }
    if (k < 0) return 0;
    const int install = eaxisSchemeParams[k].install;
    if (install != v::tpl::EAXIS_INSTALL_INDEPENDENT && install != v::tpl::EAXIS_INSTALL_SERIAL) return 0;

    double now[kSchemeAxisSlots];
    for (int j = 0; j < kSchemeAxisSlots; ++j) now[j] = execResult.eaxis_states[k].pos[j];
    Vector6 flange;
    if (!linkedFlange(solver, k, install, now, flange)) return 0;
    Vector6 q, qd, qdd;
    int code = flangeToJoints(solver, flange, q, qd, qdd);
    if (code != 0) return code;
    Vector6 reference;
    for (int i = 0; i < kArmGeneratorAxes; ++i) reference[i] = feedbackResult.joint_pos[i];
    execResult.flange_pos = flange;
    solver.fkvelo_Euler(q, qd, execResult.flange_vel);
    solver.fkacc_Euler(q, qd, qdd, execResult.flange_acc);

    // Look-ahead: the scheme one cycle before and at its stopping point.
    double qa[kSchemeAxisSlots], qb[kSchemeAxisSlots];
    for (int j = 0; j < kSchemeAxisSlots; ++j) {
        const int idx = kSchemeAxisSlots * k + j;
        qb[j] = eAxisStopLookAhead[idx];
        qa[j] = qb[j] - eAxisLookAheadVel[idx] * cycleTime;
    }
    Vector6 flangeA, flangeB, jointsA, jointsB;
    if (!linkedFlange(solver, k, install, qa, flangeA) || !linkedFlange(solver, k, install, qb, flangeB)) return 0;
    code = solver.ik(reference, flangeA, true, jointsA, false);
    if (code == 0) code = solver.ik(reference, flangeB, true, jointsB, false);
    if (code != 0) {
        checkpoint(ONLINE_CP_IK_SETPOINT_FAILED);
        return code;
    }
    const Vector6 qv = (jointsB - jointsA) / cycleTime;
    const double f = std::min({jointTerm(qv), elbowTerm(jointsA, qv), toolPointTerm(solver, jointsA, qv)});
    // The lead may be an axis of another scheme: only a lead of the jogged
    // scheme has a commanded speed to compare with.
    const int lead = eAxisSpeedTo->mainAxis();
    const int axis = lead - kSchemeAxisSlots * k;
    const bool leadValid = axis >= 0 && axis < kSchemeAxisSlots;
    const double commanded = leadValid ? eaxisSchemeParams[k].axes[axis].motion.vmax * currentOverride() : 0.0;
    lowerSpeedFactor(f, leadValid ? eAxisLookAheadVel[lead] : 0.0, commanded);
    return 0;
}

void OnlineMovePlanner6::inverseKinematice() {
    checkpoint(ONLINE_CP_IK_ENTER);
    errorId = 0;
    updateMoveBase();
    execResult.tool_frame = trajCoordinate[TRAJ_FRAME_TOOL];
    execResult.wobj_frame = trajCoordinate[TRAJ_FRAME_USER];
    execResult.base_frame = moveBase;
    auto* solver = dynamic_cast<v::kdl::Solver6*>(robotSolver);
    if (solver == nullptr) {
        // Without an arm model the joints are the whole set-point.
        checkpoint(ONLINE_CP_IK_DONE);
        return;
    }
    if (execResult.motion_mode == 1) {
        errorId = cartesianIk(*solver);
        if (errorId != 0) return;
    } else if (execResult.motion_mode == 0) {
        Vector6 q, qd, qdd;
        for (int i = 0; i < kArmGeneratorAxes; ++i) {
            q[i] = execResult.joint_pos[i];
            qd[i] = execResult.joint_vel[i];
            qdd[i] = execResult.joint_acc[i];
        }
        solver->fk(q, execResult.flange_pos);
        solver->fkvelo_Euler(q, qd, execResult.flange_vel);
        solver->fkacc_Euler(q, qd, qdd, execResult.flange_acc);
        if (movePathType == ONLINE_PATH_JOINT) limitJointMoveSpeed(*solver);
        errorId = linkedJogIk(*solver);
        if (errorId != 0) return;
    }
    solver->setToolAndUserFrame(execResult.tool_frame, execResult.wobj_frame, execResult.base_frame);
    execResult.tcp_pos = execResult.flange_pos;
    execResult.tcp_vel = execResult.flange_vel;
    execResult.tcp_acc = execResult.flange_acc;
    solver->flangeBaseToUserToolFrame_Euler(execResult.tcp_pos, execResult.tcp_vel, execResult.tcp_acc);
    checkpoint(ONLINE_CP_IK_DONE);
}

}  // namespace rtl
}  // namespace v
