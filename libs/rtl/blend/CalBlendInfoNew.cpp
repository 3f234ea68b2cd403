/*
 * Provides the calculation steps for blending at the head or tail of a segment: it measures the
 * segment per axis, plans a law over those travels and evaluates path, orientation and external
 * axes at a given distance. takeInputs loads the records, calPathCoeffs fills pathCoeffs from the
 * path object, setAxisLaws turns these into planner input in motionIn, and planBlendLaw leaves its
 * result in interpIn and motionOut, which sampleJointLaw reads. The steps hand data on through
 * members rather than arguments, so they depend on running in that order. Failures are left in
 * errorCode, and some also set blendOut.failed.
 */
#include "rtl/blend/CalBlendInfoNew.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mbl/Constants.h"
#include "mbl/Rotation.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

using v::mbl::Matrix3;
using v::mbl::Vector3;

namespace {

// Spline of the second form; it answers tangents like the B-spline.
constexpr int32_t kSecondFormSpline = 29;

// Only the error bit counts: a non-zero code without it does not stop the calculation.
bool isError(int32_t code) { return (code & CalBlendInfoNew::kErrorBit) != 0; }

// Limits and ratios at or below these count as absent.
constexpr double kMinLimit = 1e-6;
constexpr double kMinRatio = 1e-6;
// A joint limit at or below this is not configured and caps nothing.
constexpr double kLimitSet = 10.0;
// Laws shorter than this are not scaled to the path axis.
constexpr double kMinScaledTime = 0.004;
// An end speed below this is a stop.
constexpr double kMinEndSpeed = 1e-9;

// Searching the point at a distance along a B-spline span stops after
// this many steps.
constexpr int kSplineSearchSteps = 100;


}  // namespace

CalBlendInfoNew::CalBlendInfoNew(unsigned axes)
    : oriPath(std::make_unique<OrientationBaseNew>()),
      lineOut(std::make_unique<LineOutputParams>()),
      arcOut(std::make_unique<ArcOutputParams>()),
      jointOut(std::make_unique<JointOutputParams>()),
      ownBSpline(std::make_unique<BSplineNew>()),
      blendPlanner(std::make_unique<PlannerCompose>(kMaxAxes)),
      blendInterp(std::make_unique<InterpCompose>(kMaxAxes)),
      doubleS(std::make_unique<DoubleSInterp>()),
      axisCount(static_cast<int32_t>(axes)),
      emptyOriOut(std::make_unique<OriOutputParams>()),
      emptySplineOut(std::make_unique<BSplineOutputParams>()) {
    // Both pointers start on empty records owned here, so they can be read before a path is
    // evaluated. calOriCoeffs and calPathCoeffs later point them at the results of the orientation
    // plan and the spline.
    oriOut = emptyOriOut.get();
    bSplineOut = emptySplineOut.get();
    // Ratios are multiplied into speeds, so the neutral start value is 1; zeros would plan every
    // axis at standstill until takeInputs runs.
    std::fill(veloScaleIn, veloScaleIn + kVeloScales, 1.0);
}

CalBlendInfoNew::~CalBlendInfoNew() = default;

void CalBlendInfoNew::setHeadTcpPos(const v::mbl::Vector6& pose) { headTcpPos = pose; }

void CalBlendInfoNew::setTailTcpPos(const v::mbl::Vector6& pose) { tailTcpPos = pose; }

// Clears results and choices of the last blend but keeps the loaded input records, the path views
// and the axis limits. Clearing leadAxisFixed lets chooseJointLeadAxis choose again.
void CalBlendInfoNew::reset() {
    motionOut.clear();
    interpIn.clear();
    leadAxis = 0;
    leadAxisFixed = false;
    std::fill(pointParams, pointParams + kPointParams, 0.0);
    headSamples = preJoints();
    tailSamples = preJoints();
    blendPointA = v::mbl::Vector10();
    blendOut.reset();
    cycleTime = kDefaultCycle;
    calcPhase = PHASE_IDLE;
    errorCode = 0;
    savedVmax = 0.0;
    savedAmax = 0.0;
    std::fill(pathCoeffs, pathCoeffs + kCoeffCount, 0.0);
    std::fill(axisRatios, axisRatios + kMaxAxes, 0.0);
    // A factor on the path speed, so "no scaling" is 1 and not 0.
    ratioB = 1.0;
    postureOpt = false;
    tailTcpVelo = v::mbl::Vector6();
    std::fill(pathRateCoeffs, pathRateCoeffs + kMaxAxes, 0.0);
}

