#pragma once
// The servo follower: turns the newest servo target a client streams (one
// servo task per target) into one smooth set-point per 4 ms tick. Each target
// is smoothed by two cascaded moving averages, tracked by a PD law with
// target-rate compensation whose output is an acceleration, limited in
// acceleration and velocity, and integrated twice into the commanded
// position written to the live state. A joint is limited by the task's
// values and never beyond its own speed and acceleration limits (the
// robot model's; the task's values come from a client). Every kind keeps
// each arm joint to one speed: the planner's kept speed
// (RobotModel::keptJointSpeed), and never above nine tenths of the limit in
// force (RobotModel::jointSpeedLimit). The soft safety monitor stops the
// arm once a joint's measured speed passes that limit, whatever its
// tolerance (a reduced limit below the tolerance's floor leaves the
// planner's speed above it), and the drive's speed runs a little past its
// command while it catches up. The joint kinds' law is limited to it; the
// linear kind's joints are kept to it by slowing the line as a whole.
// Four kinds share the law: joint targets, poses reached in joint space,
// poses followed on a straight line (tracked in Cartesian space) and pose
// offsets in the tool frame. A stop, abort or pause command, or a reached
// target, brings the joints to rest on their own jerk-limited ramps; the
// task then ends as finished (a joint target beyond the limits in force,
// reached on their bound, or a line slowed to rest before them, in error).
//
// Ownership: start-up creates one instance with the robot model and live
// state (neither owned) and publishes it as GlobalValue::s_servo_move; the
// solver, every filter, integrator and stop ramp are owned and built by the
// constructor. The follower holds a reference to the task it follows.
// Threading: init, execute and reset run on the arm cycle's thread (4 ms,
// real time) from the servo tasks the cycle runs: no lock of its own, no
// allocation, no exception. setSingularityOption may come from another
// thread: it only stores a flag the next execute hands to the solver. The
// robot model's active tool and work object, which other threads read, are
// replaced as a whole record through the model's pre-built slots.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "control/model/RobotModel.h"
#include "control/task/motion/ServoMoveInterface.h"
#include "kdl/KdlTypes.h"
#include "mbl/Filter.h"
#include "tpl/law/StopCat1.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v::kdl {
class Solver6;
}

namespace rc::control {

using v::common::kArmJoints;  // the pose kinds solve six joints

class RobotState;
class ServoMoveTask;

class ServoMoveFollower : public ServoMoveInterface {
public:
    static constexpr std::size_t kAxes = v::common::kJointSlots;
    static constexpr std::size_t kCartAxes = v::common::kCartesianAxes;
    // Error raised for every failure of a step: category 3, number 10.
    static constexpr std::uint32_t kErrorCategory = 3;
    static constexpr std::uint32_t kErrorNumber = 10;
    static constexpr int kErrorCode = 0x3000A;
    // Parameters a task leaves out, or gives as a non-number.
    static constexpr double kDefaultKp = 200.0;  // 1/s^2
    static constexpr double kDefaultKd = 25.0;   // 1/s
    static constexpr double kDefaultKff = 1.0;
    static constexpr double kDefaultSmooth = 100.0;  // samples
    static constexpr double kMinSmooth = 1.0;
    static constexpr double kMaxSmooth = 100.0;

    // The task's `type`: the kind of servo move.
    enum ServoKind : std::int32_t {
        kNone = 0,
        kJoint = 1,      // joint positions
        kJointPose = 2,  // TCP pose, tracked in joint space
        kLinear = 3,     // TCP pose, tracked as the flange pose in the base frame
        kToolOffset = 4, // offset in the tool frame from the TCP at the reference joints
    };

    ServoMoveFollower(RobotModel* model, RobotState* state);
    ~ServoMoveFollower() override;
    ServoMoveFollower(const ServoMoveFollower&) = delete;
    ServoMoveFollower& operator=(const ServoMoveFollower&) = delete;

