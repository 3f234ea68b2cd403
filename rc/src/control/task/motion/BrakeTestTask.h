#pragma once
// The brake test ("brakeTest", type 2/15): tests the holding brake of every
// arm joint in turn. Per joint it measures the friction of a move out and
// back, closes the brake into its test state and takes the torque the drive
// then holds, puts the joint under torque control, ramps the torque down to
// zero and then up in one direction until it exceeds the friction by the
// brake's maximum test torque (or the joint has moved by the displacement
// limit), judges the joint, returns it to the holding torque, damps it to
// rest and gives it back to position control with the brake in its normal
// state. The reply carries, per joint, the verdict (0 not tested, 1 passed,
// 2 failed), the torque above the friction divided by the gear ratio, and
// the displacement in degrees.
//
// The friction moves use one MovejTask handed to the motion command
// controller directly; the brake is switched by BrakeControlTask tasks
// submitted to the bus handler and polled; the torque phases use the motion
// controller's brake-test mode (BrakeTestLinks). A finished test restarts
// the brake-test clock of the time record and saves time.json when its
// reply is written.
//
// A category-0 or -1 stop (or a zero-force stop) ends the test as an error.
// When it comes while a joint's brake is in its test state, the test first
// takes its way out (kRestoreAfterStop): the joint back to position control
// through the motion controller's damped stop, then its brake back to the
// drive's own control, and only then ends. The test stays live meanwhile,
// so no other move starts against a brake still held for the test.
//
// Ownership: always owned through std::shared_ptr (registry or copy()); a
// copy shares the move and brake handles of the task it was copied from.
// Threading: run() executes on the slow cycle's thread, one step per 16 ms;
// the torque set-point and the position set-points it writes into the live
// robot state are read by the 4 ms arm cycle. The steps that repeat every
// cycle allocate nothing; a step allocates only when it creates the move
// (once) or a brake switch (twice per joint), or ends the test with a
// reason of its move's or a brake switch's. toString() runs on the
// dispatcher's thread after the end.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"
#include "common/ArmJoints.h"
#include "common/CyclePeriods.h"
#include "mbl/Constants.h"

namespace rc::control {

using v::common::kArmJoints;  // joints the reference positions cover

class MovejTask;
class BrakeControlTask;
class RobotModel;
class RobotState;

class BrakeTestTask : public TaskCopy<BrakeTestTask, TaskHelp<wireOf(TaskFamily::kMotion), MotionKind::kBrakeTest>> {
public:
    static constexpr std::size_t kSlots = v::common::kJointSlots;  // per-joint arrays
    static constexpr std::size_t kReportedJoints = kArmJoints;

    enum Verdict : int { kNotTested = 0, kPassed = 1, kFailed = 2 };

    // Steps of the state machine.
    enum Step : int {
        kStart = 0,
        kNextJoint = 10,
        kMoveOut = 20,
        kMoveBack = 21,
        kBrakeToTest = 22,
        kBrakeTestSettle = 30,
        kTorqueMode = 40,
        kLowerTorque = 50,
        kRaiseTorque = 51,
        kJudge = 60,
        kReturnToHold = 61,
        kDamp = 70,
        kPositionMode = 71,
        kBrakeNormalSettle = 72,
        kAdvance = 73,
        kStopped = 80,
        kRestoreAfterStop = 81,
        kFinish = 90,
    };

    // Crash-trace checkpoints (channel 0): the entry, each step's start at
    // the entry plus the step's number below, and the end of a cycle.
    static constexpr std::int32_t kCheckpointBase = 0x3001000;
    static constexpr std::int32_t kCheckpointEnd = kCheckpointBase + 17;
    static constexpr std::int32_t kCheckpointRestore = kCheckpointBase + 18;

    // Raised when a brake switch does not end finished: category 3, number
    // 11, "Brake test error", reaction pause.
    static constexpr std::uint32_t kErrorCategory = 3;
    static constexpr std::uint32_t kBrakeSwitchErrorNumber = 11;

