#pragma once
// The live speed percentages and the jog defaults a jog request without its
// own settings inherits.
//
// ChangeSpeedTask ("changeSpeed", 11/3) and ChangeJogSpeedTask
// ("changeJogSpeed", 11/47) write the robot model's speed override and jog
// speed, percent; the arm cycle runs them, and the planners read the values
// in their next planning step. SetJogTypeTask ("setJogType", 11/7),
// SetJogRefCoordTask ("setJogRefCoord", 11/8) and SetJogStepModeTask
// ("setJogStepMode", 11/9) write the jog defaults; the file handler runs
// them. Each runs once and ends Finished (4); a speed outside its range is
// refused before dispatch (checkValid false: end state 8, "Task Parameter
// mismatch") and changes nothing. Nothing here is saved to a file.
//
// fromString reads "req": "speed", "step_j", "step_l" as JSON numbers (0
// when missing), "type" as an integer of which the low byte counts,
// "use_step" true only for the literal true. A request that is not a JSON
// object, or a key of the wrong kind, throws std::logic_error and changes
// nothing.
//
// Ownership: always owned through std::shared_ptr. Threading: fields are
// written by the creating thread before submission; each value run() writes
// is one word that its readers take without a lock. A speed task without a
// robot model (before the documents are loaded) ends in error (6).
#include <cstdint>
#include <memory>
#include <string>

#include "control/base/values/InterfaceValues.h"
#include "control/task/Task.h"

namespace rc::control {

class ChangeSpeedTask
    : public TaskCopy<ChangeSpeedTask, TaskHelp<wireOf(TaskFamily::kParam), ParamKind::kChangeSpeed>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    // 0 <= speed <= 100.
    bool checkValid() override;
    void run(void* context) override;

    double speed = 0.0;  // percent
};

class ChangeJogSpeedTask
    : public TaskCopy<ChangeJogSpeedTask, TaskHelp<wireOf(TaskFamily::kParam), ParamKind::kChangeJogSpeed>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    // 0 < speed <= 100: a jog at 0 % would never move.
    bool checkValid() override;
    void run(void* context) override;

    double speed = 0.0;  // percent
};

class SetJogTypeTask : public TaskCopy<SetJogTypeTask, TaskHelp<wireOf(TaskFamily::kParam), 7>> {
public:
    // Swaps a Cartesian jog (1) and a joint jog (2); any other jog type stays.
    static constexpr std::uint8_t kToggle = 255;
    static constexpr std::uint8_t kCartesianJog = 1;
    static constexpr std::uint8_t kJointJog = 2;

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::uint8_t type = 0;
};

class SetJogRefCoordTask : public TaskCopy<SetJogRefCoordTask, TaskHelp<wireOf(TaskFamily::kParam), 8>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    // Also the hand-teach reference frame, saved with the project.
    void run(void* context) override;

    std::uint8_t type = 0;  // jog reference frame code
};

class SetJogStepModeTask : public TaskCopy<SetJogStepModeTask, TaskHelp<wireOf(TaskFamily::kParam), 9>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    bool use_step = false;
    // A joint jog's step and a Cartesian jog's rotation step: any size is
    // kept, since a joint may step past half a turn; a Cartesian jog that
    // would turn half a turn or more refuses itself (MoveJogTask::checkValid).
    double step_j = 0.0;  // rad
    double step_l = 0.0;  // m
};

class SetHandTeachParameterTask : public TaskCopy<SetHandTeachParameterTask, TaskHelp<wireOf(TaskFamily::kParam), 15>> {
public:
    static constexpr std::int32_t kMinScale = 1;
    static constexpr std::int32_t kMaxScale = 100;

    std::string getDescribe() override;
    // "req": "active_space" (0 when missing); "joint_teach_scale" and
    // "cartesian_teach_scale" (kept when missing); "joint_teach_scale_advanced"
    // an array (slot by slot, at most 10) or one number (the arm joints'
    // slots), else the overall joint scale for the arm joints;
    // "cartesian_teach_scale_advanced" an array (at most 6, the rest kept) or
    // one number (all six), else the overall Cartesian scale for all six;
    // "cartesian_teach_direction" an array of at most 6 (true only for the
    // literal true), kept when missing; "check_gravity" true when missing,
    // else only for the literal true. The frame is the current jog frame.
    // An array beyond its slots or a scale that is no integer throws
    // std::logic_error and changes nothing.
    void fromString(const std::string& text) override;
    bool checkValid() override;
    void run(void* context) override;

    HandTeachParam param;
};

}  // namespace rc::control
