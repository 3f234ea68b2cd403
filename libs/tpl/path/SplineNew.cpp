/*
 * Integrates F, the magnitude of pathTangent, into arc length and turns the two derivative vectors
 * of a curve into radius and curvature, with errors left in m_error.
 */
#include "tpl/path/SplineNew.h"

namespace v {
namespace tpl {

double SplineNew::getLength(double const& u0, double const& u1) {
    // Tested ahead of Length, so an out-of-range request yields 0 here and does not reach the -1
    // and kLengthOutOfRange there.
    if (!CurveRadius::inUnitRange(u0, u1)) return 0.0;
    return Length(u0, u1);
}

double SplineNew::Radius(double const& u) {
    if (!CurveRadius::onCurve(u)) {
        m_error = spline_error::kRadiusOutOfRange;
        return -1.0;
    }
    const v::mbl::Vector3 d1 = pathTangent(u);
    const v::mbl::Vector3 d2 = pathNormal(u);
    return CurveRadius::of(d1, d2);
}

double SplineNew::F(double u) { return pathTangent(u).norm(); }

double SplineNew::Length(double u0, double u1) {
    // A NaN bound fails as well: the integration would only sum NaNs.
    if (!(u0 >= 0.0 && u1 <= kParamUpper)) {
        m_error = spline_error::kLengthOutOfRange;
        return -1.0;
    }
    return asr(u0, u1, kLengthTolerance);
}

double SplineNew::Length() { return asr(0.0, 1.0, kLengthTolerance); }

double SplineNew::Curvature(double u) { return CurveRadius::curvature(Radius(u)); }

}  // namespace tpl
}  // namespace v
