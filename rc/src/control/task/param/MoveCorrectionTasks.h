#pragma once
// Move correction: the force controller follows a commanded six-value
// correction in place of a measured wrench and shifts the TCP in the chosen
// Cartesian directions within set speed bounds. Main type 11, run by the
// slow cycle (16 ms):
//
//   "setMoveCorrectionParam"   11/80  the parameter set (move-correction mode
//                                     on) and the tool setting, taken over by
//                                     the force controller at its next restart
//   "enableMoveCorrection"     11/81  activates move correction (waits while a
//                                     force-controlled move runs) and holds it
//                                     until a stop (4, ten slow cycles after
//                                     the controller has come to rest) or a
//                                     safety stop 0, 1 or zero-force (6)
//   "setMoveCorrectionCommand" 11/82  the correction command, handed to the
//                                     4 ms cycle whole
//
// None reads a request: made by name they carry zeros (no direction, a zero
// command); the script functions fill them. The parameter and command tasks
// end Finished (4) in their first run whatever their values; without a force
// controller they store nothing, and "enableMoveCorrection" ends Error (6).
//
// Units: m, rad, m/s, rad/s; poses x, y, z, rx, ry, rz.
//
// Ownership: created by name and by scripts. Threading: the slow cycle's
// thread; the activation flag and the stop counter are shared by every
// "enableMoveCorrection" and touched only there.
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

class SetMoveCorrectionParamTask
    : public TaskCopy<SetMoveCorrectionParamTask, TaskHelp<wireOf(TaskFamily::kParam), 80>> {
public:
    static constexpr std::size_t kNameSize = 32;
    using Six = std::array<double, v::common::kCartesianAxes>;

    std::string getDescribe() override;
    void run(void* context) override;
    // The set this task hands on, from its fields and the robot model: x, y,
    // z act with sign +1, rx, ry, rz with -1; mass, damping and stiffness are
    // the model's force-control defaults; the translational speed bounds are
    // cut to the force-control ceiling; anti_factor goes to the dead-zone slot.
    ForceParameterSet parameterSet(const RobotModel* model) const;

    std::array<bool, v::common::kCartesianAxes> direction{};
    Six max_vel{};
    Six anti_factor{};
    std::array<char, kNameSize> tcp_name{};
    std::array<double, 10> tcp_bias{};  // the pose, then the tool's mass and centroid
    bool use_tcp = false;
    std::array<char, kNameSize> wobj_name{};
    Six wobj_bias{};
    bool use_wobj = false;
    std::int32_t type = 0;
};

class EnableMoveCorrectionTask : public TaskCopy<EnableMoveCorrectionTask, TaskHelp<wireOf(TaskFamily::kParam), 81>> {
public:
    // Slow cycles at rest after a stop before the correction is switched off.
    static constexpr unsigned kRestCycles = 10;

    std::string getDescribe() override { return "EnableMoveCorrectionTask"; }
    void run(void* context) override;

    static bool active() { return s_init.load(); }

private:
    ForceRestartWait restart;
    bool endWhenRestarted = false;

    static inline std::atomic<bool> s_init{false};
    static inline unsigned s_delay = 0;
};

class SetMoveCorrectionCommandTask
    : public TaskCopy<SetMoveCorrectionCommandTask, TaskHelp<wireOf(TaskFamily::kParam), 82>> {
public:
    std::string getDescribe() override;
    void run(void* context) override;

    std::array<double, v::common::kCartesianAxes> cmd{};
};

}  // namespace rc::control
