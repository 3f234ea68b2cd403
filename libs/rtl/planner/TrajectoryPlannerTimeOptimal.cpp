// The time-optimal step of the planner: while a move flagged time-optimal
// (or acceleration-optimal) runs without a blend, its lead axis follows the
// fastest speed the joint, elbow and TCP limits allow along the present
// direction, accelerates as hard as the joint torques allow and is handed
// back to the segment's own law once a jerk-limited stop would only just
// end at the target. Runs every 4 ms inside excute; allocates nothing.
#include <algorithm>
#include <cmath>

#include "rtl/planner/OptMotionConstraintCalc.h"
#include "rtl/planner/PlannerLeadAxis.h"
#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/PlannerUnits.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "tpl/law/AbstractPlanner.h"
#include "common/ArmJoints.h"
#include "common/CyclePeriods.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::Vector6;

using v::common::kArmJoints;
using v::common::kRotationAxes;
// Error codes of the segment that stop the move (bit of the failure class).
constexpr int kSegmentErrorBit = 0x200000;
// Lead length (mm or deg) that must remain for the step to take over, and
// the margin by which a stop must end before the target: Cartesian path
// lead, everything else.
constexpr double kCartTakeOverLength = 15.0;
constexpr double kOtherTakeOverLength = 5.0;
// Jerk share of the stop check, arc share of the speed limit.
constexpr double kStopJerkShare = 0.9;
constexpr double kArcSpeedShare = 0.9;
// A stop that does not end at rest by more than this fails.
constexpr double kStopRestSpeed = 0.1;
// The speed limit handed back lies this above the tracked speed.
constexpr double kHandBackSpeedMargin = 1.0;
// Smallest user ratio the hand-back divides by.
constexpr double kMinUserRatio = 0.001;
// Accelerations at or below this are not written into the law.
constexpr double kMinLawAcc = 1.0;
// The TCP and joint speed checks of the predicted state keep these margins
// above kCheckMarginFrom (mm/s, deg/s).
constexpr double kCheckMarginFrom = 150.0;
constexpr double kTcpCheckMargin = 10.0;
constexpr double kJointCheckMargin = 5.0;

}  // namespace

// ---- constraints ----

void TrajectoryPlanner::calOptMotionConstraints(const TrajPlanResult& result, int32_t pathType, unsigned leadAxis,
                                                v::tpl::optMotionConstraints& constraints) {
    if (!solver6) {
        constraints = v::tpl::optMotionConstraints();
        return;
    }
    OptMotionConstraintCalc::Input in;
    in.q = plan::first6(result.joint_pos);
    in.qd = plan::first6(result.joint_vel);
    in.qdd = plan::first6(result.joint_acc);
    in.cartAcc = result.tcp_acc;
    in.normalAcc = cmdState.normal_acc;
    in.pathType = pathType;
    in.leadAxis = leadAxis;
    OptMotionConstraintCalc::compute(*solver6, elbowSolver, jointLimit, cartLimit, gravity, in, constraints);
}

void TrajectoryPlanner::raiseAccToOptConstraints(const v::tpl::optMotionConstraints& c, bool jointSpace,
                                                 v::tpl::MotionInputParams& motion) {
    if (jointSpace) {
        for (int i = 0; i < kArmJoints; ++i)
            motion.input[i].amax = std::max(motion.input[i].amax, std::fabs(c.jointAccA[i]));
        return;
    }
    double& path = motion.input[lead::kPath].amax;
    path = std::max(path, norm3(c.cartAccA));
    for (int k = 0; k < kRotationAxes; ++k) {
        double& amax = motion.input[v::tpl::kFirstOriAxis + k].amax;
        amax = std::max(amax, std::fabs(c.cartAccA[kFirstAngle + k]));
    }
}

