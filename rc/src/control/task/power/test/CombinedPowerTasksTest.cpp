/*
 * Runs the combined power tasks against injected steps, so no real sub-task is carried out and no
 * pause is waited out. A Recorder supplies the two callbacks: one notes each submitted sub-task
 * and returns a scripted end state, the other notes the pause asked for. The steps go in through a
 * static setter on PowerOnAndEnableTask that serves the power-off chain as well. They point into a
 * Recorder, so they must be replaced or cleared before another task runs once that Recorder is
 * gone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "control/task/power/CombinedPowerTasks.h"
#include "control/task/power/PowerOnTask.h"

namespace {

using rc::control::CombinedPowerSteps;
using rc::control::PowerOffAndDisableTask;
using rc::control::PowerOnAndEnableTask;
using rc::control::Task;

// Records the sub-tasks as "main/sub" with their block flag and answers
// each with the next end state of the case.
struct Recorder {
    std::vector<std::string> submitted;
    std::vector<long long> pausesMs;
    std::vector<int> answers;
    int powerOnType = -1;

    // Both callbacks capture this, so the Recorder must stay alive and unmoved for as long as a
    // task may call them.
    CombinedPowerSteps steps() {
        return {[this](const std::shared_ptr<Task>& t) {
                    submitted.push_back(std::to_string(t->getMainTaskType()) + "/" +
                                        std::to_string(t->getSubtaskType()) +
                                        (t->block.load() == Task::Block ? " blocking" : " not blocking"));
                    if (auto on = std::dynamic_pointer_cast<rc::control::PowerOnTask>(t)) powerOnType = on->type();
                    // With the scripted answers used up the result is Error, so an extra sub-task
                    // fails the chain and also shows up in submitted.
                    const int a = answers.empty() ? Task::Error : answers.front();
                    if (!answers.empty()) answers.erase(answers.begin());
                    return a;
                },
                [this](std::chrono::milliseconds p) { pausesMs.push_back(p.count()); }};
    }
};

struct ChainCase {
    const char* name;
    bool powerOn;  // else the power-off chain
    std::vector<int> answers;
    std::vector<std::string> submitted;
    std::vector<long long> pausesMs;
    int endState;
};

TEST(CombinedPowerTasksTest, ChainsTheSingleTasksAndStopsAtTheFirstFailure) {
    const std::string on = "1/1 blocking", enable = "1/3 blocking", disable = "1/4 blocking",
                      off = "1/2 blocking";
    // A pause is expected only after a first step that finished: 2000 ms before enabling, 1000 ms
    // before powering off. An Illegal answer from a sub-task has to come out as Error of the whole
    // task.
    const ChainCase cases[] = {
        {"power on and enable", true, {Task::Finished, Task::Finished}, {on, enable}, {2000}, Task::Finished},
        {"failed power-on never enables", true, {Task::Error}, {on}, {}, Task::Error},
        {"refused power-on never enables", true, {Task::Illegal}, {on}, {}, Task::Error},
        {"failed enable", true, {Task::Finished, Task::Error}, {on, enable}, {2000}, Task::Error},
        {"disable and power off", false, {Task::Finished, Task::Finished}, {disable, off}, {1000}, Task::Finished},
        {"failed disable leaves the power on", false, {Task::Error}, {disable}, {}, Task::Error},
        {"failed power-off", false, {Task::Finished, Task::Error}, {disable, off}, {1000}, Task::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.answers = c.answers;
        PowerOnAndEnableTask::setSteps(r.steps());
        std::shared_ptr<Task> task;
        if (c.powerOn) {
            task = std::make_shared<PowerOnAndEnableTask>();
        } else {
            task = std::make_shared<PowerOffAndDisableTask>();
        }
        task->run(nullptr);
        EXPECT_EQ(r.submitted, c.submitted);
        EXPECT_EQ(r.pausesMs, c.pausesMs);
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(task->getTaskState(), c.endState);
    }
    PowerOnAndEnableTask::setSteps({});
}

TEST(CombinedPowerTasksTest, PowerOnGetsTheRequestedType) {
    Recorder r;
    r.answers = {Task::Finished, Task::Finished};
    PowerOnAndEnableTask::setSteps(r.steps());
    PowerOnAndEnableTask task;
    task.fromString(R"({"task":"powerOnAndEnable","id":3,"req":{"type":1}})");
    EXPECT_EQ(task.getDescribe(), "PowerOnAndEnableTask:{type:1}");
    // Running the copy rather than the original shows that copy() carries the type read from the
    // request.
    auto copy = task.copy();
    copy->run(nullptr);
    EXPECT_EQ(r.powerOnType, 1);
    PowerOnAndEnableTask::setSteps({});
}

}  // namespace
