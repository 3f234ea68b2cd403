#pragma once
// Conveyor tracking of the six-axis arm by encoder or fixed speed: every
// 4 ms the commanded flange pose, seen in the conveyor frame as it stood at
// the start, is carried along with that frame as the conveyor moves it. A
// straight conveyor moves the frame along its own x axis; a circular one
// (turntable) moves its origin along the circle through the three taught
// points and, when asked to, turns it about its own z axis by the same
// angle. The correction is written into the live state as joint offsets
// (inverse kinematics of the tracked pose), which the bus output adds to
// the planner's set-point, and as the Cartesian pose offset; the planner's
// set-points are never changed. reset folds the offsets into the commanded
// motion, their rates included, so the arm stays where tracking left it
// and a stop's ramp that starts from the commands finds the motion the
// drives had.
//
// Speed: with an encoder, the count difference of the last frame times the
// encoder scale (per count) over the cycle time, times the direction sign
// (+1 when the first calibration count is below the second, -1 when above),
// so a conveyor whose counts fall along its travel is tracked forwards.
// The frame's speed is that speed through two cascaded moving averages of
// N samples (N from the ramp time: int(t/2 / cycle), at least 1, at most
// 250), an S-shaped ramp of about 2N cycles.
//
// Errors (RCError, source "", type 0):
//   4, 5 "Conveyor task error" / "Circle conveyor calculation error" or
//     "Invalid encoder calibration points" (stop): init refuses the block.
//   4, 5 "Conveyor task error" / a speed, encoder scale, pose or window
//     init refuses: a speed (or one encoder count a cycle) faster than the
//     tool may move (beltSpeedMax), a pose or window that is not finite,
//     a number without meaning (meaningless).
//   4, 0 "Coordinate control kinematics calculation error" / the solver's
//     code "0x%X" (stop): the tracked pose has no inverse kinematics.
//   3, 2 the joint-limit record (model/JointRange.h): the tracked pose's
//     joints lie outside the joint range narrowed to the position limits
//     in force (JointRange::narrowedToLimitsInForce: reduced limits
//     narrower than the joint file end tracking on them, before the safety
//     monitor would stop the arm beyond them), or one moving towards a bound
//     could not stop before it after one more cycle at its rate and the
//     stop's ramp at its acceleration and jerk limits (the value is where
//     it would stop), so no set-point of the end passes the range.
//   4, 0 "Conveyor task error" / "Conveyor tracking needs joint j at v
//     rad/s, beyond its l rad/s" (or rad/s^2) (stop): following would move
//     a joint, the planner's motion and the offset together, faster than
//     its speed limit less its tolerance (as the planner keeps it) or
//     accelerate it past its acceleration limit (limits the model leaves at
//     0 are not configured).
//   After each of these three the offsets go on for that cycle at the rate
//     they had, never stepping, and the arm cycle answers with a
//     category-1 stop, whose ramp starts from that motion.
//   4, 0 "Conveyor task error" / "Conveyor track over distance limit" (none
//     for limit action 1, pause for 2), once the over-limit stop has ended.
//   3, 2 "Conveyor task error" / "Target IO is linked to config IO" (pause):
//     limit action 3 aimed at an output a function is configured on.
//
// Ownership: see CoordinateControl; the controller owns its solver (over
// the robot model's chain), the arc geometry (the tracked one and the one a
// start is checked with) and the arc's input record, all built by the
// constructor. Threading: see CoordinateControl. A
// tracking step allocates nothing and takes no lock.
#include <memory>
#include <string>

#include "control/motion/CoordinateControl.h"

namespace v::kdl {
class Solver6;
}
namespace v::tpl {
class ArcNew;
class PathInputParams;
}  // namespace v::tpl

namespace rc::control {

class PlanResult;
struct JointMotionBreach;

class CoordinateControl6 : public CoordinateControl {
public:
    static constexpr std::uint32_t kErrorCategory = 4;
    static constexpr std::uint32_t kConfigErrorNumber = 5;
    static constexpr std::uint32_t kTrackErrorNumber = 0;
    static constexpr std::uint32_t kIoErrorCategory = 3;
    static constexpr std::uint32_t kIoErrorNumber = 2;
    static constexpr int kConfigErrorCode = (4 << 16) | 5;
    static constexpr int kTrackErrorCode = 4 << 16;
    static constexpr int kIoErrorCode = (3 << 16) | 2;

    CoordinateControl6(RobotModel* model, RobotState* state, const double& cycle);
    ~CoordinateControl6() override;

    int init() override;
    // The conveyor task's start: `block` into the parameter block and init.
    // 0, the block taken; or init's refusal, the block put back to what the
    // last taken start left (init reads it in place), so no later reader
    // sees refused numbers.
    int configure(const ConveyorConfigParam& block);
    int reset() override;
    int execute() override;
    bool checkWaitCondition() override;
    int conveyorExecute() override;

    // The smoothing window of a ramp time (ms).
    std::uint32_t windowOf(double rampTime) const;
    // The circle's radius (mm) after a successful init of a circle.
    double circleRadius() const;
    // The reason of the record by which the last init refused the block;
    // empty when it took it.
    const std::string& initRefusal() const { return refusal; }
    // The state's offsets added into a held set-point (joints in rad, the
    // flange pose composed with the Cartesian offset), as reset adds them
    // into the commands: called by the arm cycle just before the reset of
    // its fold, so the set-point it holds until the ring is rebuilt agrees
    // with the folded commands.
    static void foldIntoSetPoint(const RobotState& state, PlanResult& point);
    // True when the state holds offsets that reset and foldIntoSetPoint would
    // add: without them a fold changes no command.
    static bool holdsOffsets(const RobotState& state);