void CalBlendInfoNew::setPostureOpt(bool on) { postureOpt = on; }

// Fixes the lead until the next reset; chooseJointLeadAxis then returns without planning.
void CalBlendInfoNew::setLeadAxis(unsigned axis) {
    leadAxis = axis;
    leadAxisFixed = true;
}

void CalBlendInfoNew::setBlendPointValue(const v::mbl::Vector10& a, const v::mbl::Vector10& b) {
    blendPointA = a;
    blendPointB = b;
}

// Takes copies, because setAxisLaws and setJointLeadRatios change motionIn in place. Reloading
// here before each calculation keeps a speed ratio from being applied twice.
void CalBlendInfoNew::takeInputs(const PathInputParams& path, const BlendInputParams& blend,
                                 const VeloScaleInputParams& veloScale, const MotionInputParams& motion) {
    pathIn = path;
    blendIn = blend;
    const double scales[kVeloScales] = {veloScale.userScale, veloScale.lookAheadScale, veloScale.limitScale,
                                        veloScale.targetScale, veloScale.appliedScale};
    std::copy(scales, scales + kVeloScales, veloScaleIn);
    motionIn = motion;
}

// Fills the signed travel per axis. Cartesian moves use entry 0 for the path length and, for lines
// and arcs, the next three for the RPY change; joint moves use the leading entries for the joint
// travels. External axes start at kFirstExternalAxis in both layouts. An early return leaves
// errorCode set and the later entries at zero.
void CalBlendInfoNew::calPathCoeffs(ErrorMask mask) {
    calcPhase = PHASE_POINTS;
    // Also zeroes the upper part from kMaxAxes on, which setAxisLaws reads as the start positions;
    // unless something fills it afterwards, the laws start at 0.
    std::fill(pathCoeffs, pathCoeffs + kCoeffCount, 0.0);

    const PathType type = pathIn.pathType;
    switch (type) {
        case PATH_LINE:
        case PATH_LINE_TCP:
            pathAxisCount = kCartesianPathAxes;
            blendAxisCount = kBlendAxes;
            motionIn.axis_count = kBlendAxes;
            // The cast gives null when segPath is null or of another kind; pathViewMissing catches
            // that before the pointer is used.
            linePath = dynamic_cast<LineNew*>(segPath);
            if (pathViewMissing(mask)) return;
            *lineOut = *static_cast<LineOutputParams*>(linePath->getResult());
            pathCoeffs[0] = lineOut->length;
            errorCode = linePath->getError();
            if (isError(errorCode)) {
                storePathError(blend_calc_error::kLineKind, mask);
                return;
            }
            break;
        case PATH_ARC:
        case PATH_FULL_CIRCLE:
            pathAxisCount = kCartesianPathAxes;
            blendAxisCount = kBlendAxes;
            motionIn.axis_count = kBlendAxes;
            arcPath = dynamic_cast<ArcNew*>(segPath);
            if (pathViewMissing(mask)) return;
            *arcOut = *arcPath->m_result;
            blendOut.pathRadius = arcOut->radius;
            pathCoeffs[0] = arcOut->length;
            errorCode = arcPath->getError();
            if (isError(errorCode)) {
                storePathError(blend_calc_error::kArcKind, mask);
                return;
            }
            break;
        case PATH_BSPLINE:
            pathAxisCount = kCartesianPathAxes;
            blendAxisCount = kBlendAxes;
            motionIn.axis_count = kBlendAxes;
            bSplinePath = dynamic_cast<BSplineNew*>(segPath);
            if (pathViewMissing(mask)) return;
            // Unlike the line, arc and joint results, the spline result is not copied: bSplineOut
            // points into the path object and is valid only as long as that object lives.
            bSplineOut = bSplinePath->m_result;
            pathCoeffs[0] = bSplineOut->totalLength;
            errorCode = bSplinePath->getError();
            if (isError(errorCode)) {
                storePathError(blend_calc_error::kBSplineKind, mask);
                return;
            }
            break;
        case PATH_JOINT:
        case PATH_JOINT2:
            pathAxisCount = kJointPathAxes;
            blendAxisCount = kBlendAxes;
            motionIn.axis_count = kBlendAxes;
            jointPath = dynamic_cast<JointNew*>(segPath);
            if (pathViewMissing(mask)) return;
            *jointOut = *static_cast<JointOutputParams*>(jointPath->getResult());
            for (int i = 0; i < pathAxisCount; ++i) pathCoeffs[i] = jointOut->deltaPos[i];
            errorCode = jointPath->getError();
            if (isError(errorCode)) {
                storePathError(blend_calc_error::kJointKind, mask);
                return;
            }
            break;
        default:
            // Every other kind gets no arm-side travel and keeps the axis
            // counts of the last calculation.
            break;
    }

    // A B-spline is left out, so its orientation entries stay at zero.
    if (isLine(type) || isArc(type)) {
        calOriCoeffs();
        if (isError(errorCode)) {
            errorCode = blend_calc_error::kOrientationError;
            return;
        }
    }
    calEAxisCoeffs();
    errorCode = 0;
}

