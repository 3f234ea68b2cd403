#pragma once
// Online speed following of up to ten axes (speed and jog moves): from their
// present motion state the axes change to new target velocities, cycle by
// cycle and without planning ahead, so that all of them start and end the
// change together. Per request the axis that needs the longest jerk-limited
// change leads: only it runs the one-axis OnlineSpeed law, every other axis
// follows with the lead's velocity change scaled by the ratio of its own
// change. The lead's acceleration and jerk limits are lowered beforehand so
// that no follower exceeds its own. Once the lead holds its target, axes
// that must end at rest but still move are stopped by stop ramps.
//
// Ownership: a plain value object of its caller; the law and the ten stop
// ramps are members. Threading: none of its own; one thread drives it.
// After construction nothing allocates or blocks.
#include <cstdint>

#include "common/ArmJoints.h"
#include "common/CyclePeriods.h"
#include "mbl/Matrix.h"
#include "tpl/law/OnlineSpeed.h"
#include "tpl/law/StopCat1.h"

namespace v {
namespace tpl {

namespace online_speed_to_error {
// A limit of an axis in use is unusable (maxVel < 0, maxAcc <= 0,
// minAcc >= 0, maxJerk <= 0, minJerk >= 0, or not finite), or axisCount is
// not a count of 0 to 10 axes; execute() changes nothing.
constexpr int32_t kInvalidLimit = 0x10200002;
// A control period or motion cycle that is not positive and finite, or more
// than kMaxSubCycles motion cycles per control period; nothing changes.
constexpr int32_t kInvalidCycle = 0x10200003;
}  // namespace online_speed_to_error

class OnlineSpeedTo {
public:
    static constexpr int kAxes = v::common::kJointSlots;
    // Below this a velocity, acceleration or difference counts as zero.
    static constexpr double kTolerance = 1e-6;
    // Bound of the law's sub-cycles run in one control period.
    static constexpr int kMaxSubCycles = 256;
    // Index of the lead axis when no request has chosen one.
    static constexpr int kNoMainAxis = 9;

    // One request for all axes. Entries beyond axisCount are zero.
    struct OnlineSpeedToParam {
        OnlineSpeedToParam() = default;
        OnlineSpeedToParam(const OnlineSpeedToParam&) = default;
        OnlineSpeedToParam& operator=(const OnlineSpeedToParam&) = default;
        void clear() { *this = OnlineSpeedToParam(); }

        // Number of axes in use (a whole number, 0 to 10).
        double axisCount = 0.0;
        // The state the request starts from (the caller's present state).
        v::mbl::Vector10 startPos;
        v::mbl::Vector10 startVel;
        v::mbl::Vector10 startAcc;
        v::mbl::Vector10 startJerk;
        v::mbl::Vector10 targetVel;
        // Limits: maxVel >= 0, maxAcc > 0, minAcc < 0, maxJerk > 0,
        // minJerk < 0.
        v::mbl::Vector10 maxVel;
        v::mbl::Vector10 maxAcc;
        v::mbl::Vector10 minAcc;
        v::mbl::Vector10 maxJerk;
        v::mbl::Vector10 minJerk;
    };

    OnlineSpeedTo();
    OnlineSpeedTo(const OnlineSpeedTo&) = delete;
    OnlineSpeedTo& operator=(const OnlineSpeedTo&) = delete;

    // Before every new move: forgets the accepted request's state and target
    // (its limits and the last parameter record stay) and ends the ramps.
    void reset();
    // The caller's cycle and the law's sub-cycle, in s. 0 or kInvalidCycle.
    int setMotionCycle(double controlPeriod, double motionCycle);
    // Keeps the record for the next setMotionControl.
    void setMotionParams(const OnlineSpeedToParam& param);
    // start: follow the kept record's targets (a moving start with all
    // targets zero is a stop); stop: bring every axis to rest.
    void setMotionControl(bool start, bool stop);
    // One control cycle. 0, or kInvalidLimit.
    int execute();

    // Chooses the lead axis for a change from `from` to `to`, fills the
    // ratios, signs and directions of every axis, lowers the lead's limits
    // (AccChange) and returns the lead's index.
    int MainDim(v::mbl::Vector10 from, v::mbl::Vector10 to, v::mbl::Vector10& ratio, v::mbl::Vector10& velSign,
                v::mbl::Vector10& moveDir, v::mbl::Vector10& accSign, v::mbl::Vector10& jerkSign);
    // Lowers the accepted request's acceleration and jerk limits of the lead
    // axis `main` so that no axis following it at its ratio exceeds its own.
    void AccChange(int main, const v::mbl::Vector10& ratio);

    int mainAxis() const { return m_mainAxis; }
    // The lead holds its target (and the stop ramps, if any, have ended).
    bool steady() const { return m_steady; }
    const OnlineSpeedToParam& acceptedRequest() const { return m_work; }

    // State of every axis, the output of each cycle.
    v::mbl::Vector10 m_pos;
    v::mbl::Vector10 m_vel;
    v::mbl::Vector10 m_acc;
    v::mbl::Vector10 m_jerk;
    // Prediction: position and velocity at the lead's prediction horizon.
    v::mbl::Vector10 m_predPos;
    v::mbl::Vector10 m_predVel;
    // Nothing is being planned, or the last stop has completed.
    bool m_finished = false;

private:
    int axesInUse() const;
    bool limitsValid(int axes) const;
    // Sum of |value| over all ten axes.
    static double sumAbs(const v::mbl::Vector10& x);
    void runHolding(int axes);
    void runRamps(int axes);

    OnlineSpeed m_law;
    OnlineSpeedToParam m_param;
    OnlineSpeedToParam m_work;

    v::mbl::Vector10 m_prevPos;
    v::mbl::Vector10 m_prevVel;
    v::mbl::Vector10 m_prevAcc;
    v::mbl::Vector10 m_prevJerk;

    StopCat1 m_stopRamps[kAxes];
    // The ramp of the axis has been started and has not yet stopped.
    bool m_rampRunning[kAxes] = {};

    double m_controlPeriod = v::common::kArmCycle;
    double m_cycleRatio = 8.0;
    // Law sub-cycles per control period: the ratio, rounded up.
    int m_subCycles = 8;

    v::mbl::Vector10 m_deltaVel;
    v::mbl::Vector10 m_ratio;
    v::mbl::Vector10 m_velSign;
    v::mbl::Vector10 m_moveDir;
    v::mbl::Vector10 m_accSign;
    v::mbl::Vector10 m_jerkSign;
    v::mbl::Vector10 m_axisTime;
    int m_mainAxis = kNoMainAxis;

    // The lead's velocity change since the request started, counted
    // positive towards the lead's target.
    double m_mainDeltaVel = 0.0;

    // +1 the axis follows the lead, -1 it keeps its own state.
    int m_follow[kAxes] = {};

    bool m_startRequest = false;
    bool m_stopRequest = false;
    bool m_firstCycle = true;
    bool m_stopReplanPending = false;
    bool m_stopReplanArmed = true;
    bool m_steady = false;
    bool m_rampsActive = false;
    bool m_rampsArmed = true;

    // Cycles with a finished law while a stop is requested (since reset()).
    int m_stopDoneCount = 0;
    // Cycles of holding before the stop ramps start.
    int m_rampDelay = 0;
};

}  // namespace tpl
}  // namespace v
