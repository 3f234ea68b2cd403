/*
 * Runs a move along a circular arc. Planning copies the circle from the path object, prepares the
 * limits of the motion law and may hand the lead to the path axis. In a cycle the law yields
 * position, speed and acceleration of the lead axis, and poseAt scales them by axisSyncCoef to an
 * arc length and turns that into position and orientation. The running cycle, the look-ahead, the
 * optimiser and the query by lead position share poseAt and differ in the state they fill and in
 * the previous orientation they pass. After a restore, recalcPathInfo lays a new arc over the
 * remaining way and moves passedPathBase, so the passed length keeps counting from the start of
 * the move.
 */
#include "tpl/segment/ArcToNew.h"

#include <algorithm>
#include <cmath>

#include "mbl/Constants.h"
#include "mbl/Rotation.h"
#include "tpl/path/ArcNew.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

namespace {

using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
using v::mbl::Vector3;

// Trajectory sub-module of this kind in the error scheme.
constexpr int kArcSubModule = 2;
// Orientation rules of the path record's arcOriMode.
constexpr int32_t kOriInterpolated = 0;
// Modes other than these two make circleCarried() true, so the orientation then turns with the
// circle.
constexpr int32_t kOriHeld = 1;
// A component that changes sign by more than this (deg) between cycles has
// crossed +-180 and is brought back next to the previous value.
constexpr double kWrapJump = 10.0;
constexpr double kHalfTurnDeg = 180.0;
constexpr double kTurnDeg = 360.0;
// External axes a move drives (the tenth column is carried along).
constexpr unsigned kEAxesOnArc = 9;

// Columns 0 and 1 span the plane of the circle: the point at angle theta is center + r cos(theta)
// * column 0 + r sin(theta) * column 1, so column 0 points from the centre to the start.
Vector3 frameAxis(const ArcOutputParams& a, int j) { return Vector3{a.frame(0, j), a.frame(1, j), a.frame(2, j)}; }

// A zero vector comes back unchanged, so a missing direction stays zero instead of becoming NaN.
Vector3 unitOrZero(const Vector3& v) {
    const double sq = v.squaredNorm();
    return sq > 0.0 ? v / std::sqrt(sq) : v;
}

}  // namespace

ArcToNew::ArcToNew(unsigned dof) : CartesianSegmentNew(dof) {
    pathOut = new ArcOutputParams();
    errorCode = 0;
    trajType = PATH_ARC;
}

ArcToNew::~ArcToNew() = default;

// ---- planning ----

int ArcToNew::calCurvePosCoeffs() {
    if (replanRequested) {
        // The geometry stays; only what is left of it is planned again.
        takeBackResumeOffset();
        errorCode = 0;
        return 0;
    }
    if (path == nullptr) {
        setErrorId(traj_error::kSeverityError, 0, traj_error::kModuleTrajectory, kArcSubModule,
                   traj_error::kReasonInput, 0);
        return errorCode;
    }
    // Kept because a restore rewrites pathInput: recalcPathInfo takes the closing point of a full
    // circle from this copy.
    originPathInput = pathInput;
    // The path's result has to be an ArcOutputParams, since the cast is not checked. The segment
    // works on its own copy of the record.
    arc() = *static_cast<const ArcOutputParams*>(path->getResult());
    if (arc().radius < ArcNew::kMinRadius && path->getError() == 0) {
        // The owner's calParams failed, but the segment's reset cleared the
        // path's code with its record: work the circle out again from the
        // segment's own input to learn why, instead of running an arc that
        // has no circle.
        path->setPathInputParams(pathInput);
        path->calParams();
        arc() = *static_cast<const ArcOutputParams*>(path->getResult());
    }
    // The passed lengths count from the start of the arc just fetched.
    std::fill(std::begin(axisPassedLength), std::end(axisPassedLength), 0.0);
    segLength = arc().length;
    axisLength[kPathAxis] = arc().length;
    errorCode = path->getError();
    return errorCode;
}

