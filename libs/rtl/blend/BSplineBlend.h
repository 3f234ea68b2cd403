#pragma once
// Start of a B-spline move while the running segment is still moving: both
// segments run side by side and every cycle the output is the running pose
// carried along by the displacement the B-spline segment has made since the
// start of its path. With C the running pose, N the B-spline pose and S the
// start pose of the B-spline path the output pose is C * S^-1 * N: it equals
// C while the spline stands at its start, and the spline's displacement
// applied to the running segment's end pose once that one stands still.
// External axes are carried the same way: the running segment's positions
// plus what the B-spline move has added since its start (while external
// axes are interpolated).
// Velocities and accelerations of the output are backward differences of the
// output poses over the planner cycle (angle differences taken the short way
// round). Most segment queries answer for the running segment.
//
// Ownership: both segments are borrowed (the planner owns them and wires
// them for each corner); the three states are owned and created by the
// constructor. One object per planner, kept for the planner's lifetime.
// Threading: none of its own; used only by the planner's planning thread.
// excute and updateTrajectoryState run every planning cycle and neither
// allocate nor block.
#include "mbl/Matrix.h"
#include "tpl/law/InterpInputParams.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/law/SingleMotionOutput.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/LookAheadResults.h"
#include "tpl/segment/StateNew.h"
#include "rtl/blend/PairBlendBase.h"
#include "tpl/segment/TrajectoryBaseNew.h"

namespace v {
namespace rtl {

class BSplineBlend : public PairBlendBase {
public:
    // cycle: the planner cycle (s), the divisor of the output differences. A
    // cycle that is not a positive number makes the differences use the
    // output cycle of setCycleTime instead.
    explicit BSplineBlend(const double& cycle);
    ~BSplineBlend() override = default;

    // ---- own operations ----
    // The running segment; nothing else changes.
    // The caller's last output state: the reference of the first
    // differences. Without it (after construction or reset) the first cycle
    // takes the running segment's last state as reference, so that the
    // blend starts with the running segment's speed.
    virtual void setLastState(const v::tpl::StateNew& state);
    v::tpl::TrajectoryBaseNew* getTrajectoryBaseNew() const { return curTraj; }
    v::tpl::TrajectoryBaseNew* getNextTrajectoryBaseNew() const { return nextTraj; }

    // ---- segment operations with behaviour of their own ----
    // The running segment's path type; PATH_BSPLINE without it.
    int getCurrTrajType() const override;
    // Unwires both segments and returns to idle (the base reset is not run:
    // the stored inputs stay).
    void reset() override;
    // Loads the B-spline segment and records the start pose and external
    // axes of its path (way-point 0); with no B-spline segment wired only the
    // frames are stored.
    void setNextTrajInfo(const v::tpl::PathInputParams& path, const v::tpl::MotionInputParams& motion,
                         const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                         const v::mbl::Vector6& base) override;
    // One blend cycle. Without a running segment nothing happens; without a
    // B-spline segment the output is the running pose.
    void excute() override;
    double getMotioPlanningTime() override;
    double getCurLeadAxisRemainTime() override;
    void updateTrajectoryState() override;
    // The running segment's; the planner then continues with the B-spline
    // segment on its own.
    bool isInterpCompleted() override;
    // The blend predicts nothing: results are left as the caller passed them.
    void lookAheadRunInterp(v::tpl::LookAheadResults* results, int start, int count) override;
    int calLookAheadEachCycleInterpingValues(int cycle, int flag, v::tpl::InterpOutputParams* work,
                                             v::tpl::LookAheadResults* results, int index) override;
    // s.
    double diffCycleTime = 0.0;
    // This cycle's states of the two segments.
    v::tpl::StateNew curState;
    v::tpl::StateNew nextState;
    // Output of the previous cycle.
    v::tpl::StateNew lastState;
    // Start pose of the B-spline path: x, y, z in m, rx, ry, rz in rad.
    v::mbl::Vector6 nextStartPose;
    // External-axis positions at the start of the B-spline path.
    v::mbl::Vector10 nextStartEAxis;
    // lastState holds a real previous output (set by setLastState or by a
    // cycle since the last reset).
    bool lastStateValid = false;

private:
    // lastState from the running segment's state before its first blend
    // cycle, in the form of the blend's own output.
    void seedLastState();
    // The divisor of the differences (s).
    double differenceTime() const;
    // Velocities, accelerations and per-axis outputs of currentState against
    // lastState.
    void differentiate();
};

}  // namespace rtl
}  // namespace v
