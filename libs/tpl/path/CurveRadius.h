#pragma once
// Radius of curvature and the parameter range of a curve over u in [0, 1],
// shared by both spline layers and the B-spline curves. Stateless; nothing
// allocates, so it may run in the cycle.
#include <cmath>

#include "mbl/Matrix.h"

namespace v {
namespace tpl {

class CurveRadius {
public:
    // Parameters up to this are still on the curve (rounding of u = 1).
    static constexpr double kParamUpper = 1.000000001;
    // |C' x C''| at or below this marks a straight point.
    static constexpr double kStraightCross = 1e-6;
    // Returned for a straight point.
    static constexpr double kStraight = -1.0;

    // u in [0, kParamUpper]; NaN is not.
    static bool onCurve(double u) { return u >= 0.0 && u <= kParamUpper; }
    // Both parameters in [0, 1]; NaN is not.
    static bool inUnitRange(double u0, double u1) { return u0 >= 0.0 && u0 <= 1.0 && u1 >= 0.0 && u1 <= 1.0; }
    // |C'|^3 / |C' x C''| from C' and C'' at one point, kStraight at a
    // straight point.
    static double of(const v::mbl::Vector3& d1, const v::mbl::Vector3& d2) {
        const double w = d1.cross(d2).norm();
        if (w <= kStraightCross) return kStraight;
        const double n = d1.norm();
        return n * n * n / w;
    }
    // 1 / r, or kStraight where the radius is kStraight.
    static double curvature(double r) { return r == kStraight ? kStraight : 1.0 / r; }
};

}  // namespace tpl
}  // namespace v
