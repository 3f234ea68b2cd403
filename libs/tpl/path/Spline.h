#pragma once
// Spline layer of the older path family: arc length by adaptive Simpson
// integration of |dC/du| over u in [0, 1], radius of curvature and
// curvature, with the single error code 1. Passive: owned by one user and
// used from its thread only; nothing allocates.
#include "mbl/ASI.h"
#include "tpl/path/CurveRadius.h"
#include "tpl/path/PathBase.h"

namespace v {
namespace tpl {

class Spline : public PathBase, public v::mbl::ASI {
public:
    // The family's only error code.
    static constexpr int kError = 1;
    // Absolute tolerance of the arc-length integration (mm).
    static constexpr double kLengthTolerance = 1e-5;
    // Parameters up to this are still on the curve (rounding of u = 1).
    static constexpr double kParamUpper = CurveRadius::kParamUpper;
    // |C' x C''| at or below this marks a straight point.
    static constexpr double kStraightCross = CurveRadius::kStraightCross;

    Spline() = default;
    ~Spline() override = default;

    // The layer itself has no curve: zero vectors.
    v::mbl::Vector3 pathTangent(double u) override;
    v::mbl::Vector3 pathNormal(double u) override;
    // 0 when either parameter lies outside [0, 1], else Length(u0, u1).
    double getLength(double u0, double u1) override;
    // Takes the way-points of the record; 0 or kError.
    virtual int setPath(const PathInputParams& in) = 0;
    // |C'|^3 / |C' x C''| (mm); -1 at a straight point, -1 with kError
    // outside [0, 1].
    virtual double Radius(double u);
    // |pathTangent(u)|, the arc-length integrand.
    double F(double u) override;

    // Arc length from u0 to u1 (negative when u1 < u0); -1 with kError when
    // u0 < 0 or u1 > 1.
    double Length(double u0, double u1);
    double Length();
    // 1 / Radius(u), or -1 where the radius is -1.
    double Curvature(double u);
};

}  // namespace tpl
}  // namespace v