int TrajectoryPlanner::cartesianToJointState(v::tpl::StateNew& state, bool moveUserFrame, const Vector6& tool,
                                             const Vector6& user, const Vector6& ref, Vector6& q, Vector6& qd) {
    eAxisSolverCur->calStateUserToolToFlangeBase(isEaxisUser, moveUserFrame, tool, user,
                                                 trajCoordinate[TRAJ_FRAME_BASE], state);
    const Vector6 pose = plan::first6(state.q);
    solver6->ik(ref, pose, true, q, false);
    const int error = solver6->getError();
    solver6->ikvelo_Euler(plan::first6(state.v), pose, q, qd);
    return error;
}

void TrajectoryPlanner::updateMotionLawWithOptCons() {
    if (!curTraj) return;
    const unsigned lead = std::min<unsigned>(curTraj->getCurLeadAxis(), v::tpl::kMaxAxes - 1);
    const double applied = veloScaleInput.appliedScale;
    const v::tpl::optMotionConstraints& c = optConstraints;
    if (jointSpaceState) {
        const unsigned j = std::min<unsigned>(lead, kArmJoints - 1);
        const bool fast = std::fabs(cmdStatePrev.v[j]) > jointLimit.maxVel[j] * applied;
        const v::mbl::Vector10& acc = fast ? c.jointAccB : c.jointAccA;
        for (int i = 0; i < kArmJoints; ++i)
            if (std::fabs(acc[i]) > kMinLawAcc) motionInput.input[i].amax = std::fabs(acc[i]);
        return;
    }
    const double speed = std::sqrt(cmdStateJoint.v[0] * cmdStateJoint.v[0] + cmdStateJoint.v[1] * cmdStateJoint.v[1] +
                                   cmdStateJoint.v[2] * cmdStateJoint.v[2]);
    const bool fast = speed > motionInput.input[lead::kPath].vmax * applied;
    const double lin = norm3(fast ? c.cartAccB : c.cartAccA);
    if (lin > kMinLawAcc) motionInput.input[lead::kPath].amax = lin;
    for (int k = 0; k < kRotationAxes; ++k) {
        double& amax = motionInput.input[v::tpl::kFirstOriAxis + k].amax;
        amax = std::max(amax, std::fabs(c.cartAccA[kFirstAngle + k]));
    }
}

// ---- the per-cycle step ----

double TrajectoryPlanner::optTakeOverLength(unsigned lead, bool jointPath) const {
    return lead == lead::kPath && !jointPath ? kCartTakeOverLength : kOtherTakeOverLength;
}

void TrajectoryPlanner::readOptLeadState() {
    v::tpl::InterpOutputParams interp;
    curTraj->getCurTrajInterpValues(&interp);
    const unsigned lead = std::min<unsigned>(curTraj->getCurLeadAxis(), v::tpl::kMaxAxes - 1);
    const v::tpl::SingleInterpOutput& o = interp.output[lead];
    const bool magnitudes = plan::isJointMove(pathInput.pathType);
    optLeadPos = magnitudes ? std::fabs(o.position) : o.position;
    optLimitValue = magnitudes ? std::fabs(o.velocity) : o.velocity;
    optLeadAcc = magnitudes ? std::fabs(o.acceleration) : o.acceleration;
    // The law reports no jerk; the tracker's first step commands one.
    optLeadJerk = 0.0;
}

void TrajectoryPlanner::optHandBackStep() {
    optPrevState = optState;
    curTraj->excute();
    curTraj->lookAhead.clear();
    curTraj->lookAheadRunInterp(&curTraj->lookAhead, 0, kLookAheadHorizon);
    optValid = false;
    if (curTraj->getInterpStateStatus() == v::tpl::SEG_PAUSED) optState = OPT_PAUSED;
}

