#include "tpl/law/CubicInterp.h"

#include "tpl/law/CubicPlanner.h"

namespace v {
namespace tpl {

int CubicInterp::execute() {
    passed_time_ += cycle_;
    int unused = 0;
    return calcInterp(passed_time_, &output_, &unused);
}

int CubicInterp::lookAheadExecute(int, SingleInterpOutput*, int*) { return 0; }

int CubicInterp::calcInterp(double const& t, SingleInterpOutput* out, int* err) {
    if (out == nullptr) return -1;
    const double* c = profile_.params;
    const double s = t - c[CUBIC_T_START];
    out->position = c[CUBIC_C0] + s * (c[CUBIC_C1] + s * (c[CUBIC_C2] + s * c[CUBIC_C3]));
    out->velocity = c[CUBIC_C1] + s * (2.0 * c[CUBIC_C2] + 3.0 * s * c[CUBIC_C3]);
    out->acceleration = 2.0 * c[CUBIC_C2] + 6.0 * s * c[CUBIC_C3];
    // Raised in the cycle whose next step would pass the end, so the owner
    // can hand over without overshooting.
    out->completed = cycle_ + s > c[CUBIC_DURATION] + 1e-6;
    if (out->completed) out->phase = 14;
    if (err != nullptr) *err = 0;
    return 0;
}

int CubicInterp::calcInvInterp(double const&, double*) { return 0; }

}  // namespace tpl
}  // namespace v