    // Takes `task` over as the one it follows, unless it already is, has
    // ended, or the held task has reached its target and is still stopping
    // (then `task` waits). The task it replaces ends with state 4 once
    // `task` is taken (3, Stopped, where the controller's own stop had
    // already cut it short: MoveTaskRun::cutShort); the filters run on
    // unless the kind changes or a stop ramp had moved the commands. A
    // refused `task` leaves the held one followed as before (its target,
    // gains, frames and the model's active tool and work object). A pose
    // target the arm cannot reach (its inverse kinematics,
    // or the forward kinematics of the tool-offset kind's reference joints,
    // fails) is refused: the error is raised, nothing is followed and the
    // commands stay; kErrorCode. A target whose joints (a pose kind's
    // solution) lie beyond the arm's joint range (model/JointRange.h) is
    // refused alike with the joint-limit record and its code. So are gains
    // with which the law runs away (a negative one, or kp T^2 + 2 kd T above
    // 4 at the period T), which would swing the joints between their limits
    // every tick, with the follower's error. Otherwise 0.
    int init(std::shared_ptr<Task> task) override;
    // A streaming task: taken over as by init, as a joint servo move towards
    // `target` with its limits and gains (kff and smooth at their defaults);
    // for the held streaming task the new target and settings replace the
    // old ones while the filters run on. Reaching the target does not stop
    // it. A target beyond the joint range, or gains with which the law runs
    // away, are not taken: the held task goes on towards the target it had
    // with the gains it had, the record is raised and its code returned
    // (the joint-limit record's, or kErrorCode). 0, or what init returns.
    int follow(std::shared_ptr<Task> task, const ServoStreamTarget& target) override;
    // One 4 ms step for `task`; nothing unless it is the held task. 0, or
    // kErrorCode after the error has been raised (the joint-limit record's
    // code where a step's solution lies beyond the range): the live state
    // then keeps the commands of the previous tick. A servo move (not a
    // stream) whose joint target, or a pose's joint solution tracked in
    // joint space (servoJPos, servoTcp), lies beyond the limits in force
    // arrives on their bound; a linear one (servoL) whose line would carry
    // a joint past them is slowed along the line to rest before the bound
    // (linearStepShare). Once its stop ramp has come to rest there it
    // ends with state Error, the joint-limit record naming the joint, its
    // target (the linear kind's: at the line's end) and the bound in force
    // raised, and returns 0: the arm is at rest inside the limits, so
    // nothing is stopped.
    int execute(std::shared_ptr<Task> task) override;
    // After a safety stop: forgets the held task and the tracking errors.
    void reset() override;

    // Re-initialises the filters and integrators of the current kind from
    // the live state's commands, so the next step starts without a jump. 0.
    virtual int resetController();
    // The singularity option of the follower's solver; any thread.
    void setSingularityOption(bool on) override;

    // One tracking step of each kind: the step's commands and arrival. 0 or
    // kErrorCode (failed inverse or forward kinematics).
    virtual int servoJ();
    virtual int servoJPos();
    virtual int servoL();
    virtual int servoTcp();
    // Hook at the end of every step. 0.
    virtual int safeMonitor();
    // Writes the step's commands into the live state; a joint kind's joint
    // that the law carries past its range narrowed to the position limits
    // in force (JointRange::narrowedToLimitsInForce) is commanded at rest on
    // the bound. Targets are refused against the range alone; a joint
    // target or solution between reduced limits and the joint file leads
    // the law to the limit instead (trackJoints), where it comes to rest as
    // on a target rather than on into the safety monitor's stop (a servo
    // move then ends in error, see execute). The linear kind's joints are
    // refused against the range and then the limits in force, the latter
    // reached only where the frames move under a slowed line. 0, kErrorCode
    // or the joint-limit record's code.
    virtual int commandHandle();
    // One step of the stop ramps of every joint. A ramp that would carry an
    // arm joint past its bound in force gives way to a steeper one of the
    // ramp's range (startStopRamp); the bound holds what none stops in
    // time. 0.
    virtual int stopHandle();
    // Nonzero near a singularity of the commanded joints.
    virtual int checkSingular();

