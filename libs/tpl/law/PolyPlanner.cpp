#include "tpl/law/PolyPlanner.h"

#include <algorithm>

#include "tpl/law/QuinticCoefficients.h"

namespace v {
namespace tpl {

namespace {
// Shorter durations make the coefficients blow up; the law is then planned
// over this floor instead.
constexpr double kMinDuration = 0.001;
}  // namespace

PolyPlanner::PolyPlanner() {
    type_ = POLY;
    output_.type = POLY;
    error_ = 0;
}

int PolyPlanner::execute() {
    const SingleMotionInput& in = input_;
    const double T = std::max(in.T, kMinDuration);
    double* c = output_.params;
    quinticCoefficients(in.p0, in.p1, in.v0, in.v1, in.a0, in.a1, T, c);
    c[6] = T;
    c[7] = 0.0;
    output_.type = POLY;
    output_.remain_time = T;
    copyBoundaryStates(in, interp_);
    error_ = 0;
    return 0;
}

}  // namespace tpl
}  // namespace v
