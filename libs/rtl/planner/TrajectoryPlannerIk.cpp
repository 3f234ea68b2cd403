// The planner's per-cycle inverse kinematics: turns the cycle's state (and
// the shaped or weave state) into the joint and Cartesian set-point, keeps
// the raw set-point and the resume point, and reports a pause only once the
// motion has settled. Runs every 4 ms; allocates nothing (error texts are
// copied only when the solver's code changes).
#include <algorithm>
#include <cmath>

#include "kdl/SolverI.h"
#include "mbl/Frame.h"
#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/PlannerUnits.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::Vector10;
using v::mbl::Vector3;
using v::mbl::Vector6;

using v::common::kArmJoints;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
constexpr int kCommandPass = 0;
constexpr int kShapedPass = 1;
// Solver error of a singular target.
constexpr int kIkSingular = v::kdl::SolverI::kErrorBase + v::kdl::SolverI::E_SINGULARITY;
// Joint velocities below this (deg/s) after a Cartesian pass are noise.
constexpr double kVelocityNoise = 1e-7;
// A resume point is kept only beyond this distance back (mm).
constexpr double kMinResumeLength = 0.001;
// Cycles a paused move with a constrained orientation is still reported
// running, and the grace cycles after that.
constexpr int32_t kOriPauseCycles = 24;
constexpr int32_t kPauseGraceCycles = 1;
// The pre-Bezier blend start takes this for the square root of two.
constexpr double kPreBezierRoot2 = 1.414;
// Lines: a TCP this close to the start (m) takes its direction from the
// velocity; the approach axis must leave the path by more than 5 degrees
// to be the frame's reference; a candidate must be better by this much.
constexpr double kStartDistance = 0.001;
constexpr double kApproachBound = 0.9961946980917455;  // cos(0.08726646259971647)
constexpr double kCandidateMargin = 1e-6;

bool cartesianShaped(int32_t t) {
    switch (t) {
        case 1: case 2: case 3: case 4: case 9: case 11: case 17: case 21: case 31: return true;
        default: return false;
    }
}

// A resume point is kept on lines and arcs.
bool resumeApplies(int32_t t) { return plan::isLineOrArc(t); }

// Results of one inverse-kinematics pass.
enum PassResult : int {
    PASS_DONE = 0,
    PASS_NONE = 1,
    PASS_FATAL = 2,
};

}  // namespace

void TrajectoryPlanner::IKSolverCycle() {
    // 1.
    checkpoint(kCheckpointIkEnter);
    cartCmdValid = false;
    if (!solver6 || !eAxisSolverCur) return;
    const Vector6 savedTool = solver6->getToolCoordinate();
    const Vector6 savedUser = solver6->getUserCoordinate();
    const Vector6 savedBase = solver6->getBaseCoordinate();

    // 2. - 8.
    for (int pass = kCommandPass; pass <= kShapedPass; ++pass) {
        const int r = ikPass(pass);
        if (r == PASS_FATAL) return;
        if (r == PASS_NONE) break;
    }

    // 9. - 14.
    solver6->setToolAndUserFrame(savedTool, savedUser, savedBase);
    pauseReport();
    tcpSpeedTrend = norm3(originResult.flange_vel) < std::sqrt(prevRawTcpVelo[0] * prevRawTcpVelo[0] +
                                                                prevRawTcpVelo[1] * prevRawTcpVelo[1] +
                                                                prevRawTcpVelo[2] * prevRawTcpVelo[2])
                        ? -1.0
                        : 1.0;
    // The pre-Bezier blend out of a joint move (joint-line, joint-arc).
    if (blendTo && plan::outOfJointBlend(headBlendInput.blendType)) {
        v::tpl::SingleMotionInput& lin = preBezierMotionInput.input[0];
        lin.v0 = norm3(originResult.flange_vel);
        lin.a0 = tcpSpeedTrend * norm3(originResult.flange_acc) / kPreBezierRoot2;
        for (int k = 0; k < kRotationAxes; ++k) {
            preBezierMotionInput.input[v::tpl::kFirstOriAxis + k].v0 =
                originResult.flange_vel[kFirstRotationAxis + k];
            preBezierMotionInput.input[v::tpl::kFirstOriAxis + k].a0 =
                originResult.flange_acc[kFirstRotationAxis + k];
        }
        blendTo->setNextTrajInfo(preBezierPathInput, preBezierMotionInput, trajCoordinate[TRAJ_FRAME_TOOL],
                                 trajCoordinate[TRAJ_FRAME_USER], trajCoordinate[TRAJ_FRAME_BASE]);
    }
    if (trajShaperOn && trajShaperResults[0].status == TrajMotionVibrationControl::kStatusValid) {
        execResult.ik_aux = trajShaperResults[0].passedLength;
    } else {
        double passed = 0.0;
        if (curTraj) curTraj->getCurPassedLengthBaseOnIndex(v::tpl::kPathAxis, &passed);
        execResult.ik_aux = passed;
    }
    checkpoint(kCheckpointIkDone);
    for (int c = 0; c < kPoseSize; ++c) prevRawTcpVelo[c] = originResult.flange_vel[c];
}

