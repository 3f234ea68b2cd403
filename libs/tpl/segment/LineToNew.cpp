/*
 * Plans and interpolates a straight Cartesian move whose path, orientation and external axes
 * follow one lead axis. Planning takes the line from the path object, sets the boundary values and
 * limits of each law request, and then adjusts the lead so that the path or the external axes fit
 * its duration and limits. In each cycle poseAt turns the lead's state into a pose through
 * axisSyncCoef: orientation increment, start coordinates, constraint, point on the line and, for
 * PATH_LINE_TCP, the change from the start tool frame. The current, look-ahead, optimisation and
 * query steps all go through it with different target states.
 */
#include "tpl/segment/LineToNew.h"

#include <algorithm>
#include <cmath>

#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Rotation.h"
#include "tpl/path/LineNew.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

namespace {

using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::mbl::Vector3;

// Trajectory sub-module of this kind in the error scheme.
constexpr int kLineSubModule = 1;
using v::mbl::m2mm;
constexpr unsigned kEAxesOnLine = 9;

// The vector has six entries, so first must be 0 to 3; the callers use 0 for the position and
// kFirstRotationAxis for the angles.
Vector3 triple(const v::mbl::Vector6& v, int first) { return Vector3{v[first], v[first + 1], v[first + 2]}; }

void setTriple(v::mbl::Vector6& v, int first, const Vector3& t) {
    for (int k = 0; k < 3; ++k) v[first + k] = t[k];
}

// Must use the same angle convention as the fromRPY calls in calVeloTrans, or a pose would not
// survive the way to a matrix and back.
Vector3 rpyOf(const v::mbl::Matrix3& m) {
    Vector3 out;
    v::mbl::Rotation(m).toRPY(out[0], out[1], out[2], v::mbl::XYZ_FIXED);
    return out;
}

}  // namespace

LineToNew::LineToNew(unsigned dof) : CartesianSegmentNew(dof) {
    pathOut = new LineOutputParams();
    trajType = PATH_LINE;
}

LineToNew::~LineToNew() = default;

// ---- planning ----

int LineToNew::calCurvePosCoeffs() {
    if (replanRequested) {
        // The geometry stays; only what is left of it is planned again.
        takeBackResumeOffset();
        // Leaves the rest of the line: 300 planned and 120 travelled give 180. It subtracts from
        // the stored length, so it may run only once per replan; segLength keeps the whole line.
        axisLength[kPathAxis] -= trackPathLength;
        errorCode = 0;
        return 0;
    }
    if (path == nullptr) {
        setErrorId(traj_error::kSeverityError, 0, traj_error::kModuleTrajectory, kLineSubModule,
                   traj_error::kReasonInput, 0);
        return errorCode;
    }
    line() = *static_cast<const LineOutputParams*>(path->getResult());
    segLength = line().length;
    axisLength[kPathAxis] = line().length;
    errorCode = path->getError();
    return errorCode;
}

