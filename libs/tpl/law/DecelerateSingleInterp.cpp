/*
 * Replays a planned stop. calcInterp finds the phase that holds t, evaluates its polynomial along
 * the direction of travel, then applies the sign and adds the start position. Phase times, jerk,
 * peak deceleration and the states at phase boundaries come from the parameter block that
 * DecelerateSinglePlanner fills, so a plan must be loaded first. execute moves the passed time on;
 * the look-ahead leaves it alone.
 */
#include "tpl/law/DecelerateSingleInterp.h"

#include "tpl/law/DecelerateSinglePlanner.h"

namespace v {
namespace tpl {

namespace {

struct Motion {
    double disp, vel, acc;
};

// The final ramp from the peak deceleration f back to zero at jerk j.
Motion finalRamp(double x, double w, double f, double j, double tau) {
    // At tau = f / j the speed has dropped by f * f / (2 * j), which uses up w exactly: w = 0.5, f
    // = 1, j = 1 comes to rest at tau = 1.
    return {x + w * tau - f * tau * tau / 2.0 + j * tau * tau * tau / 6.0, w - f * tau + j * tau * tau / 2.0,
            j * tau - f};
}

}  // namespace

void DecelerateSingleInterp::startState(SingleInterpOutput* out) const {
    const double* P = profile_.params;
    // The planner stores magnitudes: in case 2 a0 is the deceleration.
    const bool planned = P[DEC_STOPPED] == 0.0;
    // A start of v0 = -2, a0 = 1 is stored as 2 and 1 with the negative flag in case 2, so this
    // restores -2 and 1. A stopped plan keeps the request's own signs.
    const double sign = planned && P[DEC_NEGATIVE] != 0.0 ? -1.0 : 1.0;
    const double acc = planned && P[DEC_CASE] == 2.0 ? -input_.a0 : input_.a0;
    out->position = input_.p0;
    out->velocity = sign * input_.v0;
    out->acceleration = sign * acc;
}

int DecelerateSingleInterp::execute() {
    if (passed_time_ < 1e-6) {
        startState(&output_);
        output_.completed = false;
        output_.phase = 0;
    }
    passed_time_ += cycle_;
    return calcInterp(passed_time_, &output_, &error_);
}

int DecelerateSingleInterp::lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) {
    look_ahead_time_ = passed_time_ + cycles * cycle_;
    return calcInterp(look_ahead_time_, out, err);
}

int DecelerateSingleInterp::calcInterp(double const& t, SingleInterpOutput* out, int* err) {
    if (out == nullptr || err == nullptr) return -1;
    const double* P = profile_.params;
    out->completed = false;
    if (t < 0.0) {
        startState(out);
        out->phase = 0;
        *err = decelerate_single_error::kBeforeStart;
        return -1;
    }
    if (P[DEC_STOPPED] != 0.0) {
        out->position = input_.p0;
        out->velocity = 0.0;
        out->acceleration = 0.0;
        out->completed = true;
        out->phase = 14;
        *err = 0;
        return 0;
    }
    const double stopCase = P[DEC_CASE];
    if (stopCase != 1.0 && stopCase != 2.0) {
        out->position = out->velocity = out->acceleration = 0.0;
        out->completed = true;
        out->phase = 14;
        *err = decelerate_single_error::kUnknownStopCase;
        return -1;
    }

    // The planner may have lowered the peak or softened the jerk, so the request's limits would
    // not fit these times.
    const double j = P[DEC_JERK], f = P[DEC_PEAK];
    const double tFirst = P[DEC_T_FIRST], tRamp = P[DEC_T_RAMP], tPeak = P[DEC_T_PEAK], tStop = P[DEC_T_STOP];
    const double v0 = input_.v0, a0 = input_.a0;
    // Start of the final ramp and the displacement there.
    const bool case1 = stopCase == 1.0;
    // In case 2 the final ramp follows the hold directly, so DEC_T_RAMP is that ramp's own length
    // and is not added here.
    const double rampStart = case1 ? tFirst + tRamp + tPeak : tFirst + tPeak;
    const double rampX = case1 ? P[DEC_DISP3] : P[DEC_DISP2];
    const double rampW = case1 ? P[DEC_VEL3] : P[DEC_VEL2];

    Motion m;
    int phase;
    bool completed = false;
    // Tested before the phases, so that summed cycle times falling just short of the stop still
    // finish and later times give the same position.
    if (t >= tStop - 1e-6) {
        // At rest where the final ramp ends.
        m = {finalRamp(rampX, rampW, f, j, tStop - rampStart).disp, 0.0, 0.0};
        phase = 14;
        completed = true;
    } else if (case1) {
        // The strict comparisons skip phases of zero length, such as this one when a0 is 0.
        if (t < tFirst) {
            m = {v0 * t + a0 * t * t / 2.0 - j * t * t * t / 6.0, v0 + a0 * t - j * t * t / 2.0, a0 - j * t};
            phase = 1;
        } else if (t < tFirst + tRamp) {
            const double tau = t - tFirst;
            m = {P[DEC_DISP1] + P[DEC_VEL1] * tau - j * tau * tau * tau / 6.0, P[DEC_VEL1] - j * tau * tau / 2.0,
                 -j * tau};
            phase = 2;
        } else if (t < rampStart) {
            const double tau = t - tFirst - tRamp;
            m = {P[DEC_DISP2] + P[DEC_VEL2] * tau - f * tau * tau / 2.0, P[DEC_VEL2] - f * tau, -f};
            phase = 3;
        } else {
            m = finalRamp(rampX, rampW, f, j, t - rampStart);
            phase = 4;
        }
    } else {
        if (t < tFirst) {
            m = {v0 * t - a0 * t * t / 2.0 - j * t * t * t / 6.0, v0 - a0 * t - j * t * t / 2.0, -a0 - j * t};
            phase = 1;
        } else if (t < rampStart) {
            const double tau = t - tFirst;
            m = {P[DEC_DISP1] + P[DEC_VEL1] * tau - f * tau * tau / 2.0, P[DEC_VEL1] - f * tau, -f};
            phase = 2;
        } else {
            m = finalRamp(rampX, rampW, f, j, t - rampStart);
            phase = 3;
        }
    }
    const double sign = P[DEC_NEGATIVE] != 0.0 ? -1.0 : 1.0;
    out->position = input_.p0 + sign * m.disp;
    out->velocity = sign * m.vel;
    out->acceleration = sign * m.acc;
    out->completed = completed;
    out->phase = phase;
    *err = 0;
    return 0;
}

int DecelerateSingleInterp::calcInvInterp(double const&, double*) { return 0; }

}  // namespace tpl
}  // namespace v