// oriOut points at the first plan of oriPath, so calParams has to run before it is read, and a
// later call replaces what it shows. The change is length times direction: 30 deg along (0, 0, 1)
// gives the entries 0, 0, 30.
void CalBlendInfoNew::calOriCoeffs() {
    oriPath->m_pathInput = pathIn;
    oriPath->calParams();
    oriOut = oriPath->m_plans[0];
    // The RPY change of the segment in the plan's start frame; a change too
    // small to have a direction leaves zeros.
    for (int i = 0; i < v::common::kRotationAxes; ++i) pathCoeffs[1 + i] = oriOut->oriLength * oriOut->dir[i];
    errorCode = oriPath->m_error;
}

void CalBlendInfoNew::calEAxisCoeffs() {
    // An arc through three points ends on its third; the second-form arc
    // carries no external-axis travel.
    const int last = pathIn.pathType == PATH_ARC ? 2 : 1;
    for (int k = 0; k < kExternalAxes; ++k) {
        pathCoeffs[kFirstExternalAxis + k] =
            pathIn.pathType == PATH_FULL_CIRCLE ? 0.0 : pathIn.eaxisPoints[k][last] - pathIn.eaxisPoints[k][0];
    }
    errorCode = 0;
}

preJoints CalBlendInfoNew::preInterpHeadJoint() const { return tailSamples; }

preJoints CalBlendInfoNew::preInterpTailJoint() const { return headSamples; }

// The meaning of at depends on the path: a point for an arc, but the curve parameter in its first
// entry for a spline. Other path kinds, or a missing path object, leave tangent and normal as the
// caller passed them.
void CalBlendInfoNew::updateHeadBlendtangent(Vector3 const& at, Vector3& tangent, Vector3& normal) {
    const int32_t type = pathIn.pathType;
    if (isArc(type) && arcPath != nullptr) {
        tangent = arcPath->pathTangent(at, 1);
        normal = arcPath->pathNormal(at);
    } else if ((type == PATH_BSPLINE || type == kSecondFormSpline) && bSplinePath != nullptr) {
        const Vector3 t = bSplinePath->pathTangent(at[0]);
        const Vector3 n = bSplinePath->pathNormal(at[0]);
        // The spline's vectors are scaled to unit length here. A zero vector is passed through,
        // since dividing by its norm would give NaN.
        tangent = t.squaredNorm() > 0.0 ? t / t.norm() : t;
        normal = n.squaredNorm() > 0.0 ? n / n.norm() : n;
    }
}

// Reads the arc and orientation results stored by calPathCoeffs, so that has to have run for this
// arc. angle is in degrees.
void CalBlendInfoNew::calcArcOriInformation(double const& angle, Vector3& rpy) {
    rpy = arcOut->carriedRpy(oriOut->startRpy, angle);
}