    // What tests and diagnosis read.
    std::int32_t getServoType() const { return servoType; }
    const std::array<double, kAxes>& getTarget() const { return target; }
    double getKp() const { return kp; }
    double getKd() const { return kd; }
    double getKff() const { return kff; }
    double getSmooth() const { return smooth; }
    double getVelLimit() const { return velLimit; }
    double getAccLimit() const { return accLimit; }
    // The target reached; for a joint target beyond the limits in force,
    // the joint at rest on their bound.
    bool isArrived() const { return arrived; }
    bool isStopFinished() const { return stopFinished; }
    bool isStreaming() const { return streaming; }
    const std::shared_ptr<Task>& getCurrentTask() const { return currentTask; }
    const std::array<double, kAxes>& getJointError() const { return jointError; }
    const std::array<double, kCartAxes>& getCartError() const { return cartError; }
    const std::array<double, kCartAxes>& getToolFrame() const { return toolFrame; }
    const std::array<double, kCartAxes>& getUserFrame() const { return userFrame; }

private:
    // Starts channel i's filters and transfer functions at the commanded
    // motion (p, pd, pdd) and the present error, so the follower starts
    // without a jump.
    void primeChannel(std::size_t i, double error, double p, double pd, double pdd);
    // Per-axis tracking limits, tolerance and rest threshold of a kind.
    struct AxisLaw {
        double acc;
        double vel;
        double tolerance;
        double still;
        bool filteredRate;  // the target-rate stage sees the smoothed target
    };
    // The law of one axis: x is this tick's target, q the commanded value,
    // start the value when the task was taken; writes error, acceleration,
    // velocity and position and clears `arrived` when the axis is not there.
    void trackAxis(std::size_t i, double x, double q, double start, const AxisLaw& law, double& error, double& acc,
                   double& vel, double& pos);
    // The joints x[0..count) (rad) tracked in joint space; an arm joint
    // beyond the limits in force is led to their bound (heldJoint).
    int trackJoints(const double* x, std::size_t count, bool filteredRate);
    // Joint j, whose target lies beyond `bound` (rad, in force), takes no
    // longer a step towards it than it may and still come to rest on it at
    // its law's acceleration (brakeStep): a law that averages the target
    // little, or is stiff, would otherwise run onto the bound at speed and
    // stand there at once, the drive's lag carrying the joint past it.
    void brakeOntoBound(std::size_t j, double bound, const AxisLaw& law);
    // The share (0..1) of the linear kind's step, from the commanded joints
    // to qDeg (deg), the arm joints may take and each still come to rest
    // before its bound in force, the line slowing no faster than any joint's
    // acceleration limit (the model's jointAccLimit) or any axis' limit of
    // the law allows, and none faster than the speed it is kept to (above);
    // heldJoint names the joint a bound slows it for (-1: none, or a
    // joint's speed slows it more).
    double linearStepShare(const v::kdl::Vector6& qDeg);
    // Takes that share of the step: the Cartesian commands and the law's
    // integrators move on from the slowed motion, so the flange stays on
    // its path. Once every joint would be slower than the rest threshold
    // the commands stand at rest and the move has arrived on the bound,
    // heldTarget naming the held joint at the line's end.
    void slowLinearStep(double share, const v::kdl::Vector6& qDeg);
    // The first arm joint qDeg (deg) carries past the range narrowed to the
    // limits in force from the commanded joints (one commanded beyond them
    // may come back), or -1.
    int passedLimitsInForce(const v::kdl::Vector6& qDeg) const;
    // Starts joint j's stop ramp from `in` (deg), on a steeper ramp where
    // the one the motion alone picks would carry an arm joint past its
    // bound in force.
    void startStopRamp(std::size_t j, v::tpl::StopCat1Input in);
    // A pose kind's solution (deg) tracked in joint space, unless it lies
    // beyond the joint range: then the joint-limit record's code.
    int trackSolution(const v::kdl::Vector6& qDeg);
    // The law of joint j: the task's limits within the joint's own.
    AxisLaw jointLaw(std::size_t j, bool filteredRate) const;
    std::size_t joints() const;
    // Each 0, or the code of the record it raised refusing the target.
    int copyRequest(const ServoMoveTask* request);
    int copyStream(const ServoStreamTarget& stream);
    int checkReachable();
    // The arm joints of q[0..count) against the model's joint range: 0, or
    // the joint-limit record's code for the first one outside.
    int refuseOutsideRange(const double* q, std::size_t count) const;
    // The frames a pose request is followed in, from the model's active
    // ones; publishFrames hands the request's tool and work object to the
    // model once the request is taken (a refused one changes nothing).
    void adoptFrames(const ServoMoveTask& request);
    void publishFrames(const ServoMoveTask& request);
    // What copyRequest writes, kept while a newcomer is looked at so that a
    // refused one leaves the held task followed as it was.
    struct Taken {
        std::int32_t servoType;
        std::array<double, kAxes> target;
        std::array<double, kAxes> qNear;
        std::array<double, kCartAxes> qNearDeg;
        std::array<double, kCartAxes> toolFrame;
        std::array<double, kCartAxes> userFrame;
        double kp, kd, kff, velLimit, accLimit, smooth;
        bool streaming;
        v::kdl::Vector6 solverTool, solverUser, solverBase;
    };
    Taken taken() const;
    void restore(const Taken& t);
    void loadCommands();
    void writeJointCommands();
    void cartesianFromJoints();
    // The base frame of the tool-offset kind: the live state's base carried
    // by every installed external-axis scheme.
    std::array<double, kCartAxes> toolOffsetBase() const;
    int raise(const char* detail);
    // Ends `task` in error for its target beyond the limits in force.
    void endOnBound(Task& task) const;

