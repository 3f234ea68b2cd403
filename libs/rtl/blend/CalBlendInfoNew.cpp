#include "rtl/blend/CalBlendInfoNew.h"

#include <algorithm>

#include "mbl/Constants.h"
#include "mbl/Rotation.h"

namespace v {
namespace tpl {

using v::mbl::Matrix3;
using v::mbl::Vector3;

namespace {

// Bit of a path's or plan's code that marks an error (not a warning).
constexpr int32_t kErrorBit = 0x200000;
// Spline of the second form; it answers tangents like the B-spline.
constexpr int32_t kSecondFormSpline = 29;

bool isError(int32_t code) { return (code & kErrorBit) != 0; }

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
    const Vector3& start = oriOut->startRpy;
    const Matrix3 r0 = v::mbl::Rotation::fromRPY(start[0] * v::mbl::deg2rad, start[1] * v::mbl::deg2rad,
                                                 start[2] * v::mbl::deg2rad, v::mbl::XYZ_FIXED)
                           .matrix;
    // Only the rotation of arc frame x Rz x arc frame^-1 x start acts on the
    // orientation; the frame is rigid, so its inverse rotation is the
    // transpose.
    const Matrix3 arc = arcOut->frame.block<3, 3>(0, 0);
    const Matrix3 rz = v::mbl::Rotation::RotZ(angle * v::mbl::deg2rad).matrix;
    const Matrix3 r = arc * rz * arc.transpose() * r0;
    Vector3 rad;
    v::mbl::Rotation(r).toRPY(rad[0], rad[1], rad[2], v::mbl::XYZ_FIXED);
    rpy = rad * v::mbl::rad2deg;
}

}  // namespace tpl
}  // namespace v