// Checks just the view belonging to the current path type. Returns true, with the error stored and
// the blend marked failed, when that view is null; path kinds without a view here count as not
// missing.
bool CalBlendInfoNew::pathViewMissing(ErrorMask mask) {
    const int32_t type = pathIn.pathType;
    blend_calc_error::PathKind kind = blend_calc_error::kLineKind;
    if (isLine(type)) {
        if (linePath != nullptr) return false;
    } else if (isArc(type)) {
        if (arcPath != nullptr) return false;
        kind = blend_calc_error::kArcKind;
    } else if (type == PATH_BSPLINE) {
        if (bSplinePath != nullptr) return false;
        kind = blend_calc_error::kBSplineKind;
    } else if (isJoint(type)) {
        if (jointPath != nullptr) return false;
        kind = blend_calc_error::kJointKind;
    } else {
        return false;
    }
    // Without its path object the segment has no geometry to blend on: the
    // blend is given up, the move goes on unblended.
    storePathError(kind, mask);
    blendOut.failed = true;
    return true;
}

void CalBlendInfoNew::storePathError(blend_calc_error::PathKind kind, ErrorMask mask) {
    const int32_t code = blend_calc_error::pathError(kind, mask);
    // A zero from pathError means there is no code for this kind and mask, and errorCode then
    // keeps what it held, such as the path object's own code.
    if (code != 0) errorCode = code;
}

// Packs the place (mask) and the reason into one code. A mask outside BLEND_PATH to TAIL_LEAD_AXIS
// stores nothing, and the result then tells whether an earlier positive code is still pending.
bool CalBlendInfoNew::storeError(ErrorMask mask, int32_t reason) {
    if (mask >= BLEND_PATH && mask <= TAIL_LEAD_AXIS)
        errorCode = blend_calc_error::kBase + mask * blend_calc_error::kMaskDigit + reason;
    return errorCode > 0;
}

// Turns the travels into one planner input per axis and applies the first speed ratio to motionIn
// in place. Path kinds not handled here return with motionIn unchanged.
void CalBlendInfoNew::setAxisLaws(ErrorMask mask, bool head) {
    const int32_t type = pathIn.pathType;
    const double s = veloScaleIn[0];
    if (isLine(type) || isArc(type) || type == PATH_BSPLINE) {
        motionIn.axis_count = kBlendAxes;
        pathAxisCount = kCartesianPathAxes;
        blendAxisCount = kBlendAxes;
        if (pathViewMissing(mask)) return;
        // Written as a negated comparison so that a NaN radius is refused together with one that
        // is too small.
        if (isArc(type) && !(arcOut->radius >= kMinArcRadius)) {
            storeError(mask, blend_calc_error::kArcNoBlend);
            return;
        }
    } else if (isJoint(type)) {
        motionIn.axis_count = kBlendAxes;
        pathAxisCount = kJointPathAxes;
        blendAxisCount = kBlendAxes;
    } else {
        return;
    }
    // The ratio acts on a joint head's end speed a second time.
    const double jointEndRatio = head ? s : 1.0;

    for (int j = 0; j < kBlendAxes; ++j) {
        SingleMotionInput& in = motionIn.input[j];
        // Laws are planned on magnitudes; the direction comes back later through the signed ratios
        // of calAxisRatios.
        in.p0 = std::abs(pathCoeffs[kMaxAxes + j]);
        in.p1 = std::abs(pathCoeffs[j]);
        if (isLine(type) || (isArc(type) && !head)) {
            // The limit is not scaled below the speed the axis already has at the start. With vmax
            // 200, ratio 0.5 and v0 120 the limit becomes 120 instead of 100, and v1 is then held
            // to 120 as well.
            in.vmax = std::max(in.v0, in.vmax * s);
            in.v1 = std::min(in.vmax, in.v1);
            capAxisSpeed(j);
        } else if (isArc(type)) {
            in.vmax *= s;
            if (j == 0) in.v1 = std::min(in.vmax, in.v1);
            capAxisSpeed(j);
        } else if (type == PATH_BSPLINE) {
            // A spline's own speed profile already carries the ratio on the
            // head side.
            const double top = std::max(in.v0, in.vmax);
            in.v1 = std::min(top, in.v1);
            in.vmax = head ? top : top * s;
            capAxisSpeed(j);
        } else {
            savedVmax = in.vmax;
            savedAmax = in.amax;
            in.vmax *= s;
            if (j < kFirstExternalAxis) in.jmax = jointDefault.defaultJerk[j];
            // Joint boundary speeds are either zero or the full scaled limit; the given value only
            // tells which. With vmax 100 and ratio 0.5 a moving start gets 50, a moving end gets
            // 50 at the tail and 25 at the head.
            in.v0 = in.v0 > 0.0 ? in.vmax : 0.0;
            in.v1 = in.v1 > kMinEndSpeed ? in.vmax * jointEndRatio : 0.0;
            // Only external axes are capped here: on a joint move axis 0 is a joint, and
            // capAxisSpeed would hold it to the Cartesian path limit.
            if (j >= kFirstExternalAxis) capAxisSpeed(j);
        }
    }
}

