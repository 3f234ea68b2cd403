#pragma once
// SetPortFrequencyTask ("setPortFrequency", 5/98): the rate, in Hz, at which
// TCP port 2001 sends its status record to its clients. A rate of 1 to 100
// is stored in the live robot data record, saved with the system settings
// ("port_2001_freq" in system.json) and the task ends Finished (4); any
// other rate ends ParameterMismatch (8), the range in its error text, and
// changes nothing.
//
// fromString reads "req": {"freq": integer}; a request without an integer
// "freq" throws std::logic_error and changes nothing.
//
// Ownership: std::shared_ptr (registry, copy(), make_shared). Threading:
// fields are written by the creating thread before submission; run()
// executes once on the file handler's thread.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SetPortFrequencyTask : public TaskCopy<SetPortFrequencyTask, TaskHelp<wireOf(TaskFamily::kManagement), 98>> {
public:
    static constexpr std::int32_t kMinFrequency = 1;    // Hz
    static constexpr std::int32_t kMaxFrequency = 100;  // Hz

    SetPortFrequencyTask() = default;
    SetPortFrequencyTask(const SetPortFrequencyTask&) = default;

    std::string getDescribe() override { return "SetPortFrequencyTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t freq = 10;  // Hz; the status stream's rate until a request sets it
};

}  // namespace rc::control
