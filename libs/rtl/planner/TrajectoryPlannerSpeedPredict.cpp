// Speed-scale prediction: before the running segment is driven at the speed
// asked for, the points its look-ahead reaches in the coming cycles are
// checked against the arm's limits, and the look-ahead ratio is lowered to
// the speed at which the most restrictive check still holds. Also the two
// frame conversions of a Cartesian state the prediction and the blend steps
// share. Runs inside excute on the planning thread; allocates nothing.
#include <algorithm>
#include <cmath>

#include "kdl/SolverI.h"
#include "mbl/Frame.h"
#include "rtl/planner/PlannerLeadAxis.h"
#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/PlannerUnits.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/ArmJoints.h"
#include "common/CyclePeriods.h"
#include "mbl/Lengths.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

using v::mbl::Vector10;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::tpl::StateNew;

namespace {

using v::common::kArmJoints;
using v::common::kTranslationAxes;
// An enter mark with no matching done mark shows where a run left early: the pass and the point
// check both have returns that skip their done mark.
constexpr int kCheckpointPassEnter = 0x10000021;
constexpr int kCheckpointPointEnter = 0x10000022;
constexpr int kCheckpointPointDone = 0x10000023;
constexpr int kCheckpointPassDone = 0x10000024;

// A point mark of 1: the look-ahead switched into a Bezier blend there.
constexpr int32_t kMarkBlendSwitch = 1;
// replanMark: set by the pre-Bezier re-plan, and by the prediction when it
// fell back to the analytic acceleration.
constexpr int32_t kReplanMarkPreBezier = 1;
// Overwrites the pre-Bezier mark. The finite-difference test looks only for that mark, so once
// this value is stored it no longer keeps the following points off the differences.
constexpr int32_t kReplanMarkAnalytic = 2;
constexpr int kExtAxesChecked = 6;
constexpr int kJerkWindow = 10;
// References and scaled speeds at or below this count as zero and are not divided by.
constexpr double kMinRefSpeed = 1e-6;
using v::mbl::m2mm;

// Limit / speed for a moving speed, else no limit; a limit of 0 or less is
// not configured.
double headroom(double limit, double speed) {
    // The result is a factor on the predicted speed: a limit of 230 against a speed of -460 gives
    // 0.5, against 100 it gives 2.3. Values above 1 mean there is room left; callers take the
    // minimum with 1.0 or with other checks.
    const double s = std::fabs(speed);
    if (limit <= 0.0 || s <= plan::kMovingSpeed) return TrajectoryPlanner::kNoSpeedLimit;
    return limit / s;
}

}  // namespace

// Takes a fixed margin off the limit, by band: 180 becomes 160, 100 becomes 85, and 30 stays 30.
// The comparisons are strict, so exactly 150 still takes the lower margin and gives 135. The sign
// is dropped, and a limit of 0 stays 0, which headroom reads as not configured.
double TrajectoryPlanner::jointSpeedLimitWithMargin(double limit) {
    constexpr double kHighBand = 150.0, kHighMargin = 20.0;
    constexpr double kLowBand = 40.0, kLowMargin = 15.0;
    const double l = std::fabs(limit);
    if (l > kHighBand) return l - kHighMargin;
    if (l > kLowBand) return l - kLowMargin;
    return l;
}

// Works like the joint version, but with factors: 1000 becomes 900, 200 becomes 160, and 100 is
// unchanged. Exactly 250 falls into the lower band and gives 200.
double TrajectoryPlanner::cartSpeedLimitWithMargin(double limit) {
    constexpr double kHighBand = 250.0, kHighFactor = 0.9;
    constexpr double kLowBand = 150.0, kLowFactor = 0.8;
    const double l = std::fabs(limit);
    if (l > kHighBand) return l * kHighFactor;
    if (l > kLowBand) return l * kLowFactor;
    return l;
}

// ---- frame conversions ----

