#include "control/task/catalogue/CatalogueCheck.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "control/task/TaskBeanFactory.h"
#include "control/task/catalogue/TaskCatalogue.h"

namespace rc::control {

namespace {

std::string kindText(TaskKind kind) { return fmt::format("{}/{}", kind.main(), kind.sub); }

std::string rowText(const TaskRow& row) {
    return fmt::format("{} ({}{})", kindText(row.kind), row.className ? row.className : "no class",
                       row.name ? fmt::format(", \"{}\"", row.name) : std::string());
}

bool takes(const AttachedHandler& handler, TaskKind kind) {
    const BaseHandler::TaskType type(kind.main(), kind.sub);
    return std::find(handler.kinds.begin(), handler.kinds.end(), type) != handler.kinds.end();
}

}  // namespace

std::vector<std::string> checkTaskCatalogue(TaskRows rows, const std::vector<AttachedHandler>& attached,
                                            const std::vector<RegisteredName>& registered) {
    std::vector<std::string> faults;
    // Rows that share a kind share its handler.
    std::map<std::pair<int32_t, int32_t>, const TaskRow*> firstOfKind;
    for (const TaskRow& row : rows) {
        auto [it, fresh] = firstOfKind.emplace(std::make_pair(row.kind.main(), row.kind.sub), &row);
        if (!fresh && it->second->handler != row.handler)
            faults.push_back(fmt::format("task kind {}: rows name two handlers, {} and {}", rowText(row),
                                         taskHandlerName(it->second->handler), taskHandlerName(row.handler)));
    }
    for (const auto& entry : firstOfKind) {
        const TaskRow* row = entry.second;
        std::vector<TaskHandler> takers;
        for (const AttachedHandler& h : attached)
            if (takes(h, row->kind)) takers.push_back(h.handler);
        const bool present = std::any_of(attached.begin(), attached.end(),
                                         [&](const AttachedHandler& h) { return h.handler == row->handler; });
        if (takers.size() > 1) {
            faults.push_back(fmt::format("task kind {}: taken by two handlers, {} and {}", rowText(*row),
                                         taskHandlerName(takers[0]), taskHandlerName(takers[1])));
        } else if (takers.size() == 1 && takers[0] != row->handler) {
            faults.push_back(fmt::format("task kind {}: taken by the {}, its row names {}", rowText(*row),
                                         taskHandlerName(takers[0]),
                                         row->handler == TaskHandler::kNone
                                             ? std::string("no handler")
                                             : std::string("the ") + taskHandlerName(row->handler)));
        } else if (takers.empty() && row->handler != TaskHandler::kNone && present) {
            faults.push_back(fmt::format("task kind {}: no handler takes it (its row names the {})", rowText(*row),
                                         taskHandlerName(row->handler)));
        }
    }
    for (const AttachedHandler& h : attached)
        for (const BaseHandler::TaskType& type : h.kinds)
            if (firstOfKind.count(type) == 0)
                faults.push_back(fmt::format("task kind {}/{}: taken by the {} but has no row", type.first,
                                             type.second, taskHandlerName(h.handler)));
    for (const RegisteredName& r : registered) {
        const TaskRow* row = catalogueRowNamed(r.name.c_str(), rows);
        if (!row)
            faults.push_back(fmt::format("task name \"{}\" ({}): registered but has no row", r.name, kindText(r.kind)));
        else if (row->kind != r.kind)
            faults.push_back(fmt::format("task name \"{}\": makes {}, its row says {}", r.name, kindText(r.kind),
                                         kindText(row->kind)));
    }
    for (const TaskRow& row : rows) {
        if (row.origin != TaskOrigin::kRegisteredAbove || !row.name) continue;
        const bool found = std::any_of(registered.begin(), registered.end(),
                                       [&](const RegisteredName& r) { return r.name == row.name; });
        if (!found) faults.push_back(fmt::format("task kind {}: its name is not registered", rowText(row)));
    }
    return faults;
}

std::vector<RegisteredName> registeredTaskNames() {
    std::vector<RegisteredName> names;
    names.reserve(TaskBeanFactory::s_task_map.size());
    for (const auto& [name, prototype] : TaskBeanFactory::s_task_map)
        names.push_back({name, TaskKind{static_cast<TaskFamily>(prototype->getMainTaskType()),
                                        prototype->getSubtaskType()}});
    return names;
}

}  // namespace rc::control
