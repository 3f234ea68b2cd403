#pragma once
// Result of a B-spline path: the way-point count, the whole arc length and
// the arc length of every span (mm). A plain value owned by its spline path,
// or by a segment that keeps its own copy; no threads, no allocation.
#include "tpl/path/PathOutputParams.h"

namespace v {
namespace tpl {

class BSplineOutputParams : public PathOutputParams {
public:
    static constexpr int kMaxSegments = 500;

    BSplineOutputParams() = default;
    BSplineOutputParams(const BSplineOutputParams&) = default;
    BSplineOutputParams& operator=(const BSplineOutputParams&) = default;
    ~BSplineOutputParams() override = default;

    // Every field back to zero.
    void clear() override;

    // Span of the last point evaluated by pathPoint.
    int segmentIndex = 0;
    // Way-point count of the last curve computation.
    int pointCount = 0;
    double totalLength = 0.0;
    // Entry k: arc length of span k (between way-points k and k + 1 for an
    // interpolating curve).
    double segmentLength[kMaxSegments] = {};
};

}  // namespace tpl
}  // namespace v
