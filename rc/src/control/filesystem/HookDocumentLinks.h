#pragma once
// The project's hook-script document ("hook_event.json"), kept by the
// hook-script manager in a folder listed after this one: the start-up puts
// the manager here, so that loading and saving the project read and write
// it with the project's other documents.
//
// A plain pointer read atomically, set once before the documents are loaded
// (the manager is never destroyed); empty: the document is neither read nor
// written (the loader and the saver log that once).
#include <atomic>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

struct HookDocumentLinks {
    static constexpr const char* kFileName = "hook_event.json";
    static std::atomic<SerializeInterface*> s_document;
};

}  // namespace rc::control
