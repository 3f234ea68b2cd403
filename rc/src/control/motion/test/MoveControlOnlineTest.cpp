// Speed and jog moves through the controller's own steps: acceptance and
// routing to the online planner, the per-cycle feedback, the end states the
// online branch reports (stop, and a paused jog) and the allocation-free
// planning step.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "MoveControlFixture.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "rtl/blend/OnlineMovePlanner.h"

namespace {

using namespace mctest;
using rc::control::MoveJogTask;
using rc::control::MoveSpeedTask;
using rc::control::Task;

constexpr int kMaxSteps = 400;

class MoveControlOnlineTest : public MoveControlFixture {
protected:
    MoveControlOnlineTest() { model.jogSpeed = 50.0; }

    static std::shared_ptr<MoveJogTask> jointJog(int axis, int direction) {
        auto t = std::make_shared<MoveJogTask>();
        t->jog_type = MoveJogTask::kJointJog;
        t->axis_num = axis;
        t->jog_direction = direction;
        t->setTaskStateCommand(rc::control::TSC_Run);
        return t;
    }
    static std::shared_ptr<MoveSpeedTask> jointSpeed(int axis, double speed, double timeMs) {
        auto t = std::make_shared<MoveSpeedTask>();
        t->type = MoveSpeedTask::kJointSpeed;
        t->target_vel[static_cast<std::size_t>(axis)] = speed;
        t->acc = 2.0;
        t->time = timeMs;
        t->setTaskStateCommand(rc::control::TSC_Run);
        return t;
    }
    // The listener and the planning step, as the task's run step and the
    // slow cycle call them.
    // Re-synchronised and idling, as the slow cycle is before any move: the
    // planners have their limits from the idle steps.
    void startIdle() {
        ASSERT_EQ(0, control->config());
        for (int i = 0; i < 3; ++i) ASSERT_EQ(0, cycle());
    }
    int listenAndCycle(const std::shared_ptr<Task>& task) {
        bool normal = true;
        control->moveTaskStateListen(task, normal);
        return cycle();
    }
    // Steps until the joint's set-point speed stays at `speed` (rad/s)
    // for ten steps; false when it never does.
    bool reachSpeed(const std::shared_ptr<Task>& task, int joint, double speed) {
        int steady = 0;
        double last = taken.motion.joint_pos[joint];
        for (int i = 0; i < kMaxSteps && steady < 10; ++i) {
            EXPECT_EQ(0, listenAndCycle(task));
            const double v = (taken.motion.joint_pos[joint] - last) / (kFastPerSlow * kFast);
            last = taken.motion.joint_pos[joint];
            steady = std::fabs(v - speed) < 1e-6 ? steady + 1 : 0;
        }
        return steady >= 10;
    }
};

TEST_F(MoveControlOnlineTest, JogRunsOnTheOnlinePlannerAtTheJogSpeedAndEndsAsItsCommandSays) {
    struct Case {
        const char* name;
        rc::control::TaskStateCommand end;
        Task::StateTask expected;
    };
    // A stop ends the jog as finished; a pause, which a jog cannot wait
    // out, ends it as aborted (it was not done).
    const std::vector<Case> cases = {
        {"stopped", rc::control::TSC_Stop, Task::Finished},
        {"paused", rc::control::TSC_Pause, Task::Aborted},
    };
    startIdle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = jointJog(5, -1);
        ASSERT_EQ(0, control->init(task)) << drainErrors().size();
        EXPECT_EQ(task, control->cur_task);
        EXPECT_EQ(19, static_cast<int>(control->cur_package.path_params.pathType));
        EXPECT_TRUE(control->jog_active);
        const double jogSpeed = -model.motionPara.joint_para.joint_default_velo[5] * model.jogSpeed / 100.0;
        ASSERT_TRUE(reachSpeed(task, 5, jogSpeed));
        EXPECT_EQ(Task::Running, task->getTaskState());

        // The online planner's feedback is the set-point before its last
        // step (mm, deg): at the steady jog speed one tick behind on joint 6.
        for (int j = 0; j < 6; ++j) {
            const double behind = j == 5 ? jogSpeed * kFast : 0.0;
            EXPECT_NEAR((control->cur_point.motion.joint_pos[j] - behind) * v::mbl::rad2deg,
                        control->online_planner->feedbackResult.joint_pos[j], 1e-6)
                << j;
        }

        task->setTaskStateCommand(c.end);
        int steps = 0;
        while (control->cur_task && steps++ < kMaxSteps) ASSERT_EQ(0, listenAndCycle(task));
        EXPECT_EQ(c.expected, task->getTaskState());
        EXPECT_EQ(nullptr, control->cur_task) << "the ended task is let go";
        // The arm comes to rest.
        const double before = taken.motion.joint_pos[5];
        ASSERT_EQ(0, cycle());
        EXPECT_DOUBLE_EQ(before, taken.motion.joint_pos[5]);
        drainErrors();
    }
}

