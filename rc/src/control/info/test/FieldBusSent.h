#pragma once
// What a field-bus image test sees of a submitted task: its type, source,
// and for the output tasks the output's number and value.
#include <gtest/gtest.h>

#include <memory>

#include "control/task/Task.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"

namespace rc::control::test {

struct Sent {
    int main;
    int sub;
    Task::SourceFrom source;
    int num;
    bool value;
    bool log;
};

inline Sent sentOf(const std::shared_ptr<Task>& task, Task::SourceFrom source) {
    Sent s{task->getMainTaskType(), task->getSubtaskType(), source, -1, false, task->log.load()};
    if (auto* io = dynamic_cast<SetIOTask*>(task.get())) {
        s.num = io->num;
        s.value = io->value;
        EXPECT_EQ(io->type, SetIOTask::kStandardOutput);
    } else if (auto* tool = dynamic_cast<SetToolDOTask*>(task.get())) {
        s.num = tool->num;
        s.value = tool->value;
    }
    return s;
}

}  // namespace rc::control::test
