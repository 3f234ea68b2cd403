#pragma once
// The two power requests of one call: "powerOnAndEnable" (1/9) powers the
// arm on and then enables it; "powerOffAndDisable" (1/10) disables it and
// then powers it off. Each submits its two single power tasks one after the
// other as blocking internal tasks and ends Finished (4) when both finished,
// Error (6) as soon as one did not; the second is not tried then. They raise
// no error record of their own: the single task that failed has raised it,
// and its error text is theirs.
//
// Ownership: created by name (the user interface) or by the SRCI robot
// side, owned by the dispatcher.
// Threading: run() is called once by the file handler's thread and blocks
// it for the whole sequence: the two sub-tasks plus a settling pause
// between them (2 s before the enable, 1 s before the power-off). Tests
// replace the submission and the pause (setSteps).
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

struct CombinedPowerSteps {
    // Submits a blocking sub-task and answers its end state.
    std::function<int(const std::shared_ptr<Task>&)> submit;
    std::function<void(std::chrono::milliseconds)> pause;
};

class PowerOnAndEnableTask : public TaskCopy<PowerOnAndEnableTask, TaskHelp<wireOf(TaskFamily::kPower), 9>> {
public:
    static constexpr std::chrono::milliseconds kSettlePause{2000};

    PowerOnAndEnableTask() = default;
    PowerOnAndEnableTask(const PowerOnAndEnableTask& other);

    // The base request plus "req"."type" (0 when absent), handed to the
    // power-on task.
    void fromString(const std::string& text) override;
    std::string getDescribe() override;
    void run(void* context) override;

    int type() const { return m_type; }
    void setType(int type) { m_type = type; }

    // Empty members keep the real submission and sleep.
    static void setSteps(CombinedPowerSteps steps);

private:
    int m_type = 0;
};

class PowerOffAndDisableTask : public TaskCopy<PowerOffAndDisableTask, TaskHelp<wireOf(TaskFamily::kPower), 10>> {
public:
    static constexpr std::chrono::milliseconds kSettlePause{1000};

    std::string getDescribe() override { return "PowerOffAndDisableTask"; }
    void run(void* context) override;
};

}  // namespace rc::control
