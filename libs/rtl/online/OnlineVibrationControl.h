#pragma once
// Input shaping of the online speed and jog planner's set-points: six
// channels of one result record pass through double ZVD shapers so that the
// arm's two dominant vibration modes are not excited, and the settling test
// tells the planner when the shaped output has caught up with its input.
//
// Channels by the record's motion_mode:
//   0 joints: joint c + 1 (position, velocity, acceleration);
//   1 Cartesian: flange pose value c (x, y, z, rx, ry, rz), pose only;
//   2 external axes: c = 0..2 scheme 0 axis c, c = 3..5 scheme 1 axis c - 3;
//   4 virtual external axes: virtual scheme c, axis 0 (the one axis such a
//     scheme has);
//   any other mode passes the record through.
//
// Ownership: owns its 18 shapers (built in the constructor, kept for the
// controller's lifetime). The planner that owns the controller owns it.
// Threading: every operation runs on the planner's thread; no locks. After
// construction only setParams may allocate (a shaper window longer than its
// reserved history); reset, execute, bFinished and getDelayTime never do.
#include "common/CartesianAxes.h"
#include "rtl/blend/TrajMotionInputShaper.h"
#include "rtl/planner/TrajPlanResult.h"

namespace rc {
namespace control {

class OnlineVibrationControl {
public:
    static constexpr int kChannels = 6;
    // Position, velocity, acceleration.
    static constexpr int kQuantities = 3;
    // rx, ry, rz of a pose.
    static constexpr int kAngles = v::common::kRotationAxes;
    // Start values given to reset (joints or axes of the group).
    static constexpr int kStartValues = 10;
    // Shaping parameters below this turn shaping off.
    static constexpr double kMinParam = 1e-6;
    // A shaped value closer than this to its input has settled.
    static constexpr double kSettleTolerance = 1e-6;
    // Settled calls since reset after which bFinished answers true.
    static constexpr int kSettledCallsBeforeFinished = 2;
    // Cycles added to the shaper delay in getDelayTime.
    static constexpr double kDelayCycles = 10.0;

    enum Quantity : int { kPos = 0, kVel = 1, kAcc = 2 };
    enum Mode : int { kModeJoint = 0, kModeCartesian = 1, kModeEAxis = 2, kModeVirtualEAxis = 4 };
    // setParams results.
    enum ParamResult : int { kShapingOn = 0, kShapingOff = 1 };

    explicit OnlineVibrationControl(double cycle);

    // Start of a move: empties every shaper, remembers the first six start
    // values of each quantity and clears the settling count. Parameters and
    // the shaping switch stay.
    void reset(v::mbl::Vector10 startPos, v::mbl::Vector10 startVel, v::mbl::Vector10 startAcc);
    // Two natural frequencies and two damping ratios, passed to the shapers
    // as they come. Any of them below kMinParam: shaping off, the shapers
    // keep their parameters, returns kShapingOff. Otherwise shaping on,
    // every shaper set to double ZVD, returns kShapingOn.
    int setParams(double f1, double f2, double d1, double d2);
    // One cycle: the record with its channels shaped (unchanged while
    // shaping is off or for a mode without channels).
    v::rtl::TrajPlanResult execute(v::rtl::TrajPlanResult in);
    // Settling test; true from the third call on which every channel of
    // the last executed mode had settled, until the next reset.
    bool bFinished();
    // Time the planner may wait for the shaped output to settle, s.
    double getDelayTime() const;
    // Continues the three Euler angles (deg) across +-180 against the
    // reference; changes `angles` and wrapDirection only.
    void Deal_Posture(double (&angles)[kAngles], const double (&reference)[kAngles]);

    v::rtl::TrajPlanResult output;
    v::rtl::TrajPlanResult previousInput;
    v::rtl::TrajMotionInputShaper posShapers[kChannels];
    v::rtl::TrajMotionInputShaper velShapers[kChannels];
    v::rtl::TrajMotionInputShaper accShapers[kChannels];
    bool firstSample = true;
    bool shapingEnabled = false;
    double initialState[kQuantities][kChannels] = {};
    double channelIn[kQuantities][kChannels] = {};
    double channelOut[kQuantities][kChannels] = {};
    double poseIn[kChannels] = {};
    double poseOut[kChannels] = {};
    double shaperFreq[2] = {};
    double shaperDamping[2] = {};
    bool channelSettled[kChannels] = {};
    int settledCount = 0;
    double wrapDirection[kAngles] = {};
    double lastAngles[kAngles] = {};
    double cycleTime = 0.0;
    double shaperDelay = 0.0;

private:
    // Address of the field of `r` that channel c carries for quantity q in
    // mode m (0, 2 or 4).
    static double& field(v::rtl::TrajPlanResult& r, int mode, int c, int q);
    v::rtl::TrajMotionInputShaper& shaperOf(int q, int c);
    void shapeChannels(int mode);
    void shapePose();
};

}  // namespace control
}  // namespace rc
