// Protective-stop speed ratio, speed resume and the re-plan of the running
// segment when the speed-override arbiter picks a new ratio; the online speed
// change of a running line or arc. All run on the planning thread (the first
// three inside excute) and allocate nothing.
#include <algorithm>
#include <cmath>

#include "rtl/planner/PlannerLeadAxis.h"
#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/PlannerUnits.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"

namespace v {
namespace rtl {

using v::mbl::Vector10;
using v::mbl::Vector6;
using v::tpl::StateNew;

namespace {

using v::common::kArmJoints;
constexpr int kCheckpointProtectEnter = 0x10000025;
constexpr int kCheckpointProtectDone = 0x10000026;
constexpr int kCheckpointResumeEnter = 0x1000002b;
constexpr int kCheckpointResumeDone = 0x1000002c;
constexpr int kCheckpointReplanEnter = 0x1000002d;
constexpr int kCheckpointReplanDone = 0x1000002e;

// Stop input values at or below this are "not given".
constexpr double kMinStopInput = 1e-6;
// Stop time budget: the stop time less this many cycles, at least the
// second count; stop distance budget: the distance less kDistanceReserve,
// at least kMinDistanceBudget (mm).
constexpr double kTimeReserveCycles = 10.0;
constexpr double kMinTimeBudgetCycles = 5.0;
constexpr double kDistanceReserve = 5.0;
constexpr double kMinDistanceBudget = 5.0;
// Speeds below this stop at once (mm/s or deg/s).
constexpr double kMinStopSpeed = 0.001;
// A designated point this close to the end: the move ends within budget.
constexpr double kEndsWithinBudget = 0.001;
constexpr double kRatioSnap = 0.001;

// Resume: headroom margins (a speed limit above kMarginBand is used at
// kResumeShare; joint limits less kJointResumeMargin deg/s).
constexpr double kMarginBand = 150.0;
constexpr double kResumeShare = 0.79;
constexpr double kJointResumeMargin = 20.0;
constexpr double kTorqueBand = 50.0;
constexpr double kTorqueMargin = 20.0;
constexpr double kPowerBand = 500.0;
constexpr double kPowerMargin = 50.0;
constexpr double kStillState = 1e-9;
constexpr double kAlreadyFastSlack = 0.1;
constexpr double kMinRef = 1e-6;

// Arbitration.
constexpr double kCandidateSnap = 0.01;
constexpr double kMinStepTarget = 0.05;  // ms
constexpr int kEndVelocityAxes = 4;

constexpr int kSchemeAxes = 3;

bool isReplay(int32_t t) {
    return t == v::tpl::PATH_JOINT_REPLAY || t == v::tpl::PATH_JOINT_SPLINE || t == v::tpl::PATH_JOINT_TIMED_REPLAY;
}

// Share of a joint's protective jerk and deceleration that a Cartesian stop
// ramp may take through the path's first-order joint rates; the rest is
// room for the path's curvature in joint space.
constexpr double kRampJointShare = 0.9;
// Below this path speed (mm/s) the joint rates of a cycle are too small to
// measure the path's joint rates by.
constexpr double kRampRateSpeed = 1.0;

// The Cartesian protective ramp limits that keep every arm joint within its
// own protective jerk and deceleration. A path ramp with jerk j moves joint
// i with about j * |dq_i/ds|, and dq_i/ds is that joint's speed over the
// path speed of this cycle. The TCP values alone may ask of a joint several
// times what it can do, depending on the pose. Without a path speed the
// limits stay as given.
v::tpl::ProtectedStopInputParams rampWithinJoints(const v::tpl::ProtectedStopInputParams& given,
                                                  const Vector10& jointVel, double pathSpeed) {
    v::tpl::ProtectedStopInputParams ramp = given;
    if (pathSpeed < kRampRateSpeed) return ramp;
    for (int j = 0; j < kArmJoints; ++j) {
        const double rate = std::fabs(jointVel[j]) / pathSpeed;  // deg per mm
        if (rate <= 0.0) continue;
        const double jerk = kRampJointShare * std::fabs(given.jointStopJerk[j]) / rate;
        const double decel = kRampJointShare * std::fabs(given.jointStopDecel[j]) / rate;
        if (jerk > kMinStopInput) ramp.stopJerk = std::min(ramp.stopJerk, jerk);
        if (decel > kMinStopInput) ramp.stopDecel = std::min(ramp.stopDecel, decel);
    }
    return ramp;
}

// Stop time and distance from speed v with acceleration limit A and jerk
// limit J (both positive): a jerk-limited ramp to rest.
void stopTimeAndDistance(double v, double A, double J, double& T, double& D) {
    T = v <= A * A / J ? 2.0 * std::sqrt(v / J) : v / A + A / J;
    D = v * T / 2.0;
}

// Ratio that keeps a stop from speed v within Tb and B (1 when it already
// fits).
double stopBudgetRatio(double v, double A, double J, double Tb, double B) {
    double T = 0.0, D = 0.0;
    stopTimeAndDistance(v, A, J, T, D);
    const bool overTime = T > Tb;
    const bool overDistance = D > B;
    if (overTime && overDistance) return std::min(Tb / T, B / D);
    if (overTime) return Tb / T;
    if (overDistance) return B / D;
    return 1.0;
}

double resumeLimit(double limit) {
    return limit > kMarginBand ? limit * kResumeShare : std::fabs(limit);
}

}  // namespace

// ---- protective-stop ratio ----

void TrajectoryPlanner::calcProtectStopVeloScale() {
    const v::tpl::ProtectedStopInputParams& ps = protectedStopInput;
    double& second = veloScaleInput.limitScale;
    protectStopLifted = true;
    // The segment plans its protective ramp from these when the stop comes:
    // within the joints' own limits at this cycle's pose and direction.
    const v::tpl::ProtectedStopInputParams ramp =
        rampWithinJoints(ps, execResult.joint_vel, norm3(execResult.tcp_vel));
    if (curTraj) curTraj->setProtectedStopInputParams(ramp);
    // The ratio applies whether or not the move is time-optimised: an
    // optimised move must stop within the same budget.
    if (std::fabs(ps.stopTimeLimit) < kMinStopInput || std::fabs(ps.stopDistanceLimit) < kMinStopInput ||
        std::fabs(ps.stopJerk) < kMinStopInput || std::fabs(ps.stopDecel) < kMinStopInput) {
        second = 1.0;
        return;
    }
    checkpoint(kCheckpointProtectEnter);
    for (int j = 0; j < kArmJoints; ++j) {
        if (std::fabs(ps.jointStopJerk[j]) < kMinStopInput || std::fabs(ps.jointStopDecel[j]) < kMinStopInput) {
            second = 1.0;
            return;
        }
    }
    const double Tb = std::max(ps.stopTimeLimit - kTimeReserveCycles * cycleTime, kMinTimeBudgetCycles * cycleTime);
    const double Db = std::max(ps.stopDistanceLimit - kDistanceReserve, kMinDistanceBudget);

    const int n = lookAheadResult.count;
    if (n < 1 || n > v::tpl::kLookAheadSlots || lookAheadResult.states[n - 1] == nullptr) {
        second = 1.0;
        return;
    }
    const StateNew& S = *lookAheadResult.states[n - 1];

    double v = 0.0, A = 0.0, J = 0.0, budget = Db;
    if (S.interp_type == plan::kCartesianInterp) {
        J = std::fabs(ramp.stopJerk);
        A = std::fabs(ramp.stopDecel);
        v = norm3(S.v);
        if (v < kMinStopSpeed) {
            second = 1.0;
            return;
        }
    } else {
        const int32_t t = pathInput.pathType;
        if (isReplay(t) || !curTraj) {
            second = 1.0;
            return;
        }
        const bool current = plan::isJointMove(t);
        const v::tpl::PathInputParams& line = current ? pathInput : nextPathInput;
        const unsigned lead = current ? curTraj->getCurLeadAxis() : nextLeadAxis;
        if (lead >= static_cast<unsigned>(kArmJoints)) {
            second = 1.0;
            return;
        }
        Vector10 qStart, qEnd, eStart, eEnd;
        for (int c = 0; c < kJointSlots; ++c) {
            qStart[c] = line.points[c][0];
            qEnd[c] = line.points[c][1];
        }
        for (int k = 0; k < kEAxisSchemeSlots; ++k) {
            const v::tpl::EAxisSchemeParams& scheme = eaxisSchemeParams[k];
            if (scheme.active == 0 || scheme.dof == 0) continue;
            for (int a = 0; a < scheme.dof && a < kSchemeAxes; ++a) {
                const int i = kSchemeAxes * k + a;
                eStart[i] = cmdStatePrev.q_eaxis[i];
                eEnd[i] = pathInput.eaxisPoints[i][1];
            }
        }
        // Without kinematics nothing is written: the end stands for "no
        // information", which gives ratio 1.
        Vector10 P = qEnd;
        Vector10 eP = eEnd;
        searchDesignationLengthPoint(qStart, qEnd, eStart, eEnd, trajCoordinate[TRAJ_FRAME_TOOL],
                                     trajCoordinate[TRAJ_FRAME_USER], Db, &P, &eP);
        const double dStart = std::fabs(P[lead] - qStart[lead]);
        const double dEnd = std::fabs(P[lead] - qEnd[lead]);
        if (dEnd <= kEndsWithinBudget) {
            second = 1.0;
            return;
        }
        budget = dStart;
        J = std::fabs(ps.jointStopJerk[lead]);
        A = std::fabs(ps.jointStopDecel[lead]);
        v = std::fabs(S.v[lead]);
        if (v < kMinStopSpeed) v = std::fabs(cmdStatePrev.v[lead]);
        if (v < kMinStopSpeed) {
            second = 1.0;
            return;
        }
    }

    const double r = stopBudgetRatio(v, A, J, Tb, budget);
    second = r;
    if (std::fabs(r - 1.0) > kRatioSnap) second = r * veloScaleInput.appliedScale;
    // A ratio of 0 would re-plan the move to a standstill it cannot leave.
    if (second < kMinSpeedRatio) second = kMinSpeedRatio;
    // Would the stop still fit at the user's ratio? Then the limit has
    // lifted and the arbiter may raise the speed again.
    const double applied = veloScaleInput.appliedScale;
    const double atUser = applied > kMinRef ? v * veloScaleInput.userScale / applied : v;
    protectStopLifted = stopBudgetRatio(atUser, A, J, Tb, budget) >= 1.0;
    checkpoint(kCheckpointProtectDone);
}

// ---- speed resume ----

double TrajectoryPlanner::veloScaleResume(const StateNew& S, const Vector10& /*joints*/, const bool& dynamics) {
    double R = veloScaleInput.targetScale;
    checkpoint(kCheckpointResumeEnter);
    const int32_t t = pathInput.pathType;
    if (blendStage == STAGE_BLEND || (t == v::tpl::PATH_BSPLINE && !blendInput.speedFlag) || isReplay(t)) return R;
    double speed2 = 0.0;
    for (int i = 0; i < kJointSlots; ++i) speed2 += S.v[i] * S.v[i];
    if (std::sqrt(speed2) < kStillState) return R;
    if (!curTraj || !solver6 || !eAxisSolverCur) return R;

    const double tcpLimit = resumeLimit(cartLimit.maxLinVel);
    const double elbowLimit = resumeLimit(cartLimit.maxAngAcc);
    const auto dynamicHeadroom = [this](const Vector6& qd, const Vector6& tau) {
        double k = kNoSpeedLimit;
        if (torqueLookAhead) {
            for (int j = 0; j < kArmJoints; ++j) {
                double limit = std::fabs(jointLimit.maxDec[j]);
                if (limit > kTorqueBand) limit -= kTorqueMargin;
                const double tq = std::fabs(tau[j]);
                if (limit > 0.0 && tq > plan::kMovingSpeed && tq < limit) k = std::min(k, (limit / tq) * (limit / tq));
            }
        }
        if (powerLookAhead && powerLimit > 0.0) {
            double p = 0.0;
            for (int j = 0; j < kArmJoints; ++j) p += std::fabs(qd[j] * tau[j] * kDegToRad);
            double limit = powerLimit;
            if (limit > kPowerBand) limit -= kPowerMargin;
            if (p > plan::kMovingSpeed && p < limit) k = std::min(k, std::pow(limit / p, 3.0));
        }
        return k;
    };

    if (S.interp_type == plan::kCartesianInterp) {
        StateNew w = S;
        eAxisSolverCur->calStateUserToolToFlangeBase(isEaxisUser, false, trajCoordinate[TRAJ_FRAME_TOOL],
                                                     trajCoordinate[TRAJ_FRAME_USER], trajCoordinate[TRAJ_FRAME_BASE],
                                                     w);
        const Vector6 P = plan::first6(w.q);
        const Vector6 V = plan::first6(w.v);
        unsigned lead = curTraj->getCurLeadAxis();
        // Already faster than the applied ratio would give: no resume.
        if (t == v::tpl::PATH_BEZIER || lead == lead::kPath) {
            if (motionInput.input[0].vmax * R + kAlreadyFastSlack < norm3(execResult.tcp_vel)) return R;
            lead = lead::kPath;
        } else if (lead >= lead::kOriFirst && lead <= lead::kOriLast) {
            if (motionInput.input[lead].vmax * R + kAlreadyFastSlack < std::fabs(execResult.tcp_vel[lead + lead::kRpyOffset]))
                return R;
        } else if (lead >= lead::kEAxisFirst && lead <= lead::kEAxisLast) {
            const unsigned e = lead - lead::kEAxisFirst;
            const double commanded = execResult.eaxis_states[e / kSchemeAxes].vel[e % kSchemeAxes];
            if (motionInput.input[lead].vmax * R + kAlreadyFastSlack < std::fabs(commanded)) return R;
        } else {
            return R;
        }
        const Vector6 q = plan::first6(predictJoint);
        const Vector6 qd = plan::first6(predictJointVelo);
        double k = kNoSpeedLimit;
        for (int j = 0; j < kArmJoints; ++j) {
            const double limit = std::fabs(jointLimit.maxVel[j]);
            if (limit > 0.0 && std::fabs(qd[j]) > plan::kMovingSpeed)
                k = std::min(k, (limit - kJointResumeMargin) / std::fabs(qd[j]));
        }
        k = std::min(k, elbowAndToolPointsHeadroom(q, qd, P, V, S, tcpLimit, elbowLimit));
        if (dynamics) k = std::min(k, dynamicHeadroom(qd, predictedTorque(q, qd, Vector6())));
        if (eAxisSpeedCheck) {
            for (int i = 0; i < plan::kLawEAxes; ++i) {
                const double limit = eAxisMaxMotion.eAxisMaxVel[i];
                const double s = std::fabs(S.v_eaxis[i]);
                if (s > plan::kMovingSpeed && s < limit) k = std::min(k, limit / s);
            }
        }
        if (k > 1.0 && k < kNoSpeedLimit) {
            const double vmax = motionInput.input[lead].vmax;
            if (vmax <= kMinRef) return R;
            Vector6 scaled = plan::first6(S.v);
            for (int i = 0; i < kArmJoints; ++i) scaled[i] *= k;
            if (t == v::tpl::PATH_BSPLINE) {
                R = norm3(cmdStateJoint.v) * k / vmax;
            } else {
                double s = 0.0;
                if (lead != lead::kPath && (t == v::tpl::PATH_ARC || t == v::tpl::PATH_FULL_CIRCLE) &&
                    pathInput.arcOriMode == plan::kArcOriToPath) {
                    s = std::max({std::fabs(scaled[3]), std::fabs(scaled[4]), std::fabs(scaled[5])});
                } else {
                    s = leadSpeedAt(S, lead, k);
                }
                R = perLeadCoeff(s / vmax, t);
            }
        }
    } else {
        const Vector6 q = plan::first6(S.q);
        const Vector6 qd = plan::first6(S.v);
        const Vector6 qdd = plan::first6(S.a);
        StateNew tcp;
        packageTrajState(predictPose, predictCartVelo, Vector6(), S.q_eaxis, S.v_eaxis, S.a_eaxis, tcp);
        v::mbl::Vector3 tcpVel;
        eAxisSolverCur->tcpVelocitiesAtTools(isEaxisUser, &trajCoordinate[TRAJ_FRAME_TOOL], 1,
                                             trajCoordinate[TRAJ_FRAME_USER], trajCoordinate[TRAJ_FRAME_BASE], tcp,
                                             &tcpVel);
        const double tcpShare = kResumeShare * std::fabs(cartLimit.maxLinVel);
        const double speed = norm3(tcpVel);
        double k = tcpShare > 0.0 && speed > plan::kMovingSpeed ? tcpShare / speed : kNoSpeedLimit;
        k = std::min(k, elbowAndToolPointsHeadroom(q, qd, predictPose, predictCartVelo, S, tcpShare, elbowLimit));
        if (dynamics) k = std::min(k, dynamicHeadroom(qd, predictedTorque(q, qd, qdd)));
        if (k > 1.0) {
            const unsigned lead = curTraj->getCurLeadAxis();
            if (lead >= static_cast<unsigned>(kArmJoints)) return R;
            const double vmax = motionInput.input[lead].vmax;
            if (std::fabs(vmax) <= kMinRef) return R;
            R = std::fabs(k * qd[lead] / vmax);
        }
    }
    checkpoint(kCheckpointResumeDone);
    return R;
}

// ---- arbitration and re-plan ----

void TrajectoryPlanner::replanWithVeloLookAheadAndUi() {
    if (!curTraj) return;
    v::tpl::VeloScaleInputParams& s = veloScaleInput;
    double a = s.targetScale;
    const int n = lookAheadResult.count;
    if (n >= 1 && n <= v::tpl::kLookAheadSlots && lookAheadResult.valid[n - 1] == 1 &&
        lookAheadResult.states[n - 1] != nullptr)
        a = std::max(veloScaleResume(*lookAheadResult.states[n - 1], predictJoint, false), s.targetScale);
    if (std::fabs(a - s.targetScale) < kCandidateSnap) a = s.targetScale;
    if (a > s.userScale) a = s.userScale;
    resumeCandidate = a;

    // The arbiter never raises a ratio the protective stop lowered; once the
    // stop would fit at the user's ratio again, the cautious raise of a
    // look-ahead limit (hold time, resume headroom) takes over.
    if (veloScaleMachine->arbiterState == v::tpl::ARBITER_PROTECTIVE_LIMIT && protectStopLifted)
        veloScaleMachine->arbiterState = v::tpl::ARBITER_LOOK_AHEAD;

    const int32_t t = pathInput.pathType;
    veloScaleReplan = veloScaleMachine->execute(static_cast<v::tpl::PathType>(t), blendInput.speedFlag, cmdInput, a,
                                                curTraj, &s);
    if (veloScaleReplan != 1) {
        s.appliedScale = s.targetScale;
        return;
    }

    for (int j = 0; j < kArmJoints; ++j) predictJoint[j] = cmdStatePrev.q[j];
    checkpoint(kCheckpointReplanEnter);
    const double h = plan::kMsPerSecond * cycleTime;
    const auto stepTarget = [this, h, &s]() {
        if (startVeloScale > kMinRef) bSplineStepTarget = h / startVeloScale * s.targetScale;
        bSplineStepTarget = std::max(std::min(bSplineStepTarget, h), kMinStepTarget);
    };
    if (blendStage == STAGE_BLEND) {
        // The speed does not rise inside a blend.
        if (s.targetScale > s.appliedScale) {
            s.targetScale = s.appliedScale;
            bSplineStepTarget = std::max(std::min(bSplineStepTarget, h), kMinStepTarget);
        } else {
            stepTarget();
        }
    } else if (t == v::tpl::PATH_BSPLINE && blendInput.speedFlag) {
        stepTarget();
    } else {
        // A pause or stop in progress is never turned into a re-plan.
        if (!plan::pauseLike(cmdInput.cmd)) cmdInput.cmd = v::tpl::CMD_REPLAN;
        // A one-time optimised re-plan also refreshes the joint-limit
        // constraints and the law they bound.
        if (optReplanOnce) {
            calOptMotionConstraints(execResult, t, curTraj->getCurLeadAxis(), optConstraints);
            updateMotionLawWithOptCons();
        }
    }
    s.appliedScale = s.targetScale;
    logInfo.velo_scale = s;

    reCalcTailBlendInfo();
    if (curTraj == blendTo.get()) {
        calculatePreBezierPathAndMotion();
        blendTo->setBlendTailInfo(tailBlendOutput);
    }
    if (t != v::tpl::PATH_BSPLINE && !plan::isJointMove(t) && blendStage == STAGE_NO_BLEND && blendPrepState > 2)
        for (int i = 0; i < kEndVelocityAxes; ++i) motionInput.input[i].v1 = tailBlendOutput.blendVelLow[i];
    checkpoint(kCheckpointReplanDone);
    s.appliedScale = s.targetScale;
}

// ---- online speed change ----

void TrajectoryPlanner::changeTrajVelo(const double& v) {
    // The change-speed task passes only 1e-5 < v < 5 m/s; anything else
    // (or not a number) is refused here too.
    constexpr double kMinSpeed = 1e-5, kMaxSpeed = 5.0;
    if (!(v > kMinSpeed && v < kMaxSpeed)) return;
    const double mmPerS = plan::kMsPerSecond * v;
    const int32_t t = pathInput.pathType;
    const int32_t next = nextPathInput.pathType;
    if (plan::isLineOrArc(t)) {
        if (!plan::pauseLike(cmdInput.cmd)) {
            cmdInput.cmd = v::tpl::CMD_REPLAN;
            if (curTraj) curTraj->setCmdInputParams(cmdInput);
        }
        veloScaleInput.lookAheadScale = 1.0;
        motionInput.input[0].vmax = mmPerS;
        if (curTraj) {
            curTraj->setMotionParams(motionInput);
            curTraj->setVeloScaleInputParams(veloScaleInput);
        }
        if (blendStage == STAGE_NO_BLEND && blendPrepState >= 3 && plan::isLineOrArc(next))
            nextMotionInput.input[0].vmax = mmPerS;
    } else if (blendStage == STAGE_BLEND && plan::isLineOrArc(next)) {
        nextMotionInput.input[0].vmax = mmPerS;
    }
}

}  // namespace rtl
}  // namespace v
