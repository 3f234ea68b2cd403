// Linear tracks: one point recorded before and after each axis moves, so n
// axes give n + 1 points in rows 0 to n of the point table.
#include <cmath>

#include "rtl/calibration/EAxisCalibrate.h"

namespace v {
namespace rtl {

using v::mbl::Vector3;

namespace {

// Cross products of unit axes shorter than this: the axes are parallel to
// within about 0.57 degrees (or, for one axis, vertical).
constexpr double kMinCross = 0.01;

}  // namespace

int EAxisCalibrate::LinearIndependent() { return linearTrack(false); }

int EAxisCalibrate::LinearSerial() { return linearTrack(true); }

int EAxisCalibrate::linearTrack(bool carriesRobot) {
    const int n = dof;
    const Vector3 first = pointTable.block<1, 3>(0, 0).transpose();

    for (int i = 0; i < n; ++i) {
        const Vector3 here = pointTable.block<1, 3>(i, 0).transpose();
        const Vector3 next = pointTable.block<1, 3>(i + 1, 0).transpose();
        // A point on the moving workpiece travels with the axis; a fixed
        // point seen by a carried robot travels against it.
        const Vector3 v = carriesRobot ? here - next : next - here;
        const double length = v.norm();
        // Written this way round, a not-a-number move is caught by the
        // final check rather than reported as too short.
        if (length < kMinLinearMove) return methodFail(EAXIS_CALIB_SHORT_MOVE);
        axisVectors[i].z = v / length;
        axisVectors[i].origin = carriesRobot ? Vector3() : first;
    }

    if (n == 1) {
        const Vector3 c = axisVectors[0].z.cross(Vector3{0.0, 0.0, 1.0});
        axisVectors[0].x = c.norm() < kMinCross ? Vector3{1.0, 0.0, 0.0} : c / c.norm();
    } else {
        for (int i = 0; i + 1 < n; ++i) {
            const Vector3 c = axisVectors[i].z.cross(axisVectors[i + 1].z);
            if (!(c.norm() >= kMinCross)) return methodFail(EAXIS_CALIB_FAILED);
            axisVectors[i].x = c / c.norm();
        }
        axisVectors[n - 1].x = axisVectors[n - 2].x;
    }
    for (int i = 0; i < n; ++i)
        axisVectors[i].y = axisVectors[i].z.cross(axisVectors[i].x).normalized();

    setBaseFrame(axisFrame(0));

    dhRows[0] = DhRow();
    for (int i = 1; i < n; ++i) {
        double alpha = 0.0, theta = 0.0;
        signedAngles(i, alpha, theta);
        dhRows[i] = DhRow{0.0, alpha, 0.0, theta};
    }
    return 0;
}

}  // namespace rtl
}  // namespace v
