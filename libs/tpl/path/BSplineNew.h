#pragma once
// Cubic B-spline path through up to 500 Cartesian way-points (x, y, z in
// mm) over the parameter u in [0, 1]. calParams() computes knots, control
// points and span lengths once; the queries then evaluate the curve. With
// path type 8 (20 to 50 points) the curve is a least-squares fit that passes
// only through the first and last point; otherwise it passes through every
// point, way-point k at u = U[k + 3].
// Owned by one segment, planner or blend calculator and used from its
// owner's thread only. Only the constructor allocates (the result block);
// every array is a fixed member, so queries may run every cycle. Destroying
// it through either base (the path base or the integrator) ends the whole
// object.
#include <cstdint>

#include "mbl/Matrix.h"
#include "tpl/path/BSplineOutputParams.h"
#include "tpl/path/CubicBSplineBasis.h"
#include "tpl/path/SplineNew.h"

namespace v {
namespace tpl {

// Result codes of the B-spline path (left in m_error as well).
namespace bspline_path_error {
// Point count outside [2, 500].
constexpr int32_t kBadPointCount = 0x10202412;
// Path type 8 with a point count outside [20, 50].
constexpr int32_t kBadFitPointCount = 0x10202413;
// Two consecutive way-points closer than BSplineNew::kMinChord, or a
// way-point that is not a finite number; the previous curve stays.
constexpr int32_t kShortChord = 0x10202414;
// pathPoint at u < 0.
constexpr int32_t kPointBadParam = 0x10202415;
// PathWhole at u < 0 or u > 1.
constexpr int32_t kWholeBadParam = 0x10202416;
// pathTangent at u < 0.
constexpr int32_t kTangentBadParam = 0x10202417;
// pathNormal at u < 0.
constexpr int32_t kNormalBadParam = 0x10202418;
// Radius at u < 0 or u > 1.
constexpr int32_t kRadiusBadParam = 0x10202419;
// The control points are not determined by the way-points: a zero pivot in
// the interpolation system or a rank-deficient least-squares fit. The
// previous curve stays.
constexpr int32_t kSingularFit = 0x1020241A;
}  // namespace bspline_path_error

class BSplineNew : public SplineNew {
public:
    static constexpr unsigned kMaxPoints = 500;
    static constexpr unsigned kMinPoints = 2;
    static constexpr unsigned kMaxKnots = 510;
    // Point-count range of the least-squares mode (path type 8).
    static constexpr unsigned kFitMinPoints = 20;
    static constexpr unsigned kFitMaxPoints = 50;
    // Control points of a least-squares curve: kFitSmallCtrl up to
    // kFitSmallPoints way-points, else trunc(kFitCtrlRatio * count + 1).
    static constexpr unsigned kFitSmallPoints = 21;
    static constexpr unsigned kFitSmallCtrl = 7;
    static constexpr double kFitCtrlRatio = 0.33;
    // Side of the least-squares work matrix.
    static constexpr unsigned kFitMatrixSide = 50;
    // Shortest accepted distance between consecutive way-points (mm).
    static constexpr double kMinChord = 0.001;
    // Parameter band within which u counts as the curve's end.
    static constexpr double kEndSnap = 1e-6;
    // Samples of an end span in EstiMinRadius.
    static constexpr int kRadiusSamples = 20;
    // Start value of the minimum searches of EstiMinRadius.
    static constexpr double kNoRadius = 1e16;

    BSplineNew();
    BSplineNew(const BSplineNew&) = delete;
    BSplineNew& operator=(const BSplineNew&) = delete;
    ~BSplineNew() override;