// Needs a successful planBlendLaw first, because it compares the planned times in motionOut and
// indexes them with leadAxis. Returns false only when the path cannot be planned again.
bool CalBlendInfoNew::letPathLead() {
    const double t0 = motionOut.output[0].params[DS_T];
    const double tl = motionOut.output[leadAxis].params[DS_T];
    if (!postureOpt && leadAxis != 0 && t0 > kMinScaledTime && tl > kMinScaledTime) {
        // Another axis (orientation, external) needs longer than the path:
        // slow the path down to it and let the path lead.
        const double k = t0 / tl;
        ratioB = k;
        SingleMotionInput& in = motionIn.input[0];
        in.vmax *= k;
        in.amax *= k * k;
        in.jmax *= k * k * k;
        return planBlendLaw(0);
    }
    leadAxis = 0;
    ratioB = 1.0;
    return true;
}

// Caps the path axis and the external axes; the axes between them have no limit here and stay as
// they are. Only a negative limit means "none": a limit of 0 does apply and stops the axis.
void CalBlendInfoNew::capAxisSpeed(int axis) {
    SingleMotionInput& in = motionIn.input[axis];
    double limit = -1.0;
    if (axis == 0) limit = cartMax[0];
    if (axis >= kFirstExternalAxis && axis < kFirstExternalAxis + kExternalAxes)
        limit = eAxisMax.eAxisMaxVel[axis - kFirstExternalAxis];
    if (limit < 0.0) return;
    in.vmax = std::min(in.vmax, limit);
    in.v1 = std::min(in.v1, limit);
}

// A lead below kMaxAxes is imposed on the planner; any other value, such as kAutoLead, lets the
// planner choose. Results are copied out even on failure, so callers have to go by the return
// value, which reflects the error of the lead axis alone.
bool CalBlendInfoNew::planBlendLaw(unsigned lead) {
    blendPlanner->reset();
    blendPlanner->setMotionParams(motionIn, lead, SYN_LEAD_AXIS);
    blendPlanner->execute();
    if (lead < static_cast<unsigned>(kMaxAxes)) leadAxis = lead;
    else leadAxis = blendPlanner->getMotionPlannerLeadAxis();
    blendPlanner->getMotionPlannerInterpOutput(&interpIn);
    blendPlanner->getMotionPlannerMotionOutput(&motionOut);
    // Checked before leadAxis is used as an index into the error codes.
    if (leadAxis >= static_cast<unsigned>(kMaxAxes)) return false;
    return !isError(blendPlanner->getMotionPlannerError().code[leadAxis]);
}

// Chooses once and latches the result in leadAxisFixed, so later calls keep the same lead until
// reset. It needs the axis laws from setAxisLaws.
void CalBlendInfoNew::chooseJointLeadAxis() {
    if (leadAxisFixed) return;
    blendPlanner->reset();
    blendPlanner->setMotionParams(motionIn, kAutoLead, SYN_LEAD_AXIS);
    blendPlanner->execute();
    const PlannerCompose::ErrorArray errors = blendPlanner->getMotionPlannerError();
    bool allFailed = blendAxisCount > 0;
    for (int j = 0; j < blendAxisCount; ++j) allFailed = allFailed && isError(errors.code[j]);
    if (allFailed) {
        // No law could be planned: the axis that needs longest at its own
        // speed limit leads.
        double longest = -1.0;
        leadAxis = 0;
        for (int j = 0; j < blendAxisCount; ++j) {
            const SingleMotionInput& in = motionIn.input[j];
            // An axis without a usable speed limit is passed over, which also avoids a division by
            // zero. Among the rest, 90 at speed 180 takes 0.5 s and 30 at speed 20 takes 1.5 s, so
            // the second leads despite its shorter travel.
            if (std::abs(in.vmax) <= kMinLimit) continue;
            const double time = (in.p1 - in.p0) / in.vmax;
            if (time > longest) {
                longest = time;
                leadAxis = static_cast<uint32_t>(j);
            }
        }
    } else {
        leadAxis = blendPlanner->getMotionPlannerLeadAxis();
    }
    leadAxisFixed = true;
}

