#pragma once
// The program runner of the event rules' run-program action: the action
// (in filesystem/, below the tasks) names a checked program of the current
// project, and this turns it into the program-run task ("runProg", created
// by its registry name as a front end would) submitted with the internal
// source. It queues the task and returns; it never waits for the program.
//
// Threading: runProgram is called by the status publisher's evaluation of
// the rules, under the rules' lock; it takes only the dispatcher's admission
// path. Allocates (the task and its request). Installed by ScriptWiring.
#include <atomic>
#include <string>

#include "control/filesystem/RobotEventActions.h"

namespace rc::control {

class EventProgramRun : public EventProgramRunner {
public:
    // `program` is relative to the project ("program/" + the rule's name).
    // `path` was checked by the action; the task resolves the name again.
    void runProgram(const std::string& program, const std::string& path) override;

    // The submission's result (RobotService::call), or -1 when no
    // program-run task could be made; for tests and the log.
    int lastResult() const { return m_last.load(); }

private:
    std::atomic<int> m_last{0};
};

}  // namespace rc::control
