#include "control/channels/scriptlib/EventScript.h"

#include <memory>
#include <string>

#include "control/compiler/CallContract.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/filesystem/EventManagement.h"

namespace rc::control {

namespace {

constexpr ArgSchema kQueueName{1, "queue", ArgSchema::Kind::String, ""};

}  // namespace

int pop_event(lua_State* state) {
    if (compiler::CallContract::skipForStartLine(state)) return 0;
    const std::string queueName =
        readOrRefuse(state, [](ScriptArgs& args) { return script_args::string(args, kQueueName); });
    // Up to the first NUL, as the queue names are C strings.
    const std::shared_ptr<EventTransport> queue = EventManagement::getInstance()->getTransport(queueName.c_str());
    const std::string name = queue ? queue->popEvent() : std::string();
    lua_pushlstring(state, name.data(), name.size());
    return 1;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerEventScript() {
    // Event queues.
    SysFunRegistry::add({
        {"pop_event", pop_event},
    });
}

}  // namespace rc::control
