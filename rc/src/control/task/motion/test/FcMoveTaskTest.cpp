// The force-controlled move: registry and description; the run while force
// control is off and on; the ends by command; the pause by command and by
// protective stop; a safety stop holding it and what a resume, stop or abort
// does afterwards; the allocation-free step.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/FcMoveTask.h"
#include "control/task/motion/MoveTaskController.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/motion/test/MoveStepSuite.h"

namespace rc::control {
namespace {

using State = Task::StateTask;

class ProtectiveStopControl : public MoveTaskController {
public:
    int init(const std::shared_ptr<Task>&) override { return 0; }
    void moveTaskStateListen(const std::shared_ptr<Task>&, bool&) override {}
    int moveRecoveryInit(const std::shared_ptr<Task>&) override { return 0; }
    void moveRecoveryStateListen(const std::shared_ptr<Task>&, bool&) override {}
    void reset() override {}
    // The last value and the number of calls are kept apart: the count tells one switch from a
    // switch repeated on every step, which the value alone would not show.
    void switchProtectiveStop(const bool& on) override {
        protectiveOn = on;
        ++switches;
    }
    bool protectiveOn = false;
    int switches = 0;
};

// Answers with whatever `met` holds and counts how often it was asked, so a test can tell a
// condition that was open from one that was not consulted.
class WaitConditionDouble : public MoveWaitCondition {
public:
    bool checkWaitCondition() override {
        ++checks;
        return met;
    }
    bool met = false;
    int checks = 0;
};

class FcMoveTaskTest : public test::MoveStepSuite<ProtectiveStopControl> {
protected:
    // The registry has to be filled before a test creates a task by name.
    static void SetUpTestSuite() {
        TaskBeanFactory::init();
        MoveStepSuite::SetUpTestSuite();
    }
    void SetUp() override {
        MoveStepSuite::SetUp();
        // The link is a raw pointer to a member of this fixture, so it holds only while the
        // fixture lives; TearDown takes it back before the member goes away.
        MoveTaskLinks::setForceControl(&force);
    }
    void TearDown() override {
        MoveTaskLinks::setForceControl(nullptr);
        MoveStepSuite::TearDown();
    }

