#include "rtl/calibration/CircleCenterCalib.h"

#include <Eigen/LU>
#include <cmath>

#include "mbl/EigenMap.h"

namespace v {
namespace rtl {

namespace {

double det3(const v::mbl::Matrix3& m) { return v::mbl::asEigen(m).determinant(); }

}  // namespace

bool CircleCenterCalib::execute(const std::array<v::mbl::Vector3, 3>& points) {
    const v::mbl::Vector3& p1 = points[0];
    const v::mbl::Vector3& p2 = points[1];
    const v::mbl::Vector3& p3 = points[2];
    const v::mbl::Vector3 d2 = p2 - p1;
    const v::mbl::Vector3 d3 = p3 - p1;
    const v::mbl::Vector3 n = d2.cross(d3);

    // Centre X: equidistant from P1 and P2, from P1 and P3, and in the plane.
    v::mbl::Matrix3 a;
    a.setRow(0, (2.0 * d2).transpose());
    a.setRow(1, (2.0 * d3).transpose());
    a.setRow(2, n.transpose());
    const v::mbl::Vector3 rhs{p2.squaredNorm() - p1.squaredNorm(),
                              p3.squaredNorm() - p1.squaredNorm(), n.dot(p1)};
    // |n|^2 = sin^2 |d2|^2 |d3|^2; the negated test also refuses a value
    // that is not a number, and two points in one place (both sides 0).
    const double legs = d2.squaredNorm() * d3.squaredNorm();
    if (!(n.squaredNorm() > kMinSine * kMinSine * legs)) return true;
    const double det = det3(a);
    if (!(std::fabs(det) > 0.0)) return true;

    v::mbl::Vector3 x;
    for (int k = 0; k < 3; ++k) {
        v::mbl::Matrix3 ak = a;
        ak.setCol(k, rhs);
        x[k] = det3(ak) / det;
    }
    if (!(std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]))) return true;
    result = {x[0], x[1], x[2], 0.0, 0.0, 0.0};
    return false;
}

}  // namespace rtl
}  // namespace v
