#pragma once
// Test helpers of the spline paths: way-point lists, the path record that
// carries them, their chord-length parameters worked out from the points
// alone, and a vector comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "mbl/Matrix.h"
#include "tpl/path/PathInputParams.h"

namespace splinetest {

using v::mbl::Vector3;
using Points = std::vector<Vector3>;

inline void expectVec(const Vector3& got, const Vector3& want, double tol, const std::string& what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << what << " component " << k;
}

inline v::tpl::PathInputParams record(const Points& p, v::tpl::PathType type = v::tpl::PATH_BSPLINE) {
    v::tpl::PathInputParams in;
    in.pathType = type;
    in.pointsType = 1;
    in.pointCount = static_cast<int32_t>(p.size());
    // A count above the table's size is passed on as it is: the path must
    // refuse it.
    for (size_t k = 0; k < p.size() && k < static_cast<size_t>(v::tpl::kMaxPathPoints); ++k)
        for (int c = 0; c < 3; ++c) in.points[c][k] = p[k][c];
    return in;
}

// Chord-length parameters of the way-points, from the points alone.
inline std::vector<double> chordParams(const Points& p) {
    std::vector<double> u(p.size(), 0.0);
    double total = 0.0;
    for (size_t k = 1; k < p.size(); ++k) total += (p[k] - p[k - 1]).norm();
    for (size_t k = 1; k < p.size(); ++k) u[k] = u[k - 1] + (p[k] - p[k - 1]).norm() / total;
    u.back() = 1.0;
    return u;
}

}  // namespace splinetest
