#pragma once
// The part the minimal test segment kinds share: every motion axis follows
// the lead axis' law through its synchronisation coefficient, as the real
// kinds do. A kind states only its geometry (values). Single-threaded, like
// the segments it stands in for.
#include <cmath>

#include "tpl/segment/TrajectoryBaseNew.h"

namespace segtest {

class SyncTestSegment : public v::tpl::TrajectoryBaseNew {
public:
    int calOptCycleInterpingValues(const v::tpl::SingleInterpOutput& lead) override {
        values(lead, optState, false);
        return 0;
    }

    int calLookAheadEachCycleInterpingValues(int cycle, int flag, v::tpl::InterpOutputParams* work,
                                             v::tpl::LookAheadResults* results, int index) override {
        if (cycle - flag < 0 || index >= v::tpl::kLookAheadSlots) {
            *work = lawInterpOutput;
            return 0;
        }
        work->clear();
        interpCompose.lookAheadExecute(cycle - flag, work);
        values(work->output[leadAxis], *results->states[index], false);
        return 0;
    }

protected:
    // The state at the lead axis' point `lead`; with bookkeeping also the
    // passed lengths and the per-axis outputs of this cycle.
    virtual void values(const v::tpl::SingleInterpOutput& lead, v::tpl::StateNew& state, bool bookkeeping) = 0;

    // One cycle's state from the lead axis' law.
    void interpolateCycle() {
        currentState.pre_q = currentState.q;
        currentState.pre_v = currentState.v;
        values(lawInterpOutput.output[leadAxis], currentState, true);
    }

    // The law request of axis i: from its passed to its whole length, at
    // rest at the end.
    void requestLaw(unsigned i, double vmax, double amax, double jmax) {
        v::tpl::SingleMotionInput& in = motionInput.input[i];
        in.p0 = std::fabs(axisPassedLength[i]);
        in.p1 = std::fabs(axisLength[i]);
        in.vmax = vmax;
        in.amax = amax;
        in.jmax = jmax;
        in.v1 = 0.0;
        in.a1 = 0.0;
        in.T = 0.0;
        in.cycle = lawCycleTime;
        motionInput.planner_type[i] = v::tpl::AUTO_OR_NONE;
    }

    // fill(i) requests axis i's law: only the lead axis' once it is known,
    // from its state of this cycle (a replan), else every axis'.
    template <typename Fill>
    void requestLaws(Fill fill) {
        if (leadAxisDefined) {
            fill(leadAxis);
            const v::tpl::SingleInterpOutput& now = lawInterpOutput.output[leadAxis];
            motionInput.input[leadAxis].v0 = std::fabs(now.velocity);
            motionInput.input[leadAxis].a0 = now.velocity * now.acceleration >= 0.0 ? std::fabs(now.acceleration)
                                                                                  : -std::fabs(now.acceleration);
            return;
        }
        for (unsigned i = 0; i < motionAxisCount; ++i) fill(i);
    }

    // Every motion axis' passed length and output at the lead axis' point.
    void bookkeep(const v::tpl::SingleInterpOutput& lead) {
        const double s = lead.position, ds = lead.velocity, dds = lead.acceleration;
        for (unsigned i = 0; i < motionAxisCount; ++i) {
            axisPassedLength[i] = axisSyncCoef[i] * s;
            trajInterpOutput.output[i].position = axisSyncCoef[i] * s;
            trajInterpOutput.output[i].velocity = axisSyncCoef[i] * ds;
            trajInterpOutput.output[i].acceleration = axisSyncCoef[i] * dds;
        }
    }
};

}  // namespace segtest
