#pragma once
// "switchPdMode" (7/4): records the operating mode selected on the teach
// pendant in the safety control, which reports it as the operating mode
// while the safety parameters name the pendant as the mode source. A later
// request replaces the value. Ends Finished (4) in its first run (also
// without a safety board, when there is nothing to record it in).
//
// Ownership: created by name, owned by the dispatcher and then by the arm
// cycle. Threading: run on the arm cycle's thread; no allocation, no lock.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SwitchPdModeTask : public TaskCopy<SwitchPdModeTask, TaskHelp<wireOf(TaskFamily::kMode), 4>> {
public:
    std::string getDescribe() override;
    // "req" "mode": an integer, 0 when absent; another kind throws
    // std::logic_error and changes nothing.
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t mode = 0;
};

}  // namespace rc::control
