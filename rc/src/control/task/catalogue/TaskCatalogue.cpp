#include "control/task/catalogue/TaskCatalogue.h"

#include <algorithm>
#include <cstring>

#include "control/task/catalogue/FamilyRows.h"

namespace rc::control {

TaskRows taskCatalogue() {
    static const std::vector<TaskRow> rows = [] {
        std::vector<TaskRow> all;
        for (TaskRows family : familyRows())
            all.insert(all.end(), family.begin(), family.end());
        return all;
    }();
    return TaskRows{rows.data(), rows.size()};
}

std::vector<TaskKind> catalogueKindsOf(TaskHandler handler, TaskRows rows) {
    std::vector<TaskKind> kinds;
    std::vector<TaskKind> retried;
    for (const TaskRow& row : rows) {
        if (row.handler != handler) continue;
        kinds.push_back(row.kind);
        if (row.queueTries > 1) retried.push_back(row.kind);
    }
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    std::sort(retried.begin(), retried.end());
    retried.erase(std::unique(retried.begin(), retried.end()), retried.end());
    kinds.insert(kinds.end(), retried.begin(), retried.end());
    return kinds;
}

std::vector<TaskKind> catalogueKindsOf(TaskHandler handler) { return catalogueKindsOf(handler, taskCatalogue()); }

std::vector<const TaskRow*> catalogueRowsOf(TaskKind kind, TaskRows rows) {
    std::vector<const TaskRow*> found;
    for (const TaskRow& row : rows)
        if (row.kind == kind) found.push_back(&row);
    return found;
}

const TaskRow* catalogueRowNamed(const char* name, TaskRows rows) {
    if (!name) return nullptr;
    for (const TaskRow& row : rows)
        if (row.name && std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

const char* taskHandlerName(TaskHandler handler) {
    switch (handler) {
        case TaskHandler::kNone: return "no handler";
        case TaskHandler::kTaskControl: return "task-control handler";
        case TaskHandler::kFile: return "file handler";
        case TaskHandler::kCompiler: return "compiler handler";
        case TaskHandler::kDataComm: return "data-comm handler";
        case TaskHandler::kSlowCycle: return "slow cycle";
        case TaskHandler::kArmCycle: return "arm cycle";
        case TaskHandler::kBusCycle: return "bus cycle";
        case TaskHandler::kBusController: return "bus controller";
        case TaskHandler::kSerialControl: return "serial control handler";
        case TaskHandler::kCloud: return "cloud handler";
    }
    return "unknown handler";
}

}  // namespace rc::control