void TrajectoryPlanner::calVeloTrans(const Vector6& frame, double dt, Vector6& pos, Vector6& vel, Vector6& acc) {
    // The state comes in planner units (mm, deg) and is computed in m and rad. The three vectors
    // are converted in place, so the working copies must be complete before anything is written
    // back.
    Vector6 p, w, a;
    for (int i = 0; i < kTranslationAxes; ++i) {
        p[i] = pos[i] / m2mm;
        w[i] = vel[i] / m2mm;
        a[i] = acc[i] / m2mm;
        p[kFirstAngle + i] = pos[kFirstAngle + i] * kDegToRad;
        w[kFirstAngle + i] = vel[kFirstAngle + i] * kDegToRad;
        a[kFirstAngle + i] = acc[kFirstAngle + i] * kDegToRad;
    }
    const v::kdl::SolverI rates(dt);
    // The acceleration first: it needs the velocity still as angle rates.
    Vector6 ga, gv;
    rates.EulerAccToGlobalAcc(a, w, p, ga);
    rates.EulerToGlobal(w, p, gv);

    // The frame is used without conversion, so the caller has to pass it in m and rad, unlike the
    // state, which is in mm and deg.
    const v::mbl::Frame f = v::mbl::Frame::fromCartVector(frame, v::mbl::XYZ_FIXED);
    const v::mbl::Frame local = v::mbl::Frame::fromCartVector(p, v::mbl::XYZ_FIXED);
    const v::mbl::Frame global(f.homogeneous * local.homogeneous);
    const Vector6 np = global.toCartVector(v::mbl::XYZ_FIXED);
    const v::mbl::Matrix3& R = f.rotation.matrix;
    // Velocities and accelerations are free vectors and the frame is at rest, so only its rotation
    // acts on them; its translation moves the pose alone.
    const auto turn = [&R](Vector6& x) {
        const Vector3 l = R * Vector3{x[0], x[1], x[2]};
        const Vector3 r = R * Vector3{x[3], x[4], x[5]};
        for (int i = 0; i < kTranslationAxes; ++i) {
            x[i] = l[i];
            x[kFirstAngle + i] = r[i];
        }
    };
    turn(gv);
    turn(ga);

    // Angle rates depend on the orientation they belong to, so the way back uses the new pose np,
    // not p. The acceleration also needs gv as the turned global velocity, which is why the
    // results go into separate vectors.
    Vector6 ea, ev;
    rates.GlobalAccToEulerAcc(ga, gv, np, ea);
    rates.GlobalToEuler(gv, np, ev);
    for (int i = 0; i < kTranslationAxes; ++i) {
        pos[i] = np[i] * m2mm;
        vel[i] = ev[i] * m2mm;
        acc[i] = ea[i] * m2mm;
        pos[kFirstAngle + i] = np[kFirstAngle + i] / kDegToRad;
        vel[kFirstAngle + i] = ev[kFirstAngle + i] / kDegToRad;
        acc[kFirstAngle + i] = ea[kFirstAngle + i] / kDegToRad;
    }
}

// Changes the three vectors in place through the blend object. With no blendTo they stay exactly
// as passed in.
void TrajectoryPlanner::calVeloTransInv(const Vector6& frame, double dt, bool linear, Vector6& pos, Vector6& vel,
                                        Vector6& acc) {
    // The blend segment carries the very same conversion.
    if (blendTo) blendTo->calVeloTransInv(frame, dt, linear, pos, vel, acc);
}

// ---- the pass ----