// A jog ended by its own step after the controller was reset (the planners
// stopped, the task still current): the next planning step lets it go and
// leaves its end state alone, so that the next move is taken.
TEST_F(MoveControlOnlineTest, AJogEndedElsewhereIsLetGoWithItsEndState) {
    startIdle();
    auto task = jointJog(5, 1);
    ASSERT_EQ(0, control->init(task)) << drainErrors().size();
    ASSERT_TRUE(reachSpeed(task, 5, model.motionPara.joint_para.joint_default_velo[5] * model.jogSpeed / 100.0));
    ASSERT_EQ(0, control->reset());
    task->setToEnd(Task::Aborted);
    for (int i = 0; i < kMaxSteps && control->cur_task; ++i) ASSERT_EQ(0, cycle());
    EXPECT_EQ(nullptr, control->cur_task);
    EXPECT_EQ(Task::Aborted, task->getTaskState());

    auto next = jointJog(4, -1);
    ASSERT_EQ(0, control->init(next)) << drainErrors().size();
    EXPECT_EQ(next, control->cur_task) << "the next jog is taken";
}

TEST_F(MoveControlOnlineTest, SpeedMoveRampsHoldsForItsTimeAndFinishes) {
    startIdle();
    auto task = jointSpeed(4, 0.4, 1000.0);
    ASSERT_EQ(0, control->init(task)) << drainErrors().size();
    EXPECT_FALSE(control->jog_active);
    const double speed = 0.4 * model.globalSpeed / 100.0;
    ASSERT_TRUE(reachSpeed(task, 4, speed));
    int steps = 0;
    while (task->getTaskState() != Task::Finished && steps++ < kMaxSteps) ASSERT_EQ(0, listenAndCycle(task));
    EXPECT_EQ(Task::Finished, task->getTaskState()) << "the move ends after its time, without a stop";
    EXPECT_EQ(nullptr, control->cur_task);
}

// Refused with the record that says why: "Single move error", "Invalid
// setting parameter" (category 3, number 2).
TEST_F(MoveControlOnlineTest, RefusedKindsAreNotHandedToAPlanner) {
    constexpr int kInvalidSetting = 0x30002;
    startIdle();
    drainErrors();
    auto jog = jointJog(0, 1);
    jog->jog_type = 7;
    auto jogAxis = jointJog(0, 1);
    jogAxis->axis_num = 99;
    auto speed = jointSpeed(0, 0.1, 0.0);
    speed->type = 4;
    const std::shared_ptr<rc::control::Task> refused[] = {jog, jogAxis, speed};
    for (const auto& task : refused) {
        EXPECT_EQ(kInvalidSetting, control->init(task)) << task->getDescribe();
        EXPECT_EQ(nullptr, control->cur_task);
        const auto errors = drainErrors();
        ASSERT_EQ(1u, errors.size()) << task->getDescribe();
        EXPECT_EQ(static_cast<std::uint32_t>(kInvalidSetting), errors[0].code);
        EXPECT_STREQ("Invalid setting parameter", errors[0].detail);
    }
}

TEST_F(MoveControlOnlineTest, OnlineStepsAllocateNothing) {
    startIdle();
    auto task = jointJog(3, 1);
    ASSERT_EQ(0, control->init(task));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(0, listenAndCycle(task));
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 50; ++i) ASSERT_EQ(0, listenAndCycle(task));
    task->setTaskStateCommand(rc::control::TSC_Stop);
    for (int i = 0; i < 50 && control->cur_task; ++i) ASSERT_EQ(0, listenAndCycle(task));
    EXPECT_EQ(0u, scope.count());
    EXPECT_EQ(Task::Finished, task->getTaskState());
}

}  // namespace