int TrajectoryPlanner::excuteTimeOptimalPathPlan() {
    if (!curTraj) return 0;
    const int32_t t = pathInput.pathType;
    switch (optState) {
        case OPT_TRACKING:
            if (plan::pauseLike(cmdInput.cmd)) {
                optPrevState = OPT_TRACKING;
                optState = OPT_HANDED_BACK;
                setOptTrajParams();
                optHandBackStep();
                break;
            }
            if (cmdInput.cmd == v::tpl::CMD_REPLAN) {
                cmdInput.cmd = lastUserCmd;
                curTraj->setCmdInputParams(cmdInput);
            }
            optPrevState = OPT_TRACKING;
            optValid = true;
            break;
        case OPT_PAUSED: {
            const bool resume = cmdInput.cmd == v::tpl::CMD_RESUME ||
                                (cmdInput.cmd == v::tpl::CMD_REPLAN && !zeroSpeedHold && execState == EXEC_HELD);
            if (resume) {
                cmdInput.cmd = v::tpl::CMD_RESUME;
                optPrevState = OPT_PAUSED;
                optState = OPT_RESUMING;
                curTraj->excute();
            }
            break;
        }
        case OPT_ARMED: {
            curTraj->excute();
            if (curTraj->getInterpStateStatus() != v::tpl::SEG_PLANNING) {
                // Only a failure of the segment is reported; the error id
                // of other steps (notices) stays.
                const int code = curTraj->getError();
                if ((code & kSegmentErrorBit) != 0) {
                    errorId = code;
                    if (ikErrorOption) execState = EXEC_ERROR;
                }
                return 0;
            }
            double remain = 0.0;
            curTraj->getCurLeadAxisRemainLengthDescribedAtU(&remain);
            const unsigned lead = curTraj->getCurLeadAxis();
            const bool jointPath = t == v::tpl::PATH_JOINT || t == v::tpl::PATH_JOINT2;
            if (remain > optTakeOverLength(lead, jointPath)) {
                optPrevState = OPT_ARMED;
                optState = OPT_TRACKING;
                optValid = false;
                curTraj->setOpt(optOn);
                curTraj->setAccOpt(accOptOn);
            } else {
                curTraj->setOpt(false);
                curTraj->setAccOpt(false);
            }
            readOptLeadState();
            break;
        }
        case OPT_HANDED_BACK:
            if (optPrevState == OPT_TRACKING) setOptTrajParams();
            optHandBackStep();
            break;
        case OPT_RESUMING: {
            curTraj->excute();
            readOptLeadState();
            if (curTraj->getInterpStateStatus() == v::tpl::SEG_PLANNING) {
                double remain = 0.0;
                curTraj->getCurLeadAxisRemainLengthDescribedAtU(&remain);
                if (remain > optTakeOverLength(curTraj->getCurLeadAxis(), jointSpaceState)) {
                    optTracker.cmdAcc = 0.0;
                    optTracker.cmdJerk = 0.0;
                    optTracker.initialised = false;
                    optTracker.limitHistory = 1.0;
                    optValid = false;
                    optPrevState = OPT_RESUMING;
                    optState = OPT_TRACKING;
                }
            }
            break;
        }
        default:
            break;
    }
    if (curTraj->getInterpStateStatus() == v::tpl::SEG_INTERPOLATING && optValid) return optTrackLeadSpeed();
    return 0;
}

double TrajectoryPlanner::optSpeedRatio() const {
    // The protective-stop and look-ahead ratios bound the lead speed as they
    // bound every planned law; a ratio above 1 never raises it.
    const v::tpl::VeloScaleInputParams& s = veloScaleInput;
    double r = std::min({1.0, s.userScale, s.limitScale, s.appliedScale});
    return std::max(r, kMinSpeedRatio);
}