long TrajectoryPlanner::adjustSpeedBasePredictResult() {
    // Picks the reference speed for the current stage, checks one point or the whole horizon, and
    // stores the resulting ratio in veloScaleInput.lookAheadScale. The return value is 0 on each
    // path; the ratio is the real output.
    checkpoint(kCheckpointPassEnter);
    const int32_t t = pathInput.pathType;
    const int32_t cmd = cmdInput.cmd;
    // These moves and commands leave lookAheadScale as it is. A B-spline is skipped only while its
    // speedFlag is off.
    if ((t == v::tpl::PATH_BSPLINE && !blendInput.speedFlag) || t == v::tpl::PATH_JOINT_REPLAY ||
        t == v::tpl::PATH_JOINT_SPLINE || t == v::tpl::PATH_JOINT_TIMED_REPLAY ||
        t == v::tpl::PATH_CART_TIMED_REPLAY || cmd == v::tpl::CMD_PAUSE || cmd == v::tpl::CMD_STOP)
        return 0;
    if (!curTraj || !solver6 || !eAxisSolverCur) return 0;

    // A reference into the shared input, assigned only after the checks return. Each point
    // therefore starts from the ratio of the previous pass, and a pass that checks at least one
    // point cannot raise it, apart from the floor at the end. With no usable point the checks
    // return 1.0.
    double& limit = veloScaleInput.lookAheadScale;
    const unsigned nextLead = nextLeadAxis < static_cast<unsigned>(v::tpl::kMaxAxes) ? nextLeadAxis : 0;
    const double nextRef = nextMotionInput.input[nextLead].vmax;
    // After a start, a finished transition or a newly reached segment, the stored history does not
    // lead up to the current points, so the horizon is scanned. In other cycles only the furthest
    // look-ahead point is checked.
    const bool horizon = firstCycle || transitionDone || lookAheadResult.nextSegmentReached;
    if (blendStage != STAGE_BLEND) {
        const unsigned lead = curTraj->getCurLeadAxis();
        // A lead axis out of range gives a reference of 0, which fails the test below and leaves
        // the ratio untouched.
        const double vRef = lead < static_cast<unsigned>(v::tpl::kMaxAxes) ? motionInput.input[lead].vmax : 0.0;
        // Reference for a point whose interpolation type differs from that of the current command.
        // Only the single-point check uses it; the scan takes the next move's vmax instead.
        double other = norm3(cmdStateJoint.v);
        if (blendTo) other = std::max(other, blendTo->getNextTrajMaxMotionVel());
        if (vRef > kMinRefSpeed) {
            limit = horizon ? predictionHorizonScan(true, vRef, nextRef) : predictionSinglePoint(vRef, other);
        }
    } else {
        const int32_t kind = headBlendInput.blendType;
        // Blends with a joint move on either side renew the reference speed
        // after the transition.
        if (plan::jointSideBlend(kind) && transitionDone) {
            v::tpl::MotionInputParams segment;
            curTraj->getMotionIn(&segment);
            const double own = segment.input[0].vmax;
            double& ref = motionInput.input[0].vmax;
            // Dividing by the running scale gives the unscaled reference: a segment vmax of 500 at
            // a scale of 0.5 gives 1000. Near a zero scale the division is avoided, and the larger
            // of two known speeds is taken.
            if (veloScaleInput.targetScale > kMinRefSpeed) {
                ref = own / veloScaleInput.targetScale;
            } else if (plan::jointHeadBlend(kind)) {
                ref = std::max(own, cartLimit.maxLinVel);
            } else {
                ref = std::max(ref, own);
            }
        }
        const double ref = motionInput.input[0].vmax;
        limit = horizon ? predictionHorizonScan(false, ref, nextRef) : predictionSinglePoint(ref, nextRef);
    }

    // The floor also applies when the checks above were skipped for a zero reference, so a
    // completed pass never leaves a ratio below kMinSpeedRatio.
    if (limit < kMinSpeedRatio) limit = kMinSpeedRatio;
    checkpoint(kCheckpointPassDone);
    return 0;
}