void LineToNew::calcMotionLawParam() {
    const unsigned n = std::min<unsigned>(motionAxisCount, kMaxAxes);
    // Turns the start state and positions of axis i into magnitudes along its own travel; a0 stays
    // positive only if it speeds the axis up.
    const auto boundaries = [this](unsigned i) {
        SingleMotionInput& in = motionInput.input[i];
        in.a0 = in.v0 * in.a0 > 0.0 ? std::fabs(in.a0) : -std::fabs(in.a0);
        in.v0 = std::fabs(in.v0);
        in.p0 = std::fabs(axisPassedLength[i]);
        in.p1 = std::fabs(axisLength[i]);
    };
    const auto speedLimits = [this](unsigned i) {
        SingleMotionInput& in = motionInput.input[i];
        // The scale comes before the absolute caps, as a cap does not depend on it. For the path,
        // vmax 1000 at scale 0.5 gives 500, a linear limit of 250 cuts it to 250, and a
        // leadAxisPosCoeff of 0.8 makes it 200. Orientation axes are scaled but have no cap here.
        in.vmax *= veloScaleInput.targetScale;
        in.v1 = std::min(in.vmax, in.v1);
        if (i == kPathAxis) {
            const double top = maxCartMotion.maxLinVel;
            in.vmax = std::min(in.vmax, top);
            in.v1 = std::min(in.v1, top);
            in.vmax *= leadAxisPosCoeff;
            in.v1 = std::min(std::fabs(in.vmax), std::fabs(std::min(in.vmax, in.v1)));
        } else if (i >= kFirstEAxis) {
            const double top = maxEAxisMotion.eAxisMaxVel[static_cast<int>(i - kFirstEAxis)];
            in.v1 = std::min(in.v1, top);
            in.vmax = std::min(in.vmax, top);
        }
    };

    if (leadAxisDefined) {
        SingleMotionInput& lead = motionInput.input[leadAxis];
        boundaries(leadAxis);
        lead.v1 = std::min(lead.vmax, std::fabs(lead.v1));
    } else {
        // Without a fixed lead the path axis is the starting choice and all axes are prepared, so
        // that their durations can be compared afterwards.
        leadAxis = kPathAxis;
        for (unsigned i = 0; i < n; ++i) {
            SingleMotionInput& in = motionInput.input[i];
            boundaries(i);
            in.v1 = std::min(in.vmax, in.v1);
            // A law cannot start above its own top speed, so the request is widened to the start
            // speed before scale and caps are applied.
            if (std::fabs(in.v0) > in.vmax) in.vmax = std::fabs(in.v0);
            in.cycle = lawCycleTime;
        }
    }
    chkFailed = false;
    if (n > 0) {
        if (leadAxisDefined) {
            speedLimits(leadAxis);
            limitEndSpeedToReachable(leadAxis);
        } else {
            for (unsigned i = 0; i < n; ++i) speedLimits(i);
            for (unsigned i = 0; i < n; ++i) limitEndSpeedToReachable(i);
        }
        for (unsigned i = 0; i < n; ++i) {
            SingleMotionInput& in = motionInput.input[i];
            // Accepts a start acceleration slightly above the limit if the jerk would remove the
            // excess within a short time. With a0 = 1010, amax = 1000 and jmax = 10000 that takes
            // 0.001, which is compared with the allowance. The test for a positive jmax also
            // guards the division.
            if (in.a0 > in.amax && in.jmax > 0.0 && (in.a0 - in.amax) / in.jmax < lawCycleTime / kAccAllowanceUnit)
                in.amax = in.a0;
        }
    }
    SingleMotionInput& pathIn = motionInput.input[kPathAxis];
    // Applied last and also when another axis leads, because the path's request can still take
    // over in updateLeadingAxisPlanning.
    pathIn.jmax = std::max(pathIn.jmax, kPathJerkFloor);
}

// Works in two steps: if another axis leads and the path is long enough, the path's law is
// stretched to the lead's duration; then the speed is cut for the external axes. Only if one of
// the two applies is the lead planned again.
void LineToNew::updateLeadingAxisPlanning() {
    SingleMotionInput& pathIn = motionInput.input[kPathAxis];
    bool pathTakesLead = false;
    double speed = 0.0;
    const double t0 = motionOutput.output[kPathAxis].remain_time;
    const double tLead = motionOutput.output[leadAxis].remain_time;
    // Very short paths or durations are kept out, since the ratio of the times would mean little
    // and a zero tLead would be divided by.
    if (leadAxis != kPathAxis && std::fabs(axisLength[kPathAxis]) >= kMinLeadPathLength &&
        std::fabs(t0) > kMinLeadDuration && tLead > kMinLeadDuration) {
        // Stretch the path's law to the lead's duration.
        stretchPathToLead(std::fabs(t0) / tLead);
        // Read after the stretch, so that the external-axis limits below work on the stretched
        // speed.
        speed = pathIn.vmax;
        pathTakesLead = true;
    } else {
        if (!eaxisInterp) return;
        speed = motionInput.input[leadAxis].vmax;
    }
    if (eaxisInterp) {
        // No external axis may run faster than its own limit at its ratio.
        bool anyMoves = false;
        for (unsigned k = 0; k < kEAxesOnLine; ++k) {
            const double c = std::fabs(axisSyncCoef[kFirstEAxis + k]);
            if (c <= kNoMotionCoef) continue;
            anyMoves = true;
            // An external axis limited to 30 with ratio 0.2, against a lead ratio of 1, allows a
            // speed of 150.
            speed = std::min(speed, std::fabs(axisSyncCoef[leadAxis]) * maxEAxisMotion.eAxisMaxVel[static_cast<int>(k)] / c);
        }
        if (!pathTakesLead && !anyMoves) return;
    }
    replanLeadAt(speed);
}

