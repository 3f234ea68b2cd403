#pragma once
// The force controller's parameters and force-control mode, main type 13,
// all run by the slow cycle (16 ms):
//
//   "setForceControlParameters"        13/9   the set for the next start of
//                                             force-control mode, and the tool
//                                             setting (active at once)
//   "setDefaultForceControlParameters" 13/16  the robot model's defaults,
//                                             scaled by the hand-teach scales
//                                             and made active at once;
//                                             refused (6), nothing changed,
//                                             when the scaled set's gains
//                                             make the admittance law run
//                                             away
//   "setForceTeachParameter"           13/15  the force-teach load and point
//   "enableForceControl"               13/7   force-control mode on, held
//                                             until a stop (4), a safety stop
//                                             0, 1 or zero-force (6) or the
//                                             loss of both sensors (6, error
//                                             0x00100003); refused (6) when
//                                             the stored set's gains make the
//                                             admittance law run away
//   "enableFcGuard"                    13/10  the force guard's parameters,
//                                             then the guard on
//   "diableFcGuard"                    13/11  the force guard off
//   "fcSetForceValue"                  13/12  the flange sensor re-based so
//                                             that the selected components,
//                                             the load's weight taken off,
//                                             read the given values
//   "fcWaitCondition"                  13/13  one condition that ends a
//                                             force-controlled move
//   "fcWaitLogic"                      13/14  how the conditions combine; a
//                                             new wait begins
//
// All but "enableForceControl" and a refused
// "setDefaultForceControlParameters" end Finished (4) in the pass that runs them,
// whatever their values (nothing registered: having stored nothing). Requests: "setForceControlParameters" and
// "enableForceControl" read only the header (made by name the parameters are
// the prototype's zeros: scripts and RPC fill them directly);
// "setDefaultForceControlParameters" reads five optional lists of six
// numbers (an absent one is six zeros), refused past the bounds
// fc_config holds the same fields to, or with gains the admittance law runs
// away with (fillForceDefaults, ForceOperations.h);
// "setForceTeachParameter" needs all
// of "teach_point" (6), "load_mass", "load_mass_center" (3) and
// "load_inertia" (6: Ixx, Ixy, Ixz, Iyy, Iyz, Izz), else it is refused.
//
// Translational speed bounds are cut to the force-control ceiling: the
// safety tool-speed limit less twice its tolerance (no ceiling while no
// tool-speed limit is configured).
//
// Ownership: created by name, by scripts and RPC. Threading: the slow
// cycle's thread ("fcSetForceValue" builds its copy of the main chain for
// the load's weight on its first run, the only allocation); the mode's
// "started" flag is shared by every "enableForceControl" and touched only
// there.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/CartesianAxes.h"
#include "control/task/Task.h"
#include "control/task/force/ForceControlLinks.h"

namespace rc::control {

class RobotModel;

// The largest translational speed force control may command, m/s; a
// negative value means no ceiling.
double forceControlSpeedCeiling(const RobotModel& model);
// The largest rotational speed hand teaching may command, rad/s: the
// slowest arm joint's safety speed limit less twice its tolerance (a tool
// turn at this speed asks no joint for more); negative while no joint limit
// is configured.
double handTeachTurnCeiling(const RobotModel& model);

class SetForceControlParametersTask
    : public TaskCopy<SetForceControlParametersTask, TaskHelp<wireOf(TaskFamily::kForce), 9>> {
public:
    static constexpr std::size_t kNameSize = 32;
    using Six = std::array<double, v::common::kCartesianAxes>;

    std::string getDescribe() override;
    void run(void* context) override;
    // The set this task hands on, from its fields and the robot model.
    ForceParameterSet parameterSet(const RobotModel* model) const;

    std::array<bool, v::common::kCartesianAxes> direction{};
    Six ref_ft{};
    Six damp{};  // the rotational signs choose the direction codes
    Six max_vel{};
    Six ft_deadzone{};
    std::array<char, kNameSize> tcp_name{};
    Six tcp_bias{};
    bool use_tcp = false;
    std::array<char, kNameSize> wobj_name{};
    Six wobj_bias{};
    bool use_wobj = false;
    std::int32_t type = 0;
};

class SetDefaultForceControlParametersTask
    : public TaskCopy<SetDefaultForceControlParametersTask, TaskHelp<wireOf(TaskFamily::kForce), 16>> {
public:
    using Six = std::array<double, v::common::kCartesianAxes>;

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;
    // `stored` with the defaults scaled in, as this task activates it.
    static ForceParameterSet scaled(ForceParameterSet stored, const Six& mass, const Six& damp, const Six& stiff,
                                    const Six& maxVel, const Six& deadzone,
                                    const std::array<std::int32_t, v::common::kCartesianAxes>& teachScales,
                                    double ceiling);

    Six mass{};
    Six damp{};
    Six stiff{};
    Six max_vel{};
    Six ft_deadzone{};
};

class SetForceTeachParameterTask
    : public TaskCopy<SetForceTeachParameterTask, TaskHelp<wireOf(TaskFamily::kForce), 15>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    double load_mass = 0.0;                                  // kg
    std::array<double, 3> load_mass_center{};                // m
    std::array<std::array<double, 3>, 3> load_inertia{};     // kg m2, symmetric
    std::array<double, 13> second_body{};                    // filled by no request
    std::array<double, v::common::kCartesianAxes> teach_point{};
};

