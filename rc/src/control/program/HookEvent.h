#pragma once
// One hook script: a named background script run at a program event (its
// hook type). Value record; the task is shared with the hook manager's
// lists and copies.
#include <memory>
#include <string>

#include "control/program/DaemonScriptTask.h"

namespace rc::control {

struct HookEvent {
    std::string name;  // also its task's name
    std::string type;  // "before_run_prog", "before_resume", "after_paused", "after_stopped", "after_project_load"
    // Written to the project's hook document (the user interface's "register").
    bool registered = false;
    std::shared_ptr<DaemonScriptTask> task;
};

}  // namespace rc::control
