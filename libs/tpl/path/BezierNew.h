#pragma once
// Quintic Bezier curve of a corner (x, y, z in mm) over u in [0, 1]: it
// leaves one move at way point 0 and joins the next at way point 1, matching
// the first and second derivatives dP/du, d2P/du2 given in the path record's
// endTangents and endNormals ([c][0] start, [c][1] end). Owned by the corner
// segment or by the caller that builds it for geometry; one thread. Only the
// constructor allocates (the result block); evaluation and calUd can run
// every cycle.
#include <cstdint>

#include "mbl/Matrix.h"
#include "tpl/path/BezierOutputParams.h"
#include "tpl/path/SplineNew.h"

namespace v {
namespace tpl {

namespace bezier_path_error {
// Start and end point closer than BezierNew::kMinChord; also pathPoint at
// u < 0.
constexpr int32_t kShortChord = 0x10202312;
// A start or end tangent shorter than BezierNew::kMinTangent.
constexpr int32_t kShortTangent = 0x10202313;
// pathTangent at u < 0.
constexpr int32_t kTangentBadParam = 0x10202314;
// pathNormal at u < 0.
constexpr int32_t kNormalBadParam = 0x10202315;
}  // namespace bezier_path_error

class BezierNew : public SplineNew {
public:
    static constexpr int kCtrlPoints = 6;
    // Shortest chord and shortest end tangent the curve accepts.
    static constexpr double kMinChord = 0.001;
    static constexpr double kMinTangent = 0.001;
    // Below this the chord equation's quadratic term is not trusted.
    static constexpr double kQuadEps = 1e-6;
    // Samples of EstiMinRadius: u = kRadiusStep * i for i < kRadiusSamples.
    static constexpr int kRadiusSamples = 20;
    static constexpr double kRadiusStep = 0.05;

    BezierNew();
    BezierNew(const BezierNew&) = delete;
    BezierNew& operator=(const BezierNew&) = delete;
    ~BezierNew() override;

    // setPath on the stored record, then control points, coefficients and
    // the length into the result block. Returns 0 or setPath's error; after
    // a failure coefficients and length keep their old values.
    int calParams() override;
    // P(u), dP/du, d2P/du2. u < 0 (or NaN) gives zero and an error code; u
    // above 1 extrapolates the polynomial.
    v::mbl::Vector3 pathPoint(double const& u) override;
    using SplineNew::pathPoint;
    v::mbl::Vector3 pathTangent(double const& u) override;
    v::mbl::Vector3 pathNormal(double const& u) override;
    PathOutputParams* getResult() override;
    // Parameter increment du such that |P(u + du) - P(uPrev)| = v * dt to
    // second order; 0 when that has no solution. The caller adds it to u.
    double calUd(double const& uPrev, double const& u, double const& v, double const& dt) override;
    // Loads the end conditions from in (the curve is not computed). 0 or an
    // error code, also left in m_error; m_error is not cleared on success.
    int setPath(const PathInputParams& in) override;

    // Smallest sampled radius of curvature (mm); writes its u into uMin only
    // when a sample beats the radius at u = 0.5.
    double EstiMinRadius(double& uMin);

    BezierOutputParams* m_result;
    v::mbl::Vector3 m_ctrlPoints[kCtrlPoints];
    // Power basis: P(u) = sum m_coeffs[k] * u^k.
    v::mbl::Vector3 m_coeffs[kCtrlPoints];
    v::mbl::Vector3 m_startPoint;
    v::mbl::Vector3 m_startTangent;
    v::mbl::Vector3 m_startSecondDeriv;
    v::mbl::Vector3 m_endPoint;
    v::mbl::Vector3 m_endTangent;
    v::mbl::Vector3 m_endSecondDeriv;

private:
    // std::pow of u to the third, fourth and fifth, kept for the last two
    // parameters evaluated: a cycle takes point, tangent and normal at one
    // u and the point at it again on the next. Matched by the bits of u.
    struct Powers {
        double u = 0.0, p3 = 0.0, p4 = 0.0, p5 = 0.0;
        bool valid = false;
    };
    const Powers& powersOf(double u);
    Powers m_powers[2];
    int m_nextPowers = 0;  // the entry a new parameter replaces
};

}  // namespace tpl
}  // namespace v
