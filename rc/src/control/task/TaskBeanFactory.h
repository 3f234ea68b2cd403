#pragma once
// Creates tasks from the names that the browser user interface sends: one
// prototype per name, copied on every request.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "control/task/Task.h"

namespace rc {
namespace control {

class TaskBeanFactory {
public:
    TaskBeanFactory() = delete;

    // Registers every task class under its names; once, at start-up.
    static void init();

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
