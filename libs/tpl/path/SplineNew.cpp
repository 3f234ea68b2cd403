#include "tpl/path/SplineNew.h"

namespace v {
namespace tpl {

double SplineNew::getLength(double const& u0, double const& u1) {
    if (u0 < 0.0 || u0 > 1.0 || u1 < 0.0 || u1 > 1.0) return 0.0;
    return Length(u0, u1);
}

double SplineNew::Radius(double const& u) {
    if (u < 0.0 || u > kParamUpper) {
        m_error = spline_error::kRadiusOutOfRange;
        return -1.0;
    }
    const v::mbl::Vector3 d1 = pathTangent(u);
    const v::mbl::Vector3 d2 = pathNormal(u);
    const double w = d1.cross(d2).norm();
    if (w <= kStraightCross) return -1.0;
    const double n = d1.norm();
    return n * n * n / w;
}

double SplineNew::F(double u) { return pathTangent(u).norm(); }

double SplineNew::Length(double u0, double u1) {
    if (u0 < 0.0 || u1 > kParamUpper) {
        m_error = spline_error::kLengthOutOfRange;
        return -1.0;
    }
    return asr(u0, u1, kLengthTolerance);
}

double SplineNew::Length() { return asr(0.0, 1.0, kLengthTolerance); }

double SplineNew::Curvature(double u) {
    const double r = Radius(u);
    if (r == -1.0) return -1.0;
    return 1.0 / r;
}

}  // namespace tpl
}  // namespace v
