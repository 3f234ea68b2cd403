#pragma once
// Creates tasks from the names that the browser user interface sends: one
// prototype per name, copied on every request. The names and their classes
// are the rows of the task catalogue (catalogue/TaskCatalogue.h).
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "control/task/Task.h"
#include "control/task/catalogue/TaskRow.h"

namespace rc {
namespace control {

class TaskBeanFactory {
public:
    TaskBeanFactory() = delete;

    // Registers every named row of the catalogue that task/ makes; once, at
    // start-up. The rows of classes above task/ are registered by their own
    // folders, under the row's name, with registerTask.
    static void init();

    // Registers the named rows with a maker of `rows` (init's, or a test's
    // own catalogue). Rows without a name or a maker are left out.
    static void registerRows(TaskRows rows);

    // A fresh copy of the prototype registered under exactly this name, or an
    // empty pointer for a name that is not registered.
    static std::shared_ptr<Task> createTaskByName(const std::string& name);

    template <class T>
    static void registerTask(std::string name) {
        std::shared_ptr<Task> prototype(new T());
        prototype->setName(name);
        s_task_map[std::move(name)] = std::move(prototype);
    }

    static std::map<std::string, std::shared_ptr<Task>> s_task_map;
};

}  // namespace control
}  // namespace rc
