// The sample poses of the look-ahead: where the running segment will be at
// a position length (line, arc) or curve parameter (Bezier corner), from the
// geometry copied when the segment started, without moving the segment.
#include <algorithm>
#include <cmath>

#include "mbl/Rotation.h"
#include "rtl/blend/CalcSingularityInfo.h"
#include "tpl/path/BezierNew.h"
#include "tpl/segment/BezierToNew.h"
#include "tpl/segment/LineToNew.h"
#include "tpl/segment/TrajectoryBaseNew.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

using v::mbl::Matrix3;
using v::mbl::Vector3;
using v::mbl::Vector6;

namespace {

// Arc orientation modes of the path record.
enum ArcOriMode : int32_t {
    kArcOriInterpolated = 0,
    kArcOriHeld = 1,
    kArcOriCarried = 2,
};

// Shorter tangents, normals and binormals leave the curve's moving frame
// undefined.
constexpr double kFrameEps = 1e-9;

Vector3 column(const v::mbl::Matrix4& m, int j) { return Vector3{m(0, j), m(1, j), m(2, j)}; }

void setPose(Vector6& pose, const Vector3& p, const Vector3& rpy) {
    for (int c = 0; c < v::common::kTranslationAxes; ++c) {
        pose[c] = p[c];
        pose[v::common::kFirstRotationAxis + c] = rpy[c];
    }
}

Matrix3 rotationOfDeg(const Vector3& rpy) {
    return v::mbl::Rotation::fromRPY(rpy[0] * v::mbl::deg2rad, rpy[1] * v::mbl::deg2rad, rpy[2] * v::mbl::deg2rad,
                                     v::mbl::XYZ_FIXED)
        .matrix;
}

Vector3 rpyDegOf(const Matrix3& m) {
    Vector3 rpy;
    v::mbl::Rotation(m).toRPY(rpy[0], rpy[1], rpy[2], v::mbl::XYZ_FIXED);
    return rpy * v::mbl::rad2deg;
}

// Columns tangent, normal, binormal of the curve at w; false where the
// frame is undefined (no tangent, or no bend).
bool movingFrame(v::tpl::BezierNew& curve, double w, Matrix3& frame) {
    Vector3 t = curve.pathTangent(w);
    const double tn = t.norm();
    if (!(tn > kFrameEps)) return false;
    t = t / tn;
    Vector3 n = curve.pathNormal(w);
    const double nn = n.norm();
    if (!(nn > kFrameEps)) return false;
    n = n / nn;
    Vector3 b = t.cross(n);
    const double bn = b.norm();
    if (!(bn > kFrameEps)) return false;
    b = b / bn;
    const Vector3 normal = b.cross(t);
    for (int r = 0; r < 3; ++r) {
        frame(r, 0) = t[r];
        frame(r, 1) = normal[r];
        frame(r, 2) = b[r];
    }
    return true;
}

}  // namespace

Vector3 CalcSingularityInfo::orientationLengths(double s) const {
    Vector3 o;
    if (axisRatio[0] == 0.0) return o;
    for (int k = 1; k < 4; ++k) o[k - 1] = axisRatio[k] * s / axisRatio[0];
    return o;
}

// ---- line ----

void CalcSingularityInfo::calcLineInterpPoint(double s, double dt, Vector6& pose) {
    const Vector3 p = lineGeometry.startPoint + lineGeometry.direction * s;
    Vector3 rpy;
    if (postureOption) {
        rpy = oriGeometry.startRpy;
    } else {
        rpy = orientationLengths(s);
        Vector3 rate, acc;
        orientation.toStartCoordinate(rpy, rate, acc, dt);
        rpy = v::tpl::OrientationBaseNew::minorArc2RPY(rpy);
    }
    setPose(pose, p, rpy);
    if (pathInput.pathType == v::tpl::PATH_LINE_TCP) {
        // A line in the start tool frame: into the base frame as the segment
        // turns its own states.
        auto* line = dynamic_cast<v::tpl::LineToNew*>(segment);
        if (line != nullptr) {
            Vector6 vel, acc;
            line->calVeloTrans(line->getStartTcpPos(), pose, vel, acc);
        }
    }
}

// ---- arc ----

void CalcSingularityInfo::calcArcInterpPoint(double s, double dt, Vector6& pose) {
    const double R = arcGeometry.radius;
    const double theta = R > 0.0 ? s / R : 0.0;
    const Vector3 p = column(arcGeometry.frame, 3) + R * std::cos(theta) * column(arcGeometry.frame, 0) +
                      R * std::sin(theta) * column(arcGeometry.frame, 1);
    Vector3 rpy = orientationLengths(s);
    calcArcInterpOriention(theta * v::mbl::rad2deg, dt, rpy);
    setPose(pose, p, rpy);
}

void CalcSingularityInfo::calcArcOriInformation(double angle, Vector3& rpy) {
    rpy = arcGeometry.carriedRpy(oriGeometry.startRpy, angle);
}

void CalcSingularityInfo::calcArcInterpOriention(double angle, double dt, Vector3& rpy) {
    if (postureOption || pathInput.arcOriMode == kArcOriCarried) {
        calcArcOriInformation(angle, rpy);
        return;
    }
    if (pathInput.arcOriMode == kArcOriInterpolated) {
        Vector3 rate, acc;
        orientation.toStartCoordinate(rpy, rate, acc, dt);
    } else if (pathInput.arcOriMode == kArcOriHeld) {
        rpy = oriGeometry.startRpy;
    }
}

// ---- Bezier corner ----

void CalcSingularityInfo::calcBezierInterpPoint(double u, double dt, Vector6& pose, Vector6& velocity) {
    velocity = Vector6();
    pose = Vector6();
    v::tpl::BezierNew* curve = bezierCurve();
    if (curve == nullptr) return;
    const Vector3 p = curve->pathPoint(u);
    Vector3 rpy;
    if (postureOption) {
        calcBezierOriInformation(u, rpy);
    } else {
        // The curve's length is only defined inside [0, 1].
        const double Lu = curve->Length(0.0, std::min(std::max(u, 0.0), 1.0));
        const double angle = bezierLength > 0.0 ? std::fabs(Lu) / bezierLength * oriGeometry.oriLength : 0.0;
        rpy = orientation.traj4Rpy(angle);
        Vector3 rate, acc;
        orientation.toStartCoordinate(rpy, rate, acc, dt);
    }
    setPose(pose, p, rpy);
}

void CalcSingularityInfo::calcBezierOriInformation(double u, Vector3& rpy) {
    const Matrix3 R0 = rotationOfDeg(oriGeometry.startRpy);
    v::tpl::BezierNew* curve = bezierCurve();
    Matrix3 F0, Fu;
    if (curve == nullptr || !movingFrame(*curve, kFrameStartU, F0) ||
        !movingFrame(*curve, u >= 1.0 ? kFrameEndU : u, Fu)) {
        rpy = rpyDegOf(R0);
        return;
    }
    rpy = rpyDegOf(Fu * F0.transpose() * R0);
}

double CalcSingularityInfo::alphaCal4L(Vector3 p0, Vector3 t0, Vector3 p3, Vector3 t3) {
    return v::tpl::BezierToNew::alphaCal4L(p0, t0, p3, t3);
}

}  // namespace rtl
}  // namespace v
