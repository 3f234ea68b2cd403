#pragma once
// Joint-space corner between two joint moves. Until the ramp's start the
// output is the segment being left; from there every joint goes from its
// state on that segment to its state on the segment being entered at the
// blend's end (JointBlendPath: one duration for all joints, at least the
// blend duration, longer where a joint's limits need it), after which the
// entered segment runs on. The way is planned on the blend's first cycle;
// a prediction pass made before that cycle (the corner blend segment's
// look-ahead across a joint corner) mixes the two segments with a weight
// rising from 0 to 1 along a jerk-limited double-S law of the blend
// duration. Velocities and accelerations of the output are backward
// differences of its positions. Most segment queries answer for the
// segment being left. The first cycle steps the entered segment to the
// blend's end at once (as many law steps as the blend duration holds).
//
// Ownership: the two segments are borrowed (the planner owns them and wires
// them for each corner); the weight interpolator, the states and the two
// prediction records are owned and created by the constructor. One object
// per planner, kept for the planner's lifetime.
// Threading: none of its own; used only by the planner's planning thread.
// excute and updateTrajectoryState run every planning cycle and neither
// allocate nor block.
#include "tpl/law/DoubleSInterp.h"
#include "tpl/law/InterpInputParams.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/law/SingleMotionOutput.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/LookAheadResults.h"
#include "tpl/segment/StateNew.h"
#include "rtl/blend/JointBlendPath.h"
#include "rtl/blend/PairBlendBase.h"
#include "tpl/segment/TrajectoryBaseNew.h"

namespace v {
namespace rtl {

class JJBlend : public PairBlendBase {
public:
    // cycle: the planner cycle (s), the divisor of the output differences.
    explicit JJBlend(const double& cycle);
    ~JJBlend() override = default;

    // ---- own operations ----
    // The segment being left; nothing else changes.
    // The caller's last output state: the reference of the first differences.
    virtual void setLastState(const v::tpl::StateNew& state);
    // Stores the timing and loads the weight law. The ramp lasts
    // time - startTime when delayed, else time; a ramp of no duration
    // switches to the entered segment at once.
    virtual void setBlendTime(const double& time, const double& startTime, const bool& delayed);
    // Restarts the weight law one cycle in, for a prediction pass.
    virtual void reInterpTimeExecute();
    virtual void setCurrTrajLookAheadOffset(int offset);
    // Predicts the blended states start .. start + count - 1 into results
    // without disturbing the real cycle: both segments predict their own
    // states and the weight law is evaluated ahead of its current time.
    // Ignored for a null record, a negative start or count, or while a
    // segment is not wired; predictions past the record's last slot are not
    // made.
    void lookAheadRunInterp(v::tpl::LookAheadResults* results, int start, int count) override;

    // The entered segment's own state at the set-point of this cycle, once
    // the blend has completed on it; null before.
    const v::tpl::StateNew* endedOnEnteredSegment() const;

    // ---- segment operations with behaviour of their own ----
    // Unwires both segments and restarts the blend (the base reset is not
    // run: the inputs of the next move stay).
    void reset() override;
    void setNextTrajInfo(const v::tpl::PathInputParams& path, const v::tpl::MotionInputParams& motion,
                         const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                         const v::mbl::Vector6& base) override;
    // The joints' limits the blend's way keeps: the tighter of the default
    // motion (the motion parameters every move keeps) and the maximum
    // motion, each where given.
    void setDefaultMotionParams(const v::tpl::DefaultJointMotion& in) override;
    void setMaxMotionParams(const v::tpl::MaxJointMotion& joint, const v::tpl::MaxCartMotion& cart,
                            const v::tpl::MaxEAxisMotion& eaxis) override;
    // The weight law runs on the law cycle too.
    void setInterpCycleTime(const double& cycle, const double& minimum) override;
    // One blend cycle; both segments must be wired (nothing happens
    // otherwise). The blend never ends its own run: callers poll
    // isInterpCompleted.
    void excute() override;
    double getMotioPlanningTime() override;
    double getCurLeadAxisRemainTime() override;
    void updateTrajectoryState() override;
    bool isInterpCompleted() override;
    int calLookAheadEachCycleInterpingValues(int cycle, int flag, v::tpl::InterpOutputParams* work,
                                             v::tpl::LookAheadResults* results, int index) override;
    // Produces w in its position.
    v::tpl::DoubleSInterp weightInterp;
    // The ramp and the entered segment start only at weightStartTime.
    bool delayedStart = false;
    // s.
    double blendTime = 0.0;
    double weightStartTime = 0.0;
    double diffCycleTime = 0.0;
    double blendElapsed = 0.0;
    // Blend time of the prediction step being computed.
    double lookAheadClock = 0.0;
    // This cycle's states of the two segments.
    v::tpl::StateNew curState;
    v::tpl::StateNew nextState;
    // The entered segment after its first cycle, at rest: where its
    // predictions start.
    v::tpl::StateNew nextStartState;
    v::tpl::SingleInterpOutput weightOutput;
    // Per-step predictions of the entered and the left segment; their states
    // point into the pools below.
    v::tpl::LookAheadResults nextLookAhead;
    v::tpl::LookAheadResults curLookAhead;
    int lookAheadOffset = 0;
    v::tpl::SingleInterpInput weightInput;
    v::tpl::SingleMotionOutput weightProfile;
    // Output of the previous cycle.
    v::tpl::StateNew lastState;
    bool lookAheadFirst = true;
    bool firstCycle = true;
    v::tpl::PathInputParams nextPathInput;
    v::tpl::MotionInputParams nextMotionInput;
    int weightStartStep = 0;
    bool weightStartPending = true;
    v::tpl::DefaultJointMotion defaultMotion;
    v::tpl::MaxJointMotion maxMotion;
    JointBlendLimits wayLimits;
    // The joints' way from the blend's start on, planned on its first cycle.
    JointBlendPath way;
    bool wayPlanned = false;
    // Blend time at which the way starts: the ramp's start, on a step of the
    // left segment's law.
    double wayStart = 0.0;
    // The entered segment has been stepped past the way's end.
    bool pastWay = false;

private:
    // Reloads the weight law from weightInput and weightProfile.
    void loadWeightLaw();
    // Starts the entered segment with the stored next-move inputs.
    void startNextTraj();
    // Plans the way on the blend's first cycle: the entered segment is
    // started and stepped to the blend's end, the way planned from the left
    // segment's state at the ramp's start to it.
    void startWay();
    void updateWayLimits();
    // One step of the entered segment's law of the given length.
    void stepNextTraj(double lawStep);
    // This cycle's joints on the way, or on the entered segment after it,
    // into currentState.
    void followWay();
    // Predicted joints of blend time `clock`, `step` steps into a pass, into
    // state: the left segment's prediction before the way, on the way, or
    // the entered segment's prediction after it.
    void predictOnWay(double clock, int step, int slot, v::tpl::StateNew& state);
    // Loads and starts the weight law and the entered segment for a
    // prediction pass; nextStartState is the entered segment at rest after
    // its first cycle.
    void primeLookAhead();
    // Seeds the difference references of results and the two prediction
    // records for a pass beginning at start.
    void seedLookAhead(v::tpl::LookAheadResults& results, int start);

    v::tpl::StateNew nextLookAheadPool[v::tpl::kLookAheadSlots];
    v::tpl::StateNew curLookAheadPool[v::tpl::kLookAheadSlots];
};

}  // namespace rtl
}  // namespace v
