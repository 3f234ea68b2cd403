/*
 * Evaluates straight-line motion at constant speed; execute and the look-ahead differ in the time
 * they hand to calcInterp, which works from the loaded input alone.
 */
#include "tpl/law/ConstVeloInterp.h"

namespace v {
namespace tpl {

int ConstVeloInterp::execute() { return calcInterp(cycle_, &output_, &error_); }

int ConstVeloInterp::lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) {
    look_ahead_time_ = passed_time_ + cycles * cycle_;
    return calcInterp(look_ahead_time_, out, err);
}

int ConstVeloInterp::calcInterp(double const& t, SingleInterpOutput* out, int* err) {
    // The output is required, while err may be null.
    if (out == nullptr) return -1;
    out->position = input_.p0 + input_.v0 * t;
    out->velocity = input_.v0;
    out->acceleration = 0.0;
    if (err != nullptr) *err = 0;
    return 0;
}

int ConstVeloInterp::calcInvInterp(double const&, double*) { return 0; }

}  // namespace tpl
}  // namespace v
