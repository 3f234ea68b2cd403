#pragma once
// SetManualAutoModeConfigTask ("setManualAutoModeConfig", 11/76): replaces
// the manual and automatic mode configuration (per operation-mode class the
// jog and global speed factors, the collision-threshold divisor and the
// three permission switches; element 0 Manual, 1 Auto and Remote) in the
// live values and in the current project's settings in one run on the file
// handler's thread; the settings reach their file at the next project save.
//
// Request: "req" holds the six member keys, each an array of at least two
// elements ([manual, auto]): numbers for the three factors (any value, also
// negative: the readers treat a divisor of 0 or less as 1), and for the
// switches an element is on only when it is the literal true. A request that
// lacks a key, gives a non-array or an array shorter than two carries no
// usable configuration: checkValid() refuses it (the dispatcher ends it 8,
// Task Parameter mismatch) and nothing changes.
//
// Live values: the collision observer reads the divisors from
// GlobalValue::s_collision_th_scale, the motion command controller the speed
// factors from model/ModeSpeedFactors (atomics, one per mode class); the
// function inputs and registers read their switches from the project
// settings, which the run writes under the settings' lock.
//
// Ownership: std::shared_ptr (registry, make_shared, copy()). Threading:
// fields are written by the creating thread before submission; run() on the
// file handler's thread only.
#include <memory>
#include <string>

#include "control/filesystem/ProjectSettingRecords.h"
#include "control/task/Task.h"

namespace rc::control {

class SetManualAutoModeConfigTask
    : public TaskCopy<SetManualAutoModeConfigTask, TaskHelp<wireOf(TaskFamily::kParam), 76>> {
public:
    // "SetManualAutoModeConfigTask:jog_speed_scale:[%f,%f],...,
    // fun_reg_run_resume_program_active:[%d,%d]"
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    bool checkValid() override { return complete; }
    void run(void* context) override;

    ManualAutoModeConfig config;  // the prototype holds the initial values
    bool complete = true;         // false: the request lacked a usable member
};

}  // namespace rc::control