void ArcToNew::calcMotionLawParam() {
    // Bounds the loops below by the size of the axis arrays.
    const unsigned n = std::min<unsigned>(motionAxisCount, kMaxAxes);
    if (!replanRequested) {
        // A replan starts from where the running plan is, not from the
        // move's first way point: the circle-carried orientation differences
        // its rates against this state.
        for (int c = 0; c < kPointValues; ++c) currentState.q[c] = pathInput.points[c][0];
        for (int k = 0; k < kEAxes; ++k) currentState.q_eaxis[k] = pathInput.eaxisPoints[k][0];
        for (unsigned k = 0; k < kRotationAxes; ++k) {
            currentState.v[kFirstRotationAxis + static_cast<int>(k)] = motionInput.input[kFirstOriAxis + k].v0;
            currentState.a[kFirstRotationAxis + static_cast<int>(k)] = motionInput.input[kFirstOriAxis + k].a0;
        }
    }
    // Turns the boundary values into magnitudes along the direction of travel. The sign of a0 then
    // says whether the axis speeds up or brakes: v0 = -20 with a0 = 5 becomes v0 = 20 with a0 =
    // -5. a0 has to be set first, while v0 still has its sign.
    const auto boundaries = [this](unsigned i) {
        SingleMotionInput& in = motionInput.input[i];
        in.a0 = in.v0 * in.a0 < 0.0 ? -std::fabs(in.a0) : std::fabs(in.a0);
        in.v0 = std::fabs(in.v0);
        in.p0 = std::fabs(axisPassedLength[i]);
        in.p1 = std::fabs(axisLength[i]);
    };
    // Scales vmax in place, so a second call for the same axis would apply the speed scale twice.
    // The end speed v1 is cut along with vmax.
    const auto speedLimits = [this](unsigned i) {
        SingleMotionInput& in = motionInput.input[i];
        in.vmax *= veloScaleInput.targetScale;
        in.v1 = std::min(in.v1, in.vmax);
        if (i == kPathAxis) {
            const double top = maxCartMotion.maxLinVel;
            // With a scale of 1, vmax 400, a top speed of 250 and a coefficient of 0.5, vmax
            // becomes 125, and an end speed of 300 drops to 125 as well.
            in.vmax = std::min(in.vmax, top) * leadAxisPosCoeff;
            in.v1 = std::min({in.v1, top, in.vmax});
        } else if (i >= kFirstEAxis) {
            const double top = maxEAxisMotion.eAxisMaxVel[static_cast<int>(i - kFirstEAxis)];
            in.vmax = std::min(in.vmax, top);
            in.v1 = std::min(in.v1, top);
        }
    };

    if (n > 0) {
        if (leadAxisDefined) {
            SingleMotionInput& lead = motionInput.input[leadAxis];
            boundaries(leadAxis);
            lead.v1 = std::min(lead.v1, lead.vmax);
        } else {
            // The path leads for now, and the other axes still get their boundaries and cycle time
            // because the lead is not settled.
            leadAxis = kPathAxis;
            for (unsigned i = 0; i < n; ++i) {
                boundaries(i);
                motionInput.input[i].cycle = lawCycleTime;
            }
            SingleMotionInput& pathIn = motionInput.input[kPathAxis];
            pathIn.v1 = std::min(std::fabs(pathIn.v1), pathIn.vmax);
        }
    }
    // Held and circle-carried orientations follow the path, so nothing but
    // the path can lead.
    if (pathInput.arcOriMode != kOriInterpolated) {
        // Setting the flag also steers the branch below, so speed limits and reachable end speed
        // are then worked out for the path axis alone.
        leadAxisDefined = true;
        leadAxis = kPathAxis;
    }
    chkFailed = false;
    if (n > 0) {
        if (leadAxisDefined) {
            speedLimits(leadAxis);
            limitEndSpeedToReachable(leadAxis);
        } else {
            // The speed caps of all the axes are in place before the first end speed is checked
            // against what can be reached.
            for (unsigned i = 0; i < n; ++i) speedLimits(i);
            for (unsigned i = 0; i < n; ++i) limitEndSpeedToReachable(i);
        }
    }
    SingleMotionInput& pathIn = motionInput.input[kPathAxis];
    pathIn.jmax = std::max(pathIn.jmax, kPathJerkFloor);
    for (unsigned i = 0; i < n; ++i) {
        SingleMotionInput& in = motionInput.input[i];
        const double a0 = std::fabs(in.a0);
        // Tolerates a start acceleration slightly above the limit if the jerk can remove the
        // excess quickly: 1001 against 1000 at a jerk of 10000 takes 0.1 ms, which is compared
        // with a fraction of the law cycle. amax is then raised to a0. The test on jmax keeps the
        // division defined.
        if (a0 > in.amax && in.jmax > 0.0 && (a0 - in.amax) / in.jmax < lawCycleTime / kAccAllowanceUnit)
            in.amax = a0;
    }
}

