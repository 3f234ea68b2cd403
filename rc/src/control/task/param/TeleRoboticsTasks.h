#pragma once
// Tele-robotics: an operator steers the arm from a master device whose pose
// reaches the shared record (TeleRoboticsRecord::s_tele_robotics). Three
// tasks share it:
// - TeleRoboticsSetTask (11/45, "teleRoboticsSet") stores the parameters;
// - TeleRoboticsEnable (11/44, "teleRoboticsEnable") checks that the robot
//   and the stored parameters allow tele-robotics, then sets or clears the
//   process-wide enable flag (InterfaceValues::s_telerobo_enable);
// - TeleRoboticsTask (11/43, "teleRobotics") is the stream: every 4 ms it
//   solves the master pose into joint targets and hands them to the servo
//   follower (GlobalValue::s_servo_move), which it holds from its first
//   tick and retargets in every later one (ServoMoveInterface::follow),
//   while it watches the direction limits on the master pose and the
//   protect force at the flange.
// So the parameters are stored first, then tele-robotics is enabled, then
// the stream is started.
//
// None of the three raises an error record: a failure shows as end state 6
// and the task's code in "errorid" (the error text stays empty).
//
// Threading: the set and enable tasks run on the slow cycle and end in
// their first run. The stream runs on the arm cycle's thread: no lock, no
// allocation, no exception (its solver is built on the request's thread
// when the request is read, the shared pointer it hands over is its own
// shared-from-this binding). Always owned through std::shared_ptr: a stream
// no shared pointer owns ends as an error in its first tick.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"
#include "control/task/param/TeleRoboticsRecord.h"
#include "common/ArmJoints.h"

namespace rc::control {

using v::common::kArmJoints;

class TeleRoboticsTask
    : public TaskCopy<TeleRoboticsTask, TaskHelp<wireOf(TaskFamily::kParam), 43>>,
      public std::enable_shared_from_this<TeleRoboticsTask> {
public:
    static constexpr std::size_t kJoints = v::common::kJointSlots;
    static constexpr std::int32_t kJointServo = 1;
    // A flange force component trips when it exceeds its protect force by more.
    static constexpr double kForceTolerance = 1e-6;
    // The gains a request leaves out: the servo follower's own defaults.
    static constexpr double kDefaultKp = 200.0;  // 1/s^2
    static constexpr double kDefaultKd = 25.0;   // 1/s

    // "errorid" of the reply.
    enum ErrorCode : int {
        kNone = 0,
        kNotEnabled = 1,      // tele-robotics is not enabled
        kDirectionLimit = 2,  // the master pose crosses a direction limit
        kIkFailed = 3,        // the inverse kinematics of the master pose failed
        kServoRefused = 4,    // the servo follower refused the task at its start
        kServoStepFailed = 5, // a servo step failed
        kFlangeForce = 6,     // the flange force exceeds the flange protect force
    };

    TeleRoboticsTask() = default;
    // A copy starts with its own, empty self reference; the new owner binds it.
    TeleRoboticsTask(const TeleRoboticsTask& other);
    ~TeleRoboticsTask() override = default;

    std::string getDescribe() override;
    // "current_joint" (at most 10 taken), "kp", "kd", "vel", "acc"; a missing
    // gain is its default, a gain not above 0 and a missing limit refuse the
    // request (a limit of 0 holds the arm). Throws std::logic_error, naming
    // the key, on a malformed or refused request.
    void fromString(const std::string& text) override;
    // The base reply with "errorid" in "res" and "flange_force" beside it.
    std::string toString() override;
    // One 4 ms tick; every failing check of a tick writes its code over the
    // previous one.
    void run(void* context) override;

    int errorCode() const { return error_code; }

    std::array<double, kJoints> target_joints{};   // deg; the first six from the solver
    std::array<double, kJoints> current_joints{};  // deg; the first six are the solver's reference
    std::int32_t servo_type = kJointServo;
    double vel = 0.0;  // rad/s, the follower's speed limit
    double acc = 0.0;  // rad/s^2, the follower's acceleration limit
    double kp = kDefaultKp;
    double kd = kDefaultKd;
    std::array<double, TeleRoboParam::kAxes> flange_force{};  // N, N m; the last estimate
    int error_code = kNone;
    std::array<double, TeleRoboParam::kAxes> master_pose{};  // mm, deg; this tick's copy
    std::array<double, TeleRoboParam::kAxes> ik_reference{};  // deg
    std::array<double, TeleRoboParam::kAxes> ik_result{};     // deg

private:
    void checkDirectionLimits(const TeleRoboParam& p);
    void solveMasterPose();
    void servoStep();
    void checkFlangeForce(const TeleRoboParam& p);
    void fail(ErrorCode code);

    // The request gave no current joints: the arm's present ones are the
    // reference, taken in the first tick.
    bool joints_given = false;
    // The follower took this task over (its hold is released at the end).
    bool followed_ = false;
};

class TeleRoboticsEnable : public TaskCopy<TeleRoboticsEnable, TaskHelp<wireOf(TaskFamily::kParam), 44>> {
public:
    // "errorid" of the reply.
    enum ErrorCode : int {
        kNone = 0,
        kSafetyStop = 1,     // a category 0 or 1 safety stop or a collision stop is active
        kAutoMode = 2,       // the safety controller reports automatic operation
        kIkFailed = 3,       // the inverse kinematics of the robot's current pose failed
        kBadParameters = 4,  // a scaling factor below 0.001, or the rotation is not one
    };
    static constexpr double kMinScaling = 0.001;
    static constexpr double kDeterminantTolerance = 0.001;
    static constexpr std::int32_t kAutomaticOperation = 1;

    ~TeleRoboticsEnable() override = default;
    std::string getDescribe() override;
    // "active": only JSON true enables.
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    bool active = false;
    int error_code = kNone;

private:
    ErrorCode check();
};

class TeleRoboticsSetTask : public TaskCopy<TeleRoboticsSetTask, TaskHelp<wireOf(TaskFamily::kParam), 45>> {
public:
    ~TeleRoboticsSetTask() override = default;
    std::string getDescribe() override;
    // A missing number reads as 0; a list element not given keeps the
    // member's value. "robot_flange_protect_force" and "rotation" must hold
    // all 6 and 9 values when given (a partial set would mix old and new
    // limits or make a matrix nobody sent): std::logic_error otherwise.
    void fromString(const std::string& text) override;
    // Posts every parameter to the shared record and ends with 4.
    void run(void* context) override;

    TeleRoboParam param{};  // its master pose is not used
};

}  // namespace rc::control
