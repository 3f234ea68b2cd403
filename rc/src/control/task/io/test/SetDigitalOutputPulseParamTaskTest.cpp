// The pulse-mode task as the bus controller's handler runs it: the mode of
// the named output lands in the live record's output modes, and the task
// ends; a number outside the sixteen outputs changes nothing.
#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/task/io/SetDigitalOutputPulseParamTask.h"

namespace rc::control {
namespace {

TEST(SetDigitalOutputPulseParamTask, RunStoresTheModeOfItsOutputAndEnds) {
    SetDigitalOutputPulseParamTask fresh;
    EXPECT_EQ(fresh.getMainTaskType(), 8);
    EXPECT_EQ(fresh.getSubtaskType(), 7);
    EXPECT_EQ(fresh.num, 0);
    EXPECT_EQ(fresh.mode, 0);
    EXPECT_EQ(fresh.freq, 10);
    EXPECT_EQ(fresh.duty_cycle, 50);

    struct Case {
        std::int32_t num;
        std::int32_t mode;
        int end;
    };
    const Case cases[] = {{0, 1, Task::Finished}, {15, 1, Task::Finished}, {2, 0, Task::Finished},
                          {16, 1, Task::ParameterMismatch}, {-1, 1, Task::ParameterMismatch}};
    for (const Case& c : cases) {
        GlobalValue::s_data_robot.digitalOutputModes.fill(7);
        SetDigitalOutputPulseParamTask task;
        task.num = c.num;
        task.mode = c.mode;
        task.run(nullptr);
        EXPECT_TRUE(task.isEnded()) << c.num;
        EXPECT_EQ(task.getTaskState(), c.end) << c.num;
        for (std::int32_t k = 0; k < 16; ++k)
            EXPECT_EQ(GlobalValue::s_data_robot.digitalOutputModes[static_cast<std::size_t>(k)],
                      k == c.num ? c.mode : 7)
                << c.num << " output " << k;
    }
    GlobalValue::s_data_robot.digitalOutputModes.fill(0);
}

}  // namespace
}  // namespace rc::control