int TrajectoryPlanner::optTrackLeadSpeed() {
    const unsigned lead = std::min<unsigned>(curTraj->getCurLeadAxis(), v::tpl::kMaxAxes - 1);
    const v::tpl::optMotionConstraints& c = optConstraints;
    const int32_t t = pathInput.pathType;

    // 1. Limits of the lead axis.
    double V = 0.0, A1 = 0.0, A2 = 0.0, J = 0.0;
    if (jointSpaceState) {
        const unsigned j = std::min<unsigned>(lead, kArmJoints - 1);
        V = std::min(jointLimit.maxVel[j], std::fabs(c.jointVel[j]));
        A1 = c.jointAccA[j];
        A2 = c.jointAccB[j];
        J = std::fabs(motionInput.input[lead].jmax);
        // A joint segment plans with the joint's default jerk unless the
        // move's own jerk counts (acceleration-optimal): the law in force
        // tells which.
        v::tpl::SingleMotionInput planned;
        curTraj->getLeadAxisMotionIn(&planned);
        if (std::fabs(planned.jmax) > 0.0) J = std::fabs(planned.jmax);
    } else if (lead == lead::kPath) {
        V = std::min(norm3(c.cartVel), cartLimit.maxLinVel);
        A1 = norm3(c.cartAccA);
        A2 = norm3(c.cartAccB);
        J = std::fabs(motionInput.input[lead::kPath].jmax);
        if (OptMotionConstraintCalc::arcPath(t)) V *= kArcSpeedShare;
    } else {
        Vector6 pose = plan::first6(cmdState.q);
        Vector6 vel = c.cartVel;
        Vector6 accA = c.cartAccA;
        Vector6 accB = c.cartAccB;
        Vector6 poseB = pose;
        Vector6 velB = vel;
        calVeloTransInv(startTcpPose, cycleTime, false, pose, vel, accA);
        calVeloTransInv(startTcpPose, cycleTime, false, poseB, velB, accB);
        const int k = std::min<int>(static_cast<int>(lead) + 2, kArmJoints - 1);
        V = std::fabs(vel[k]);
        A1 = accA[k];
        A2 = accB[k];
        J = std::fabs(motionInput.input[v::tpl::kFirstOriAxis].jmax);
    }
    V *= optSpeedRatio();

    // 2.
    OptSpeedTracker::Lead state{optLeadPos, optLimitValue, optLeadAcc, optLeadJerk};
    optLeadPrev = state;
    if (J <= 0.0 || cycleTime <= 0.0) {
        // Without a jerk limit nothing can be tracked: the segment's own
        // law goes on from the present state.
        optLimitHit = true;
        return -1;
    }
    const double accLimit = state.vel < V ? std::fabs(A1) : std::fabs(A2);

    // 3. The tracker (its reset-managed part lives in optTracker).
    optSpeedTracker.cmdAcc = optTracker.cmdAcc;
    optSpeedTracker.cmdJerk = optTracker.cmdJerk;
    optSpeedTracker.initialised = optTracker.initialised;
    optSpeedTracker.limitHistory = optTracker.limitHistory != 0.0;
    optSpeedTracker.step(V, accLimit, J, cycleTime, state);
    optTracker.cmdAcc = optSpeedTracker.cmdAcc;
    optTracker.cmdJerk = optSpeedTracker.cmdJerk;
    optTracker.initialised = optSpeedTracker.initialised;
    optTracker.limitHistory = optSpeedTracker.limitHistory ? 1.0 : 0.0;
    optLeadPos = state.pos;
    optLimitValue = state.vel;
    optLeadAcc = state.acc;
    optLeadJerk = state.jerk;

    // 4. Stop check.
    double total = 0.0;
    curTraj->getCurLeadAxisLengthDescribedAtU(&total);
    optRemain = total - optLeadPos;
    optHandAcc = std::fabs(A2);
    optHandJerk = J;
    const double stopJerk = kStopJerkShare * J;
    v::tpl::SingleMotionInput in;
    in.p0 = optLeadPos;
    in.v0 = optLimitValue;
    in.a0 = optLeadAcc;
    in.p1 = total;
    in.v1 = 0.0;
    in.a1 = 0.0;
    in.vmax = std::max(V, optLimitValue);
    in.amax = std::max(std::fabs(A2), std::fabs(optLeadAcc));
    in.jmax = stopJerk;
    in.T = 0.0;
    in.cycle = v::common::kArmCycle;
    v::tpl::SingleMotionOutput profile;
    v::tpl::SingleInterpInput stop;
    const int planned = v::tpl::AbstractPlanner::type4SStopOTG(in, 1.0, &profile, &stop);

    const double a = optLeadAcc, v = optLimitValue;
    const double peak = a * a / (2.0 * stopJerk) + v;
    const double userMax = motionInput.input[lead].vmax * veloScaleInput.userScale;
    if ((!optOn && userMax < peak) || std::fabs(stop.v1) > kStopRestSpeed) {
        optLimitHit = true;
        return -1;
    }
    // The state at the end of the acceleration ramp-down: the fastest one
    // this step leads to, which the no-blend stage checks against the limits.
    const double T = a > 0.0 ? a / stopJerk : 0.0;
    v::tpl::SingleInterpOutput top;
    top.position = optLeadPos + v * T + a * T * T / 2.0 - stopJerk * T * T * T / 6.0;
    top.velocity = v + a * T - stopJerk * T * T / 2.0;
    top.acceleration = 0.0;
    curTraj->calOptCycleValues(top, true);
    optStopDist = stop.p1 - optLeadPos;
    const double margin = optTakeOverLength(lead, jointSpaceState);
    if (std::fabs(optStopDist - optRemain) >= margin && optStopDist <= optRemain && optStopDist >= 0.0 &&
        planned == 0)
        return 0;
    optLimitHit = true;
    return 1;
}

