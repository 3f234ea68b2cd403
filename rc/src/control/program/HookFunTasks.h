#pragma once
// Tasks that edit the hook scripts of the current project and change the
// event program, on the file handler's thread; none raises a record.
//
// - "addHookFun" (11/29): "req" {"name", "type", "path", optional
//   "rel_path", "text", "sync", "use_file", optional "tag"} makes a hook
//   with a background-script task of those parameters and adds it with the
//   tag (HookEventManagement documents the tags); ends 4, or 6 when the
//   manager refuses it (a type it does not know, a hook past its bounds),
//   the reason in the reply's error text and on the log.
// - "removeHookFun" (11/30): "req" {"name", optional "tag"} removes, stops
//   or unregisters the hooks of that name by the tag; ends 4.
// - "stopHookFun" (11/63): "req" {"name"} asks the hooks of that name to
//   stop; ends 4.
// - "changeHandleEvent" (11/19): "req" {"prog"} becomes the new script of
//   the background script "event_deamon", the current project's event
//   program ("pop_event.jspf", written with the text; registered and
//   started by the first change); ends 4, or 6 with the reason as above
//   for a program past the background scripts' bounds, or when there is no
//   current project to hold the event program (nothing changes).
//
// Strings missing from the request read as empty, flags as false (only
// JSON true is true), a missing tag leaves 0; a key of the wrong JSON kind
// refuses the request when it is read.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class AddHookFunTask : public TaskCopy<AddHookFunTask, TaskHelp<wireOf(TaskFamily::kParam), 29>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    std::string hookType;
    std::string path;
    std::string relPath;
    std::string text;
    bool sync = false;
    bool useFile = true;
    std::int32_t runState = 0;  // shown in the describe text only
    std::int32_t tag = 0;
};

class RemoveHookFunTask : public TaskCopy<RemoveHookFunTask, TaskHelp<wireOf(TaskFamily::kParam), 30>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    std::int32_t tag = 0;
};

class StopHookFunTask : public TaskCopy<StopHookFunTask, TaskHelp<wireOf(TaskFamily::kParam), 63>> {
public:
    std::string getDescribe() override { return "StopHookFunTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
};

class ChangeHandleEventTask : public TaskCopy<ChangeHandleEventTask, TaskHelp<wireOf(TaskFamily::kParam), 19>> {
public:
    static constexpr const char* kEventScript = "event_deamon";
    static constexpr const char* kEventProgramFile = "pop_event.jspf";

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string program;
};

// Registers the four by their names; once, at start-up.
void registerHookFunTasks();

}  // namespace rc::control