    // The numbers a belt is followed by, as init takes them; the queue
    // conveyor's configuration holds its numbers to the same rules.
    // The fastest belt travel taken (mm/s): the tool speed the planner keeps
    // (its limit less its tolerance), at most kBeltSpeedMax, which also holds
    // without a model or a tool speed limit in it.
    static double beltSpeedMax(const RobotModel* model);
    // A belt's own speed (mm/s, deg/s on a circle), `travelPerUnit` mm of
    // travel per unit of it (1 on a line), at most `fastest` mm/s of travel.
    static bool followableSpeed(double speed, double travelPerUnit, double fastest);
    // One encoder count a cycle (`perCount` mm, or degrees times
    // `travelPerUnit`) already at most `fastest` mm/s of travel.
    static bool followableScale(double perCount, double travelPerUnit, double cycleTime, double fastest);
    // What a conveyor's numbers mean: its type is a line (kLine) or a circle
    // (kCircle); an encoder's travel per count is above 0 (0 tracks nothing,
    // below it tracks against the calibration's direction); a distance is 0
    // or more. NaN is left to the checks of what is not finite.
    static bool meaningfulType(std::int32_t type);
    static bool meaningfulScale(double perCount);
    static bool meaningfulDistance(double distance);
    // The reason (English) a block's type, encoder scale (with an encoder)
    // or ramp, limit or delay distance has no meaning, which init refuses
    // it with and a program's call is refused with; null when all have one.
    static const char* meaningless(const ConveyorConfigParam& config);
    static bool finitePose(const Pose& pose);

protected:
    // Clears the previous offset and its rate, which the first composing
    // step differentiates from.
    void forgetLastOffsets();

    // One function per step of a tracking frame, in the order conveyorExecute
    // calls them. A controller of another conveyor model replaces the phase
    // step and the speed measurement and keeps the rest.
    void measureConveyor();
    virtual int stepState();
    int waitForTrigger();
    int waitForDelay();
    int rampUpAndTrack();
    // The phase after a frame of the start ramp or of tracking, stored: the
    // start ramp ends after twice its window, a pause or stop command stops,
    // and `travelled` beyond `limit` (mm) is the over-limit stop, which the
    // start ramp always finishes first.
    void phaseAfterRampUp(double travelled, double limit);
    int rampDown();
    int stopped();
    void smoothSpeed(std::uint32_t window);
    virtual void advanceFrame();
    // The circle's step: the frame's origin `arc` mm further along the
    // tracked circle, its axes kept, and, when it turns with the conveyor,
    // then turned by `turn` rad about its own z axis.
    void moveAlongCircle(double arc, double turn);
    int compose();
    int freeze();
    int limitActionOnce();

    // The measured conveyor speed of this frame (mm/s or deg/s, signed).
    virtual double measuredSpeed() const;
    // Init's first check: the last refusal forgotten, then the refusal of a
    // frame, point, ramp, limit or delay of the block that is not finite
    // (the record's code), 0 when all are.
    int refuseNotFinite();
    // An accepted start's fresh tracking state: the clock, the frame, and,
    // when the configuration is enabled, the phase (waiting for its
    // trigger), the ramps, the travels and the speed filters, with the
    // direction `sign`; true when enabled (the caller then sets the speed
    // it starts from, which may read the direction).
    bool startTracking(double sign);

    // The refusal of the block with `detail` (4, 5, stop): raised, its
    // reason kept for initRefusal; the record's code.
    int refuseBlock(const char* detail);
    // The refusal of three points that define no circle.
    int refuseNoCircle();
    // The refusal of a belt faster than the tool may move now
    // (beltSpeedMax: the limit in force changes with the safety state): its
    // fixed speed, `speedTravel` mm of travel per unit of it, without an
    // encoder, or one count a cycle, `countTravel` mm per count's unit, with
    // one; 0 when it can be followed.
    int refuseUnfollowable(double speedTravel, double countTravel);

    std::unique_ptr<v::tpl::ArcNew> arcPath;
    // The circle of a start being checked: it becomes arcPath only when the
    // start is taken, so a refused start leaves the tracked circle alone.
    std::unique_ptr<v::tpl::ArcNew> arcCandidate;
    double radius = 0.0;  // mm

private:
    // 0 when the solved joints (rad) lie in the joint range narrowed to the
    // limits in force, each can still stop before the bound it moves
    // towards, and moving to them this cycle keeps every joint within its
    // speed and acceleration limits; else the raised record's code.
    int refuseBeyondJoints(const std::array<double, v::common::kArmJoints>& q);
    // The conveyor's record of a speed or acceleration breach.
    int raiseJointLimit(const JointMotionBreach& breach);
    // The joint offsets one more cycle at their last rate, without
    // acceleration.
    void coastOffsets();
    // The circle through the block's three points into arcCandidate and its
    // radius (mm) into `circle`; 0, or the refusal's code.
    int prepareCircle(double& circle);
    int writeLimitOutput();

    std::unique_ptr<v::kdl::Solver6> solver;
    std::unique_ptr<v::tpl::PathInputParams> arcInput;
    std::string refusal;
};

}  // namespace rc::control
