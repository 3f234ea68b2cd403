#pragma once
// The task catalogue: every task kind of the controller, one row each (see
// TaskRow.h for the columns), and what the factory and the handlers read
// from it. A new kind is one row in its family's file, its class and its
// tests: the factory registers the row's name, the row's handler takes the
// kind, and the start-up check (startup/TaskCatalogueCheck.h) holds the two
// together.
#include <vector>

#include "control/task/catalogue/TaskRow.h"

namespace rc::control {

// Every row, family by family. Built once, on the first call (thread-safe);
// never changed afterwards.
TaskRows taskCatalogue();

// The kinds `handler` takes, in the order its lookup tries them: each kind
// once, in ascending (family, sub) order, then again every kind whose row
// asks for a second try on a full queue. Allocates; for start-up.
std::vector<TaskKind> catalogueKindsOf(TaskHandler handler, TaskRows rows);
std::vector<TaskKind> catalogueKindsOf(TaskHandler handler);

// The rows whose kind is `kind` (a kind may have several classes or names).
std::vector<const TaskRow*> catalogueRowsOf(TaskKind kind, TaskRows rows);

// The row of a request name; nullptr for a name without a row.
const TaskRow* catalogueRowNamed(const char* name, TaskRows rows);

// Name of the handler, for log lines and messages ("file handler", ...).
const char* taskHandlerName(TaskHandler handler);

}  // namespace rc::control
