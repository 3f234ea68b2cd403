// Positioners: schemes of rotary axes.
#include <cmath>

#include "mbl/Constants.h"
#include "rtl/calibration/EAxisCalibrate.h"

namespace v {
namespace rtl {

using v::mbl::Frame;
using v::mbl::Vector3;

namespace {

// |z_i . z_(i+1)| below this: the axes count as perpendicular.
constexpr double kPerpendicularDot = 0.01;
// |b^2 - |z_i|^2 |z_(i+1)|^2| below this: the axes are parallel to within
// about 5.7 degrees and have no usable common normal.
constexpr double kParallelDen = 0.01;
// Common normals shorter than this count as intersecting axes (m).
constexpr double kMinNormalLength = 0.01;
// Cross products shorter than this give no direction.
constexpr double kMinCross = 0.01;
// The y component of a DH translation below this (m) no longer carries d
// reliably through sin(alpha).
constexpr double kMinDhOffset = 0.01;
// sin(alpha) below this cannot divide; the parallel check keeps real pairs
// far above it.
constexpr double kMinSinAlpha = 1e-6;

Vector3 tablePoint(const v::mbl::Matrix10& table, int row, int column) {
    return Vector3{table(row, column), table(row, column + 1), table(row, column + 2)};
}

// The axis about which the points turned; a zero product stays unscaled.
Vector3 turnAxis(const Vector3& a, const Vector3& b, const Vector3& c) {
    return (b - a).cross(c - b).normalized();
}

}  // namespace

int EAxisCalibrate::PositionerSerial() {
    if (dof > 1) return methodFail(EAXIS_CALIB_DOF);

    const double theta = axisPositions(0, 1) - axisPositions(0, 0);
    // Only the turn modulo a whole revolution moves the point: a 360 degree
    // turn would leave it in place and make I - Rz singular.
    double effective = theta;
    v::mbl::AngularAdjust(effective);
    if (std::fabs(effective) < kMinTurn) return methodFail(EAXIS_CALIB_SMALL_TURN);

    // The axis is taken parallel to the measuring frame's z axis: find C in
    // the xy plane with P1 - C = Rz(theta) (P2 - C).
    const double c = std::cos(theta), s = std::sin(theta);
    const double p1x = pointTable(0, 0), p1y = pointTable(0, 1);
    const double p2x = pointTable(0, 3), p2y = pointTable(0, 4);
    const double rx = p1x - (c * p2x - s * p2y);
    const double ry = p1y - (s * p2x + c * p2y);
    const double k = 1.0 / ((1.0 - c) * (1.0 - c) + s * s);
    const Vector3 centre{k * ((1.0 - c) * rx - s * ry), k * (s * rx + (1.0 - c) * ry), 0.0};

    dhRows[0] = DhRow();
    setBaseFrame(Frame(centre));
    return 0;
}

int EAxisCalibrate::PositionerIndependent() {
    const int n = dof;
    if (n > kMaxIndependentPositionerAxes) return methodFail(EAXIS_CALIB_DOF);

    Vector3 A[kAxisSlots], B[kAxisSlots], C[kAxisSlots];
    Vector3 centres[kAxisSlots];

    for (int i = 0; i < n; ++i) {
        A[i] = tablePoint(pointTable, i, 0);
        B[i] = tablePoint(pointTable, i, 3);
        C[i] = tablePoint(pointTable, i, 6);
        axisVectors[i].z = turnAxis(A[i], B[i], C[i]);
        centres[i] = getCenter(A[i], B[i], C[i]);
    }

    if (n == 1) {
        AxisVectors& ax = axisVectors[0];
        ax.origin = centres[0];
        const Vector3 c = ax.z.cross(Vector3{0.0, 0.0, 1.0});
        ax.x = c.norm() < kMinCross ? Vector3{1.0, 0.0, 0.0} : c / c.norm();
        ax.y = ax.z.cross(ax.x);
    } else {
        Vector3 lastFoot;
        for (int i = 0; i + 1 < n; ++i) {
            const Vector3& zi = axisVectors[i].z;
            const Vector3& zj = axisVectors[i + 1].z;
            const Vector3 w = centres[i + 1] - centres[i];
            const double e = zi.dot(w), f = zj.dot(w), b = zi.dot(zj);
            const double zi2 = zi.squaredNorm(), zj2 = zj.squaredNorm();
            const bool perpendicular = std::fabs(b) < kPerpendicularDot;

            double s = 0.0, t = 0.0;
            if (!perpendicular) {
                const double den = b * b - zi2 * zj2;
                if (std::fabs(den) < kParallelDen) return methodFail(EAXIS_CALIB_FAILED);
                s = (f * b - zj2 * e) / den;
                t = (zi2 / b) * s - e / b;
            } else {
                s = e / zi2;
                t = -f / zj2;
            }
            const Vector3 foot = centres[i] + s * zi;
            const Vector3 partnerFoot = centres[i + 1] + t * zj;
            const double normalLength = (partnerFoot - foot).norm();
            axisVectors[i].origin = foot;

            const Vector3 cross = zi.cross(zj);
            Vector3& x = axisVectors[i].x;
            if (!perpendicular) {
                x = cross.normalized();
            } else if (normalLength >= kMinNormalLength) {
                x = (partnerFoot - foot).normalized();
            } else if (cross.norm() >= kMinCross) {
                x = cross.normalized();
            } else if (i >= 1) {
                x = axisVectors[i - 1].x;
            } else {
                return methodFail(EAXIS_CALIB_FAILED);
            }
            lastFoot = partnerFoot;
        }
        axisVectors[n - 1].x = axisVectors[n - 2].x;
        axisVectors[n - 1].origin = lastFoot;
        for (int i = 0; i < n; ++i) axisVectors[i].y = axisVectors[i].z.cross(axisVectors[i].x);
    }

    // The second and third points are not compared with each other.
    for (int i = 0; i < n; ++i) {
        const Vector3 a = A[i] - centres[i];
        if (getDecAngle(a, B[i] - centres[i]) < kMinTurnDeg ||
            getDecAngle(a, C[i] - centres[i]) < kMinTurnDeg)
            return methodFail(EAXIS_CALIB_SMALL_TURN);
    }

    setBaseFrame(axisFrame(0));

    // With the frames placed on the common normals, the modified-DH link
    // from axis p to axis i translates by (a, -sin(alpha) d, cos(alpha) d)
    // in the frame of axis p.
    dhRows[0] = DhRow();
    for (int i = 1; i < n; ++i) {
        double alpha = 0.0, theta = 0.0;
        signedAngles(i, alpha, theta);
        const Frame rel(axisFrame(i - 1).Inverse().homogeneous * axisFrame(i).homogeneous);
        const double a = rel.position.x();
        const double sinAlpha = std::sin(alpha * v::mbl::deg2rad);
        const double cosAlpha = std::cos(alpha * v::mbl::deg2rad);
        double d = 0.0;
        if (std::fabs(rel.position.y()) > kMinDhOffset && std::fabs(sinAlpha) > kMinSinAlpha) {
            d = -rel.position.y() / sinAlpha;
        } else {
            // A small offset: project onto the link's z direction, which
            // keeps the sign of d (a distance between foot points would not)
            // and cannot take the root of a rounding-negative number.
            d = cosAlpha * rel.position.z() - sinAlpha * rel.position.y();
        }
        dhRows[i] = DhRow{a, alpha, d, theta};
    }
    return 0;
}

}  // namespace rtl
}  // namespace v
