#pragma once
// The streaming controller behind real-time control tasks: an outside client
// streams one set-point record per 4 ms (joint positions, velocities or
// torques, a flange pose, a flange velocity or a flange wrench; the task's
// mode says which) and this controller follows it. Per channel it smooths
// the stream, bridges missing records by extrapolation for a while (a
// stream silent for longer comes to rest and holds), derives the
// velocity, acceleration and jerk set-points, checks them against the robot
// model's current limits and writes the commands (joints, flange and drive
// modes) into the live robot state, which the arm cycle sends to the drives.
// A stop, abort or pause command brings the arm to rest before the task
// ends; every error is raised as the stream's error record and returned, and
// the task then asks for a category-1 stop.
//
// Channel i is joint i+1 in the joint modes and component i (x, y, z, rx, ry,
// rz) in the Cartesian ones; every init primes the channels of its mode from
// the present commands, so a new stream starts where the arm is.
//
// Ownership and threading: one instance for the process, built by start-up
// with the robot model and the live state (neither owned) once the arm
// cycle has built the kinematic chain, and published as
// GlobalValue::s_realtime_control. Every filter, transfer function, stop
// ramp and the solver are built by the constructor; init and execute run
// only on the arm cycle's thread (through RealtimeControlTask::run), never
// concurrently, take no lock and allocate nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/CartesianAxes.h"
#include "control/task/motion/RealtimeControlInterface.h"
#include "mbl/Filter.h"
#include "tpl/law/StopCat1.h"

namespace v::kdl {
class Solver6;
}

namespace rc::control {

class RobotModel;
class RobotState;

class RealtimeStreamControl : public RealtimeControlInterface {
public:
    static constexpr std::size_t kChannels = 10;
    static constexpr std::size_t kCartesianChannels = v::common::kCartesianAxes;
    static constexpr double kFilterDamping = 0.707;  // of the position streams' second-order filter
    // CiA 402 operation modes the drives are commanded to.
    static constexpr std::uint8_t kCyclicPositionMode = 8;
    static constexpr std::uint8_t kCyclicTorqueMode = 10;
    // The damped stop lets a joint slower than this (deg/s) count as at rest.
    static constexpr double kDampRestSpeed = 0.5;
    // Gains of the damped stop, as fractions of the joint's rated torque.
    static constexpr double kDampVelocityShare = 1.0 / 200.0;
    static constexpr double kDampIntegralShare = 1.0 / 50.0;
    // Missing records are extrapolated from the last estimates for the
    // silence the stream's loss check allows, at most this long (s), and this
    // long when the check is off, so that a client streaming slower than the
    // cycle is bridged as before. Past that the position and velocity
    // channels run down a jerk-limited ramp from the motion the bridge left
    // and hold, so a client that falls silent mid-motion never carries the
    // arm on blind, whatever loss time it asked for.
    static constexpr double kMaxBridgeTime = 0.5;

    using Channels = std::array<double, kChannels>;

    // The details of the stream's error records raised here, all archived
    // (the lost stream's record is raised by the stream watch, unarchived):
    // the first violated limit of a step, a failed inverse kinematics of a
    // Cartesian stream, an arm that comes close to a singularity.
    enum Detail : std::size_t {
        kJointPositionLimit,   // "Command joint position exceeds limit"
        kJointSpeedLimit,      // "Command joint speed exceeds limit"
        kJointAccLimit,        // "Command joint acceleration exceeds limit"
        kJointJerkLimit,       // "Command joint jerk exceeds limit"
        kJointTorqueLimit,     // "Command joint torque exceeds limit"
        kCartesianSpeedLimit,  // "Command cartesian velocity exceeds limit"
        kCartesianAccLimit,    // "Command cartesian acceleration exceeds limit"
        kCartesianJerkLimit,   // "Command cartesian jerk exceeds limit"
        kToolForceLimit,       // "Command tool force exceeds limit"
        kIkPosition,           // "Inverse kinematic position solve fail"
        kIkVelocity,           // "Inverse kinematic velocity solve fail"
        kIkAcceleration,       // "Inverse kinematic acceleration solve fail"
        kSingular,             // "Robot approaches singularity"
        kModeUnavailable,      // "Realtime control mode not available" (unarchived)
        kDetailCount
    };

    RealtimeStreamControl(RobotModel* model, RobotState* state);
    ~RealtimeStreamControl() override;

