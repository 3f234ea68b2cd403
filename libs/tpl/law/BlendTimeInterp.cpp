/*
 * Evaluates a planned blend-time profile at a given time. The cyclic call moves the running time
 * on by one cycle, the look-ahead call probes later times without moving it, and both end in
 * calcInterp. That method takes durations and jerks from profile_.params, lays them out as nine
 * sections and integrates them from the start state to get position, velocity and acceleration.
 * The profile and the boundary states must be in place before the first call.
 */
#include "tpl/law/BlendTimeInterp.h"

#include <cmath>

#include "tpl/law/BlendTimePlanner.h"
#include "tpl/law/JerkSequence.h"

namespace v {
namespace tpl {

int BlendTimeInterp::execute() {
    passed_time_ += cycle_;
    return calcInterp(passed_time_, &output_, &error_);
}

int BlendTimeInterp::lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) {
    look_ahead_time_ = passed_time_ + cycles * cycle_;
    return calcInterp(look_ahead_time_, out, err);
}

int BlendTimeInterp::calcInterp(double const& t, SingleInterpOutput* out, int* err) {
    if (out == nullptr || err == nullptr) return -1;
    const double* P = profile_.params;
    const double total = P[BT_TALL];
    out->completed = false;
    const auto write = [out](detail::KinState s, int phase, bool completed) {
        out->position = s.p;
        out->velocity = s.v;
        out->acceleration = s.a;
        out->phase = phase;
        out->completed = completed;
    };
    const detail::KinState start{input_.p0, input_.v0, input_.a0};

    // Tested before t, so a profile without duration reports the end state and success even at t =
    // 0.
    if (std::fabs(total) < 1e-7) {
        write({input_.p1, input_.v1, input_.a1}, 14, true);
        *err = 0;
        return 0;
    }
    // Up to the start instant the start state is still written, but the return value is -1.
    if (t < 1e-12) {
        write(start, 0, true);
        *err = t < 0.0 ? interp_error::kOnlineBeforeStart : interp_error::kOnlineNoDuration;
        return -1;
    }

    // Start ramp, the seven phases of the blend, end ramp.
    const detail::JerkSection sections[9] = {
        {P[BT_TS], P[BT_JS], 1, false},     {P[BT_T1], P[BT_J1], 2, false},
        {P[BT_T1 + 1], 0.0, 3, false},      {P[BT_T1 + 2], P[BT_J3], 4, false},
        {P[BT_T4], 0.0, 5, false},          {P[BT_T4 + 1], P[BT_J5], 6, false},
        {P[BT_T4 + 2], 0.0, 7, false},      {P[BT_T7], P[BT_J7], 8, false},
        {P[BT_TE], P[BT_JE], 9, false},
    };
    int phase = 0;
    double past = 0.0, sum = 0.0;
    detail::KinState s = detail::evaluateSections(sections, 9, start, t, phase, past, sum);
    *err = 0;
    if (sum < 1e-12) {
        write(start, 0, true);
        return 0;
    }
    // The tolerance absorbs rounding in passed_time_, a sum of many cycles that can land just
    // short of total.
    bool completed = t >= total || std::fabs(t - total) < 1e-7;
    if (phase > 9) {
        // Beyond the last phase the end state runs on with its acceleration.
        s = detail::advanceState(s, 0.0, past);
        phase = 14;
        completed = true;
    }
    write(s, phase, completed);
    return 0;
}

int BlendTimeInterp::calcInvInterp(double const&, double*) { return 0; }

}  // namespace tpl
}  // namespace v