// Runs after a first law exists, since it reads the remaining times of the path and the lead. It
// ends in a new plan of the lead, unless neither a change of lead nor a moving external axis calls
// for one.
void ArcToNew::updateLeadingAxisPlanning() {
    SingleMotionInput& pathIn = motionInput.input[kPathAxis];
    bool pathTakesLead = false;
    double speed = 0.0;
    const double t0 = motionOutput.output[kPathAxis].remain_time;
    const double tLead = motionOutput.output[leadAxis].remain_time;
    // Both durations and the path length must exceed a minimum: the ratio below divides by tLead,
    // and a path that hardly moves cannot carry the other axes.
    if (leadAxis != kPathAxis && std::fabs(t0) > kMinLeadDuration &&
        axisLength[kPathAxis] >= kMinLeadPathLength && tLead > kMinLeadDuration) {
        // Stretch the path's law to the lead's duration.
        stretchPathToLead(std::fabs(t0) / tLead);
        // Read after the stretch, so it holds the limit the path's law has at that point.
        speed = pathIn.vmax;
        pathTakesLead = true;
    } else {
        // Without external axes and without a change of lead, the existing plan stands.
        if (!eaxisInterp) return;
        speed = motionInput.input[leadAxis].vmax;
    }
    if (eaxisInterp) {
        // No external axis may run faster than its own limit at its ratio
        // to the lead (taken from the lengths: the coefficients still refer
        // to the previous lead when the path has just taken over).
        const double lead = std::fabs(axisLength[leadAxis]);
        bool anyMoves = false;
        for (unsigned k = 0; k < kEAxesOnArc; ++k) {
            const double c = std::fabs(axisSyncCoef[kFirstEAxis + k]);
            const double d = std::fabs(axisLength[kFirstEAxis + k]);
            // Axes that stand still set no limit, and a length of 0 would be a division by zero
            // below.
            if (c <= kNoMotionCoef || d <= 0.0) continue;
            anyMoves = true;
            // An external axis that covers 50 while the lead covers 100, with a limit of 30, holds
            // the lead to 100 * 30 / 50 = 60.
            speed = std::min(speed, lead * maxEAxisMotion.eAxisMaxVel[static_cast<int>(k)] / d);
        }
        // If the path has just taken the lead, the new plan is needed even when no external axis
        // moves.
        if (!pathTakesLead && !anyMoves) return;
    }
    replanLeadAt(speed);
}

