#pragma once
// "safetyExitConfigMode" (10/2): takes the safety board out of its
// configuration mode, polled in the slow cycle (SafetyBoardPoll). Step:
// configCancelConfig(), done once the board has left safety state 3 (at
// once for a board that was not in it). A run whose step is not done while
// the board reports configuration state 2 (failure) ends the task Error with
// 2 "Safety controller exit config mode error" / "Safety in failure state".
// Time-out: 2 "Safety controller exit config mode error" / "Operation
// aborted".
//
// Ownership and threading: as SafetyBoardPoll; no own data.
#include <memory>
#include <string>

#include "control/task/safety/SafetyBoardPoll.h"

namespace rc::control {

extern template class SafetyBoardPoll<2>;

class SafetyExitConfigModeTask final : public TaskCopy<SafetyExitConfigModeTask, SafetyBoardPoll<2>> {
public:
    static constexpr std::uint32_t kErrorNumber = 2;

    SafetyExitConfigModeTask() = default;
    SafetyExitConfigModeTask(const SafetyExitConfigModeTask&) = default;

    std::string getDescribe() override { return "SafetyExitConfigModeTask"; }

protected:
    const Texts& texts() const override;
    const char* missingBoardText() const override;
    bool step(v::busdevice::SafetyControl& control) override;
    bool checkAfterMiss(v::busdevice::SafetyControl& control) override;
};

}  // namespace rc::control