// Starts the segment's bookkeeping afresh from the path's present result: zero travel, new lengths
// for orientation and external axes, and new ratios. leadAxis must already be chosen, as its
// length is the divisor.
int LineToNew::recalcPathInfo() {
    pathRecalced = true;
    if (path != nullptr) {
        line() = *static_cast<const LineOutputParams*>(path->getResult());
        errorCode = path->getError();
    }
    axisPassedLength[kPathAxis] = 0.0;
    axisLength[kPathAxis] = line().length;

    planOrientationAxes();
    calCurveEAxisCoeffs();
    const double lead = std::fabs(axisLength[leadAxis]);
    const unsigned n = std::min<unsigned>(motionAxisCount, kMaxAxes);
    // A lead length of 200 and an axis length of -50 give -0.25, so the sign carries the
    // direction. A lead without length gives 0 for all axes instead of a division by zero.
    for (unsigned i = 0; i < n; ++i) axisSyncCoef[i] = lead > 0.0 ? axisLength[i] / lead : 0.0;
    // The lead's travel counts from zero again, so the distance covered so far becomes the base
    // that each cycle adds to.
    passedPathBase = passedPathLength;
    errorCode = orientation.m_error;
    return errorCode;
}

// ---- per cycle ----

void LineToNew::poseAt(double s, double ds, double dds, const Vector3& prevRpy, const Vector3& prevRate,
                       CalcInterpType type, StateNew& st) {
    Vector3 rpy, rate, acc;
    // The order matters: the increment is first brought into start coordinates, and the constraint
    // then has the last word on the orientation before the pose is written.
    oriIncrementAt(s, ds, dds, rpy, rate, acc);
    calcOriInterpInfo(rpy, rate, acc);
    const double c0 = axisSyncCoef[kPathAxis];
    calcInterpOriConstrain(prevRpy, prevRate, c0 * s, rpy, rate, acc, type);

    const LineOutputParams& l = line();
    // s is the lead's travel; c0 converts it to travel along the line, with c0 = 1 when the path
    // itself leads.
    const Vector3 p = l.startPoint + (c0 * s) * l.direction;
    const Vector3 v = path != nullptr ? path->pathVelo(0.0, c0 * ds) : (c0 * ds) * l.direction;
    const Vector3 a = path != nullptr ? path->pathAcc(0.0, 0.0, c0 * dds) : (c0 * dds) * l.direction;
    writePose(st, p, rpy, v, rate, a, acc);
    if (trajType == PATH_LINE_TCP) {
        // calVeloTrans changes six-value vectors in place, so the Cartesian part of the state is
        // copied out and back.
        v::mbl::Vector6 q6, v6, a6;
        for (int k = 0; k < kCartesianAxes; ++k) {
            q6[k] = st.q[k];
            v6[k] = st.v[k];
            a6[k] = st.a[k];
        }
        calVeloTrans(startTcpPos, q6, v6, a6);
        for (int k = 0; k < kCartesianAxes; ++k) {
            st.q[k] = q6[k];
            st.v[k] = v6[k];
            st.a[k] = a6[k];
        }
    }
    armAngleAt(s, ds, dds, st);
}