// Lays the arc anew for the way that is left. Column 0 of the way points, the start, is used as it
// stands; just the via and end columns are changed here.
int ArcToNew::recalcPathInfo() {
    pathRecalced = true;
    ArcOutputParams& a = arc();
    // Measured on the arc the current plan runs on: after an earlier restore
    // that arc starts where the restore began, not at the move's start.
    const double passedHere = passedPathLength - passedPathBase;
    // Once the via point is behind, it no longer lies between start and end, and the circle
    // through the three points would be run differently. A new one is set halfway along the rest:
    // 60 of 100 mm passed on a radius of 50 gives phi = (60 + 20) / 50 = 1.6 rad.
    if (passedHere > a.viaLength && a.radius > 0.0) {
        const double phi = (passedHere + (a.length - passedHere) * 0.5) / a.radius;
        const Vector3 via = a.center + a.radius * std::cos(phi) * frameAxis(a, 0) +
                            a.radius * std::sin(phi) * frameAxis(a, 1);
        for (int c = 0; c < kTranslationAxes; ++c) pathInput.points[c][1] = via[c];
    }
    // What is left of a full circle is an arc that ends where the circle began. That point comes
    // from the saved input, because the start in pathInput may have moved.
    if (pathInput.pathType == PATH_FULL_CIRCLE) {
        pathInput.pathType = PATH_ARC;
        for (int c = 0; c < kPointValues; ++c) pathInput.points[c][2] = originPathInput.points[c][0];
    }
    // The new arc counts from its own start; what was passed before lives on in passedPathBase.
    std::fill(std::begin(axisPassedLength), std::end(axisPassedLength), 0.0);
    if (path != nullptr) {
        // Reset, input, calculation and copy have to run in this order, and the error code is read
        // last so that it belongs to the new arc.
        path->reset();
        path->setPathInputParams(pathInput);
        path->calParams();
        a = *static_cast<const ArcOutputParams*>(path->getResult());
        errorCode = path->getError();
    }
    axisLength[kPathAxis] = a.length;

    planOrientationAxes();

    const double lead = std::fabs(axisLength[leadAxis]);
    // The coefficients are signed lengths relative to the lead's magnitude: -50 against 100 gives
    // -0.5. A lead without length cannot be divided by, so it gets 1 and the others 0.
    for (unsigned i = 0; i < kMaxAxes; ++i) {
        if (lead > 0.0)
            axisSyncCoef[i] = axisLength[i] / lead;
        else
            axisSyncCoef[i] = i == leadAxis ? 1.0 : 0.0;
    }
    // Moved last, because passedHere above had to be measured against the old base.
    passedPathBase = passedPathLength;
    return errorCode;
}

// ---- per cycle ----

void ArcToNew::poseAt(double s, double ds, double dds, const Vector3& prevRpy, const Vector3& prevRate,
                      CalcInterpType type, StateNew& st) {
    // Converts the lead's values into arc length: with a coefficient of 2, a lead position of 10
    // is 20 mm along the arc. The orientation and arm angle calls below take the lead's own values
    // instead.
    const double c0 = axisSyncCoef[kPathAxis];
    const double s0 = c0 * s, ds0 = c0 * ds, dds0 = c0 * dds;
    Vector3 rpy, rate, acc;
    oriIncrementAt(s, ds, dds, rpy, rate, acc);
    const ArcOutputParams& a = arc();
    // Without a radius the angle stays 0 instead of dividing by zero.
    const double theta = a.radius > 0.0 ? s0 / a.radius : 0.0;
    const Vector3 p =
        a.center + a.radius * std::cos(theta) * frameAxis(a, 0) + a.radius * std::sin(theta) * frameAxis(a, 1);
    // May replace the increments from oriIncrementAt by the base-frame orientation, so it has to
    // run before writePose. It expects the angle in degrees.
    calcInterpOriConstrain(prevRpy, prevRate, theta * v::mbl::rad2deg, rpy, rate, acc, type);
    const Vector3 v = path != nullptr ? path->pathVelo(s0, ds0) : Vector3();
    const Vector3 ac = path != nullptr ? path->pathAcc(s0, ds0, dds0) : Vector3();
    writePose(st, p, rpy, v, rate, ac, acc);
    armAngleAt(s, ds, dds, st);
}

// Points from the position to the centre with the size v^2 / r: 100 mm/s on a radius of 50 mm
// gives 200 mm/s^2. It reads position and velocity from st, so poseAt must have filled them.
void ArcToNew::normalAccAt(StateNew& st) {
    const ArcOutputParams& a = arc();
    const Vector3 v{st.v[0], st.v[1], st.v[2]};
    const double w = a.radius > 0.0 ? v.squaredNorm() / a.radius : 0.0;
    st.normal_acc = w * unitOrZero(a.center - Vector3{st.q[0], st.q[1], st.q[2]});
}