// Expresses each joint and external axis as a ratio of the lead's travel and tightens the lead's
// limits until no coupled axis exceeds its own. largestSpeed selects whether the largest or the
// smallest joint-derived boundary speed is used; without boundarySpeeds the lead runs from rest to
// rest.
bool CalBlendInfoNew::setJointLeadRatios(ErrorMask mask, double minTravel, bool boundarySpeeds, bool largestSpeed) {
    const double travel = leadAxis < static_cast<uint32_t>(kMaxAxes) ? std::abs(pathCoeffs[leadAxis]) : 0.0;
    // minTravel has to be positive: this test keeps zero travel out of the divisions below and an
    // out-of-range leadAxis, which counts as zero travel, out of the array access.
    if (travel < minTravel) {
        storeError(mask, blend_calc_error::kJointLeadTravel);
        return false;
    }
    SingleMotionInput& lead = motionIn.input[leadAxis];
    // Joint-derived start and end speeds of the lead.
    double v0 = largestSpeed ? 0.0 : std::numeric_limits<double>::max();
    double v1 = v0;
    bool anyJoint = false;
    for (int i = 0; i < pathAxisCount; ++i) {
        const double q = jointOut->deltaPos[i] / travel;
        jointOut->axisScale[i] = q;
        blendOut.axisRatioLow[i] = q;
        const double aq = std::abs(q);
        // A joint that barely moves sets no bound; dividing by its tiny ratio would only give a
        // huge speed.
        if (aq <= kMinRatio) continue;
        const double limits[3] = {jointMax.maxVel[i], jointMax.maxAcc[i], jointDefault.defaultJerk[i]};
        double* leadLimits[3] = {&lead.vmax, &lead.amax, &lead.jmax};
        for (int l = 0; l < 3; ++l) {
            // A joint limited to 100 that moves half as far as the lead allows the lead 100 / 0.5
            // = 200.
            if (limits[l] > kLimitSet) *leadLimits[l] = std::min(*leadLimits[l], limits[l] / aq);
        }
        // The loop also visits the lead when it is a joint, so its own v0 and v1 are collected
        // here and overwritten only after the loop.
        const double jv0 = motionIn.input[i].v0 / aq;
        const double jv1 = motionIn.input[i].v1 / aq;
        v0 = largestSpeed ? std::max(v0, jv0) : std::min(v0, jv0);
        v1 = largestSpeed ? std::max(v1, jv1) : std::min(v1, jv1);
        anyJoint = true;
    }
    for (int k = 0; k < kExternalAxes; ++k) {
        const double q = pathCoeffs[kFirstExternalAxis + k] / travel;
        axisRatios[kFirstExternalAxis + k] = q;
        blendOut.axisRatioHigh[k] = q;
        const double aq = std::abs(q);
        if (aq <= kMinExternalRatio) continue;
        lead.vmax = std::min(lead.vmax, eAxisMax.eAxisMaxVel[k] / aq);
        lead.amax = std::min(lead.amax, eAxisMax.eAxisMaxAcc[k] / aq);
    }
    if (boundarySpeeds) {
        // If only external axes move, no joint supplies a speed and the lead keeps its own, still
        // held to the tightened vmax.
        lead.v0 = anyJoint ? std::min(lead.vmax, v0) : std::min(lead.vmax, lead.v0);
        lead.v1 = anyJoint ? std::min(lead.vmax, v1) : std::min(lead.vmax, lead.v1);
    } else {
        lead.v0 = 0.0;
        lead.v1 = 0.0;
    }
    return true;
}

// The divisor is a magnitude, so the ratios carry the direction: travels of -30 and 60 with the
// second leading give -0.5 and 1, and a lead moving backwards gets -1. Zero travel gives zero
// ratios, which hold the axes at their start.
void CalBlendInfoNew::calAxisRatios() {
    const double travel = leadAxis < static_cast<uint32_t>(kMaxAxes) ? std::abs(pathCoeffs[leadAxis]) : 0.0;
    for (int i = 0; i < blendAxisCount && i < kMaxAxes; ++i)
        axisRatios[i] = travel > 0.0 ? pathCoeffs[i] / travel : 0.0;
}

