#pragma once
// Links the hook scripts and the programs' event queues to the folders
// listed before the hook-script manager: the pause and resume tasks fire
// their hooks through ProgramEventLinks, the project's documents load and
// save "hook_event.json" through HookDocumentLinks, the event rules'
// run-program action submits program runs through EventProgramRun, and the
// queue "Event" that programs poll with pop_event is registered.
//
// Threading: main thread only. wire() runs before the documents are loaded
// and before the dispatcher starts; stop() before the dispatcher goes, so
// that no hook thread still hands it tasks.
#include <chrono>

namespace rc::control {

class ScriptWiring {
public:
    ScriptWiring() = delete;

    static void wire();
    // The queue "Event" and the announced event names.
    static void eventInit();
    // Asks every hook and background script to stop and waits for them (up
    // to `limit` each, none with 0); the pause and resume tasks fire no more
    // hooks and the event rules start no more programs. True when none runs
    // any more. Again and again while a stop waits: the requests repeat.
    static bool stop(std::chrono::milliseconds limit);
};

}  // namespace rc::control