    // Nothing for the task already held. Otherwise takes the task's mode,
    // filter bandwidth and communication-loss time, primes the channels of
    // the mode from the present commands and restarts the stream watch; 0
    // (a task that is not a real-time control task streams nothing). A mode
    // other than 0 to 5, and a torque or force stream while effort streams
    // are not available, is refused: the "Realtime control mode not
    // available" record is raised, its code returned and the task is not
    // held.
    int init(std::shared_ptr<Task> task) override;
    // One 4 ms step: the stream watch, the mode's handler, the limits, then
    // the commands; under a stop, abort or pause command the stop's step
    // instead of the commands, and the tick after every joint has come to
    // rest releases the task as Finished. A pause instead holds the arm at
    // rest with the task Paused and no stream watched, until a stop or abort
    // finishes it or a resume (or the pause withdrawn, even mid-stop) hands
    // the arm back to the stream from the present commands. 0, or
    // the code of the stream's error record raised in this step (category 3,
    // number 9); after an error the task stays held.
    int execute(std::shared_ptr<Task> task) override;

    int mode() const { return mode_; }
    bool idle() const { return current_ == nullptr; }
    bool effortStreamsAvailable() const { return effortStreamsAvailable_; }

protected:
    // The handlers of the six modes: one pass over the mode's channels.
    virtual void jointPosHandle();
    virtual void jointVelHandle();
    virtual void jointTorqHandle();
    virtual void cartPosHandle();
    virtual void cartVelHandle();
    virtual void cartFtHandle();
    // This step's set-points against the model's limits; nothing is clamped.
    // 0, or the code of the first violation's error record. A set-point that
    // is not a number fails like one beyond its limit.
    virtual int rateLimiter();
    // Writes the set-points as the commands of the mode. 0, or the code of
    // an inverse-kinematics or singularity error.
    virtual int commandHandle();
    // One step of the stop that a stop, abort or pause command asks for.
    // Always 0; stopFinished_ tells when every joint rests.
    virtual int stopControlHandle();
    // Non-zero when the commanded arm joints are singular or close to it.
    virtual int checkSingular();

    RobotModel* model_;
    RobotState* state_;
    std::unique_ptr<v::kdl::Solver6> solver_;

    std::shared_ptr<Task> current_;  // the task init primed for; empty when idle
    int mode_ = 0;

    Channels jointPosRaw_{}, jointPosFiltered_{}, jointPosSet_{};
    Channels jointVelRaw_{}, jointVelFiltered_{}, jointVelSet_{};
    Channels jointAccSet_{}, jointJerkSet_{};
    Channels jointTorqRaw_{}, jointTorqFiltered_{}, jointTorqSet_{};
    Channels cartPosRaw_{}, cartPosFiltered_{}, cartPosSet_{};
    Channels cartVelRaw_{}, cartVelFiltered_{}, cartVelSet_{};
    Channels cartAccSet_{}, cartJerkSet_{};
    Channels forceRaw_{}, forceFiltered_{}, forceSet_{};

    Channels previousRaw_{}, beforePreviousRaw_{};
    Channels slopeEstimate_{}, velocityEstimate_{};

    // Torque and force streams need the drives in cyclic torque mode and a
    // consumer of the wrench. The arm cycle holds every drive in cyclic
    // position mode while no motion controller takes the operation modes
    // over, and no force controller exists: a torque stream would command
    // positions that follow the measured ones, a force stream nothing at all.
    // So both are refused until those controllers are built.
    bool effortStreamsAvailable_ = false;

    bool stopRampsPrimed_ = false;
    bool stopFinished_ = false;
    bool stopping_ = false;  // a stop step has run since the stream was primed
    bool holding_ = false;   // a pause has brought the arm to rest and holds it
    std::uint32_t bridgedTicks_ = 0;  // silent ticks extrapolated before the rest ramp
    Channels dampIntegral_{};  // deg; kept from one damped stop to the next

private:
    // Whose output a channel's step writes: the joint or the Cartesian set.
    struct Targets {
        Channels& raw;
        Channels& filtered;
        Channels& position;
        Channels& velocity;
        Channels& acceleration;
        Channels& jerk;
    };

    std::size_t jointChannels() const;
    std::size_t modeChannels() const;
    void prime();
    void resumeFromCommands();
    void positionStep(std::size_t c, double sample, bool rotation, const Targets& t);
    void velocityStep(std::size_t c, double sample, bool rotation, const Targets& t);
    void effortStep(std::size_t c, double sample, Channels& raw, Channels& filtered, Channels& setpoint);
    v::tpl::StopCat1Output restStep(std::size_t c, double position, double velocity, double acceleration);
    int jointLimits(bool positions);
    int cartesianLimits();
    int cartesianCommand();
    void torqueCommand();
    void rampStop();
    void dampStop();
    void holdActual();
    void cartesianFromJoints();
    int raise(Detail detail) const;

    std::vector<v::mbl::Filter> filters_;
    std::vector<v::mbl::TransferFunction> first_;
    std::vector<v::mbl::TransferFunction> second_;
    std::vector<v::mbl::TransferFunction> third_;
    std::array<v::tpl::StopCat1, kChannels> stopRamps_{};
    std::array<v::tpl::StopCat1, kChannels> restRamps_{};  // a silent stream's, past its bridge
    // The error details, translated once by the constructor.
    std::vector<std::string> details_;
};

}  // namespace rc::control
