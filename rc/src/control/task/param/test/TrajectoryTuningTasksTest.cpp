// The blend-ahead and posture-speed tasks: what a run writes into the robot
// model's motion parameters, which factors end in error without a change,
// the describe texts and the registry entry.
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/param/TrajectoryTuningTasks.h"

namespace rc::control {
namespace {

class TrajectoryTuningTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_model = GlobalValue::s_robot_model.load();
        GlobalValue::s_robot_model = &model;
    }
    void TearDown() override { GlobalValue::s_robot_model = saved_model; }

    RobotModel model;
    RobotModel* saved_model = nullptr;
};

TEST_F(TrajectoryTuningTasksTest, BlendAheadStoresAFractionAndSwitchesTheCountModeBelowOnePercent) {
    struct Case {
        double percent;
        int aheadNum;
        double fraction;  // percent / 100
        int mode;         // 1 below one percent
    };
    const Case cases[] = {
        {0.5, 2, 0.005, 1},
        {1.0, 1, 0.01, 0},
        {0.0, 3, 0.0, 1},
        {100.0, 1, 1.0, 0},
        {0.99, 1, 0.0099, 1},
    };
    for (const Case& c : cases) {
        SetBlendAheadTask task;
        task.blend_ahead = c.percent;
        task.ahead_num = c.aheadNum;
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Finished) << c.percent;
        EXPECT_NEAR(model.motionPara.blend_ahead, c.fraction, 1e-15) << c.percent;
        EXPECT_EQ(model.motionPara.blend_ahead_mode, c.mode) << c.percent;
        EXPECT_EQ(model.motionPara.blend_ahead_move_task_num, c.aheadNum) << c.percent;
    }
}

TEST_F(TrajectoryTuningTasksTest, PostureFactorOutsideItsRangeEndsInErrorAndKeepsTheOldValue) {
    struct Case {
        double factor;
        Task::StateTask end;
        double stored;  // posture_velo_factor2 after the run, from 0.25
    };
    const Case cases[] = {
        {0.001, Task::Finished, 0.001},
        {99.999, Task::Finished, 99.999},
        {0.5, Task::Finished, 0.5},
        {0.0009, Task::Error, 0.25},
        {100.0, Task::Error, 0.25},
        {200.0, Task::Error, 0.25},
        {-1.0, Task::Error, 0.25},
        {std::nan(""), Task::Error, 0.25},
    };
    for (const Case& c : cases) {
        model.motionPara.posture_velo_factor2 = 0.25;
        SetPostureVeloFactorTask task;
        task.factor = c.factor;
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), c.end) << c.factor;
        EXPECT_EQ(model.motionPara.posture_velo_factor2, c.stored) << c.factor;
    }
}

TEST_F(TrajectoryTuningTasksTest, TypesDescriptionsAndDefaults) {
    SetBlendAheadTask blend;
    blend.blend_ahead = 12.5;
    blend.ahead_num = 3;
    EXPECT_EQ(blend.getMainTaskType(), 11);
    EXPECT_EQ(blend.getSubtaskType(), 60);
    EXPECT_EQ(blend.getDescribe(), "SetBlendAheadTask:blend_ahead:12.500000ahead_num:3");
    SetPostureVeloFactorTask posture;
    EXPECT_EQ(posture.getMainTaskType(), 11);
    EXPECT_EQ(posture.getSubtaskType(), 91);
    EXPECT_EQ(posture.factor, 0.25);
    EXPECT_EQ(posture.getDescribe(), "SetPostureVeloFactorTask:factor:0.250000");
    const std::shared_ptr<Task> copied = posture.copy();
    EXPECT_EQ(copied->getDescribe(), posture.getDescribe());

    TaskBeanFactory::init();
    const std::shared_ptr<Task> named = TaskBeanFactory::createTaskByName("setBlendAhead");
    ASSERT_NE(named, nullptr);
    auto* byName = dynamic_cast<SetBlendAheadTask*>(named.get());
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->ahead_num, 1);
}

}  // namespace
}  // namespace rc::control