    // Curve from the stored path record: 0, or a bspline_path_error code
    // (also in m_error). After a failure the result block is cleared (its
    // pointCount holds the new count once the count was accepted) and the
    // knots and control points of the previous curve stay.
    int calParams() override;
    // C(u); at or beyond the last knot (within kEndSnap) the last way-point.
    // u < 0 gives zero and kPointBadParam. Writes the span into the result
    // block's segmentIndex.
    v::mbl::Vector3 pathPoint(double const& u) override;
    using SplineNew::pathPoint;
    // dC/du and d2C/du2 (not of unit length); u < 0 gives zero and an
    // error, u above 1 is evaluated on the last span.
    v::mbl::Vector3 pathTangent(double const& u) override;
    v::mbl::Vector3 pathNormal(double const& u) override;
    PathOutputParams* getResult() override;
    // Checks the point count against the mode and copies the way-points;
    // 0 or an error code (also in m_error). Sets the counts of an
    // interpolating curve; the least-squares mode resets them in calParams.
    int setPath(const PathInputParams& in) override;
    // Radius of curvature (mm) from C' and C''; -1 at a straight point, -1
    // with kRadiusBadParam outside [0, 1].
    double Radius(double const& u) override;

    // The same queries at way-point k (u = U[k + 3]). Call them with an
    // unsigned argument: an int literal is ambiguous with the u overloads.
    virtual v::mbl::Vector3 pathPoint(unsigned k);
    virtual v::mbl::Vector3 pathTangent(unsigned k);
    virtual v::mbl::Vector3 pathNormal(unsigned k);
    // Arc length of span k from the result block (k < 500, unchecked).
    virtual double pathIndexLength(unsigned k);
    virtual double Radius(unsigned k);

    int WhichSpan(double u);
    v::mbl::Vector4 BasisFuns(int span, double u);
    v::mbl::Matrix4 DersBasisFuns(double u, int span, int n);
    // C(u), C'(u), C''(u) together: 0, or kWholeBadParam with the outputs
    // untouched; m_error is written only on failure.
    int PathWhole(double const& u, v::mbl::Vector3& c, v::mbl::Vector3& d1, v::mbl::Vector3& d2);
    // Integrates the arc length of every span into m_segmentLength.
    double* LengthOfEach();
    // Estimate of the smallest radius of curvature (mm) from the sharpest
    // corners of the control polygon; writes the u where it was found.
    double EstiMinRadius(double& u);

    BSplineOutputParams* m_result;
    unsigned m_pointCount = 0;
    unsigned m_knotCount = 0;
    unsigned m_ctrlCount = 0;
    double m_pointX[kMaxPoints] = {};
    double m_pointY[kMaxPoints] = {};
    double m_pointZ[kMaxPoints] = {};
    double m_knots[kMaxKnots] = {};
    double m_ctrlX[kMaxKnots] = {};
    double m_ctrlY[kMaxKnots] = {};
    double m_ctrlZ[kMaxKnots] = {};
    int m_curSegment = 0;
    int m_degree = 3;
    unsigned m_minPoints = kMinPoints;
    unsigned m_maxPoints = kMaxPoints;
    double m_segmentLength[kMaxPoints] = {};

protected:
    // Solves for the curve of the current way-points into the scratch
    // knots and control points; 0 or kSingularFit.
    int interpolate(double total);
    int approximate(double total);
    v::mbl::Vector3 ctrl(int i) const;
    // The curve of the current knots and control points.
    CubicBSplineBasis::Curve curve() const;

    // Scratch of calParams: chord lengths, way-point parameters, the new
    // knots and control points (copied over the curve only on success),
    // the tridiagonal system with three right-hand sides, and the
    // least-squares matrix.
    double m_chord[kMaxPoints] = {};
    double m_ubar[kMaxPoints] = {};
    double m_newKnots[kMaxKnots] = {};
    double m_newCtrl[3][kMaxKnots] = {};
    double m_triSub[kMaxPoints] = {};
    double m_triDiag[kMaxPoints] = {};
    double m_triSup[kMaxPoints] = {};
    double m_triRhs[3][kMaxPoints] = {};
    v::mbl::Matrix<kFitMatrixSide, kFitMatrixSide> m_fitMatrix;
    v::mbl::Matrix<kFitMatrixSide, 3> m_fitRhs;
};

}  // namespace tpl
}  // namespace v
