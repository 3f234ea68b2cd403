/*
 * Samples a fifth-degree polynomial whose coefficients are params[0] to params[5], with its end
 * time in params[6] and a time offset in params[7]. execute advances the passed time by one cycle
 * and samples into output_, whose completed flag makes calcInterp refuse further calls.
 * lookAheadExecute samples a later time into a record of its own, so the running output is
 * untouched.
 */
#include "tpl/law/PolyInterp.h"

#include <cmath>

namespace v {
namespace tpl {

void PolyInterp::reset() {
    extrapolate_ = true;
    AbstractInterp::reset();
}

int PolyInterp::execute() {
    // Seeds the output with the start state and clears completed, without which calcInterp would
    // return -1 at once.
    if (passed_time_ < cycle_) {
        output_.position = input_.p0;
        output_.velocity = input_.v0;
        output_.acceleration = input_.a0;
        output_.completed = false;
    }
    passed_time_ += cycle_;
    return calcInterp(passed_time_, &output_, &error_);
}

int PolyInterp::lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) {
    look_ahead_time_ = cycles * cycle_ + passed_time_;
    int rc = 0;
    if (cycles != 0) {
        rc = calcInterp(look_ahead_time_, &look_ahead_output_, err);
    } else {
        look_ahead_output_ = output_;
    }
    if (look_ahead_time_ > profile_.params[6]) look_ahead_output_.completed = true;
    *out = look_ahead_output_;
    return rc;
}

int PolyInterp::calcInterp(double const& t, SingleInterpOutput* out, int* err) {
    if (out == nullptr || err == nullptr || out->completed) return -1;
    const double* c = profile_.params;
    const double T = c[6];
    const double tau = t + c[7];
    const double p1 = input_.p1, v1 = input_.v1, a1 = input_.a1;
    // Half a cycle of tolerance absorbs rounding in the summed time. With T = 1 and a cycle of
    // 0.001, tau = 0.9997 passes here; if the end velocity is zero it fails the tighter test
    // below, so the flag is withdrawn and the polynomial is still sampled.
    out->completed = tau > T - cycle_ / 2.0;
    if (out->completed) {
        if (std::fabs(v1) > 1e-6 && extrapolate_) {
            if (std::fabs(tau - T) < 1e-6) {
                out->position = p1;
                out->velocity = v1;
                out->acceleration = a1;
            } else {
                // Continue past the end with the end acceleration so that a
                // moving end state flows into the next segment.
                out->velocity += a1 * cycle_;
                out->position += cycle_ * out->velocity;
                out->acceleration = a1;
            }
            return 0;
        }
        if (tau > T - 1e-6) {
            out->position = p1;
            out->velocity = v1;
            out->acceleration = a1;
            return 0;
        }
        out->completed = false;
    }
    // Nested (Horner) evaluation; the next two lines are the exact first and second derivatives,
    // so a changed coefficient order must be carried through all three.
    out->position = c[0] + tau * (c[1] + tau * (c[2] + tau * (c[3] + tau * (c[4] + tau * c[5]))));
    out->velocity = c[1] + tau * (2.0 * c[2] + tau * (3.0 * c[3] + tau * (4.0 * c[4] + tau * 5.0 * c[5])));
    out->acceleration = 2.0 * c[2] + tau * (6.0 * c[3] + tau * (12.0 * c[4] + tau * 20.0 * c[5]));
    return 0;
}

int PolyInterp::calcInvInterp(double const&, double*) { return 0; }

}  // namespace tpl
}  // namespace v