// Checks the last filled look-ahead slot. An empty, overlong or invalid look-ahead gives 1.0,
// which means no restriction from here.
double TrajectoryPlanner::predictionSinglePoint(double vRefSame, double vRefOther) {
    const int n = lookAheadResult.count;
    if (n < 1 || n > v::tpl::kLookAheadSlots) return 1.0;
    const int k = n - 1;
    if (lookAheadResult.valid[k] != 1 || lookAheadResult.states[k] == nullptr) return 1.0;
    double working = veloScaleInput.lookAheadScale;
    // Differences are allowed here and the point is stored, because each call continues from the
    // point the previous call stored. Torque and power are left out during the start phase.
    veloScalePrediction(cmdState, *lookAheadResult.states[k], lookAheadResult.segmentStartMarks[k], vRefSame,
                        vRefOther, false, !startPhase, true, &working);
    return std::min(working, 1.0);
}

// Strides through the look-ahead and returns the lowest ratio found, 1.0 at most. The joint
// reference starts at the last command and then moves from point to point, so each inverse
// kinematics call starts from the joints of the point checked before.
double TrajectoryPlanner::predictionHorizonScan(bool wideTailRule, double vRefSame, double vRefOther) {
    for (int j = 0; j < kArmJoints; ++j) predictJoint[j] = cmdStatePrev.q[j];
    const int n = std::min<int>(lookAheadResult.count, v::tpl::kLookAheadSlots);
    // A stride of 0 would keep k in place and the loop would not end.
    const int S = std::max<int>(lookAheadStride, 1);
    const int R = lookAheadRemainder;
    const int B = lookAheadResult.nextSegmentStart;
    const bool tailRule = postureOption || (wideTailRule && pathInput.arcOriMode == plan::kArcOriToPath);
    double result = 1.0;
    if (S < n) {
        int k = S;
        bool boundaryTaken = false;
        while (true) {
            // The stride may jump over the first point of the next segment, so k is pulled back to
            // it once. With S = 5, B = 12, n = 30 and no tail rule, the points checked are 5, 10,
            // 12, 17, 22 and 29. Without the flag, k would return to B on each round.
            if (B <= k && !boundaryTaken) {
                k = B;
                boundaryTaken = true;
            }
            // Under the tail rule only the far end is checked. With a window of 100, R = 3 and S =
            // 10, indices up to 87 are passed over and the scan goes on at 88; if the look-ahead
            // is shorter than that, the scan ends.
            if (tailRule && k <= kLookAheadWindow - R - S) {
                k = kLookAheadWindow + 1 - R - S;
                if (k >= n) break;
            }
            double working = veloScaleInput.lookAheadScale;
            bool last = false;
            // The final slot is checked whatever the stride. It is also the one point stored as
            // history, because the single-point check of the next cycle continues from the end of
            // the look-ahead.
            if (k + S >= n) {
                last = true;
                k = n - 1;
            }
            // The lower bound matters because k may have been set from nextSegmentStart, which is
            // not range-checked before.
            if (k >= 0 && k < n && k < v::tpl::kLookAheadSlots && lookAheadResult.valid[k] == 1 &&
                lookAheadResult.states[k] != nullptr) {
                veloScalePrediction(cmdState, *lookAheadResult.states[k], lookAheadResult.segmentStartMarks[k],
                                    vRefSame, vRefOther, true, false, last, &working);
                result = std::min(result, working);
            }
            k += S;
            if (k >= n) break;
        }
    }
    // The scanned points lie a stride apart, so their count must not pass for cycle-to-cycle
    // history. The second differenced point after this seeds the jerk filters again and lets the
    // callbacks run.
    diffCount = 0;
    return result;
}

// ---- one point ----

Vector6 TrajectoryPlanner::predictedTorque(const Vector6& q, const Vector6& qd, const Vector6& qdd) {
    // Gravity is handed over as a local copy, so the call cannot change the member.
    Vector6 tau;
    Vector3 g = gravity;
    solver6->idyChainTorque(q, qd, qdd, qdd, Vector6(), g, tau);
    return tau;
}

