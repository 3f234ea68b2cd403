/*
 * Turns two fixed-axis RPY orientations into an angular velocity by differencing their rotation
 * matrices, and scales a pair of times with a cutoff for tiny factors.
 */
#include "tpl/segment/TimeLawHelpers.h"

#include "mbl/Rotation.h"
#include "mbl/Constants.h"

namespace {

using v::mbl::deg2rad;
using v::mbl::rad2deg;
constexpr double kMinScale = 1e-12;

v::mbl::Matrix3 rotationOf(const v::mbl::Vector3& rpyDeg) {
    return v::mbl::Rotation::fromRPY(rpyDeg[0] * deg2rad, rpyDeg[1] * deg2rad, rpyDeg[2] * deg2rad,
                                     v::mbl::XYZ_FIXED)
        .matrix;
}

}  // namespace

void ObtainOriVel(const v::mbl::Vector3& rpy0, const v::mbl::Vector3& rpy1, double dt, v::mbl::Vector3& w) {
    // Written as a negation so that a NaN step also ends in the zero result.
    if (!(dt > 0.0)) {
        w = v::mbl::Vector3();
        return;
    }
    const v::mbl::Matrix3 R0 = rotationOf(rpy0);
    const v::mbl::Matrix3 R1 = rotationOf(rpy1);
    // For a finite step N also has a symmetric part, which the halved differences below cancel. A
    // turn by t about one axis yields sin(t) / dt, so 0.1 rad in 0.1 s reads 0.998 rad/s.
    const v::mbl::Matrix3 N = ((R1 - R0) / dt) * R0.transpose();
    w = v::mbl::Vector3{(N(2, 1) - N(1, 2)) / 2.0, (N(0, 2) - N(2, 0)) / 2.0, (N(1, 0) - N(0, 1)) / 2.0} *
        rad2deg;
}

v::mbl::Vector2 curTime4DDS(double& x, double& y, const v::mbl::Vector2& c, const v::mbl::Vector2& d) {
    v::mbl::Vector2 r;
    // A negative d[i] falls under the bound too and gives 0.
    for (int i = 0; i < 2; ++i) r[i] = d[i] < kMinScale ? 0.0 : (x * y + c[i]) * d[i];
    return r;
}