class EnableFcGuardTask : public TaskCopy<EnableFcGuardTask, TaskHelp<wireOf(TaskFamily::kForce), 10>> {
public:
    static constexpr std::size_t kNameSize = 32;
    using Six = std::array<double, v::common::kCartesianAxes>;

    std::string getDescribe() override;
    void run(void* context) override;
    // The guard setting this task hands on.
    ForceGuardSetting guardSetting() const;

    std::array<bool, v::common::kCartesianAxes> direction{};
    Six ref_ft{};  // the guard limits
    std::array<char, kNameSize> tcp_name{};
    Six tcp_bias{};
    bool use_tcp = false;
    std::array<char, kNameSize> wobj_name{};
    Six wobj_bias{};
    bool use_wobj = false;
    std::int32_t type = 0;
    std::int32_t force_property = 0;
};

class DisableFcGuardTask : public TaskCopy<DisableFcGuardTask, TaskHelp<wireOf(TaskFamily::kForce), 11>> {
public:
    std::string getDescribe() override { return "DisableFcGuardTask"; }
    void run(void* context) override;
};

class FcSetForceValueTask : public TaskCopy<FcSetForceValueTask, TaskHelp<wireOf(TaskFamily::kForce), 12>> {
public:
    using Six = std::array<double, v::common::kCartesianAxes>;

    std::string getDescribe() override;
    // "req": "direction" (6 values, true only for the literal true) and
    // "ref_ft" (6 numbers), both required.
    void fromString(const std::string& text) override;
    void run(void* context) override;
    // The reading the sensor is re-based to: the selected components are
    // ref_ft plus the load's predicted wrench on the sensor (so that the
    // reading less the load's weight is ref_ft), the others stay `current`.
    Six target(const Six& current, const Six& load) const;

    std::array<bool, v::common::kCartesianAxes> direction{};
    Six ref_ft{};  // N, N m, in the sensor's frame
};

class FcWaitConditionTask : public TaskCopy<FcWaitConditionTask, TaskHelp<wireOf(TaskFamily::kForce), 13>> {
public:
    static constexpr std::size_t kVariableNameSize = sizeof(ForceWaitSetting::variable_name);
    using Six = std::array<double, v::common::kCartesianAxes>;

    std::string getDescribe() override;
    void run(void* context) override;
    // The condition this task hands on (durations in seconds).
    ForceWaitSetting waitSetting() const;

    std::uint32_t type = 0;  // a ForceWaitKind; other values store nothing
    Six middle{};
    Six range{};
    bool absolute = false;
    double duration = 0.0;  // ms
    double timeout = 0.0;   // ms
    // The boolean program variable set on time-out; empty for none.
    std::array<char, kVariableNameSize> name{};
};

class FcWaitLogicTak : public TaskCopy<FcWaitLogicTak, TaskHelp<wireOf(TaskFamily::kForce), 14>> {
public:
    std::string getDescribe() override;
    void run(void* context) override;

    std::array<std::uint32_t, kForceWaitKinds> logic{};
};

class EnableForceControlTask : public TaskCopy<EnableForceControlTask, TaskHelp<wireOf(TaskFamily::kForce), 7>> {
public:
    static constexpr std::uint32_t kErrorCategory = 16;
    static constexpr std::uint32_t kNoSensorNumber = 3;

    std::string getDescribe() override { return "EnableForceControlTask"; }
    void run(void* context) override;

    // Force-control mode has been started by one of these tasks.
    static bool modeStarted() { return s_started.load(); }

private:
    // Clears the mode and posts the controllers' restart with force control
    // off.
    void leaveMode(ForceControlPort* port);
    // Raises the record and returns its title and text, the reply's reason.
    static std::string raiseNoSensor();
    // Ends the task with `state` now when the restart just posted is done,
    // else in the run that finds it done.
    void endAfterRestart(StateTask state);

    ForceRestartWait restart;
    bool endWhenRestarted = false;
    StateTask restartEndState = Finished;

    // Written by the slow cycle only; atomic for the readers of modeStarted.
    static inline std::atomic<bool> s_started{false};
};

}  // namespace rc::control