double TrajectoryPlanner::elbowAndToolPointsHeadroom(const Vector6& q, const Vector6& qd, const Vector6& flangePose,
                                                     const Vector6& flangeVel, const StateNew& source,
                                                     double tcpLimit, double elbowLimit) {
    // Returns the tightest factor over the elbow and the monitored tool points. It can be well
    // above 1, so the caller caps it through its own minimum. Without an elbow solver only the
    // tool points count.
    double k = kNoSpeedLimit;
    if (elbowSolver) {
        Vector6 ev;
        elbowSolver->fkvelo_Euler(q, qd, ev);
        k = std::min(k, headroom(elbowLimit, norm3(ev)));
    }
    // The last entry of monitorPoints is not a monitored point: it is passed as the zero frame, so
    // the point count is one less than the array size.
    constexpr int kToolPoints = kSafetyToolFrames - 1;
    const Vector6& zeroFrame = monitorPoints[kToolPoints];
    StateNew m;
    packageTrajState(flangePose, flangeVel, Vector6(), source.q_eaxis, source.v_eaxis, source.a_eaxis, m);
    Vector3 tcpVel[kToolPoints];
    eAxisSolverCur->tcpVelocitiesAtTools(isEaxisUser, monitorPoints, kToolPoints, zeroFrame,
                                         trajCoordinate[TRAJ_FRAME_BASE], m, tcpVel);
    for (int p = 0; p < kToolPoints; ++p) k = std::min(k, headroom(tcpLimit, norm3(tcpVel[p])));
    return k;
}

double TrajectoryPlanner::speedScaleCallbackRatio(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                                                  const Vector6& jerk) {
    Vector10 a, b, c, d;
    // The filters advance by one sample per call, so this must run once per predicted point, after
    // the filters were seeded.
    for (int j = 0; j < kArmJoints; ++j) {
        a[j] = q[j];
        b[j] = qd[j];
        c[j] = qdd[j];
        cycleFilters[j].averageFilter(kJerkWindow, jerk[j], d[j]);
    }
    double ratio = 1.0;
    for (auto& entry : callbacks) {
        // A key without a function is skipped.
        if (!entry.second) continue;
        // Results of 0 or less are ignored rather than read as a stop: callbacks returning 0.8, 0
        // and 0.6 give 0.6.
        const double r = entry.second(a, b, c, d);
        if (r > 0.0) ratio = std::min(ratio, r);
    }
    return ratio;
}

// Speed of the lead axis if the point were driven at k times its predicted speed. A negative
// result means that the axis belongs to none of the known groups, and the caller then leaves the
// ratio alone.
double TrajectoryPlanner::leadSpeedAt(const StateNew& S, unsigned l, double k) {
    if (l == lead::kPath) return std::fabs(k) * norm3(S.v);
    if (l >= lead::kOriFirst && l <= lead::kOriLast) {
        Vector6 pose = plan::first6(S.q);
        Vector6 vel = plan::first6(S.v);
        // Scaling before the conversion is enough, since the angle rates are linear in the
        // velocity at a fixed pose. The acceleration is only there to complete the call and its
        // result is not read.
        for (int i = 0; i < kArmJoints; ++i) vel[i] *= k;
        Vector6 acc;
        calVeloTransInv(startTcpPose, cycleTime, false, pose, vel, acc);
        return std::fabs(vel[l + lead::kRpyOffset]);
    }
    if (l >= lead::kEAxisFirst && l <= lead::kEAxisLast) return std::fabs(k * S.v_eaxis[l - lead::kEAxisFirst]);
    return -1.0;
}

// Turns a ratio of path speeds into one for the lead axis: 0.4 with a coefficient of 0.8 becomes
// 0.5. Coefficients too small to divide by leave the ratio as it is.
double TrajectoryPlanner::perLeadCoeff(double ratio, int32_t t) {
    if (!lead::isPathParameterised(t) || !curTraj) return ratio;
    double coeff = 1.0;
    curTraj->getLeadAxisPosCoeff(&coeff);
    return coeff > lead::kMinCoeff ? ratio / coeff : ratio;
}