    static constexpr double kSlowCycle = v::common::kPlanningStep;  // s per run
    static constexpr double kBrakeSettleTime = 0.5;      // s after a brake switch
    static constexpr double kMinPosRange = 0.01;         // rad; a joint with no more range is not tested
    static constexpr double kMoveVel = 5.0;              // percent of the joint speed limits
    static constexpr double kMoveAcc = 5.0;
    static constexpr double kLowerStepShare = 1.0 / 100.0;   // of the holding torque per cycle
    static constexpr double kRaiseStepShare = 1.0 / 100.0;   // of the maximum test torque per cycle
    static constexpr double kReturnStepShare = 1.0 / 10.0;   // of the rated torque per cycle
    static constexpr double kDampGainP = 1.0 / 200.0;        // of the rated torque per deg/s
    static constexpr double kDampGainI = 1.0 / 40.0;         // of the rated torque per summed deg/s
    static constexpr double kRestSpeed = 0.5 * v::mbl::deg2rad;  // rad/s

    BrakeTestTask() = default;
    BrakeTestTask(const BrakeTestTask&) = default;

    std::string getDescribe() override { return "BrakeTestTask"; }
    // {"id","task","res":{"success","error","result","maxtorque","maxdisplacement"}};
    // the first reply of a finished test also restarts the brake-test clock
    // and saves the time record (once per test; later replies only write).
    std::string toString() override;
    void run(void* context) override;

    // Reported per joint.
    std::array<int, kSlots> result{};
    std::array<double, kSlots> max_torque{};
    std::array<double, kSlots> max_displacement{};

    std::shared_ptr<MovejTask> move_task;
    std::shared_ptr<BrakeControlTask> brake_task;

    // Working values, reported when the test ends.
    std::array<int, kSlots> work_result{};
    std::array<double, kSlots> work_torque{};
    std::array<double, kSlots> work_displacement{};

    std::array<double, kArmJoints> start_joints{};  // rad
    int axis = 0;
    int step = kStart;
    std::array<double, kSlots> forward_torque{};
    std::array<double, kSlots> backward_torque{};
    std::array<double, kSlots> hold_torque{};
    double torque_sum = 0.0;
    double sample_count = 0.0;
    std::array<bool, kSlots> ramp_positive{};
    double settle_time = 0.0;  // s
    std::array<double, kSlots> velocity_integral{};
    // The current joint's brake may be in its test state: set when the
    // switch into it is sent, cleared once a switch back has finished.
    bool brake_in_test = false;

private:
    // Set by the first reply of a finished test; a copy is a new test and
    // starts clear.
    struct OnceFlag {
        std::atomic<bool> value{false};
        OnceFlag() = default;
        OnceFlag(const OnceFlag&) {}
        OnceFlag& operator=(const OnceFlag&) { return *this; }
    };
    OnceFlag clock_restarted_;

public:

    // The verdict rule: failed when the joint moved by the limit (degrees)
    // while the torque above the friction stayed below the qualified torque
    // times its factor.
    static int verdict(double displacementDeg, double limitRad, double torque, double qualifiedTorque,
                       double qualifiedFactor);

private:
    // One step each; the model and state are the live ones, never null here.
    void stepStart(const RobotState& state);
    void stepNextJoint(const RobotModel& model);
    void stepMove(const RobotState& state, bool outward);
    void stepBrakeSwitch(int targetMode, Step next);
    void stepBrakeSettle(RobotState& state, Step next);
    void stepTorqueMode();
    void stepLowerTorque(RobotState& state, const RobotModel& model);
    void stepRaiseTorque(RobotState& state, const RobotModel& model);
    void stepJudge(const RobotState& state, const RobotModel& model);
    void stepReturnToHold(RobotState& state, const RobotModel& model);
    void stepDamp(RobotState& state, const RobotModel& model);
    void stepPositionMode(RobotState& state);
    void stepRestoreAfterStop();

    // Sends a switch of the current joint's brake to the bus handler.
    void sendBrakeSwitch(int targetMode, bool anyState);

    // Hands move_task to the motion command controller; false on failure.
    bool handOverMove();
    void listenMove();
    // Ends the test as an error after a brake switch that failed.
    // The friction move ended in error: the test ends with its reason.
    void moveFailed();
    void brakeSwitchFailed();
    // Keeps every position set-point on the measured pose.
    static void holdMeasuredPose(RobotState& state);
    // The friction reference of the ramp direction of joint n.
    double frictionReference(int n) const;
    int jointCount() const;
    void clearWorking(int from);
};

}  // namespace rc::control
