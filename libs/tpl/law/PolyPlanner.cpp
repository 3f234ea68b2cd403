#include "tpl/law/PolyPlanner.h"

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
    const double h = in.p1 - in.p0;
    double T = in.T;
    double T2 = T * T;
    if (T < kMinDuration) {
        T = kMinDuration;
        T2 = 1e-6;
    }
    const double T3 = T2 * T, T4 = T3 * T, T5 = T4 * T;
    double* c = output_.params;
    c[0] = in.p0;
    c[1] = in.v0;
    c[2] = in.a0 / 2.0;
    c[3] = (20.0 * h - (8.0 * in.v1 + 12.0 * in.v0) * T - (3.0 * in.a0 - in.a1) * T2) / (2.0 * T3);
    c[4] = -(30.0 * h - (14.0 * in.v1 + 16.0 * in.v0) * T - (3.0 * in.a0 - 2.0 * in.a1) * T2) / (2.0 * T4);
    c[5] = (12.0 * h - 6.0 * (in.v1 + in.v0) * T - (in.a0 - in.a1) * T2) / (2.0 * T5);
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
