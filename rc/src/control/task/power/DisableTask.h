#pragma once
// "disable" (1/4): takes every drive out of operation without removing the
// arm's power. It has no time limit and no error of its own: it ends as soon
// as every joint reports its drive out of operation.
//
// Ownership: created by name or by its submitters, owned by the dispatcher.
// Threading: run() is called by the arm cycle every 4 ms until the task has
// ended, one step per call, never waiting; it allocates nothing.
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class DisableTask : public TaskHelp<wireOf(TaskFamily::kPower), PowerKind::kDisable> {
public:
    DisableTask();
    DisableTask(const DisableTask& other);

    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override;
    void run(void* context) override;

    bool ready() const { return m_ready; }

private:
    bool m_ready = false;
    // See EnableTask.
    std::shared_ptr<Task> m_modeSwitch;
};

}  // namespace rc::control