    WaitConditionDouble force;
};

// The registry name "fcMove" and the description "FcMoveTask" differ, and a copy keeps the name
// but gets an id of its own.
TEST_F(FcMoveTaskTest, RegisteredDescribedAndCopied) {
    auto made = TaskBeanFactory::createTaskByName("fcMove");
    ASSERT_NE(nullptr, std::dynamic_pointer_cast<FcMoveTask>(made));
    EXPECT_EQ(2, made->getMainTaskType());
    EXPECT_EQ(14, made->getSubtaskType());
    EXPECT_EQ("FcMoveTask", made->getDescribe());
    EXPECT_TRUE(made->checkValid());
    auto c = made->copy();
    ASSERT_NE(nullptr, std::dynamic_pointer_cast<FcMoveTask>(c));
    EXPECT_NE(made->getId(), c->getId());
    EXPECT_EQ("fcMove", c->getName());
}

// Each row is a single run of a fresh task, with the command already given before that run. In the
// third row force control is on and the condition met, so this one run ends the move as Finished
// and drops the force flag.
TEST_F(FcMoveTaskTest, RunsUntilCommandOrMetWaitCondition) {
    struct Case {
        const char* name;
        bool forceControlActive;
        bool conditionMet;
        TaskStateCommand command;
        bool ended;
        State state;
        bool movingWithForce;  // after the step
        // Only the pause row expects false: a pause leaves a recovery pending, while a move that
        // runs on or ends does not.
        bool recoveryFinish;
        // The reason a stop of the controller's own gives it first (null:
        // an operator's command).
        const char* stopReason = nullptr;
    };
    const std::vector<Case> cases = {
        {"force control off: condition not asked", false, true, TSC_None, false, State::Running, true, true},
        {"force control on, condition open", true, false, TSC_None, false, State::Running, true, true},
        {"force control on, condition met", true, true, TSC_None, true, State::Finished, false, true},
        {"stop", false, false, TSC_Stop, true, State::Finished, false, true},
        {"abort", true, false, TSC_Abort, true, State::Aborted, false, true},
        {"pause", true, true, TSC_Pause, false, State::Paused, false, false},
        {"resume runs on", false, false, TSC_Resume, false, State::Running, true, true},
        {"an error record's stop ends it stopped", true, false, TSC_Stop, true, State::Stopped, false, true,
         MoveTaskRun::kStoppedByErrorRecord},
        {"a zone's stop too", false, false, TSC_Stop, true, State::Stopped, false, true,
         MoveTaskRun::kStoppedAtZoneEntry},
        {"an abort with such a reason is still an abort", true, false, TSC_Abort, true, State::Aborted, false, true,
         MoveTaskRun::kStoppedByErrorRecord},
    };
    for (const Case& c : cases) {
        // These values are global and outlive the row's task, so each row sets them again. The
        // recovery flag starts true, so a false afterwards can only come from the run.
        GlobalValue::s_data_robot.forceControlActive = c.forceControlActive;
        GlobalValue::s_move_recovery_finish = true;
        force.met = c.conditionMet;
        force.checks = 0;
        FcMoveTask t;
        // The reason has to be in place before the run that acts on the command. It decides
        // between two ends of the same TSC_Stop: Finished without a reason, Stopped with one of
        // the two constants. An abort stays Aborted either way.
        if (c.stopReason != nullptr) t.setFixedErrorCode(c.stopReason);
        t.setTaskStateCommand(c.command);
        t.run(nullptr);
        EXPECT_EQ(c.ended, t.isEnded()) << c.name;
        EXPECT_EQ(c.state, t.getTaskState()) << c.name;
        EXPECT_EQ(c.movingWithForce, GlobalValue::s_moving_with_force_control.load()) << c.name;
        EXPECT_EQ(c.recoveryFinish, GlobalValue::s_move_recovery_finish.load()) << c.name;
        // The first row has the condition met but force control off; the zero count shows the move
        // ran on because it did not ask. With force control on the count is left open.
        if (!c.forceControlActive) {
            EXPECT_EQ(0, force.checks) << c.name;
        }
    }
}

// Needs force control to be off when the test starts, since it does not set that itself; otherwise
// the met condition would end the move in the first of the 50 runs.
TEST_F(FcMoveTaskTest, ForceControlOffRunsUntilStopped) {
    FcMoveTask t;
    force.met = true;
    for (int i = 0; i < 50; ++i) t.run(nullptr);
    EXPECT_FALSE(t.isEnded());
    EXPECT_EQ(State::Running, t.getTaskState());
    t.setTaskStateCommand(TSC_Stop);
    t.run(nullptr);
    EXPECT_EQ(State::Finished, t.getTaskState());
    // An ended move lets go of the force flag whenever it is run again.
    GlobalValue::s_moving_with_force_control = true;
    t.run(nullptr);
    EXPECT_FALSE(GlobalValue::s_moving_with_force_control.load());
}

// A running move answers a protective stop by switching the controller once, giving itself
// TSC_Pause and reaching Paused, all in one run. A stop or abort already given takes precedence,
// and the controller is not switched.
TEST_F(FcMoveTaskTest, ProtectiveStopPausesTheMoveUnlessItIsStopping) {
    struct Case {
        const char* name;
        TaskStateCommand command;
        int switches;
        State state;
        bool ended;
    };
    const std::vector<Case> cases = {
        {"running move pauses", TSC_None, 1, State::Paused, false},
        {"stop goes on", TSC_Stop, 0, State::Finished, true},
        {"abort goes on", TSC_Abort, 0, State::Aborted, true},
    };
    for (const Case& c : cases) {
        // The controller is shared by the rows, so its count starts again for each of them.
        controller.switches = 0;
        GlobalValue::s_move_recovery_finish = true;
        // Raised before the task's first run, so the move meets the stop at once; lowered at the
        // end of the row so that it does not outlast the test.
        GlobalValue::s_safety_stop2 = true;
        FcMoveTask t;
        t.setTaskStateCommand(c.command);
        t.run(nullptr);
        EXPECT_EQ(c.switches, controller.switches) << c.name;
        EXPECT_EQ(c.state, t.getTaskState()) << c.name;
        EXPECT_EQ(c.ended, t.isEnded()) << c.name;
        if (c.switches > 0) {
            EXPECT_TRUE(controller.protectiveOn) << c.name;
            // The row gave no command, so the TSC_Pause found here was set by the task itself.
            EXPECT_EQ(TSC_Pause, t.getTaskStateCommand()) << c.name;
            EXPECT_FALSE(GlobalValue::s_move_recovery_finish.load()) << c.name;
        }
        GlobalValue::s_safety_stop2 = false;
    }
}

// Three phases per row: a run without a stop, a run under safety stop 1, then two runs after the
// stop has cleared. A resume sets the force and recovery flags in the first of these two, but the
// state goes from Paused to Running only in the second.
TEST_F(FcMoveTaskTest, SafetyStopHoldsTheMoveAndTheCommandAfterwardsDecides) {
    struct Case {
        const char* name;
        TaskStateCommand command;  // given once the stop has cleared
        bool ended;
        State state;              // after the first step without the stop
        bool movingWithForce;
        bool recoveryFinish;
        State stateNextStep;      // one step later
        const char* stopReason = nullptr;  // as above
    };
    const std::vector<Case> cases = {
        {"resume runs again from the next step", TSC_Resume, false, State::Paused, true, true, State::Running},
        {"stop ends with 4", TSC_Stop, true, State::Finished, false, true, State::Finished},
        {"abort ends with 9", TSC_Abort, true, State::Aborted, false, true, State::Aborted},
        {"no command stays paused", TSC_None, false, State::Paused, false, false, State::Paused},
        {"an error record's stop ends it stopped", TSC_Stop, true, State::Stopped, false, true, State::Stopped,
         MoveTaskRun::kStoppedByErrorRecord},
    };
    for (const Case& c : cases) {
        GlobalValue::s_move_recovery_finish = true;
        FcMoveTask t;
        t.run(nullptr);
        // Asserted because the check further down, that the stop clears this flag, would prove
        // nothing if the flag had never been set.
        ASSERT_TRUE(GlobalValue::s_moving_with_force_control.load()) << c.name;

        GlobalValue::s_safety_stop1 = true;
        t.run(nullptr);
        EXPECT_EQ(State::Paused, t.getTaskState()) << c.name;
        EXPECT_FALSE(t.isEnded()) << c.name;
        EXPECT_FALSE(GlobalValue::s_move_recovery_finish.load()) << c.name;
        // While the stop holds the arm, force control must not move it.
        EXPECT_FALSE(GlobalValue::s_moving_with_force_control.load()) << c.name;
        // The stop is lowered before the command is given. With the order reversed, a stop or
        // abort would end the move as Error, as the next test shows.
        GlobalValue::s_safety_stop1 = false;

        if (c.stopReason != nullptr) t.setFixedErrorCode(c.stopReason);
        t.setTaskStateCommand(c.command);
        t.run(nullptr);
        EXPECT_EQ(c.ended, t.isEnded()) << c.name;
        EXPECT_EQ(c.state, t.getTaskState()) << c.name;
        EXPECT_EQ(c.movingWithForce, GlobalValue::s_moving_with_force_control.load()) << c.name;
        EXPECT_EQ(c.recoveryFinish, GlobalValue::s_move_recovery_finish.load()) << c.name;
        // The extra run shows the resumed move going on, and that an ended or still paused move
        // keeps its state.
        t.run(nullptr);
        EXPECT_EQ(c.stateNextStep, t.getTaskState()) << c.name;
    }
}

// The same commands that end a move as Finished or Aborted once the stop has cleared end it as
// Error while the stop still holds.
TEST_F(FcMoveTaskTest, StopDuringASafetyStopEndsWithSix) {
    struct Case {
        const char* name;
        // A pointer to the flag lets one loop go through three different stops, with one of them
        // raised per row.
        std::atomic<bool>* flag;
        TaskStateCommand command;
    };
    const std::vector<Case> cases = {
        {"stop 0 and stop", &GlobalValue::s_safety_stop0, TSC_Stop},
        {"stop 1 and abort", &GlobalValue::s_safety_stop1, TSC_Abort},
        {"zero-force stop and stop", &GlobalValue::s_safety_zfstop, TSC_Stop},
    };
    for (const Case& c : cases) {
        FcMoveTask t;
        t.run(nullptr);
        *c.flag = true;
        t.setTaskStateCommand(c.command);
        // This run sees the stop and the command together for the first time, and it is enough to
        // end the move. No recovery is left pending, unlike after a safety stop without a command.
        t.run(nullptr);
        EXPECT_TRUE(t.isEnded()) << c.name;
        EXPECT_EQ(State::Error, t.getTaskState()) << c.name;
        EXPECT_TRUE(GlobalValue::s_move_recovery_finish.load()) << c.name;
        EXPECT_FALSE(GlobalValue::s_moving_with_force_control.load()) << c.name;
        *c.flag = false;
    }
}

// SetUp linked the double; here the link is taken away again while force control is on. A missing
// condition counts as one not met, and the run must not go through the null pointer.
TEST_F(FcMoveTaskTest, WithoutForceControllerTheConditionNeverEndsTheMove) {
    MoveTaskLinks::setForceControl(nullptr);
    GlobalValue::s_data_robot.forceControlActive = true;
    FcMoveTask t;
    t.run(nullptr);
    EXPECT_FALSE(t.isEnded());
    EXPECT_EQ(State::Running, t.getTaskState());
}

TEST_F(FcMoveTaskTest, StepsAllocateNothing) {
    GlobalValue::s_data_robot.forceControlActive = true;
    FcMoveTask t;
    t.run(nullptr);
    // Opened after the construction and the first run, so that what these allocate is not counted.
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 20; ++i) t.run(nullptr);
    // Inside the counted stretch the move goes through its other paths as well: the pause by the
    // protective stop, the resume, and the end by the met condition.
    GlobalValue::s_safety_stop2 = true;
    t.run(nullptr);
    GlobalValue::s_safety_stop2 = false;
    t.setTaskStateCommand(TSC_Resume);
    t.run(nullptr);
    force.met = true;
    t.run(nullptr);
    // The checks wait until all the runs are done, so that the test's own work does not add to the
    // count.
    EXPECT_EQ(0u, scope.count());
    EXPECT_EQ(State::Finished, t.getTaskState());
}

}  // namespace
}  // namespace rc::control
