#pragma once
// "safetyEnterConfigMode" (10/1): takes the safety board into its
// configuration mode, polled in the slow cycle (SafetyBoardPoll). Each run,
// before the step:
//   - a board whose EtherCAT slave is bound to a device and not in OP (or
//     whose state the master cannot tell) ends the task Error with
//     1 "Safety controller switch to config mode fail" / "Safety
//     communication state not in OP"; a slave that is not bound (simulation)
//     is not looked at;
//   - a board in Stop0 (safety state 9) is asked to leave it.
// Step: enterConfig(), done once the board reports safety state 3. Time-out:
// 1 "Safety controller switch to config mode fail" / "Operation timeout".
//
// The run never sleeps: the board's answer is looked at once per run and
// the slow cycle keeps its period while the task waits.
//
// Ownership and threading: as SafetyBoardPoll; no own data.
#include <memory>
#include <string>

#include "control/task/safety/SafetyBoardPoll.h"

namespace rc::control {

extern template class SafetyBoardPoll<1>;

class SafetyEnterConfigModeTask final : public TaskCopy<SafetyEnterConfigModeTask, SafetyBoardPoll<1>> {
public:
    static constexpr std::uint32_t kErrorNumber = 1;

    SafetyEnterConfigModeTask() = default;
    SafetyEnterConfigModeTask(const SafetyEnterConfigModeTask&) = default;

    std::string getDescribe() override { return "SafetyEnterConfigModeTask"; }

protected:
    const Texts& texts() const override;
    const char* missingBoardText() const override;
    bool checkBeforeStep(v::busdevice::SafetyControl& control) override;
    bool step(v::busdevice::SafetyControl& control) override;
};

}  // namespace rc::control
