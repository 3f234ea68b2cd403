#include "control/startup/ScriptWiring.h"

#include <memory>
#include <string>

#include "control/filesystem/EventManagement.h"
#include "control/filesystem/EventTransport.h"
#include "control/filesystem/HookDocumentLinks.h"
#include "control/filesystem/RobotEventActions.h"
#include "control/program/DaemonManagement.h"
#include "control/program/HookEventManagement.h"
#include "control/startup/EventProgramRun.h"
#include "control/task/ProgramEventLinks.h"

namespace rc::control {

namespace {

int popHookEvent(const char* type, std::string* why) {
    return HookEventManagement::getInstance()->popEvent(type, why);
}

}  // namespace

void ScriptWiring::wire() {
    HookDocumentLinks::s_document.store(HookEventManagement::getInstance().get());
    ProgramEventLinks::s_pop_hook_event.store(&popHookEvent);
    RunProgramAction::setRunner(std::make_shared<EventProgramRun>());
}

void ScriptWiring::eventInit() {
    auto events = EventManagement::getInstance();
    events->registerEvent("Paused");
    events->registerEvent("Stopped");
    events->registerTransport("Event", std::make_shared<EventTransport>());
}

bool ScriptWiring::stop(std::chrono::milliseconds limit) {
    ProgramEventLinks::s_pop_hook_event.store(nullptr);
    RunProgramAction::setRunner(nullptr);
    const bool hooksIdle = HookEventManagement::getInstance()->stopAll(limit);
    const bool backgroundIdle = DaemonManagement::getInstance()->stopAll(limit);
    return hooksIdle && backgroundIdle;
}

}  // namespace rc::control