int TrajectoryPlanner::ikPass(int pass) {
    // 2. Source, frames, path type and flags of the pass.
    const Vector6* tool = &trajCoordinate[TRAJ_FRAME_TOOL];
    const Vector6* user = &trajCoordinate[TRAJ_FRAME_USER];
    const Vector6* base = &trajCoordinate[TRAJ_FRAME_BASE];
    int32_t t = pathInput.pathType;
    const bool arcToPath = pathInput.arcOriMode == plan::kArcOriToPath;
    bool jointSource = t == v::tpl::PATH_WEAVE_IN_PLACE ? true : jointSpaceState;
    bool arcFlag = arcToPath || postureOption;
    v::tpl::StateNew W = pass == kCommandPass ? cmdStatePrev : replanStatePrev;
    v::tpl::StateNew C = pass == kCommandPass ? cmdStateJoint : replanStateJoint;
    const Vector10 seedJoints = W.q;
    v::tpl::StateNew source;
    bool shapedPrev = false;
    const TrajMotionVibrationControl::ShaperResult& shaped = trajShaperResults[0];
    if (pass == kCommandPass) {
        source = cmdState;
    } else if (trajShaperOn && shaped.status == TrajMotionVibrationControl::kStatusValid) {
        source.q = shaped.pos;
        source.v = shaped.vel;
        source.a = shaped.acc;
        source.q_eaxis = shaped.auxPos;
        shapedPrev = true;
        tool = &shaped.toolFrame;
        user = &shaped.userFrame;
        base = &shaped.baseFrame;
        t = shaped.pathType;
        arcFlag = arcToPath || shaped.postureOpt != 0;
        jointSource = !cartesianShaped(t);
    } else if (weaveStepRan) {
        // The weave's state is a TCP pose for every lead, the joint-held
        // weave in place included: it goes through the inverse kinematics.
        jointSource = false;
        source.q = weaveCmdPos;
        source.v = weaveCmdVelo;
        source.a = weaveCmdAcc;
        source.q_eaxis = cmdState.q_eaxis;
    } else {
        return PASS_NONE;
    }

    // 3.
    solver6->setToolAndUserFrame(*tool, *user, *base);

    // The work state moves on by a cycle: this cycle's values are written
    // over the previous ones, against which calValue differences.
    auto advance = [&](const Vector10& q) {
        W.pre_q = W.q;
        W.pre_v = W.v;
        W.pre_q_eaxis = W.q_eaxis;
        W.pre_v_eaxis = W.v_eaxis;
        if (shapedPrev) {
            // The shaped result carries the planner's previous position in
            // its spare vector and no previous velocity.
            W.pre_q = shaped.extra;
            W.pre_v = Vector10();
        }
        W.q = q;
        W.q_eaxis = source.q_eaxis;
        W.cycle = cycleTime;
        W.frequency = 1.0 / cycleTime;
        W.calValue();
    };

    Vector6 flangePos;
    Vector6 flangeVel;
    Vector6 flangeAcc;
    auto toUserTool = [&] {
        v::tpl::StateNew f;
        plan::setFirst6(f.q, flangePos);
        plan::setFirst6(f.v, flangeVel);
        plan::setFirst6(f.a, flangeAcc);
        f.q_eaxis = W.q_eaxis;
        f.v_eaxis = W.v_eaxis;
        f.a_eaxis = W.a_eaxis;
        eAxisSolverCur->calStateFlangeBaseToUserTool(isEaxisUser, true, *tool, *user, *base, f);
        C.q = f.q;
        C.v = f.v;
        C.a = f.a;
    };

    if (!jointSource) {
        // 4. Cartesian source.
        execResult.motion_mode = plan::kCartesianResult;
        v::tpl::StateNew w;
        w.q = source.q;
        w.v = source.v;
        w.a = source.a;
        w.q_eaxis = source.q_eaxis;
        w.v_eaxis = source.v_eaxis;
        w.a_eaxis = source.a_eaxis;
        eAxisSolverCur->calStateUserToolToFlangeBase(isEaxisUser, true, *tool, *user, *base, w);
        Vector6 joints;
        if (pass == kCommandPass && shaperIkJointsValid) {
            joints = shaperIkJoints;
        } else {
            solver6->ik(plan::first6(seedJoints), plan::first6(w.q), true, joints, false);
        }
        const int e = solver6->getError();
        if (e != 0 && !(e == kIkSingular && singularityOpt)) {
            cartCmdValid = true;
            if (ikErrorOption) {
                errorId = e;
                execState = EXEC_ERROR;
                return PASS_FATAL;
            }
            // The move goes on, but joints the solver did not find are never
            // sent: the arm holds its last joints for this cycle.
            joints = plan::first6(W.q);
        }
        takeSolverText();
        Vector10 q = W.q;
        plan::setFirst6(q, joints);
        advance(q);
        for (int j = 0; j < kArmJoints; ++j)
            if (std::fabs(W.v[j]) < kVelocityNoise) W.v[j] = 0.0;

        const bool fromJoints = ((t == v::tpl::PATH_ARC || t == v::tpl::PATH_FULL_CIRCLE) && arcFlag) ||
                                t == v::tpl::PATH_BEZIER || t == v::tpl::PATH_BSPLINE;
        flangePos = plan::first6(w.q);
        flangeVel = plan::first6(w.v);
        flangeAcc = plan::first6(w.a);
        if (fromJoints) {
            if (!cartCmdValid) {
                solver6->fkvelo_Euler(joints, plan::first6(W.v), flangeVel);
                solver6->fkacc_Euler(joints, plan::first6(W.v), plan::first6(W.a), flangeVel, flangeAcc);
            }
            toUserTool();
        } else {
            C.q = source.q;
            C.v = source.v;
            C.a = source.a;
        }
    } else {
        // 5. Joint source.
        execResult.motion_mode = plan::kJointResult;
        advance(source.q);
        const Vector6 q6 = plan::first6(W.q);
        solver6->fk(q6, flangePos);
        solver6->fkvelo_Euler(q6, plan::first6(W.v), flangeVel);
        solver6->fkacc_Euler(q6, plan::first6(W.v), plan::first6(W.a), flangeAcc);
        toUserTool();
    }

    // 6. Base frame, carried along by the schemes that carry the robot.
    Vector6 baseFrame = *base;
    if (eAxisSpeedCheck) {
        for (int s = 0; s < kEAxisSchemeSlots; ++s) {
            const v::tpl::EAxisSchemeParams& scheme = eaxisSchemeParams[s];
            if (scheme.type != v::tpl::EAXIS_SCHEME_POSITIONER || !eaxisFkPosSolver[s]) continue;
            const int axes = std::min(std::max(scheme.dof, 0), kSchemeAxisSlots);
            Vector10 q;
            for (int k = 0; k < axes; ++k)
                q[k] = eaxisFromPlanner(W.q_eaxis[kSchemeAxisSlots * s + k], scheme.axes[k].axisType);
            v::mbl::Frame carrier;
            eaxisFkPosSolver[s]->JntToCart(q, carrier, axes);
            Vector6 mount;
            for (int c = 0; c < kArmJoints; ++c) mount[c] = scheme.base[c];
            const v::mbl::Frame composed(plan::frameOfPlannerPose(mount).homogeneous * carrier.homogeneous *
                                         plan::frameOfPlannerPose(*base).homogeneous);
            baseFrame = poseToPlanner(composed.toCartVector(v::mbl::XYZ_FIXED));
        }
    }

    // 7. Output.
    execResult.joint_pos = W.q;
    execResult.joint_vel = W.v;
    execResult.joint_acc = W.a;
    execResult.tcp_pos = plan::first6(C.q);
    execResult.tcp_vel = plan::first6(C.v);
    execResult.tcp_acc = plan::first6(C.a);
    execResult.cart_aux = plan::first6(C.pre_q);
    execResult.flange_pos = flangePos;
    execResult.flange_vel = flangeVel;
    execResult.flange_acc = flangeAcc;
    for (int s = 0; s < kEAxisSchemeSlots; ++s) {
        EAxisSchemeState& e = execResult.eaxis_states[s];
        for (int k = 0; k < kSchemeAxisSlots; ++k) {
            const int slot = kSchemeAxisSlots * s + k;
            e.axis_type[k] = eaxisSchemeParams[s].axes[k].axisType;
            e.pos[k] = W.q_eaxis[slot];
            e.vel[k] = W.v_eaxis[slot];
            e.acc[k] = W.a_eaxis[slot];
        }
    }
    execResult.tool_frame = *tool;
    execResult.wobj_frame = *user;
    execResult.base_frame = baseFrame;

    // 8.
    if (pass == kCommandPass) {
        originResult = execResult;
        cmdStatePrev = W;
        cmdStateJoint = C;
        resumePoint();
    } else {
        replanStatePrev = W;
        replanStateJoint = C;
    }
    return PASS_DONE;
}