// Finds the time t at which the lead has covered travel, then samples the law at cycle steps
// ending exactly there. It relies on the law from planBlendLaw and the ratios from calAxisRatios.
// t and state are written before the errors are checked, so they mean nothing when false is
// returned.
bool CalBlendInfoNew::sampleJointLaw(ErrorMask mask, double travel, preJoints& samples, double& t,
                                     SingleInterpOutput& state) {
    doubleS->reset();
    doubleS->setSingleInterpParam(interpIn.input[leadAxis], motionOut.output[leadAxis], cycleTime, leadAxis);
    int err = 0;
    t = 0.0;
    doubleS->calcInvInterp(travel, &t);
    doubleS->calcInterp(t, &state, &err);
    if (isError(err)) {
        blendOut.failed = true;
        storeError(mask, blend_calc_error::kJointSampling);
        return false;
    }
    for (int n = 0; n < kBlendSamples; ++n) {
        // The last sample falls on t and each one before it a cycle earlier; with a cycle of 0.004
        // s the second to last lies at t - 0.004.
        const double at = t - (kBlendSamples - 1 - n) * cycleTime;
        SingleInterpOutput sample;
        doubleS->calcInterp(at, &sample, &err);
        if (isError(err)) {
            blendOut.failed = true;
            storeError(mask, blend_calc_error::kJointSampling);
            return false;
        }
        for (int i = 0; i < pathAxisCount; ++i) {
            // With a ratio of -0.5 and the lead at 20, the joint stands 10 below its start.
            samples.jointPoints[i][n] = jointOut->startPos[i] + axisRatios[i] * sample.position;
        }
        for (int k = 0; k < kExternalAxes; ++k) {
            samples.eAxisPoints[k][n] = pathIn.eaxisPoints[k][0] + axisRatios[kFirstExternalAxis + k] * sample.position;
        }
        // The velocity one cycle before the end is kept as well, next to the final velocity and
        // acceleration.
        if (n == kBlendSamples - 2) {
            for (int i = 0; i < pathAxisCount; ++i) samples.jointVelPrev[i] = axisRatios[i] * sample.velocity;
            for (int k = 0; k < kExternalAxes; ++k)
                samples.eAxisVelPrev[k] = axisRatios[kFirstExternalAxis + k] * sample.velocity;
        }
        if (n == kBlendSamples - 1) {
            for (int i = 0; i < pathAxisCount; ++i) {
                samples.jointVel[i] = axisRatios[i] * sample.velocity;
                samples.jointAcc[i] = axisRatios[i] * sample.acceleration;
            }
            for (int k = 0; k < kExternalAxes; ++k) {
                samples.eAxisVel[k] = axisRatios[kFirstExternalAxis + k] * sample.velocity;
                samples.eAxisAcc[k] = axisRatios[kFirstExternalAxis + k] * sample.acceleration;
            }
        }
    }
    return true;
}

Vector3 CalBlendInfoNew::oriStartRpy() const { return oriOut->startRpy; }

Vector3 CalBlendInfoNew::oriGoalRpy() { return oriPath->interpRPY(oriOut->oriLength); }

// Posture optimisation overrides the mode of the path input. Modes from kArcOriCarried upwards
// count as carried, and a mode that is neither carried nor held falls back to interpolation.
int32_t CalBlendInfoNew::arcOrientation() const {
    if (postureOpt || pathIn.arcOriMode >= kArcOriCarried) return kArcOriCarried;
    return pathIn.arcOriMode == kArcOriHeld ? kArcOriHeld : kArcOriInterpolated;
}

Vector3 CalBlendInfoNew::arcCarriedRpy(double s) {
    // calcArcOriInformation turns by degrees; the arc length gives radians.
    const double angle = arcOut->radius > 0.0 ? s / arcOut->radius * v::mbl::rad2deg : 0.0;
    Vector3 rpy;
    calcArcOriInformation(angle, rpy);
    return rpy;
}