// ---- applying the result ----

void TrajectoryPlanner::optCycleFromLead(bool viaKind) {
    v::tpl::SingleInterpOutput lead;
    lead.position = optLeadPos;
    lead.velocity = optLimitValue;
    lead.acceleration = optLeadAcc;
    curTraj->calOptCycleValues(lead, viaKind);
}

void TrajectoryPlanner::calOptInterpingParams(int result) {
    if (!curTraj) return;
    if (result == 0) {
        optCycleFromLead(false);
        optHandSaved[0] = std::max(optHandAcc, std::fabs(optLeadAcc));
        optHandSaved[1] = optHandJerk;
        return;
    }
    if (result == 1) {
        optPrevState = optState;
        optState = OPT_HANDED_BACK;
        optPrevState = OPT_TRACKING;
        optCycleFromLead(false);
        return;
    }
    optPrevState = optState;
    optState = OPT_HANDED_BACK;
    optHandAcc = optHandSaved[0];
    optHandJerk = optHandSaved[1];
    optLeadPos = optLeadPrev.pos;
    optLimitValue = optLeadPrev.vel;
    optLeadAcc = optLeadPrev.acc;
    optLeadJerk = optLeadPrev.jerk;
    double total = 0.0;
    curTraj->getCurLeadAxisLengthDescribedAtU(&total);
    optRemain = total - optLeadPos;
    optPrevState = OPT_TRACKING;
    optCycleFromLead(false);
    setOptTrajParams();
    curTraj->excute();
    optPrevState = OPT_HANDED_BACK;
}

void TrajectoryPlanner::setOptTrajParams() {
    if (!curTraj) return;
    const unsigned lead = std::min<unsigned>(curTraj->getCurLeadAxis(), v::tpl::kMaxAxes - 1);
    v::tpl::SingleMotionInput& in = motionInput.input[lead];
    // A hand-over before the tracker ever ran keeps the law's own limits.
    if (optHandAcc > 0.0) in.amax = optHandAcc;
    if (optHandJerk > 0.0) in.jmax = optHandJerk;
    // A lead handed over while it still speeds up goes on speeding up while
    // its acceleration ramps down at the handed jerk. A speed limit below
    // that rise leaves the law no plan at that jerk, and the law then plans
    // with a steeper one: the limit takes the rise in.
    double rise = 0.0;
    if (optLeadAcc > 0.0 && in.jmax > 0.0) rise = optLeadAcc * optLeadAcc / (2.0 * in.jmax);
    in.vmax = std::max(in.vmax, optLimitValue + rise + kHandBackSpeedMargin);
    // The segment multiplies the user ratio back in.
    if (veloScaleInput.userScale > kMinUserRatio) in.vmax /= veloScaleInput.userScale;
    curTraj->setMotionParams(motionInput);
    if (!plan::pauseLike(cmdInput.cmd)) cmdInput.cmd = v::tpl::CMD_REPLAN;
    curTraj->setCmdInputParams(cmdInput);
}

