#include "rtl/blend/CalBlendInfoNew.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mbl/Constants.h"
#include "mbl/Rotation.h"
#include "logrt/NotAvailableYet.h"

namespace v {
namespace tpl {

using v::mbl::Matrix3;
using v::mbl::Vector3;

namespace {

// Spline of the second form; it answers tangents like the B-spline.
constexpr int32_t kSecondFormSpline = 29;

bool isError(int32_t code) { return (code & CalBlendInfoNew::kErrorBit) != 0; }

// Blend points and laws on segments whose path object is missing.
v::logrt::NotAvailableYet g_arcBlendMissing("blend points on arcs");
v::logrt::NotAvailableYet g_splineBlendMissing("blend points on B-splines");

// Limits and ratios at or below these count as absent.
constexpr double kMinLimit = 1e-6;
constexpr double kMinRatio = 1e-6;
constexpr double kMinExternalRatio = 1e-9;
// A joint limit at or below this is not configured and caps nothing.
constexpr double kLimitSet = 10.0;
// Laws shorter than this are not scaled to the path axis.
constexpr double kMinScaledTime = 0.004;
// An end speed below this is a stop.
constexpr double kMinEndSpeed = 1e-9;

bool isLine(int32_t type) { return type == PATH_LINE || type == PATH_LINE_TCP; }
bool isJoint(int32_t type) { return type == PATH_JOINT || type == PATH_JOINT2; }

}  // namespace

CalBlendInfoNew::CalBlendInfoNew(unsigned axes)
    : oriPath(std::make_unique<OrientationBaseNew>()),
      lineOut(std::make_unique<LineOutputParams>()),
      arcOut(std::make_unique<ArcOutputParams>()),
      jointOut(std::make_unique<JointOutputParams>()),
      blendPlanner(std::make_unique<PlannerCompose>(kMaxAxes)),
      blendInterp(std::make_unique<InterpCompose>(kMaxAxes)),
      doubleS(std::make_unique<DoubleSInterp>()),
      axisCount(static_cast<int32_t>(axes)),
      emptyOriOut(std::make_unique<OriOutputParams>()) {
    oriOut = emptyOriOut.get();
    std::fill(veloScaleIn, veloScaleIn + kVeloScales, 1.0);
}

CalBlendInfoNew::~CalBlendInfoNew() = default;

void CalBlendInfoNew::setHeadTcpPos(const v::mbl::Vector6& pose) { headTcpPos = pose; }

void CalBlendInfoNew::setTailTcpPos(const v::mbl::Vector6& pose) { tailTcpPos = pose; }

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
    ratioB = 1.0;
    postureOpt = false;
    tailTcpVelo = v::mbl::Vector6();
    std::fill(pathRateCoeffs, pathRateCoeffs + kMaxAxes, 0.0);
}

void CalBlendInfoNew::setPostureOpt(bool on) { postureOpt = on; }

void CalBlendInfoNew::setLeadAxis(unsigned axis) {
    leadAxis = axis;
    leadAxisFixed = true;
}

void CalBlendInfoNew::setBlendPointValue(const v::mbl::Vector10& a, const v::mbl::Vector10& b) {
    blendPointA = a;
    blendPointB = b;
}

void CalBlendInfoNew::calPathCoeffs(ErrorMask mask) {
    calcPhase = PHASE_POINTS;
    std::fill(pathCoeffs, pathCoeffs + kCoeffCount, 0.0);

    const PathType type = pathIn.pathType;
    switch (type) {
        case PATH_LINE:
        case PATH_LINE_TCP:
            pathAxisCount = kCartesianPathAxes;
            blendAxisCount = kBlendAxes;
            motionIn.axis_count = kBlendAxes;
            linePath = static_cast<LineNew*>(segPath);
            *lineOut = *static_cast<LineOutputParams*>(linePath->getResult());
            pathCoeffs[0] = lineOut->length;
            errorCode = linePath->getError();
            if (isError(errorCode)) {
                errorCode = blend_calc_error::kPathError[blend_calc_error::kLineKind][mask];
                return;
            }
            break;
        case PATH_JOINT:
        case PATH_JOINT2:
            pathAxisCount = kJointPathAxes;
            blendAxisCount = kBlendAxes;
            motionIn.axis_count = kBlendAxes;
            jointPath = static_cast<JointNew*>(segPath);
            *jointOut = *static_cast<JointOutputParams*>(jointPath->getResult());
            for (int i = 0; i < pathAxisCount; ++i) pathCoeffs[i] = jointOut->deltaPos[i];
            errorCode = jointPath->getError();
            if (isError(errorCode)) {
                errorCode = blend_calc_error::kPathError[blend_calc_error::kJointKind][mask];
                return;
            }
            break;
        default:
            // Arcs (2, 11) and B-splines (4) have no path object in the
            // library yet; like every other kind they get no arm-side
            // travel and keep the axis counts of the last calculation.
            break;
    }

    if (type == PATH_LINE || type == PATH_ARC || type == PATH_LINE_TCP || type == PATH_FULL_CIRCLE) {
        calOriCoeffs();
        if (isError(errorCode)) {
            errorCode = blend_calc_error::kOrientationError;
            return;
        }
    }
    calEAxisCoeffs();
    errorCode = 0;
}

void CalBlendInfoNew::calOriCoeffs() {
    oriPath->m_pathInput = pathIn;
    oriPath->calParams();
    oriOut = oriPath->m_plans[0];
    // The RPY change of the segment in the plan's start frame; a change too
    // small to have a direction leaves zeros.
    for (int i = 0; i < 3; ++i) pathCoeffs[1 + i] = oriOut->oriLength * oriOut->dir[i];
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

void CalBlendInfoNew::updateHeadBlendtangent(Vector3 const& at, Vector3& tangent, Vector3& normal) {
    const int32_t type = pathIn.pathType;
    if ((type == PATH_BSPLINE || type == kSecondFormSpline) && bSplinePath != nullptr) {
        const Vector3 t = bSplinePath->pathTangent(at[0]);
        const Vector3 n = bSplinePath->pathNormal(at[0]);
        tangent = t.squaredNorm() > 0.0 ? t / t.norm() : t;
        normal = n.squaredNorm() > 0.0 ? n / n.norm() : n;
    }
    // Arcs (2, 11) have no path object in the library yet that could answer
    // at a point; their vectors stay as they are, like those of every other
    // kind.
}

void CalBlendInfoNew::calcArcOriInformation(double const& angle, Vector3& rpy) {
    rpy = arcOut->carriedRpy(oriOut->startRpy, angle);
}

bool CalBlendInfoNew::pathKindMissing(ErrorMask mask) {
    const int32_t type = pathIn.pathType;
    int kind = -1;
    if (type == PATH_ARC || type == PATH_FULL_CIRCLE) {
        kind = blend_calc_error::kArcKind;
        g_arcBlendMissing.report();
    } else if (type == PATH_BSPLINE) {
        kind = blend_calc_error::kBSplineKind;
        g_splineBlendMissing.report();
    }
    if (kind < 0) return false;
    if (mask >= BLEND_PATH && mask <= TAIL_LEAD_AXIS) errorCode = blend_calc_error::kPathError[kind][mask];
    blendOut.failed = true;
    return true;
}

bool CalBlendInfoNew::storeError(ErrorMask mask, int32_t reason) {
    if (mask >= BLEND_PATH && mask <= TAIL_LEAD_AXIS)
        errorCode = blend_calc_error::kBase + mask * blend_calc_error::kMaskDigit + reason;
    return errorCode > 0;
}

void CalBlendInfoNew::setAxisLaws(ErrorMask mask, double jointEndRatio) {
    const int32_t type = pathIn.pathType;
    const double s = veloScaleIn[0];
    if (isLine(type) || type == PATH_ARC || type == PATH_FULL_CIRCLE || type == PATH_BSPLINE) {
        motionIn.axis_count = kBlendAxes;
        pathAxisCount = kCartesianPathAxes;
        blendAxisCount = kBlendAxes;
        if (pathKindMissing(mask)) return;
    } else if (isJoint(type)) {
        motionIn.axis_count = kBlendAxes;
        pathAxisCount = kJointPathAxes;
        blendAxisCount = kBlendAxes;
    } else {
        return;
    }

    for (int j = 0; j < kBlendAxes; ++j) {
        SingleMotionInput& in = motionIn.input[j];
        in.p0 = std::abs(pathCoeffs[kMaxAxes + j]);
        in.p1 = std::abs(pathCoeffs[j]);
        if (isLine(type)) {
            in.vmax = std::max(in.v0, in.vmax * s);
            in.v1 = std::min(in.vmax, in.v1);
            capAxisSpeed(j);
        } else {
            savedVmax = in.vmax;
            savedAmax = in.amax;
            in.vmax *= s;
            if (j < kFirstExternalAxis) in.jmax = jointDefault.defaultJerk[j];
            in.v0 = in.v0 > 0.0 ? in.vmax : 0.0;
            in.v1 = in.v1 > kMinEndSpeed ? in.vmax * jointEndRatio : 0.0;
            if (j >= kFirstExternalAxis) capAxisSpeed(j);
        }
    }
}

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

bool CalBlendInfoNew::planBlendLaw(unsigned lead) {
    blendPlanner->reset();
    blendPlanner->setMotionParams(motionIn, lead, SYN_LEAD_AXIS);
    blendPlanner->execute();
    if (lead < static_cast<unsigned>(kMaxAxes)) leadAxis = lead;
    else leadAxis = blendPlanner->getMotionPlannerLeadAxis();
    blendPlanner->getMotionPlannerInterpOutput(&interpIn);
    blendPlanner->getMotionPlannerMotionOutput(&motionOut);
    if (leadAxis >= static_cast<unsigned>(kMaxAxes)) return false;
    return !isError(blendPlanner->getMotionPlannerError().code[leadAxis]);
}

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

bool CalBlendInfoNew::setJointLeadRatios(ErrorMask mask, double minTravel, bool boundarySpeeds, bool largestSpeed) {
    const double travel = leadAxis < static_cast<uint32_t>(kMaxAxes) ? std::abs(pathCoeffs[leadAxis]) : 0.0;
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
        if (aq <= kMinRatio) continue;
        const double limits[3] = {jointMax.maxVel[i], jointMax.maxAcc[i], jointDefault.defaultJerk[i]};
        double* leadLimits[3] = {&lead.vmax, &lead.amax, &lead.jmax};
        for (int l = 0; l < 3; ++l) {
            if (limits[l] > kLimitSet) *leadLimits[l] = std::min(*leadLimits[l], limits[l] / aq);
        }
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
        lead.v0 = anyJoint ? std::min(lead.vmax, v0) : std::min(lead.vmax, lead.v0);
        lead.v1 = anyJoint ? std::min(lead.vmax, v1) : std::min(lead.vmax, lead.v1);
    } else {
        lead.v0 = 0.0;
        lead.v1 = 0.0;
    }
    return true;
}

void CalBlendInfoNew::calAxisRatios() {
    const double travel = leadAxis < static_cast<uint32_t>(kMaxAxes) ? std::abs(pathCoeffs[leadAxis]) : 0.0;
    for (int i = 0; i < blendAxisCount && i < kMaxAxes; ++i)
        axisRatios[i] = travel > 0.0 ? pathCoeffs[i] / travel : 0.0;
}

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
        const double at = t - (kBlendSamples - 1 - n) * cycleTime;
        SingleInterpOutput sample;
        doubleS->calcInterp(at, &sample, &err);
        if (isError(err)) {
            blendOut.failed = true;
            storeError(mask, blend_calc_error::kJointSampling);
            return false;
        }
        for (int i = 0; i < pathAxisCount; ++i) {
            samples.jointPoints[i][n] = jointOut->startPos[i] + axisRatios[i] * sample.position;
        }
        for (int k = 0; k < kExternalAxes; ++k) {
            samples.eAxisPoints[k][n] = pathIn.eaxisPoints[k][0] + axisRatios[kFirstExternalAxis + k] * sample.position;
        }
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

}  // namespace tpl
}  // namespace v