// oriParam is written only when the orientation is interpolated; with a carried or held
// orientation it keeps the caller's value.
Vector3 CalBlendInfoNew::arcRpyAt(double s, double* oriParam) {
    switch (arcOrientation()) {
        case kArcOriCarried: return arcCarriedRpy(s);
        case kArcOriHeld: return oriPath->interpRPY(0.0);
        default: break;
    }
    const double L = arcOut->length;
    // Orientation advances in proportion to the path: 50 along an arc of 200 with a 40 deg turn
    // gives 10 deg.
    const double param = L > 0.0 ? s * oriOut->oriLength / L : 0.0;
    if (oriParam != nullptr) *oriParam = param;
    return oriPath->interpRPY(param);
}

// Numerical rate over one cycle: the orientation at s less the one a cycle earlier at speed v. The
// earlier point is held at the arc's start, and without a positive cycle time the rate is zero.
Vector3 CalBlendInfoNew::arcCarriedRate(double s, double v) {
    if (!(cycleTime > 0.0)) return Vector3::Zero();
    const Vector3 now = arcCarriedRpy(s);
    const Vector3 before = arcCarriedRpy(std::max(0.0, s - cycleTime * v));
    // A difference across +-180 deg is the short way round, not a turn.
    return OrientationBaseNew::minorArc2RPY(now - before) / cycleTime;
}

void CalBlendInfoNew::arcPointAt(double s, v::mbl::Vector6& pose, v::mbl::Vector6& tangent,
                                 v::mbl::Vector6& normal) {
    // Tangent and normal are taken at the computed point, not at the length, so the point has to
    // come first.
    const Vector3 p = arcPath->pathPoint(s);
    put3(pose, 0, p);
    tangent = pose6(arcPath->pathTangent(p, 1), Vector3());
    normal = pose6(arcPath->pathNormal(p), Vector3());
}

// External axes follow the path proportionally: from 10 with a travel of 40, a quarter of the way
// gives 20. A path without length gives the start values.
void CalBlendInfoNew::externalAt(double s, double L, v::mbl::Vector10& out) const {
    const double f = L > 0.0 ? s / L : 0.0;
    for (int k = 0; k < kExternalAxes; ++k)
        out[k] = pathIn.eaxisPoints[k][0] + pathCoeffs[kFirstExternalAxis + k] * f;
}

// Converts a distance from the spline's start into its curve parameter and reports the span it
// lies in. Distances past the end stay in the last span and give its end parameter; without a span
// both results are 0.
double CalBlendInfoNew::splineParamAt(double d, int& span) {
    const BSplineNew& path = *bSplinePath;
    const int spans = std::clamp(static_cast<int>(path.m_pointCount) - 1, 0, BSplineOutputParams::kMaxSegments);
    span = 0;
    if (spans == 0) return 0.0;
    // The span the distance falls in, from the result's span lengths.
    double before = 0.0;
    // With span lengths 10, 20 and 30, a distance of 15 lands in span 1 with 5 left over, and a
    // distance of exactly 10 already belongs to span 1. The bound on span keeps overlong distances
    // in the last one.
    while (span < spans - 1 && before + bSplineOut->segmentLength[span] <= d) {
        before += bSplineOut->segmentLength[span];
        ++span;
    }
    constexpr int kDegree = 3;
    double lo = path.m_knots[span + kDegree];
    double hi = path.m_knots[span + kDegree + 1];
    const double start = lo;
    const double want = d - before;
    // Newton on the arc length within the span, kept inside the bracket
    // that still holds the point (bisection when a step leaves it).
    double u = lo + (hi - lo) * std::clamp(bSplineOut->segmentLength[span] > 0.0
                                               ? want / bSplineOut->segmentLength[span]
                                               : 0.0,
                                           0.0, 1.0);
    for (int n = 0; n < kSplineSearchSteps; ++n) {
        const double miss = bSplinePath->Length(start, u) - want;
        if (std::abs(miss) <= kSplineLengthTol) break;
        // Arc length grows with the parameter, so overshooting lowers the upper bound and falling
        // short raises the lower one.
        if (miss > 0.0) hi = u;
        else lo = u;
        const double speed = bSplinePath->pathTangent(u).norm();
        double next = speed > 0.0 ? u - miss / speed : 0.5 * (lo + hi);
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        // Once the step no longer changes u, further rounds would repeat the same value; this also
        // ends the search at the last knot.
        if (next == u) break;
        u = next;
    }
    return u;
}

}  // namespace tpl
}  // namespace v
