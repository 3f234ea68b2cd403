#pragma once
// Cubic interpolating B-spline through three to five Cartesian way-points
// (x, y, z in mm) over u in [0, 1], with the chord-length parameters, knots
// and end control points of the interpolating BSplineNew; way-point k lies
// at u = U[k + 3]. Errors set the family's code 1. No arc lengths: the
// result block carries only the point count and the span of the last point.
// Owned by its single user (the joint-spline fitter) and used from its
// thread only. Only the constructor allocates (the result block); the
// 100 x 100 system matrix is a member (80 kB), so fits and queries may run
// in the cycle.
#include "mbl/Matrix.h"
#include "tpl/path/BSplineOutputParams.h"
#include "tpl/path/CubicBSplineBasis.h"
#include "tpl/path/Spline.h"

namespace v {
namespace tpl {

class SimpleSpline : public Spline {
public:
    static constexpr unsigned kMaxPoints = 5;
    static constexpr unsigned kMinPoints = 3;
    static constexpr unsigned kMaxKnots = 16;
    static constexpr unsigned kMaxCtrl = 10;
    // Consecutive way-points closer than this (mm) leave the chord-length
    // parameters undefined.
    static constexpr double kMinChord = 1e-12;
    // Parameter band within which u counts as the curve's end.
    static constexpr double kEndSnap = 1e-6;

    SimpleSpline();
    SimpleSpline(const SimpleSpline&) = delete;
    SimpleSpline& operator=(const SimpleSpline&) = delete;
    ~SimpleSpline() override;

    // Knots and control points from the way-points of setPath: 0, or kError
    // when two consecutive way-points (nearly) coincide, a coordinate is not
    // finite or the system has a vanishing pivot; the previous curve then
    // stays.
    int calParams() override;
    // C(u); at or beyond the last knot (within kEndSnap) the last way-point.
    // u < 0 gives zero and kError.
    v::mbl::Vector3 pathPoint(double u) override;
    // dC/du and d2C/du2; u < 0 gives zero and kError, u above 1 is evaluated
    // on the last span.
    v::mbl::Vector3 pathTangent(double u) override;
    v::mbl::Vector3 pathNormal(double u) override;
    PathOutputParams* getResult() override;
    // Takes the count and the first five way-points of the record: 0, or
    // kError for a count outside [3, 5] with nothing changed.
    int setPath(const PathInputParams& in) override;
    // Radius of curvature from C' and C'' of one evaluation.
    double Radius(double u) override;

    int WhichSpan(double u);
    v::mbl::Vector4 BasisFuns(int span, double u);
    v::mbl::Matrix4 DersBasisFuns(double u, int span, int n);
    // C(u), C'(u), C''(u): 0 (m_error cleared), or kError with the outputs
    // untouched for u outside [0, 1].
    int PathWhole(double u, v::mbl::Vector3& c, v::mbl::Vector3& d1, v::mbl::Vector3& d2);

    BSplineOutputParams* m_result;
    unsigned m_pointCount = 0;
    unsigned m_knotCount = 0;
    unsigned m_ctrlCount = 0;
    double m_pointX[kMaxPoints] = {};
    double m_pointY[kMaxPoints] = {};
    double m_pointZ[kMaxPoints] = {};
    double m_knots[kMaxKnots] = {};
    double m_ctrlX[kMaxCtrl] = {};
    double m_ctrlY[kMaxCtrl] = {};
    double m_ctrlZ[kMaxCtrl] = {};
    int m_curSegment = 0;
    int m_degree = 3;
    unsigned m_minPoints = kMinPoints;
    unsigned m_maxPoints = kMaxPoints;
    v::mbl::Matrix100 m_sysMatrix;

private:
    v::mbl::Vector3 ctrl(int i) const;
    // The curve of the current knots and control points.
    CubicBSplineBasis::Curve curve() const;
};

}  // namespace tpl
}  // namespace v
