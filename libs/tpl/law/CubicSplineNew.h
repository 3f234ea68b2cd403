#pragma once
// One-axis C2 cubic spline law through up to 500 timed way-points with
// prescribed start and end velocity and acceleration (v0, a0, v1, a1 of the
// request given through setSingleMotionParam). Two extra knots, in the middle
// of the first and the last interval, give the spline the freedom for the
// four end conditions. Not taken from the planner pools: each spline segment
// owns its own objects and uses them from its own thread. Only the
// constructor allocates (the coefficient table); setMotion and execute work
// on fixed members and may run in the cycle.
#include <cstdint>

#include "mbl/Matrix.h"
#include "tpl/law/AbstractPlanner.h"
#include "tpl/law/SplineMotionOutputs.h"

namespace v {
namespace tpl {

namespace cubic_spline_error {
// setMotion: way-point count outside [3, 500]; nothing changed.
constexpr int32_t kBadPointCount = 0x10204610;
// setViaPoints: way-point count outside [3, 500]; nothing changed.
constexpr int32_t kBadViaPointCount = 0x10204611;
// execute: two knot times (the inserted ones included) less than
// CubicSplineNew::kMinInterval apart, a time or position that is not a
// finite number, or a singular system.
constexpr int32_t kShortInterval = 0x10204612;
}  // namespace cubic_spline_error

class CubicSplineNew : public AbstractPlanner {
public:
    static constexpr int kMaxPoints = 500;
    static constexpr int kMinPoints = 3;
    // Two knots more than way-points.
    static constexpr int kMaxKnots = kMaxPoints + 2;
    // Shortest knot interval (s).
    static constexpr double kMinInterval = 1e-6;

    using PointVector = v::mbl::Matrix<kMaxPoints, 1>;

    CubicSplineNew();
    ~CubicSplineNew() override;

    // Knots, their count and the coefficient table back to zero.
    void reset() override;
    // Coefficients from the knots and the request's end states: 0 or
    // kShortInterval (also in the planner error).
    int execute() override;

    // Way-points q[0..n-1] at times t[0..n-1] (increasing); 0 or
    // kBadPointCount.
    int setMotion(PointVector const& q, PointVector const& t, unsigned n);
    // The same from plain arrays of at least n values.
    int setMotion(const double* q, const double* t, unsigned n);
    // As setMotion, with kBadViaPointCount.
    int setViaPoints(PointVector const& q, PointVector const& t, unsigned n);
    // Without effect: the end states come from the request.
    void setBoundaries(double, double, double, double) {}

    const SplineMotionOutputs& getSplineOutputs() const { return *splineOut; }

    int nKnots = 0;
    double knotPoints[kMaxKnots] = {};
    SplineMotionOutputs* splineOut;
    int maxPoints = kMaxPoints;
    int minPoints = kMinPoints;

private:
    int load(const double* q, const double* t, unsigned n, int32_t code);

    // Work arrays of the tridiagonal solve (knot accelerations).
    double m_omega[kMaxKnots] = {};
    double m_sub[kMaxKnots] = {};
    double m_diag[kMaxKnots] = {};
    double m_sup[kMaxKnots] = {};
};

}  // namespace tpl
}  // namespace v
