/*
 * Computes arc length by running the asr integrator over F, the size of the tangent, and curvature
 * through Radius, which feeds pathTangent and pathNormal to CurveRadius.
 */
#include "tpl/path/Spline.h"

namespace v {
namespace tpl {

v::mbl::Vector3 Spline::pathTangent(double) { return v::mbl::Vector3(); }

v::mbl::Vector3 Spline::pathNormal(double) { return v::mbl::Vector3(); }

double Spline::getLength(double u0, double u1) {
    if (!CurveRadius::inUnitRange(u0, u1)) return 0.0;
    return Length(u0, u1);
}

double Spline::Radius(double u) {
    if (!CurveRadius::onCurve(u)) {
        m_error = kError;
        return -1.0;
    }
    const v::mbl::Vector3 d1 = pathTangent(u);
    const v::mbl::Vector3 d2 = pathNormal(u);
    return CurveRadius::of(d1, d2);
}

double Spline::F(double u) { return pathTangent(u).norm(); }

double Spline::Length(double u0, double u1) {
    // Written as a negated test so that a NaN bound, for which every comparison is false, is
    // refused with kError too.
    if (!(u0 >= 0.0 && u1 <= kParamUpper)) {
        m_error = kError;
        return -1.0;
    }
    return asr(u0, u1, kLengthTolerance);
}

double Spline::Length() { return asr(0.0, 1.0, kLengthTolerance); }

double Spline::Curvature(double u) { return CurveRadius::curvature(Radius(u)); }

}  // namespace tpl
}  // namespace v
