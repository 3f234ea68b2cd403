#pragma once
// The load identification: identifies the mass and the centre of mass of
// everything the flange carries. The task drives a joint move of its own
// through the motion command controller (never through the dispatcher):
// every joint turns by +5 degrees and back, four times, at 10 deg/s, while
// the arm cycle feeds the payload estimator (v::rtl::AdaptiveMass) for as
// long as the robot model's load-identification flag is set. The estimator
// starts from the load the robot model already knows (tool plus payload);
// the reply carries the identified total.
//
// Ownership: always owned through std::shared_ptr (registry or copy()). The
// identification move is created by the first run and shared by copies.
// Threading: run() executes on the slow cycle's thread (16 ms). It reads and
// writes the process-wide stop, recovery and moving flags and the model's
// load-identification flag (one writer at a time, shared with the 4 ms arm
// cycle) without locks. After the first run has set the identification up it
// allocates nothing; toString() and getDescribe() run on the caller's thread
// after the end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"
#include "mbl/Constants.h"
#include "common/ArmJoints.h"

namespace rc::control {

class Movej2Task;
class MoveTaskController;
class RobotModel;

class startLoadCalibTask
    : public TaskCopy<startLoadCalibTask, TaskHelp<wireOf(TaskFamily::kMotion), MotionKind::kStartLoadCalib>> {
public:
    // Steps of the identification (`phase`).
    enum Phase : std::int32_t {
        kSetUp = 0,          // next run sets up the move and the estimator
        kStartOutward = 10,  // the outward move is to be started
        kOutward = 20,       // outward move running
        kReturn = 21,        // return move running
        kDone = 80,          // done, or cut short by a pause
        kReport = 90,        // the success is reported
    };

    static constexpr std::size_t kJoints = v::common::kArmJoints;
    // Each pass turns every joint by this much and back, at this speed once
    // the global speed override is applied.
    static constexpr double kStrokeRad = 5.0 * v::mbl::deg2rad;
    static constexpr double kSpeedRad = 10.0 * v::mbl::deg2rad;
    static constexpr double kAccelerationRad = 5.0 * v::mbl::deg2rad;
    // Passes beyond the first; the identification makes kExtraPasses + 1.
    static constexpr std::int32_t kExtraPasses = 3;
    // A global speed override (percent) at or below this cannot move the arm.
    static constexpr double kMinSpeedPercent = 1e-6;
    // A known load (kg) at or below this counts as none: its centre is the
    // flange origin.
    static constexpr double kMinKnownMass = 1e-4;

    // Crash-trace checkpoints of a run, on channel 0 (task steps).
    enum Checkpoint : std::int32_t {
        kEntry = 0x3000B12,
        kSafetyStopEnd = 0x3000B13,
        kRecoveryGivenUp = 0x3000B14,
        kSetUpDone = 0x3000B15,
        kMoveStarted = 0x3000B16,
        kMoveFollowed = 0x3000B17,
        kRunEnd = 0x3000B18,
    };

    startLoadCalibTask() = default;
    // Copies every field; the identification move is shared.
    startLoadCalibTask(const startLoadCalibTask& other) = default;

    std::string getDescribe() override { return "startLoadCalib"; }
    // {"id":..,"task":..,"res":{"success":..,"error":..,"mass":..,"mass_center":[x,y,z]}};
    // a number that is not finite is written as null.
    std::string toString() override;
    void run(void* context) override;

    // Identified total mass (kg) and centre of mass (m, flange frame); zero
    // until a successful end.
    double mass = 0.0;
    std::array<double, 3> mass_center{};
    std::shared_ptr<Movej2Task> identification_move;
    std::array<double, kJoints> start_joints{};  // rad, when the identification started
    std::int32_t phase = kSetUp;
    // Completed out-and-back passes beyond the first.
    std::int32_t repeat_count = 0;

private:
    // The step of the current phase; may end the task itself.
    void stepPhase(MoveTaskController& control, RobotModel& model);
    void setUp(MoveTaskController& control, RobotModel& model);
    // Hands the move, aimed at `target`, to the controller: false when it
    // is refused.
    bool startMove(MoveTaskController& control, const std::array<double, kJoints>& target);
    void followMove(MoveTaskController& control);
    // Ends the task in `state` with the result cleared (3, 6) or taken from
    // the estimator (4).
    void finish(StateTask state, MoveTaskController& control);
    // Ends the move in `state` and drops it.
    void releaseMove(StateTask state);
};

}  // namespace rc::control