int ArcToNew::calEachCycleInterpingValues() {
    const SingleInterpOutput& lead = lawInterpOutput.output[leadAxis];
    const double s = lead.position, ds = lead.velocity, dds = lead.acceleration;
    // Saved before poseAt overwrites currentState. The look-ahead also starts its differences from
    // these two values.
    lastRpy = stateRpy(currentState);
    lastRpyRate = stateRpyRate(currentState);
    poseAt(s, ds, dds, lastRpy, lastRpyRate, CALC_INTERP_CYCLE, currentState);
    normalAccAt(currentState);
    followLead(std::min<unsigned>(axisCount, kMaxAxes), s, ds, dds);
    for (int j = 0; j < kEAxes; ++j)
        axisPassedLength[kFirstEAxis + static_cast<unsigned>(j)] = axisSyncCoef[kFirstEAxis + static_cast<unsigned>(j)] * s;
    externalAxesAt(kEAxes, s, ds, dds, currentState);
    // After a restore at 60 mm, 15 mm on the new arc reads as 75 mm of the move.
    passedPathLength = passedPathBase + axisSyncCoef[kPathAxis] * s;
    currentState.interp_type = 1;
    // Once the end is reported (2) the index stays there.
    if (passedPathLength >= arc().viaLength && pointIndex < 1) pointIndex = 1;
    return 0;
}

int ArcToNew::calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                                   LookAheadResults* results, int index) {
    // When nothing is to be predicted, the caller gets the law's present output and the states
    // stay untouched.
    if (!predictsInto(cycle, flag, index)) {
        *work = lawInterpOutput;
        return 0;
    }
    work->clear();
    interpCompose.lookAheadExecute(cycle - flag, work);
    const SingleInterpOutput& lead = work->output[leadAxis];
    Vector3 prevRpy = lastRpy, prevRate = lastRpyRate;
    // Later entries continue from the predicted state before them, so the list has to be filled in
    // ascending order. The first entry continues from the orientation saved by the running cycle.
    if (cycle >= 1 && index >= 1) {
        const StateNew& before = *results->states[index - 1];
        prevRpy = stateRpy(before);
        prevRate = stateRpyRate(before);
    }
    StateNew& st = *results->states[index];
    poseAt(lead.position, lead.velocity, lead.acceleration, prevRpy, prevRate, CALC_INTERP_LOOK_AHEAD, st);
    normalAccAt(st);
    externalAxesAt(kEAxes, lead.position, lead.velocity, lead.acceleration, st);
    stampLookAhead(st);
    return 0;
}

// optState supplies the previous orientation and also receives the new one, so successive calls
// build on one another. The passed lengths and currentState are not written here.
int ArcToNew::calOptCycleInterpingValues(const SingleInterpOutput& lead) {
    poseAt(lead.position, lead.velocity, lead.acceleration, stateRpy(optState), stateRpyRate(optState), CALC_INTERP_OPT,
           optState);
    externalAxesAt(kEAxes, lead.position, lead.velocity, lead.acceleration, optState);
    return 0;
}

void ArcToNew::getInterpValueBasedOnU(double s, double ds, double dds, v::mbl::Vector20* pos,
                                      v::mbl::Vector20* vel, v::mbl::Vector20* acc) {
    // With one target missing, none of the three is written.
    if (pos == nullptr || vel == nullptr || acc == nullptr) return;
    Vector3 prevRpy, prevRate;
    if (circleCarried()) {
        // The rule differences base-frame orientations, so it is given the
        // orientations of the lead state one and two law cycles back.
        const double t = lawCycleTime;
        // Steps back at constant acceleration by one cycle and then by two, where 0.5 * dds *
        // (2t)^2 gives the factor 2.0. With s = 10, ds = 100, dds = 0 and t = 0.004 the positions
        // are 9.6 and 9.2.
        const double s1 = s - ds * t + 0.5 * dds * t * t;
        const double s2 = s - 2.0 * ds * t + 2.0 * dds * t * t;
        const Vector3 r1 = carriedAt(axisSyncCoef[kPathAxis] * s1);
        // Unwrapped against r1, so that crossing +-180 between the two does not appear as a rate
        // of almost a full turn per cycle.
        const Vector3 r2 = unwrapAgainst(r1, carriedAt(axisSyncCoef[kPathAxis] * s2));
        prevRpy = r1;
        prevRate = t > 0.0 ? (r1 - r2) / t : Vector3();
    } else {
        oriIncrementOneCycleBack(s, ds, prevRpy, prevRate);
    }
    // Worked out in a scratch state: the segment's own states stay.
    StateNew st;
    poseAt(s, ds, dds, prevRpy, prevRate, CALC_INTERP_CYCLE, st);
    toAxisVectors(st, s, ds, dds, *pos, *vel, *acc);
}

