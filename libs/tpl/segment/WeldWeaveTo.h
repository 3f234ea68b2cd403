#pragma once
// Weave segment: superimposes a welding weave on the Cartesian motion of a
// lead segment (line, arc, full circle, Bezier corner or weaving in place)
// that the planner runs in the same cycle. The lead's state is handed in
// every cycle; the segment adds the weave pattern's offset, drawn in a
// weaving frame that moves with the lead path, and returns the sum as its
// own interpolation state.
//
// Motion axes: one, the weave phase (unit by pattern: quarter periods for
// the triangles, share of a period for a track, rad otherwise).
//
// Ownership: the segment owns its WeldBase (the base's `path`), the copies
// of the lead's state, of the lead arc's geometry and of the weave result,
// and deletes the path with itself. Threading: none of its own; driven by
// the planner's planning thread after the lead segment. The per-cycle
// operations (runInterp, calEachCycleInterpingValues, the setters) neither
// allocate nor block; a quintic is planned at most once per cycle.
#include <cstdint>

#include "mbl/Matrix.h"
#include "tpl/path/ArcOutputParams.h"
#include "tpl/path/WeldBase.h"
#include "tpl/path/WeldInputParams.h"
#include "tpl/path/WeldOutputParams.h"
#include "tpl/segment/StateNew.h"
#include "tpl/segment/TrajectoryBaseNew.h"

namespace v {
namespace tpl {

// Reference of the weaving frame (WeldInputParams::motionPlane).
enum WeavePlane : int32_t {
    WEAVE_PLANE_TOOL_Z = 0,
    WEAVE_PLANE_TOOL_Y = 1,
    WEAVE_PLANE_TOOL_X = 2,
    WEAVE_PLANE_USER_Z = 3,
    WEAVE_PLANE_USER_Y = 4,
    WEAVE_PLANE_USER_X = 5,
    WEAVE_PLANE_CUSTOM = 6,
};

// The four weave points of a period: ends of its quarters.
constexpr int kWeavePoints = 4;

class WeldWeaveTo : public TrajectoryBaseNew {
public:
    WeldWeaveTo();
    WeldWeaveTo(const WeldWeaveTo&) = delete;
    WeldWeaveTo& operator=(const WeldWeaveTo&) = delete;
    ~WeldWeaveTo() override;

    void reset() override;
    // While a stop is planned: the phase axis' completed flag; else whether
    // weaving is over.
    bool isInterpCompleted() override;
    int calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                             LookAheadResults* results, int index) override;
    // Lead state plus the pattern offset in the weaving frame.
    int calEachCycleInterpingValues() override;
    int calOptCycleInterpingValues(const SingleInterpOutput& lead) override;
    bool isInitAndTargetStateEqual() override;
    void calcMotionLawParam() override;
    int calCurvePosCoeffs() override;
    void calcInterpSyncCoeffs() override;
    int stopCurTrajMotionPlanner() override;
    void resumeCurRemainTrajMotionPlanner() override;
    void runInterp() override;

    // Per cycle, in this order, after the lead's cycle.
    void setLeadAxisArcParams(ArcOutputParams* arc);
    void setCurStateTrans(const v::mbl::Matrix4& trans);
    void setLeadAxisInterpState(StateNew* lead);
    void setLeadAxisRemainTime(const double& t);
    // Held until the next period boundary.
    void updateCombineMotionParams(const WeldInputParams& params);

    // Four doubles each, indexed by weave point.
    double* getWeavePassedTime() { return weavePassedTime; }
    double* getWeaveRemainTime() { return weaveRemainTime; }
    // Restarts weaving from state q after a replan.
    void resetCurState(v::mbl::Vector10 q);
    void calWeavingPlane();
    // Plans a quintic phase law from (phi0, omega0) that ends at rest after T.
    void calWeavingReplanTraj(const double& phi0, const double& omega0, const double& T);

    // Owned copies.
    WeldBase* weave = nullptr;
    StateNew leadState;
    ArcOutputParams leadArc;
    WeldOutputParams weaveResult;
    // Column-major homogeneous frames, translation in m.
    v::mbl::Matrix4 leadFrame;
    v::mbl::Matrix4 weaveFrame;
    int32_t periodIndex = 0;
    uint32_t cycleCount = 0;
    double leadRemainTime = 0.0;
    bool stopping = false;
    bool weaveDone = false;
    bool phaseLawActive = false;
    double weavePassedTime[kWeavePoints] = {};
    double weaveRemainTime[kWeavePoints] = {};
    bool pathDwellActive = false;
    bool paramsPending = false;
    WeldInputParams pendingParams;

private:
    // Timing of the current weave, refreshed from weaveResult every cycle.
    struct Timing {
        double Q = 0.0;
        double omega = 0.0;
        double dL = 0.0;
        double dR = 0.0;
        double P = 0.0;
    };
    Timing timing() const;
    bool timingUsable() const;
    // Ends the weave when the pattern's values cannot be used; true then.
    bool weaveUnusableCheck();
    double periodOf(const Timing& tm) const;
    // Output = lead state; weaving is over.
    void endWeave();
    void phaseHold();
    void phaseAt(double phi, double rate);
    // Advances the planned phase law; phase = law + shift.
    void phaseFromLaw(double shift);
    // Starts a quarter-turn ramp-out placed `offset` into its law.
    void startRampOut(double omega, double Q, double offset, double shift);
    void restartLaw();
    void setTimers(double a, double b, double c, double d);
    void updateTimers(const Timing& tm, double tau);
    void fillPassed(const Timing& tm, double e);
    // Lead time left after the current period (dwells excluded with pathDwell).
    double budget(const Timing& tm, double tau) const;
    void scheduleTriangle(const Timing& tm, double tau);
    void scheduleSine(const Timing& tm, double t, double tau);
    void scheduleRound(const Timing& tm, double t, double tau);
    void scheduleTrack(const Timing& tm, double tau);
    void scheduleArc(const Timing& tm, double t, double tau);
    // A type without a pattern of its own: no offset, and an end, so that a
    // weave in place on its own time finishes.
    void scheduleShapeless(const Timing& tm, double tau);
    // Whole cycles covering duration d.
    double wholeCycles(double d) const;
    void setPhaseLaw(double p0, double p1, double v1, double T);

    // Shift added to the ramp-out law's phase while `stopping`.
    double rampShift = 0.0;
    // The phase law itself has reached its end; the axis' completed flag
    // is also raised while the lead stands still.
    bool lawCompleted = false;
};

}  // namespace tpl
}  // namespace v
