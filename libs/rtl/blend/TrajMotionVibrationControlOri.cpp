// Orientation handling of the trajectory vibration control: the rotation
// matrix is shaped element by element and projected back onto a rotation;
// angle sequences are kept continuous across the +-180 deg wrap; while the
// orientation constraint is on, the orientation comes from the path
// geometry.
#include <cmath>

#include "mbl/Constants.h"
#include "mbl/Rotation.h"
#include "mbl/rmatrix.h"
#include "rtl/blend/PathVibrationControl.h"
#include "rtl/blend/TrajMotionVibrationControl.h"
#include "tpl/path/ArcOutputParams.h"
#include "tpl/path/OriOutputParams.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

namespace {

using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::mbl::Matrix3;
using v::mbl::Rotation;
using v::mbl::Vector3;

using v::mbl::kHalfTurnDeg;
using v::mbl::kFullTurnDeg;
// Product of two angles below which they count as not of opposite sign.
constexpr double kSignProduct = 1e-6;
// Opposite-sign angles further apart than this are taken as wrapped.
constexpr double kWrapGap = 10.0;
// Curve parameters of the start frames.
constexpr double kBezierStartParam = 1e-9;
constexpr double kBSplineStartParam = 1e-7;
// Parameter used in place of the curve end (the frame is undefined there).
constexpr double kBeforeEnd = 0.9999999;
// |n_ref . n + 1| below this: the principal normal has turned over.
constexpr double kFlipTolerance = 0.04;
// |t . p''| within this of 1: tangent and second derivative are parallel.
constexpr double kParallelTolerance = 0.05;
constexpr double kDegenerate = 1e-12;
// A projected matrix whose determinant is below this is no rotation.
constexpr double kMinDeterminant = 0.5;

Rotation rotationOfDeg(const double* rpyDeg) {
    return Rotation::fromRPY(rpyDeg[0] * v::mbl::deg2rad, rpyDeg[1] * v::mbl::deg2rad, rpyDeg[2] * v::mbl::deg2rad,
                             v::mbl::XYZ_FIXED);
}

void rpyDegOf(const Matrix3& m, double (&out)[kRotationAxes]) {
    Rotation(m).toRPY(out[0], out[1], out[2], v::mbl::XYZ_FIXED);
    for (double& a : out) a *= v::mbl::rad2deg;
}

double determinant(const Matrix3& m) {
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

Matrix3 columns(const Vector3& a, const Vector3& b, const Vector3& c) {
    Matrix3 m;
    for (int i = 0; i < 3; ++i) {
        m(i, 0) = a[i];
        m(i, 1) = b[i];
        m(i, 2) = c[i];
    }
    return m;
}

// Unit vector, or false for a degenerate one.
bool unit(const Vector3& v, Vector3& out) {
    const double n = v.norm();
    if (!(n > kDegenerate)) return false;
    out = v * (1.0 / n);
    return true;
}

// Frenet frame (T, N, B) from tangent and second derivative.
bool frenet(const Vector3& tangent, const Vector3& second, Vector3& t, Vector3& n, Vector3& b) {
    if (!unit(tangent, t)) return false;
    if (!unit(t.cross(second), b)) return false;
    return unit(b.cross(t), n);
}

}  // namespace

void TrajMotionVibrationControl::PostureShaper() {
    const Rotation r = rotationOfDeg(&cartRaw[3]);
    const Rotation r0 = rotationOfDeg(&cartRawPrev[3]);
    Matrix3 m;
    for (int k = 0; k < kRotationElements; ++k) {
        m(k) = rotationShapers[k].shaping(r.matrix(k), r0.matrix(k));
    }
    Matrix3 u;
    Matrix3 v;
    Vector3 s;
    svd3_3(m, u, v, s);
    Matrix3 projected = u * v.transpose();
    if (determinant(projected) < 0.0) {
        // The nearest rotation, not a reflection: flip the weakest direction.
        for (int i = 0; i < 3; ++i) u(i, 2) = -u(i, 2);
        projected = u * v.transpose();
    }
    // A degenerate (or non-finite) shaped matrix keeps the last orientation.
    if (!(determinant(projected) > kMinDeterminant)) return;
    rpyDegOf(projected, shapedOri);
}

void TrajMotionVibrationControl::calInterpOriConstrain(const double oriPrevIn[kRotationAxes],
                                                       const double oriVelPrevIn[kRotationAxes],
                                                       double (&oriOut)[kRotationAxes],
                                                       double (&oriVelOut)[kRotationAxes],
                                                       double (&oriAccOut)[kRotationAxes]) {
    const int32_t t = curPathInput.pathType;
    switch (t) {
        case v::tpl::PATH_LINE:
        case v::tpl::PATH_LINE_TCP:
            for (int i = 0; i < kRotationAxes; ++i) {
                oriOut[i] = oriPrev[i];
                oriVelOut[i] = 0.0;
                oriAccOut[i] = 0.0;
            }
            return;
        case v::tpl::PATH_SPIRAL:
            for (int i = 0; i < kRotationAxes; ++i) {
                oriOut[i] = curPathInput.points[kFirstRotationAxis + i][0];
                oriVelOut[i] = 0.0;
                oriAccOut[i] = 0.0;
            }
            return;
        case v::tpl::PATH_ARC:
        case v::tpl::PATH_FULL_CIRCLE:
            calcArcOriInformation(oriOut);
            break;
        case v::tpl::PATH_BEZIER:
            calcBezierOriInformation(curveU, oriOut);
            break;
        default:
            return;
    }
    for (int i = 0; i < kRotationAxes; ++i) {
        const double p = oriPrevIn[i];
        double n = oriOut[i];
        const double product = p * n;
        if (std::fabs(product) >= kSignProduct && product < 0.0 && std::fabs(p - n) > kWrapGap) {
            n = n > 0.0 ? n - kFullTurnDeg : n + kFullTurnDeg;
        }
        n += kFullTurnDeg * std::trunc((p - n) / kHalfTurnDeg);
        oriOut[i] = n;
        oriVelOut[i] = (n - p) / sampleTime;
        oriAccOut[i] = (oriVelOut[i] - oriVelPrevIn[i]) / sampleTime;
    }
}

void TrajMotionVibrationControl::calcArcOriInformation(double (&oriOut)[kRotationAxes]) {
    if (curPath == nullptr || curOrientation == nullptr || curOrientation->m_plans[0] == nullptr) return;
    const auto* arc = dynamic_cast<const v::tpl::ArcOutputParams*>(curPath->getResult());
    // Not an arc, or one without radius: the orientation stays as it was.
    if (arc == nullptr || !(arc->radius > kDegenerate)) return;
    const double angleDeg = passedLength / arc->radius * v::mbl::rad2deg;
    const Vector3 rpy = arc->carriedRpy(curOrientation->m_plans[0]->startRpy, angleDeg);
    for (int i = 0; i < kRotationAxes; ++i) oriOut[i] = rpy[i];
}

void TrajMotionVibrationControl::calcBezierOriInformation(double u, double (&oriOut)[kRotationAxes]) {
    if (curPath == nullptr || curOrientation == nullptr || curOrientation->m_plans[0] == nullptr) return;
    Vector3 t0;
    Vector3 n0;
    Vector3 b0;
    if (!frenet(curPath->pathTangent(kBezierStartParam), curPath->pathNormal(kBezierStartParam), t0, n0, b0)) return;
    const double at = u >= 1.0 ? kBeforeEnd : u;
    Vector3 t1;
    Vector3 n1;
    Vector3 b1;
    if (!frenet(curPath->pathTangent(at), curPath->pathNormal(at), t1, n1, b1)) return;
    const Vector3 ref{refNormal[0], refNormal[1], refNormal[2]};
    if (std::fabs(ref.dot(n1) + 1.0) < kFlipTolerance) {
        n1 = -n1;
        b1 = -b1;
    }
    const Vector3 n = n1.normalized();
    for (int i = 0; i < 3; ++i) refNormal[i] = n[i];
    const Matrix3 turn = columns(t1, n1, b1) * columns(t0, n0, b0).transpose();
    const Vector3& start = curOrientation->m_plans[0]->startRpy;
    rpyDegOf(turn * rotationOfDeg(start.data()).matrix, oriOut);
}

void TrajMotionVibrationControl::calcBSplineOriInformation(double u, double (&oriOut)[kRotationAxes]) {
    if (curPath == nullptr) return;
    Vector3 t0;
    Vector3 n0;
    Vector3 b0;
    if (!frenet(curPath->pathTangent(kBSplineStartParam), curPath->pathNormal(kBSplineStartParam), t0, n0, b0)) return;
    const double at = u >= 1.0 ? kBeforeEnd : u;
    Vector3 t1;
    Vector3 p2;
    if (!unit(curPath->pathTangent(at), t1)) return;
    const bool curved = unit(curPath->pathNormal(at), p2) && std::fabs(std::fabs(t1.dot(p2)) - 1.0) > kParallelTolerance;
    Vector3 b1;
    // On a (nearly) straight stretch the second derivative gives no plane;
    // the start normal does.
    if (!unit(t1.cross(curved ? p2 : n0), b1)) return;
    Vector3 n1;
    if (!unit(b1.cross(t1), n1)) return;
    const Vector3 ref{refNormal[0], refNormal[1], refNormal[2]};
    if (std::fabs(ref.dot(n1) + 1.0) < kFlipTolerance) {
        n1 = -n1;
        b1 = -b1;
    }
    for (int i = 0; i < 3; ++i) refNormal[i] = n1[i];
    const Matrix3 turn = columns(t1, n1, b1) * columns(t0, n0, b0).transpose();
    const double start[kRotationAxes] = {curPathInput.points[3][0], curPathInput.points[4][0],
                                         curPathInput.points[5][0]};
    rpyDegOf(turn * rotationOfDeg(start).matrix, oriOut);
}

}  // namespace rtl
}  // namespace v
