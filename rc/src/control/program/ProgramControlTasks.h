#pragma once
// Tasks that act on running programs from outside, on the file handler's
// thread; both end 4 once their value is stored.
//
// - "setBreakpoint" (4/11): "req" {"break_point": [{"path", "break_point":
//   [{"line_number", "line_code"}, ...]}, ...]} replaces the whole table,
//   keyed "/program/" + path (a repeated path replaces the earlier list; an
//   empty array clears the table). It takes effect at the program's next
//   line.
// - "setCompilerDebugMode" (4/13): "req" {"debug"} (only true switches it
//   on) stores the debug mode and hands it to the running program's host.
//
// A request whose keys have the wrong JSON kind is refused when it is read.
#include <memory>
#include <string>

#include "control/program/BreakPoint.h"
#include "control/task/Task.h"

namespace rc::control {

class SetBreakpointTask : public TaskCopy<SetBreakpointTask, TaskHelp<wireOf(TaskFamily::kProgram), 11>> {
public:
    SetBreakpointTask() = default;
    SetBreakpointTask(const SetBreakpointTask& other) : TaskCopy(other), table(other.table) {}

    std::string getDescribe() override { return "SetBreakpointTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    BreakPointMap table;
};

class SetCompilerDebugModeTask : public TaskCopy<SetCompilerDebugModeTask, TaskHelp<wireOf(TaskFamily::kProgram), 13>> {
public:
    SetCompilerDebugModeTask() = default;
    SetCompilerDebugModeTask(const SetCompilerDebugModeTask& other) : TaskCopy(other), debug(other.debug) {}

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    bool debug = false;
};

// Registers "runProg", "stepRunProg", "setBreakpoint" and
// "setCompilerDebugMode", the hook-script tasks (HookFunTasks.h) and the
// program-file tasks (ProgramFileTasks.h); once,
// at start-up, after TaskBeanFactory::init.
void registerProgramTasks();

}  // namespace rc::control
