#pragma once
// "powerOnByPDO" (1/6): switches the arm's power on through the safety
// board's process data, clearing a category-0 stop first; a category-1 stop
// switches the power off again and fails at once. On success every joint's
// drive power and the tool board's power flag are set. The power-on task
// submits it as one of its steps.
//
// Ownership: created by name or by its submitters, owned by the dispatcher.
// Threading: run() is called by the arm cycle every 4 ms until the task has
// ended. The error texts are translated when the task is made (on the
// submitting thread), so the cycle allocates nothing until it raises one.
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class PowerOnByPDOTask : public TaskCopy<PowerOnByPDOTask, TaskHelp<wireOf(TaskFamily::kPower), 6>> {
public:
    static constexpr double kTimeout = 10.0;  // s
    // Error number of both "Robot power on error" records.
    static constexpr unsigned kErrPowerOn = 1;

    PowerOnByPDOTask();
    PowerOnByPDOTask(const PowerOnByPDOTask& other);

    std::string getDescribe() override { return "PowerOnByPDOTask"; }
    void run(void* context) override;

    double elapsedTime() const { return m_elapsed; }

private:
    void translateTexts();

    double m_elapsed = 0.0;  // s
    std::string m_title;
    std::string m_stop1Detail;
    std::string m_timeoutDetail;
};

}  // namespace rc::control
