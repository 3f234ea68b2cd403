#pragma once
// The check of the task catalogue against what really runs: every row's
// kind is taken by exactly its row's handler, no handler takes a kind
// without a row, and every registered name has its row (with the row's
// kind). The start-up runs it on the real catalogue once the handlers exist
// (startup/TaskCatalogueCheck.h); a test runs it on catalogues of its own.
#include <string>
#include <utility>
#include <vector>

#include "control/task/BaseHandler.h"
#include "control/task/catalogue/TaskRow.h"

namespace rc::control {

// A handler attached to the dispatcher and the kinds it registered.
struct AttachedHandler {
    TaskHandler handler;
    std::vector<BaseHandler::TaskType> kinds;
};

// A registered name and the kind of its prototype.
struct RegisteredName {
    std::string name;
    TaskKind kind;
};

// One line per fault, naming the kind (or the name); empty when the
// catalogue holds. A handler absent from `attached` (the cloud link when it
// is not configured) is not looked for, but no other handler may take its
// kinds.
std::vector<std::string> checkTaskCatalogue(TaskRows rows, const std::vector<AttachedHandler>& attached,
                                            const std::vector<RegisteredName>& registered);

// The registered names of TaskBeanFactory with their prototypes' kinds.
std::vector<RegisteredName> registeredTaskNames();

}  // namespace rc::control