// ---- orientation ----

bool ArcToNew::circleCarried() const {
    // postureOpt overrides the mode, so even a held or interpolated orientation is then carried by
    // the circle.
    return postureOpt || (pathInput.arcOriMode != kOriInterpolated && pathInput.arcOriMode != kOriHeld);
}

// Orientation at an arc length in mm, as it comes from the circle and not yet unwrapped.
Vector3 ArcToNew::carriedAt(double s0) {
    const double r = arc().radius;
    const double thetaDeg = r > 0.0 ? s0 / r * v::mbl::rad2deg : 0.0;
    Vector3 rpy;
    calcArcOriInformation(thetaDeg, rpy);
    return rpy;
}

Vector3 ArcToNew::unwrapAgainst(const Vector3& prev, Vector3 rpy) {
    for (int j = 0; j < kRotationAxes; ++j) {
        double d = prev[j] - rpy[j];
        // A change from 179 to -179 has opposite signs and a difference of 358, so -179 becomes
        // 181 and the step is 2 degrees. A small passage through zero, such as 1 to -1, stays
        // below the threshold.
        if (prev[j] * rpy[j] < 0.0 && std::fabs(d) > kWrapJump) {
            rpy[j] += rpy[j] > 0.0 ? -kTurnDeg : kTurnDeg;
            d = prev[j] - rpy[j];
        }
        // Takes back a turn added for a plain crossing of zero: from -5 to 6 the difference is 11,
        // so 6 became -354 above; d is now 349, the quotient truncates to 1, and the value is 6
        // again.
        rpy[j] += kTurnDeg * std::trunc(d / kHalfTurnDeg);
    }
    return rpy;
}

void ArcToNew::calcInterpOriConstrain(const Vector3& prevRpy, const Vector3& prevRate, const double& pathPos,
                                      Vector3& rpy, Vector3& rate, Vector3& acc, CalcInterpType /*type*/) {
    // The interpolated mode converts the increments in place, and the held mode discards them for
    // the start orientation. Both return before the differences below, so prevRpy and prevRate
    // count just for the carried case.
    if (!circleCarried()) {
        if (pathInput.arcOriMode == kOriInterpolated) {
            orientation.toStartCoordinate(rpy, rate, acc, lawCycleTime);
        } else {
            rpy = orientation.m_plans[0]->startRpy;
            rate = Vector3();
            acc = Vector3();
        }
        return;
    }
    Vector3 carried;
    calcArcOriInformation(pathPos, carried);
    rpy = unwrapAgainst(prevRpy, carried);
    // Rate and acceleration are differences over one law cycle: 2 degrees in 0.004 s is 500 deg/s.
    // This is why rpy is unwrapped first. With a cycle time of 0 both keep the values passed in.
    if (lawCycleTime > 0.0) {
        rate = (rpy - prevRpy) / lawCycleTime;
        acc = (rate - prevRate) / lawCycleTime;
    }
}

// Needs the start orientation from the first orientation plan, so the orientation must have been
// planned before.
void ArcToNew::calcArcOriInformation(double const& thetaDeg, Vector3& rpy) {
    rpy = arc().carriedRpy(orientation.m_plans[0]->startRpy, thetaDeg);
}

void ArcToNew::calcOriInterpInfo(Vector3& rpy, Vector3& rate, Vector3& acc) {
    // For carried and held orientations the arguments stay as they came.
    if (postureOpt || pathInput.arcOriMode != kOriInterpolated) return;
    orientation.toStartCoordinate(rpy, rate, acc, lawCycleTime);
}