    RobotModel* robotModel;
    RobotState* robotState;
    std::unique_ptr<v::kdl::Solver6> solver;
    std::array<v::mbl::Filter, kAxes> targetFilter1;
    std::array<v::mbl::Filter, kAxes> targetFilter2;
    std::array<v::mbl::TransferFunction, kAxes> pdTf;
    std::array<v::mbl::TransferFunction, kAxes> feedForwardTf;
    std::array<v::mbl::TransferFunction, kAxes> velocityTf;
    std::array<v::mbl::TransferFunction, kAxes> positionTf;
    std::int32_t servoType = kNone;
    std::array<double, kAxes> target{};
    std::array<double, kAxes> qNear{};
    std::array<double, kCartAxes> toolFrame{};
    std::array<double, kCartAxes> userFrame{};
    double kp = kDefaultKp;
    double kd = kDefaultKd;
    double kff = kDefaultKff;
    double velLimit = 0.0;
    double accLimit = 0.0;
    double smooth = kDefaultSmooth;
    std::array<v::tpl::StopCat1, kAxes> stopRamps{};
    // The bound in force (deg) each ramp runs towards (upwards or not) and
    // stops on, NaN for none.
    std::array<double, kAxes> rampBound{};
    std::array<bool, kAxes> rampUp{};
    bool rampStarted = false;
    bool stopFinished = false;
    bool arrived = false;
    // The first arm joint whose joint target (or solution) lies beyond the
    // limits in force, as the last joint step found it; -1 for none.
    int heldJoint = -1;
    double heldTarget = 0.0;  // rad: that joint's target, beyond the bound
    // The linear kind's target as the flange pose in the base frame (m, rad),
    // and the law's acceleration limit of each axis (m/s^2, rad/s^2).
    std::array<double, kCartAxes> lineEnd{};
    std::array<double, kCartAxes> lineAcc{};
    // The stop under way is the arrival on such a bound: the task ends in
    // error when it is done.
    bool endsOnBound = false;
    std::array<double, kAxes> startJoints{};
    std::array<double, kAxes> jointPosCmd{};
    std::array<double, kAxes> jointVelCmd{};
    std::array<double, kAxes> jointAccCmd{};
    std::array<double, kAxes> jointError{};
    std::array<double, kCartAxes> startCartPose{};
    std::array<double, kCartAxes> cartPosCmd{};
    std::array<double, kCartAxes> cartVelCmd{};
    std::array<double, kCartAxes> cartAccCmd{};
    std::array<double, kCartAxes> cartError{};
    std::shared_ptr<Task> currentTask;
    // The held task streams its targets (follow): arrival does not end it.
    bool streaming = false;
    // The stream target offered by follow() while it calls init.
    const ServoStreamTarget* offeredStream = nullptr;
    std::int32_t lastServoType = kNone;
    std::array<double, kCartAxes> qNearDeg{};

    std::atomic<bool> singularityOption_{false};
};

}  // namespace rc::control