int LineToNew::calEachCycleInterpingValues() {
    const SingleInterpOutput& lead = lawInterpOutput.output[leadAxis];
    const double s = lead.position, ds = lead.velocity, dds = lead.acceleration;
    // Taken before poseAt overwrites currentState; the same holds for pre_q and pre_v below.
    const Vector3 prevRpy = stateRpy(currentState);
    const Vector3 prevRate = stateRpyRate(currentState);
    currentState.pre_q = currentState.q;
    currentState.pre_v = currentState.v;
    poseAt(s, ds, dds, prevRpy, prevRate, CALC_INTERP_CYCLE, currentState);
    if (eaxisInterp) externalAxesAt(kEAxesOnLine, s, ds, dds, currentState);
    followLead(std::min<unsigned>(motionAxisCount, kMaxAxes), s, ds, dds);
    // Total distance over all recalculations: with a base of 120 and 30 travelled since, 150.
    passedPathLength = passedPathBase + axisSyncCoef[kPathAxis] * s;
    currentState.interp_type = 1;
    errorCode = 0;
    return 0;
}

int LineToNew::calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                                    LookAheadResults* results, int index) {
    // When nothing is to be predicted, the present law output is handed back and the result slots
    // stay untouched.
    if (!predictsInto(cycle, flag, index)) {
        *work = lawInterpOutput;
        return 0;
    }
    work->clear();
    interpCompose.lookAheadExecute(cycle - flag, work);
    const SingleInterpOutput& lead = work->output[leadAxis];
    // The slot before is this pass's previous prediction; the first slot
    // has none and reads its own. Only an orientation constraint that reads
    // the previous orientation would see which, and the line's reads none.
    const StateNew& before = *results->states[cycle > 0 && index > 0 ? index - 1 : index];
    StateNew& st = *results->states[index];
    poseAt(lead.position, lead.velocity, lead.acceleration, stateRpy(before), stateRpyRate(before),
           CALC_INTERP_LOOK_AHEAD, st);
    externalAxesAt(kEAxesOnLine, lead.position, lead.velocity, lead.acceleration, st);
    stampLookAhead(st);
    return 0;
}

int LineToNew::calOptCycleInterpingValues(const SingleInterpOutput& lead) {
    poseAt(lead.position, lead.velocity, lead.acceleration, stateRpy(optState), stateRpyRate(optState), CALC_INTERP_OPT,
           optState);
    externalAxesAt(kEAxesOnLine, lead.position, lead.velocity, lead.acceleration, optState);
    errorCode = 0;
    return 0;
}

void LineToNew::getInterpValueBasedOnU(double s, double ds, double dds, v::mbl::Vector20* pos,
                                       v::mbl::Vector20* vel, v::mbl::Vector20* acc) {
    if (pos == nullptr || vel == nullptr || acc == nullptr) return;
    // The constraint sees the offset one output cycle back as its previous
    // orientation.
    Vector3 prevRpy, prevRate;
    // A query can ask for any s, so the state of the last cycle is no valid predecessor and one is
    // derived from s and ds.
    oriIncrementOneCycleBack(s, ds, prevRpy, prevRate);
    // Worked out in a scratch state: the segment's own states stay.
    StateNew st;
    poseAt(s, ds, dds, prevRpy, prevRate, CALC_INTERP_CYCLE, st);
    toAxisVectors(st, s, ds, dds, *pos, *vel, *acc);
}

// ---- orientation ----

void LineToNew::calcLineOriInformation(double /*s*/, Vector3& rpy) {
    // For a TCP line the orientation is relative to the start tool frame, so the absolute start
    // orientation must not replace it.
    if (trajType == PATH_LINE_TCP) return;
    rpy = orientation.m_plans[0]->startRpy;
}

Vector3 LineToNew::getLineOrientionByConstrain() {
    Vector3 rpy;
    calcLineOriInformation(line().length, rpy);
    return rpy;
}

void LineToNew::calcInterpOriConstrain(const Vector3& /*prevRpy*/, const Vector3& /*prevRate*/,
                                       const double& pathPos, Vector3& rpy, Vector3& rate, Vector3& acc,
                                       CalcInterpType /*type*/) {
    // Without postureOpt the planned orientation passes through unchanged. With it, a PATH_LINE
    // move holds its start orientation and the planned rate and acceleration are dropped.
    if (!postureOpt) return;
    calcLineOriInformation(pathPos, rpy);
    rate = Vector3();
    acc = Vector3();
}