void TrajectoryPlanner::resumePoint() {
    stopStateValid = false;
    if (!curTraj || !resumeApplies(pathInput.pathType) || resumePathLength <= kMinResumeLength ||
        curTraj->getCurLeadAxis() != 0)
        return;
    double passed = 0.0;
    curTraj->getCurPassedLengthBaseOnIndex(v::tpl::kPathAxis, &passed);
    const double u = std::max(0.0, passed - resumePathLength);
    v::mbl::Vector20 pos;
    v::mbl::Vector20 vel;
    v::mbl::Vector20 acc;
    curTraj->getInterpValueBasedOnU(u, 0.0, 0.0, &pos, &vel, &acc);
    v::tpl::StateNew w;
    for (int c = 0; c < kArmJoints; ++c) w.q[c] = pos[c];
    w.q_eaxis = cmdStatePrev.q_eaxis;
    const Vector6 tcp = plan::first6(w.q);
    eAxisSolverCur->calStateUserToolToFlangeBase(isEaxisUser, true, trajCoordinate[TRAJ_FRAME_TOOL],
                                                 trajCoordinate[TRAJ_FRAME_USER], trajCoordinate[TRAJ_FRAME_BASE], w);
    Vector6 joints;
    solver6->ik(plan::first6(originResult.joint_pos), plan::first6(w.q), true, joints, false);
    if (solver6->getError() != 0) return;
    plan::setFirst6(originResult.joint_pos, joints);
    originResult.joint_vel = Vector10();
    originResult.joint_acc = Vector10();
    originResult.tcp_pos = tcp;
    originResult.flange_pos = plan::first6(w.q);
    originResult.tcp_vel = Vector6();
    originResult.tcp_acc = Vector6();
    originResult.flange_vel = Vector6();
    originResult.flange_acc = Vector6();
    stopStateValid = true;
}

