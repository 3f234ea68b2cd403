#pragma once
// One-axis motion requests for the planner tests.
#include "tpl/MotionInputParams.h"

namespace tpltest {

// Start state (p0, v0, a0), end state (p1, v1, a1), limits and duration; the
// cycle keeps its default.
inline v::tpl::SingleMotionInput request(double p0, double v0, double a0, double p1, double v1, double vmax,
                                         double amax, double jmax, double T = 0, double a1 = 0) {
    v::tpl::SingleMotionInput in;
    in.p0 = p0;
    in.v0 = v0;
    in.a0 = a0;
    in.p1 = p1;
    in.v1 = v1;
    in.a1 = a1;
    in.vmax = vmax;
    in.amax = amax;
    in.jmax = jmax;
    in.T = T;
    return in;
}

}  // namespace tpltest