// ---- the no-blend stage's branch ----

bool TrajectoryPlanner::optStateWithinLimits() {
    v::tpl::StateNew predicted;
    curTraj->getOptState(&predicted);
    const Vector6 savedTool = solver6->getToolCoordinate();
    const Vector6 savedUser = solver6->getUserCoordinate();
    const Vector6 savedBase = solver6->getBaseCoordinate();
    solver6->setToolAndUserFrame(trajCoordinate[TRAJ_FRAME_TOOL], trajCoordinate[TRAJ_FRAME_USER],
                                 trajCoordinate[TRAJ_FRAME_BASE]);
    bool within = true;
    // The speed ratios bound the joints as they bound the tracked lead.
    const double ratio = optSpeedRatio();
    if (jointSpaceState) {
        const Vector6 q = plan::first6(predicted.q);
        const Vector6 qd = plan::first6(predicted.v);
        Vector6 pose, vel;
        solver6->fk(q, pose);
        solver6->fkvelo_Euler(q, qd, vel);
        solver6->flangeBaseToUserToolFrame_Euler(pose, vel);
        const double limit = cartLimit.maxLinVel;
        const double used = limit > kCheckMarginFrom ? std::fabs(limit - kTcpCheckMargin) : std::fabs(limit);
        // A TCP limit of 0 is not configured.
        if (limit > 0.0 && norm3(vel) > used * ratio) within = false;
    } else {
        Vector6 pose = plan::first6(predicted.q);
        Vector6 vel = plan::first6(predicted.v);
        solver6->userToolToFlangeBaseFrame_Euler(pose, vel);
        Vector6 q, qd;
        solver6->ik(plan::first6(ikSeedJoints), pose, true, q, false);
        solver6->ikvelo_Euler(vel, q, qd);
        for (int i = 0; i < kArmJoints && within; ++i) {
            const double w = jointLimit.maxVel[i];
            const double used = std::fabs(w) > kCheckMarginFrom ? std::fabs(w) - kJointCheckMargin : std::fabs(w);
            if (std::fabs(qd[i]) > used * ratio) within = false;
        }
        // A clean solve leaves the error id of other steps alone.
        const int code = solver6->getError();
        if (code != 0) {
            errorId = code;
            takeSolverText();
        }
    }
    solver6->setToolAndUserFrame(savedTool, savedUser, savedBase);
    return within;
}

void TrajectoryPlanner::excuteTimeOptimalBranch() {
    // The executive refreshes the bounds only for time-optimal moves; an
    // acceleration-optimal one needs them as much.
    if (!optOn && accOptOn && curTraj)
        calOptMotionConstraints(execResult, pathInput.pathType, curTraj->getCurLeadAxis(), optConstraints);
    int r = excuteTimeOptimalPathPlan();
    if (!optValid) return;
    if (r == 0 && solver6 && !optStateWithinLimits()) {
        optLimitHit = true;
        r = -1;
        const unsigned lead = std::min<unsigned>(curTraj->getCurLeadAxis(), v::tpl::kMaxAxes - 1);
        motionInput.input[lead].vmax = optLimitValue;
    }
    calOptInterpingParams(r);
}

}  // namespace rtl
}  // namespace v
