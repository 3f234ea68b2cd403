/*
 * Builds one named prototype per usable catalogue row and answers a name lookup with a copy of it,
 * so the map has to be filled before names are looked up.
 */
#include "control/task/TaskBeanFactory.h"

#include "control/task/catalogue/TaskCatalogue.h"

namespace rc {
namespace control {

std::map<std::string, std::shared_ptr<Task>> TaskBeanFactory::s_task_map;

void TaskBeanFactory::init() { registerRows(taskCatalogue()); }

void TaskBeanFactory::registerRows(TaskRows rows) {
    for (const TaskRow& row : rows) {
        if (!row.name || !row.make) continue;
        std::shared_ptr<Task> prototype = row.make();
        prototype->setName(row.name);
        prototype->block.store(row.block);
        // A name given twice keeps the later row's prototype.
        s_task_map[row.name] = std::move(prototype);
    }
}

std::shared_ptr<Task> TaskBeanFactory::createTaskByName(const std::string& name) {
    auto it = s_task_map.find(name);
    if (it == s_task_map.end()) return std::shared_ptr<Task>();
    return it->second->copy();
}

}  // namespace control
}  // namespace rc