// ---- queries ----

v::mbl::Matrix4 ArcToNew::getCurStateTrans() {
    const Vector3 p{currentState.q[0], currentState.q[1], currentState.q[2]};
    Vector3 t, n;
    // The cast also fails for a null path, in which case the tangent and normal are not taken from
    // the arc.
    if (auto* a = dynamic_cast<ArcNew*>(path)) {
        t = unitOrZero(a->pathTangent(p, 1));
        n = unitOrZero(a->pathNormal(p));
    }
    const Vector3 b = unitOrZero(t.cross(n));
    v::mbl::Matrix4 m = v::mbl::Matrix4::Identity();
    // The columns are tangent, normal and their cross product, in that order.
    const Vector3 cols[3] = {t, n, b};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) m(i, j) = cols[j][i];
    // The state holds mm and the matrix carries metres: 1500 mm becomes 1.5.
    for (int i = 0; i < 3; ++i) m(i, 3) = v::mbl::mm2m * p[i];
    return m;
}

void ArcToNew::getPathOutParams(PathOutputParams* out) { copyPathResult<ArcOutputParams>(out); }

void ArcToNew::getCurLeadAxisInterpValues(SingleInterpOutput* out) {
    // The path axis is already an arc length (mm): its speed needs no
    // conversion from degrees.
    if (out != nullptr) *out = lawInterpOutput.output[leadAxis];
}

// The lead's lengths exist only for a main axis; an external lead answers
// with the path axis and -1.
int ArcToNew::getCurLeadAxisPathLength(double* out) { return lengthOf(leadAxis, axisCount, false, false, out); }

int ArcToNew::getCurLeadAxisRemainLength(double* out) { return lengthOf(leadAxis, axisCount, false, true, out); }

int ArcToNew::getCurLeadAxisPassedLength(double* out) { return lengthOf(leadAxis, axisCount, true, false, out); }

// Shared by the length queries. An axis out of range answers with the path axis and -1, so the
// output is filled in either case. remain takes precedence over passed: a length of -90 with -30
// passed leaves 60.
int ArcToNew::lengthOf(unsigned axis, unsigned count, bool passed, bool remain, double* out) const {
    const bool valid = axis < count && axis < kMaxAxes;
    const unsigned i = valid ? axis : kPathAxis;
    if (remain)
        *out = std::fabs(axisLength[i] - axisPassedLength[i]);
    else
        *out = std::fabs(passed ? axisPassedLength[i] : axisLength[i]);
    return valid ? 0 : -1;
}

// The three queries by index check against motionAxisCount, whereas those for the lead check
// against axisCount.
int ArcToNew::getCurTrajPathLengthBaseOnIndex(unsigned axis, double* out) {
    return lengthOf(axis, motionAxisCount, false, false, out);
}

int ArcToNew::getCurRemainLengthBasedOnIndex(unsigned axis, double* out) {
    return lengthOf(axis, motionAxisCount, false, true, out);
}

int ArcToNew::getCurPassedLengthBaseOnIndex(unsigned axis, double* out) {
    return lengthOf(axis, motionAxisCount, true, false, out);
}

int ArcToNew::getCurPassedThetaOfPosition(double* out) {
    const double r = arc().radius;
    *out = r > 0.0 ? std::fabs(axisPassedLength[kPathAxis]) / r * v::mbl::rad2deg : 0.0;
    return 0;
}

// Hands out the segment's own record, so a restore changes what the caller sees through the
// pointer.
ArcOutputParams* ArcToNew::getArcParams() { return &arc(); }

// Orientation at the end of the arc, taken straight from the circle. It is not unwrapped, so it
// can differ by a full turn from the angles in the running state.
Vector3 ArcToNew::getArcOrientionByCircle() {
    Vector3 rpy;
    calcArcOriInformation(arc().angleDeg, rpy);
    return rpy;
}

}  // namespace tpl
}  // namespace v