// Checks one predicted point and lowers *ratio if a limit would be exceeded; it never raises it.
// First c is found, the factor on the predicted speed that meets the checks. Then c is converted
// into a ratio to the reference speed, because the scale acts on the reference and not on the
// predicted speed.
void TrajectoryPlanner::veloScalePrediction(const StateNew& current, const StateNew& future, const int& mark,
                                            const double& vRefSame, const double& vRefOther, const bool& noDiff,
                                            const bool& dynamics, const bool& store, double* ratio) {
    checkpoint(kCheckpointPointEnter);
    if (!ratio || !solver6 || !eAxisSolverCur || !curTraj) return;
    const bool sameType = current.interp_type == future.interp_type;
    const double vRef = sameType ? vRefSame : vRefOther;
    const int32_t t = pathInput.pathType;
    const double tcpLimit = cartSpeedLimitWithMargin(cartLimit.maxLinVel);
    const double elbowLimit = cartSpeedLimitWithMargin(cartLimit.maxAngAcc);
    Vector6 jointLimitMargined;
    for (int j = 0; j < kArmJoints; ++j) jointLimitMargined[j] = jointSpeedLimitWithMargin(jointLimit.maxVel[j]);
    // Capped at 1.0, so joints with speed to spare do not hide another check's result.
    const auto jointRatio = [&jointLimitMargined](const Vector6& qd) {
        double c = 1.0;
        for (int j = 0; j < kArmJoints; ++j) c = std::min(c, headroom(jointLimitMargined[j], qd[j]));
        return c;
    };
    // The whole torque is treated as growing with the square of the speed, and power with its
    // cube, hence the roots. A torque of 400 against a limit of 100 gives 0.5; a power of 4000
    // against 500 also gives 0.5. The torque limit is read from jointLimit.maxDec, and 0 turns
    // that joint's check off.
    const auto dynamicRatio = [this](const Vector6& qd, const Vector6& tau) {
        double c = 1.0;
        if (torqueLookAhead) {
            for (int j = 0; j < kArmJoints; ++j) {
                const double limit = std::fabs(jointLimit.maxDec[j]);
                if (limit > 0.0 && std::fabs(tau[j]) > limit) c = std::min(c, std::sqrt(limit / std::fabs(tau[j])));
            }
        }
        if (powerLookAhead && powerLimit > 0.0) {
            double p = 0.0;
            for (int j = 0; j < kArmJoints; ++j) p += std::fabs(qd[j] * tau[j] * kDegToRad);
            if (p > powerLimit) c = std::min(c, std::cbrt(powerLimit / p));
        }
        return c;
    };

    // The differences below divide by dt, so an unset cycle time falls back to the arm's own
    // cycle.
    const double dt = cycleTime > 0.0 ? cycleTime : v::common::kArmCycle;
    double r = 1.0;
    if (future.interp_type == plan::kCartesianInterp) {
        // The conversion works on a copy. The pose, velocity and acceleration read from w
        // afterwards are the converted ones, while future keeps the external-axis values used
        // further down.
        StateNew w = future;
        Vector6 q, qd;
        cartesianToJointState(w, true, future.tool_frame, future.user_frame, plan::first6(predictJoint), q, qd);
        const Vector6 P = plan::first6(w.q);
        const Vector6 V = plan::first6(w.v);
        const Vector6 A = plan::first6(w.a);
        for (int j = 0; j < kArmJoints; ++j) {
            predictJoint[j] = q[j];
            predictJointVelo[j] = qd[j];
        }
        const unsigned lead = t == v::tpl::PATH_BEZIER ? lead::kPath : curTraj->getCurLeadAxis();

        double c = jointRatio(qd);
        c = std::min(c, elbowAndToolPointsHeadroom(q, qd, P, V, future, tcpLimit, elbowLimit));

        Vector6 qdd;
        if (dynamics) {
            // Differences need an unbroken history one cycle apart. A re-plan, a change of
            // interpolation type, a switch into a blend or a resume breaks it, and a difference
            // across the break would look like a huge acceleration.
            const bool differences = !noDiff && veloScaleReplan != 1 && sameType && mark != kMarkBlendSwitch &&
                                     replanMark != kReplanMarkPreBezier && !resumeFromPause;
            Vector6 jerk;
            if (differences) {
                for (int j = 0; j < kArmJoints; ++j) {
                    qdd[j] = (qd[j] - prevPredJointVelo[j]) / dt;
                    jerk[j] = (qdd[j] - prevPredJointAcc[j]) / dt;
                }
                ++diffCount;
                // The second difference is the first whose previous acceleration was itself stored
                // by a differenced point. Seeding with it spares the average a run-up from zero.
                if (diffCount == 2)
                    for (int j = 0; j < kArmJoints; ++j) cycleFilters[j].init(jerk[j]);
            } else {
                // Clearing both marks limits these two exceptions to a single point. The count
                // restarts at 0, so the callbacks, which need a jerk, wait until two differences
                // have been taken.
                replanMark = kReplanMarkAnalytic;
                resumeFromPause = false;
                solver6->ikacc_Euler(A, q, qd, qdd);
                diffCount = 0;
            }
            c = std::min(c, dynamicRatio(qd, predictedTorque(q, qd, qdd)));
            if (!callbacks.empty() && diffCount > 1) c = std::min(c, speedScaleCallbackRatio(q, qd, qdd, jerk));
        }
        if (store) {
            prevPredJointVelo = qd;
            prevPredJointAcc = qdd;
        }
        if (eAxisSpeedCheck)
            for (int i = 0; i < kExtAxesChecked; ++i)
                c = std::min(c, std::min(1.0, headroom(eAxisMaxMotion.eAxisMaxVel[i], future.v_eaxis[i])));

        // Only an exceeded limit has c below 1. Example: reference 1000, predicted path speed 800
        // and c = 0.5 give s = 400 and a ratio of 0.4, before the lead-axis coefficient.
        if (c < 1.0) {
            const unsigned l = plan::isJointMove(t) ? lead::kPath : lead;
            const double s = leadSpeedAt(future, l, c);
            if (s < 0.0) return;
            if (vRef <= s) {
                // Reference and speed both (near) zero: keep the check's ratio.
                r = s > kMinRefSpeed ? vRef / s * c : c;
            } else {
                r = perLeadCoeff(s / vRef, t);
            }
        }
    } else {
        const Vector6 q = plan::first6(future.q);
        const Vector6 qd = plan::first6(future.v);
        const Vector6 qdd = plan::first6(future.a);
        Vector6 jerk;
        // Uses the acceleration stored by an earlier point, so it has to be computed before the
        // store step below replaces it.
        for (int j = 0; j < kArmJoints; ++j) jerk[j] = (qdd[j] - prevPredJointAcc[j]) / dt;
        ++diffCount;

        double c = jointRatio(qd);
        for (int j = 0; j < kArmJoints; ++j) predictJoint[j] = q[j];
        Vector6 pose, vel;
        solver6->fk(q, pose);
        solver6->fkvelo_Euler(q, qd, vel);
        predictPose = pose;
        predictCartVelo = vel;

        StateNew tcp;
        packageTrajState(pose, vel, Vector6(), future.q_eaxis, future.v_eaxis, future.a_eaxis, tcp);
        // Speed of the real tool point in the user frame. It is checked against the TCP limit and
        // also serves below as the predicted speed when the running move is Cartesian.
        Vector3 tcpVel;
        eAxisSolverCur->tcpVelocitiesAtTools(isEaxisUser, &trajCoordinate[TRAJ_FRAME_TOOL], 1,
                                             trajCoordinate[TRAJ_FRAME_USER], trajCoordinate[TRAJ_FRAME_BASE], tcp,
                                             &tcpVel);
        const double u = norm3(tcpVel);
        c = std::min(c, headroom(tcpLimit, u));
        c = std::min(c, elbowAndToolPointsHeadroom(q, qd, pose, vel, future, tcpLimit, elbowLimit));
        if (dynamics) c = std::min(c, dynamicRatio(qd, predictedTorque(q, qd, qdd)));
        if (store) {
            prevPredJointVelo = qd;
            prevPredJointAcc = qdd;
        }
        // Seeding must come before the callback line, which already feeds this jerk to the
        // filters.
        if (diffCount == 2)
            for (int j = 0; j < kArmJoints; ++j) cycleFilters[j].init(jerk[j]);
        if (!callbacks.empty() && diffCount > 1) c = std::min(c, speedScaleCallbackRatio(q, qd, qdd, jerk));

        if (c < 1.0) {
            if (plan::isJointMove(t) && blendInput.blendType == plan::kBlendJointJoint && blendStage == STAGE_BLEND) {
                if (jjBlendFirstPredict) {
                    jjBlendFirstPredict = false;
                    constexpr double kFirstBlendShare = 0.25;
                    // The quarter is for a corner whose way drives the
                    // speed well past a limit. An excess within a hundredth
                    // is a speed the running scale already holds at its
                    // limit (the last check before the blend sees the same
                    // ratio), left over by the prediction's rounding: it
                    // takes its own ratio, since a cut to a quarter, ramped
                    // in over a few cycles, jerks the joints past their
                    // limits on the blend's way.
                    constexpr double kRoundingRatio = 0.99;
                    // With a scale of 0.8, c = 0.5 gives 0.8 * 0.5 * 0.25 = 0.1, while c = 0.995
                    // gives 0.796.
                    r = veloScaleInput.targetScale * c * (c >= kRoundingRatio ? 1.0 : kFirstBlendShare);
                } else {
                    // Later points cut again only if they are tighter than the last limiting one:
                    // a previous ratio of 0.5, c = 0.4 and a scale of 0.8 give 0.64. Since c is
                    // positive, the divisor is too.
                    r = prevLimitRatio > c ? veloScaleInput.targetScale * c / prevLimitRatio : 1.0;
                }
                prevLimitRatio = c;
            } else if (plan::isJointMove(t)) {
                // The scaled speed is that of the lead axis, an arm joint or an external axis. For
                // another lead, r stays 1.0 and this point sets no restriction.
                const unsigned lead = curTraj->getCurLeadAxis();
                bool known = true;
                double unscaled = 0.0;
                if (lead < static_cast<unsigned>(kArmJoints)) {
                    unscaled = qd[lead];
                } else if (lead >= lead::kEAxisFirst && lead <= lead::kEAxisLast) {
                    unscaled = future.v_eaxis[lead - lead::kEAxisFirst];
                } else {
                    known = false;
                }
                if (known) {
                    const double v = std::fabs(c * unscaled);
                    // The check's ratio is applied once: through the scaled
                    // speed, as for Cartesian points.
                    if (vRef <= v)
                        r = v > kMinRefSpeed ? vRef / v * c : c;
                    else
                        r = v / vRef;
                }
                prevLimitRatio = c;
            } else {
                // A joint-interpolated point inside a Cartesian move is compared by TCP speed,
                // with the running move's own reference even though the interpolation types may
                // differ.
                const double v = c * u;
                if (vRefSame <= v)
                    r = v > kMinRefSpeed ? vRefSame / v * c : c;
                else
                    r = v / vRefSame;
            }
        }
    }
    *ratio = std::min(*ratio, r);
    checkpoint(kCheckpointPointDone);
}

}  // namespace rtl
}  // namespace v
