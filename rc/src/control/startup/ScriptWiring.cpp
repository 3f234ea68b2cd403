#include "control/startup/ScriptWiring.h"

#include <memory>

#include "control/filesystem/EventManagement.h"
#include "control/filesystem/EventTransport.h"
#include "control/filesystem/HookDocumentSlot.h"
#include "control/filesystem/RobotEventActions.h"
#include "control/program/DaemonManagement.h"
#include "control/program/HookEventManagement.h"
#include "control/startup/EventProgramRun.h"
#include "control/task/ProgramEventHooks.h"
#include "control/task/TaskLog.h"

namespace rc::control {

namespace {

int popHookEvent(const char* type) { return HookEventManagement::getInstance()->popEvent(type); }

}  // namespace

void ScriptWiring::wire() {
    HookDocumentSlot::s_document.store(HookEventManagement::getInstance().get());
    ProgramEventHooks::s_pop_hook_event.store(&popHookEvent);
    RunProgramAction::setRunner(std::make_shared<EventProgramRun>());
}

void ScriptWiring::eventInit() {
    auto events = EventManagement::getInstance();
    events->registerEvent("Paused");
    events->registerEvent("Stopped");
    events->registerTransport("Event", std::make_shared<EventTransport>());
}

void ScriptWiring::stop() {
    ProgramEventHooks::s_pop_hook_event.store(nullptr);
    RunProgramAction::setRunner(nullptr);
    if (!HookEventManagement::getInstance()->stopAll(kStopLimit))
        tasklog::warn("stop: a hook script is still running");
    if (!DaemonManagement::getInstance()->stopAll(kStopLimit))
        tasklog::warn("stop: a background script is still running");
}

}  // namespace rc::control
