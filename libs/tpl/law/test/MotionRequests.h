#pragma once
// One-axis motion requests for the planner tests and what a planner makes
// of them.
#include "tpl/law/InterpInputParams.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/law/SingleMotionOutput.h"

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

// A planner's answer to one request.
struct Planned {
    int result = 0;
    int error = 0;
    v::tpl::MotionPlannerType type = v::tpl::AUTO_OR_NONE;
    v::tpl::SingleMotionOutput out;
    v::tpl::SingleInterpInput interp;
};

// Resets the planner and plans the request for the axis (by default 1:
// axis 0 refuses the blend laws that pass through standstill).
template <class Planner>
Planned plan(Planner& planner, v::tpl::SingleMotionInput const& in, unsigned axis = 1) {
    Planned r;
    planner.reset();
    planner.setSingleMotionParam(in, axis);
    r.result = planner.execute();
    planner.getSinglePlannerError(&r.error);
    planner.getSinglePlannerType(&r.type);
    planner.getSingleMotionOutput(&r.out);
    planner.getSingleInterpParam(&r.interp);
    return r;
}

}  // namespace tpltest
