#pragma once
// Spline layer between the path base and the curve paths; the integrator
// base measures arc length as the integral of |dC/du| over the curve
// parameter u in [0, 1]. Passive: owned by one segment or caller and used
// from that owner's thread only; nothing allocates.
#include <cstdint>

#include "mbl/ASI.h"
#include "tpl/path/CurveRadius.h"
#include "tpl/path/PathBaseNew.h"

namespace v {
namespace tpl {

namespace spline_error {
// Radius or curvature asked for a parameter outside [0, 1].
constexpr int32_t kRadiusOutOfRange = 0x10202410;
// Length asked for a parameter range outside [0, 1].
constexpr int32_t kLengthOutOfRange = 0x10202411;
}  // namespace spline_error

class SplineNew : public PathBaseNew, public v::mbl::ASI {
public:
    // Absolute tolerance of the arc-length integration (mm).
    static constexpr double kLengthTolerance = 1e-5;
    // Parameters up to this are still on the curve (rounding of u = 1).
    static constexpr double kParamUpper = CurveRadius::kParamUpper;
    // |C' x C''| at or below this marks a straight point.
    static constexpr double kStraightCross = CurveRadius::kStraightCross;

    SplineNew() = default;
    ~SplineNew() override = default;

    // 0 (no error) when either parameter lies outside [0, 1]; otherwise
    // Length(u0, u1).
    double getLength(double const& u0, double const& u1) override;
    // Checks the way-points of the record and takes them over; 0 or the
    // curve's error code (also in m_error).
    virtual int setPath(const PathInputParams& in) = 0;
    // Radius of curvature (mm) |C'|^3 / |C' x C''|; -1 at a straight point,
    // and -1 with kRadiusOutOfRange outside [0, 1].
    virtual double Radius(double const& u);
    // |pathTangent(u)|, the arc-length integrand.
    double F(double u) override;

    // Arc length from u0 to u1 (negative when u1 < u0); -1 with
    // kLengthOutOfRange when u0 < 0 or u1 > 1.
    double Length(double u0, double u1);
    // Arc length of the whole curve, without range checks.
    double Length();
    // 1 / Radius(u), or -1 where the radius is -1.
    double Curvature(double u);
};

}  // namespace tpl
}  // namespace v
