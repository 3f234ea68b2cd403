#pragma once
// The conveyor tracking controller's base: the conveyor's description
// (ConveyorConfigParam), the tracking phase, the moving conveyor frame and
// the speed smoothing, with the two operations every tracking controller
// shares: mapping the conveyor task's state command and its state onto the
// tracking phase, and bringing the offsets' rates to rest.
//
// Units: the parameter block and conveyorFrame in mm and degrees (poses x,
// y, z, rx, ry, rz with RPY of type 0, R = Rz Ry Rx); the robot state's
// offsets in m and rad.
//
// Tracking phase (trackState):
//   0 waiting for the trigger input   1 waiting for the delay
//   2 starting (speed ramping up)     3 tracking
//   4 stopping (speed ramping down)   5 stopped, offset frozen
//   6 ended
//
// Ownership: start-up builds one controller over the robot model and live
// state (neither owned) and publishes it as GlobalValue::s_coord_control.
// Threading: execute, conveyorExecute and the encoder read run on the arm
// cycle's thread; init and coordinateTaskStateListen on the conveyor task's
// (the slow cycle). The data block's conveyor flag is raised only after
// init has returned and lowered before the end's fold is posted, so the arm
// cycle never steps a half-written parameter block; stateCommand, the
// encoder counts and the enabled value init took (all the wait check reads
// besides the phase) are atomics. init leaves the robot state's commands and
// offsets alone, which the arm cycle writes every tick, and the previous
// offsets the step differentiates from, which a stop's edge clears on the
// arm cycle: the fold of a start (of whatever offsets it finds, clearing
// those) and that of an end are the arm cycle's (commandFold); the task side
// posts one and waits for the acknowledgement before it rebuilds the
// set-point ring. No lock is taken on either side.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/motion/CommandFold.h"
#include "control/task/frame/ConveyorTrackLinks.h"

namespace rc::control {

class RobotModel;
class RobotState;
class Task;

class CoordinateControl {
public:
    static constexpr std::size_t kJoints = v::common::kJointSlots;
    static constexpr std::size_t kMaxWindow = 250;  // samples of each smoothing stage

    using Pose = std::array<double, v::common::kCartesianAxes>;

    enum TrackState : std::int32_t {
        kWaitTrigger = 0,
        kWaitDelay = 1,
        kStarting = 2,
        kTracking = 3,
        kStopping = 4,
        kStopped = 5,
        kEnded = 6,
    };
    enum StateCommand : std::int32_t { kNoCommand = 0, kPause = 1, kStop = 2, kResume = 3 };
    enum ConveyorType : std::int32_t { kLine = 1, kCircle = 2 };
    enum LimitAction : std::int32_t { kLimitNothing = 0, kLimitError = 1, kLimitErrorPause = 2, kLimitIoOrEvent = 3 };

    using ConveyorConfigParam = rc::control::ConveyorConfigParam;

    CoordinateControl(RobotModel* model, RobotState* state, const double& cycle);
    virtual ~CoordinateControl();
    CoordinateControl(const CoordinateControl&) = delete;
    CoordinateControl& operator=(const CoordinateControl&) = delete;

    // Prepares tracking from the parameter block, the controller's own state
    // only; 0 or the raised error's code.
    virtual int init() = 0;
    // Folds the offsets into the commanded motion and clears them; 0. Run
    // on the arm cycle's thread (its fold hand-over, a stop's edge), or
    // before the cycles run.
    virtual int reset() = 0;
    // conveyorExecute when the block is enabled, else 0.
    virtual int execute() = 0;
    // True when the last init found tracking not configured, or tracking
    // has stopped (phase 5 or 6): the move tasks then stop themselves.
    virtual bool checkWaitCondition() = 0;
    // Conveyor task's thread: its state command into stateCommand (stop 2,
    // pause 1, resume 3, else 0), then its state from the phase.
    void coordinateTaskStateListen(const std::shared_ptr<Task>& task);
    // Zeroes the joint and Cartesian velocity and acceleration offsets.
    void pauseCoordinateControl();
    // One 4 ms tracking step; 0 or the raised error's code.
    virtual int conveyorExecute() = 0;

    // Arm cycle, every frame: the first I/O board's counter.
    void readEncoder(std::int32_t count) {
        encoderCountLast.store(encoderCount.load(std::memory_order_relaxed), std::memory_order_relaxed);
        encoderCount.store(count, std::memory_order_relaxed);
    }

    // The task side fills the whole block while the conveyor flag is down.
    ConveyorConfigParam& configParam() { return config; }
    const ConveyorConfigParam& configParam() const { return config; }
    std::int32_t getTrackState() const { return trackState.load(std::memory_order_relaxed); }
    double getConveyorTravel() const { return conveyorTravel; }
    double getTrackedTravel() const { return trackedTravel; }
    double getTrackSpeed() const { return trackSpeed; }
    double getConveyorSpeed() const { return conveyorSpeed; }
    const Pose& getConveyorFrame() const { return conveyorFrame; }
    std::uint32_t getRampUpWindow() const { return rampUpWindow; }
    std::uint32_t getRampDownWindow() const { return rampDownWindow; }
    double getDirectionSign() const { return directionSign; }
    // The fold of a start and of an end, posted by the conveyor task's port,
    // done by the arm cycle.
    CommandFold& commandFold() { return fold; }
    const CommandFold& commandFold() const { return fold; }

protected:
    // The task state the phase shows (Task::StateTask values).
    static std::int32_t taskStateOf(std::int32_t phase, std::int32_t command);

    RobotModel* robotModel;
    RobotState* robotState;
    double cycleTime;
    double elapsedTime = 0.0;
    std::atomic<std::int32_t> trackState{kWaitTrigger};
    std::uint32_t rampUpWindow = 1;
    std::uint32_t rampDownWindow = 1;
    std::uint32_t rampUpCount = 0;
    std::uint32_t rampDownCount = 0;
    double conveyorTravel = 0.0;
    double trackedTravel = 0.0;
    double targetSpeed = 0.0;
    double conveyorSpeed = 0.0;
    double trackSpeed = 0.0;
    Pose conveyorFrame{};
    std::array<double, kMaxWindow> speedStage1{};
    std::array<double, kMaxWindow> speedStage2{};
    std::atomic<std::int32_t> encoderCount{0};
    std::atomic<std::int32_t> encoderCountLast{0};
    double directionSign = 1.0;
    bool overLimit = false;
    ConveyorConfigParam config;
    // config.enabled as the last init took it, for checkWaitCondition: the
    // arm cycle's force wait asks at any time, also while a start rewrites
    // the block.
    std::atomic<std::int32_t> enabledAtInit{0};
    std::array<double, kJoints> lastJointOffset{};
    std::array<double, kJoints> lastJointOffsetVelocity{};
    std::atomic<std::int32_t> stateCommand{kNoCommand};
    CommandFold fold;
};

}  // namespace rc::control
