#pragma once
// "switchControlMode" (7/1): sets the control mode (GlobalValue::
// s_control_mode), which steers the dispatcher's source filter, and keeps it
// in the run-time record <util>/info.json, from which the next start
// restores it.
//
// mode 0: control mode 0. mode 1: the jog speed is capped at 25 % (a lower
// one stays), then control mode 1. Any other mode leaves the control mode.
// The record is saved in every case, and the task ends Finished (4) in its
// first run; it has no failure path.
//
// The save is a file write, which the arm cycle that runs the task must not
// wait for: run only marks the record for saving and wakes the record's
// saver thread ("info_saver", started when the first task of this class is
// made), which copies the control mode into the record and writes the file.
//
// Ownership: created by name, owned by the dispatcher and then by the arm
// cycle. Threading: run on the arm cycle's thread: no allocation, no lock.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SwitchControlModeTask : public TaskCopy<SwitchControlModeTask, TaskHelp<wireOf(TaskFamily::kMode), 1>> {
public:
    // Jog speed (percent) at most in control mode 1.
    static constexpr double kControlModeJogSpeed = 25.0;

    SwitchControlModeTask();
    SwitchControlModeTask(const SwitchControlModeTask& other);

    std::string getDescribe() override;
    // "req" "mode": an integer, 0 when absent; another kind throws
    // std::logic_error and changes nothing.
    void fromString(const std::string& text) override;
    void run(void* context) override;

    // Blocks until every save asked for so far has been written (tests and
    // shutdown paths; never from a cycle).
    static void flushSaves();

    std::int32_t mode = 0;
};

}  // namespace rc::control
