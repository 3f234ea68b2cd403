#pragma once
// Segment that brings the six joints to standstill, each on its own
// category-1 stop ramp from the position, velocity and acceleration the
// joint has in motionInput when the ramps start. It is a segment kind only
// so that its owner can drive it through the common segment interface: it
// bypasses the base's planning pipeline; its cycle starts and steps the
// ramps and writes their output into currentState.
//
// Ownership: owns its ramps and their inputs; built once by its owning
// segment and re-armed with reset for every stop. Threading: none of its
// own; driven by the planner's planning thread. Nothing allocates after
// construction.
#include "tpl/law/StopCat1.h"
#include "tpl/segment/TrajectoryBaseNew.h"
#include "common/ArmJoints.h"

namespace v {
namespace tpl {

class SJointStopCat : public TrajectoryBaseNew {
public:
    // Ramps kept; the first kJoints are used.
    static constexpr int kStopLaws = 20;
    static constexpr int kJoints = v::common::kArmJoints;

    SJointStopCat();
    SJointStopCat(const SJointStopCat&) = delete;
    SJointStopCat& operator=(const SJointStopCat&) = delete;
    ~SJointStopCat() override = default;

    // Re-arms the ramps: the next excute starts them.
    void reset() override;
    // The first call after reset starts the ramps from motionInput and
    // outputs that start state; every further call steps each ramp by one
    // cycle and outputs its position, velocity and acceleration.
    void excute() override;
    double getMotioPlanningTime() override;
    double getCurLeadAxisPassedTime() override;
    double getCurLeadAxisRemainTime() override;
    // SEG_INTERPOLATING while a started ramp still moves, SEG_FINISHED once
    // all six are at rest; before the start the state stays.
    void updateTrajectoryState() override;
    // true once the started ramps have all brought their joints to rest.
    bool isInterpCompleted() override;
    // Clears work; predicts nothing. 0.
    int calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                             LookAheadResults* results, int index) override;
    int calEachCycleInterpingValues() override;
    int calOptCycleInterpingValues(const SingleInterpOutput& lead) override;
    // Starts the ramps as the first excute does, without consuming it.
    void calcMotionLawParam() override;
    int calCurvePosCoeffs() override;
    // The ramps are the stop: nothing to plan. 0.
    int stopCurTrajMotionPlanner() override;
    void resumeCurRemainTrajMotionPlanner() override;
    void executeMotionPlan() override;
    void runInterp() override;
    void setInterpingParams(double value);

    StopCat1 stopLaws[kStopLaws];
    StopCat1Input stopInputs[kStopLaws];

private:
    void startRamps();
    bool allAtRest() const;
    void output(int joint, double q, double v, double a);
};

}  // namespace tpl
}  // namespace v
