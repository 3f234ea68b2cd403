#pragma once
// "cancelSafetySetParameter" (10/7): makes the safety board drop any pending
// parameter download, polled in the slow cycle (SafetyBoardPoll). Step:
// configCancelWriteROM(), done once the board reports configuration state 1.
// Time-out: 6 "Abort set safety parameters error" / "Operation timeout".
// Built as a blocking sub-task by the set-parameter tasks before their
// download, and by name.
//
// Ownership and threading: as SafetyBoardPoll; no own data.
#include <memory>
#include <string>

#include "control/task/safety/SafetyBoardPoll.h"

namespace rc::control {

extern template class SafetyBoardPoll<7>;

class CancelSafetySetParameterTask final : public TaskCopy<CancelSafetySetParameterTask, SafetyBoardPoll<7>> {
public:
    static constexpr std::uint32_t kErrorNumber = 6;

    CancelSafetySetParameterTask() = default;
    CancelSafetySetParameterTask(const CancelSafetySetParameterTask&) = default;

    std::string getDescribe() override { return "CancelSafetySetParameterTask"; }

protected:
    const Texts& texts() const override;
    const char* missingBoardText() const override;
    bool step(v::busdevice::SafetyControl& control) override;
};

}  // namespace rc::control