void TrajectoryPlanner::pauseReport() {
    if (execState != EXEC_PAUSED) {
        shaperPauseCount = 0;
        pauseGraceCount = 0;
        oriPauseCmd = false;
        return;
    }
    if (trajShaperOn) {
        if (!trajShaper->bFinished()) {
            execState = EXEC_RUNNING;
            ++shaperPauseCount;
            if (shaperPauseCount * cycleTime > shaperFinishDelay) execState = EXEC_PAUSED;
        } else {
            shaperPauseCount = 0;
            if (pauseGraceCount <= kPauseGraceCycles) {
                execState = EXEC_RUNNING;
                ++pauseGraceCount;
            }
        }
        return;
    }
    if (oriPauseCmd) {
        if (pauseGraceCount <= kPauseGraceCycles) {
            execState = EXEC_RUNNING;
            ++pauseGraceCount;
        }
        return;
    }
    // The orientation filter is told to pause only once the move has had
    // time to settle.
    execState = EXEC_RUNNING;
    if (pathInput.arcOriMode == plan::kArcOriToPath || postureOption) {
        ++pauseGraceCount;
        if (pauseGraceCount > kOriPauseCycles) {
            oriPauseCmd = true;
            pauseGraceCount = 1;
        }
    } else {
        oriPauseCmd = true;
        pauseGraceCount = 1;
    }
}

