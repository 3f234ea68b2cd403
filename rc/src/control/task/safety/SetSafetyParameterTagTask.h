#pragma once
// "setSafetyParameterTag" (10/6): tells the safety board that the parameter
// download is finished and waits for its acknowledgement, polled in the slow
// cycle (SafetyBoardPoll). Step: configDownloadFinish(), done once the board
// reports configuration state 3. Time-out: 3 "Set safety parameters tag
// error" / "Operation timeout". Built as a blocking sub-task by the
// set-parameter tasks after their download, and by name.
//
// Ownership and threading: as SafetyBoardPoll; no own data.
#include <memory>
#include <string>

#include "control/task/safety/SafetyBoardPoll.h"

namespace rc::control {

extern template class SafetyBoardPoll<6>;

class SetSafetyParameterTagTask final : public TaskCopy<SetSafetyParameterTagTask, SafetyBoardPoll<6>> {
public:
    static constexpr std::uint32_t kErrorNumber = 3;

    SetSafetyParameterTagTask() = default;
    SetSafetyParameterTagTask(const SetSafetyParameterTagTask&) = default;

    std::string getDescribe() override { return "SetSafetyParameterTagTask"; }

protected:
    const Texts& texts() const override;
    const char* missingBoardText() const override;
    bool step(v::busdevice::SafetyControl& control) override;
};

}  // namespace rc::control
