/*
 * Turns the boundary positions, velocities and a duration of at least 1 ms into the cubic's
 * coefficients.
 */
#include "tpl/law/CubicPlanner.h"

namespace v {
namespace tpl {

namespace {
// Shorter durations make the coefficients blow up.
constexpr double kMinDuration = 0.001;
}  // namespace

CubicPlanner::CubicPlanner() {
    type_ = CUBIC;
    output_.type = CUBIC;
    error_ = 0;
}

int CubicPlanner::execute() {
    const SingleMotionInput& in = input_;
    const double T = in.T < kMinDuration ? kMinDuration : in.T;
    const double h = in.p1 - in.p0;
    double* c = output_.params;
    c[CUBIC_C0] = in.p0;
    c[CUBIC_C1] = in.v0;
    // With h = 1, T = 1 and zero velocities, C2 = 3 and C3 = -2, giving 1 at s = 1.
    c[CUBIC_C2] = 3.0 * h / (T * T) - 2.0 * in.v0 / T - in.v1 / T;
    c[CUBIC_C3] = -2.0 * h / (T * T * T) + (in.v0 + in.v1) / (T * T);
    c[CUBIC_DURATION] = T;
    copyBoundaryStates(in, interp_);
    error_ = 0;
    return 0;
}

}  // namespace tpl
}  // namespace v