void LineToNew::calcOriInterpInfo(Vector3& rpy, Vector3& rate, Vector3& acc) {
    // A TCP line keeps its increments relative, because calVeloTrans applies the start frame
    // later; converting here too would apply it twice.
    if (trajType != PATH_LINE) return;
    orientation.toStartCoordinate(rpy, rate, acc, lawCycleTime);
    rpy = OrientationBaseNew::minorArc2RPY(rpy);
}

void LineToNew::calVeloTrans(const v::mbl::Vector6& startTcp, v::mbl::Vector6& pos, v::mbl::Vector6& vel,
                             v::mbl::Vector6& acc) {
    using v::mbl::deg2rad;
    using v::mbl::rad2deg;
    // Works in metres and radians inside, while pos, vel and acc are in millimetres and degrees on
    // entry and exit. startTcp is used without conversion, so it must already be in metres and
    // radians.
    const Vector3 p = triple(pos, 0) * v::mbl::mm2m;
    const Vector3 rpy = triple(pos, kFirstRotationAxis) * deg2rad;
    const Vector3 lin = triple(vel, 0) * v::mbl::mm2m;
    const Vector3 rate = triple(vel, kFirstRotationAxis) * deg2rad;
    const Vector3 linAcc = triple(acc, 0) * v::mbl::mm2m;
    const Vector3 rpyAcc = triple(acc, kFirstRotationAxis) * deg2rad;

    Vector3 omega, omegaDot;
    // Angle rates cannot be turned by a rotation matrix, so they become angular velocity and
    // acceleration first, are rotated by r0 and are then turned back.
    orientation.EulerToGlobal(rate, rpy, omega);
    orientation.EulerAccToGlobalAcc(rpyAcc, rate, rpy, lawCycleTime, omegaDot);

    const v::mbl::Matrix3 r0 =
        v::mbl::Rotation::fromRPY(startTcp[3], startTcp[4], startTcp[5], v::mbl::XYZ_FIXED).matrix;
    const v::mbl::Matrix3 rel = v::mbl::Rotation::fromRPY(rpy[0], rpy[1], rpy[2], v::mbl::XYZ_FIXED).matrix;
    // With the start frame at x = 0.5 m and turned 90 degrees about z, a relative x of 100 mm
    // becomes 0.1 m along y, so the result is (500, 100, 0) mm. Speeds and accelerations are only
    // rotated, as the start frame does not move.
    const Vector3 newP = r0 * p + triple(startTcp, 0);
    const Vector3 newRpy = rpyOf(r0 * rel);
    const Vector3 newLin = r0 * lin;
    const Vector3 newLinAcc = r0 * linAcc;
    const Vector3 newOmega = r0 * omega;
    const Vector3 newOmegaDot = r0 * omegaDot;

    Vector3 newRate, newRpyAcc;
    // The way back depends on the orientation, so it needs newRpy and not the relative angles.
    orientation.GlobalToEuler(newOmega, newRpy, newRate);
    orientation.GlobalAccToEulerAcc(newOmegaDot, newOmega, newRpy, lawCycleTime, newRpyAcc);

    setTriple(pos, 0, newP * m2mm);
    setTriple(pos, kFirstRotationAxis, newRpy * rad2deg);
    setTriple(vel, 0, newLin * m2mm);
    setTriple(vel, kFirstRotationAxis, newRate * rad2deg);
    setTriple(acc, 0, newLinAcc * m2mm);
    setTriple(acc, kFirstRotationAxis, newRpyAcc * rad2deg);
}

// ---- queries ----

v::mbl::Matrix4 LineToNew::getCurStateTrans() {
    v::mbl::Matrix4 t = v::mbl::Matrix4::Identity();
    for (int k = 0; k < 3; ++k) {
        // Column 0 is the line's direction and column 3 the current position in metres; columns 1
        // and 2 keep their identity values.
        t(k, 0) = line().direction[k];
        t(k, 3) = currentState.q[k] * v::mbl::mm2m;
    }
    return t;
}

void LineToNew::getPathOutParams(PathOutputParams* out) { copyPathResult<LineOutputParams>(out); }

}  // namespace tpl
}  // namespace v