void TrajectoryPlanner::takeSolverText() {
    const int code = solver6->getError();
    if (code == ikTextCode) return;
    ikTextCode = code;
    errorMessage = solver6->strError();
    errorDetail = errorMessage;
}

void TrajectoryPlanner::calCurPlanState(Vector6& pose, Vector6& vel, Vector6& acc, v::mbl::Matrix4& pathFrame) {
    const int32_t t = pathInput.pathType;
    const bool line = t == v::tpl::PATH_LINE || t == v::tpl::PATH_LINE_TCP;
    const bool arc = t == v::tpl::PATH_ARC || t == v::tpl::PATH_FULL_CIRCLE;
    if (!line && !arc) return;

    const v::mbl::Frame tcp = plan::frameOfPlannerPose(pose);
    const Vector3 approach = tcp.rotation.matrix.col(2);
    if (line) {
        const Vector3 start{startTcpPose[0], startTcpPose[1], startTcpPose[2]};
        Vector3 x = tcp.position - start;
        if (x.norm() < kStartDistance) x = Vector3{vel[0], vel[1], vel[2]};
        if (x.norm() > 0.0) {
            x = x.normalized();
        } else {
            x = Vector3{pathFrame(0, 0), pathFrame(1, 0), pathFrame(2, 0)};
        }
        // The reference of the second axis: the approach axis, unless it
        // runs along the path; then the tool axis most across the path.
        Vector3 ref = approach;
        if (std::fabs(x.dot(approach)) >= kApproachBound) {
            ref = tcp.rotation.matrix.col(0);
            const Vector3 other = tcp.rotation.matrix.col(1);
            if (std::fabs(x.dot(other)) + kCandidateMargin < std::fabs(x.dot(ref))) ref = other;
        }
        const Vector3 y = ref.cross(x).normalized();
        const Vector3 z = x.cross(y);
        pathFrame.setIdentity();
        for (int r = 0; r < 3; ++r) {
            pathFrame(r, 0) = x[r];
            pathFrame(r, 1) = y[r];
            pathFrame(r, 2) = z[r];
            pathFrame(r, 3) = tcp.position[r];
        }
    } else {
        // The frame turns with the TCP when its normal points away from the
        // approach axis, unless arc tracking asks for the frame as it is.
        const Vector3 normal{pathFrame(0, 2), pathFrame(1, 2), pathFrame(2, 2)};
        const bool keepFrame = trackParam.trackType == v::tpl::TRACK_ARC && trackParam.arcFrameTurn;
        if (!keepFrame && normal.dot(approach) < 0.0) {
            for (int r = 0; r < 3; ++r) {
                pathFrame(r, 1) = -pathFrame(r, 1);
                pathFrame(r, 2) = -pathFrame(r, 2);
            }
        }
    }

    const v::mbl::Frame frame(pathFrame);
    v::mbl::Frame framed(frame.Inverse().homogeneous * tcp.homogeneous);
    pose = poseToPlanner(framed.toCartVector(v::mbl::XYZ_FIXED));
    const v::mbl::Matrix3 Rt = frame.homogeneous.block<3, 3>(0, 0).transpose();
    auto rotate = [&Rt](Vector6& v6) {
        const Vector3 lin = Rt * Vector3{v6[0], v6[1], v6[2]};
        const Vector3 ang = Rt * Vector3{v6[3], v6[4], v6[5]};
        for (int k = 0; k < kTranslationAxes; ++k) {
            v6[k] = lin[k];
            v6[kFirstRotationAxis + k] = ang[k];
        }
    };
    rotate(vel);
    rotate(acc);
}

}  // namespace rtl
}  // namespace v
