// The servo set-point task against a servo follower of the test's own that
// keeps the newest task, as the real follower does: defaults and copies, the
// description, the first tick that only initialises, the replacement of a
// running task, the ends by command, protective and safety stop, the
// category-1 stop on a follower error, the missing follower, and the
// allocation-free tick.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/task/motion/MoveTaskController.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/motion/ServoMoveInterface.h"
#include "control/task/motion/ServoMoveTask.h"
#include "control/task/motion/test/MoveStepSuite.h"
#include "control/task/motion/test/StreamTaskCases.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using State = Task::StateTask;
using test::drainErrors;

// Keeps the newest task and ends the one it replaces with state 4; runs the
// held task and brings it to rest (state 4) on a stop, abort or pause, in
// the tick the command comes or, with restTicks, that many ticks later.
class ServoFollowerDouble : public ServoMoveInterface {
public:
    // A refusal comes before anything but the counter changes, so a refused task displaces nobody.
    // A different task ends the held one with Finished and takes its place: with first held,
    // init(second) ends first and leaves second held.
    int init(std::shared_ptr<Task> task) override {
        ++inits;
        if (initResult != 0) return initResult;
        // The task calls init again on later ticks (two ticks give two inits), so a repeat by the
        // holder must change nothing; without this return the next line would end the running task
        // itself.
        if (task == held) return 0;
        // Ends the old task at once, without waiting for it to run again; the replacement test
        // sees it ended before its next tick.
        if (held != nullptr) held->setToEnd(Task::Finished);
        held = task;
        return 0;
    }
    // The target is ignored: here following is the same as handing the task over, and it counts as
    // an init.
    int follow(std::shared_ptr<Task> task, const ServoStreamTarget&) override { return init(std::move(task)); }
    // Order matters: a forced error comes first and leaves the state alone, then a task that is
    // not held is passed over with success, and only the held task is marked Running and has its
    // command looked at.
    int execute(std::shared_ptr<Task> task) override {
        ++executes;
        if (executeResult != 0) return executeResult;
        if (task != held) return 0;
        // Set before the command is read, so a task that is still coming to rest stays Running
        // until the rest ticks are used up.
        task->setTaskState(Task::Running);
        const TaskStateCommand cmd = task->getTaskStateCommand();
        if (cmd != TSC_Pause && cmd != TSC_Stop && cmd != TSC_Abort) return 0;
        // The count is compared before it grows. With restTicks 0 the command's own tick finishes
        // (0 >= 0); with 3, the counts 0, 1 and 2 pass and the fourth such tick finishes. Neither
        // init nor reset clears the count, so a test that uses restTicks for several tasks must
        // zero it itself.
        if (stoppingTicks++ >= restTicks) task->setTaskState(Task::Finished);
        return 0;
    }
    // Lets go of the task without changing its state, so an Error state seen after a reset was set
    // by the task and not by this double.
    void reset() override {
        ++resets;
        held = nullptr;
    }
    void setSingularityOption(bool on) override { singularityOption = on; }

    // Shares ownership, so a finished task stays alive here until a newer one replaces it or reset
    // drops it.
    std::shared_ptr<Task> held;
    // Zero lets the call go on; any other value is returned as it is, as the follower's error.
    int initResult = 0;
    int executeResult = 0;
    int restTicks = 0;
    int stoppingTicks = 0;
    int inits = 0, executes = 0, resets = 0;
    bool singularityOption = false;
};

// Checkpoints are compared as offsets from this base. A tick that reaches the follower leaves 0,
// 2, 3, 4 and 5; one cut off by a safety stop leaves 0, 1 and 5.
constexpr int kBase = ServoMoveTask::kCheckpointBase;

// Puts the follower double in the global slot where the task looks for it and clears the control
// mode around each test, so that a mode of 1 can only come from the task under test.
class ServoMoveTaskTest : public test::MoveStepSuite<test::CountingMoveControl> {
protected:
    void SetUp() override {
        MoveStepSuite::SetUp();
        // The slot gets the plain address of a fixture member, so it is valid only as long as the
        // fixture; TearDown must clear it before the member is destroyed.
        GlobalValue::s_servo_move = &follower;
        GlobalValue::s_robot_control_mode = 0;
    }
    void TearDown() override {
        GlobalValue::s_servo_move = nullptr;
        GlobalValue::s_robot_control_mode = 0;
        MoveStepSuite::TearDown();
    }

    // Held by value: googletest builds a new fixture for each test, so counters and the held task
    // start fresh in each test, but not in each case of a loop within one.
    ServoFollowerDouble follower;
};

TEST_F(ServoMoveTaskTest, NewTaskCarriesTheDefaultGainsAndCopiesEveryField) {
    ServoMoveTask fresh;
    EXPECT_EQ(2, fresh.getMainTaskType());
    EXPECT_EQ(19, fresh.getSubtaskType());
    EXPECT_EQ(0, fresh.type);
    EXPECT_DOUBLE_EQ(200.0, fresh.kp);
    EXPECT_DOUBLE_EQ(25.0, fresh.kd);
    EXPECT_DOUBLE_EQ(1.0, fresh.kff);
    EXPECT_DOUBLE_EQ(100.0, fresh.smooth);
    EXPECT_DOUBLE_EQ(0.0, fresh.vel);
    EXPECT_DOUBLE_EQ(0.0, fresh.acc);
    EXPECT_FALSE(fresh.use_q_near);
    EXPECT_FALSE(fresh.use_tcp);
    EXPECT_FALSE(fresh.use_wobj);
    EXPECT_STREQ("", fresh.tool.name);
    EXPECT_STREQ("", fresh.wobj.name);
    EXPECT_FALSE(fresh.started());

    auto t = std::make_shared<ServoMoveTask>();
    // The seven values all differ, so a copy that dropped the last one or mixed up two would not
    // compare equal.
    t->pos = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
    t->type = ServoMoveTask::kServoL;
    t->q_near = {1, 2, 3, 4, 5, 6, 7};
    t->use_q_near = true;
    t->vel = 0.25;
    t->acc = 0.5;
    t->use_tcp = true;
    ASSERT_TRUE(t->tool.setName("grip"));
    t->tool.bias = {0, 0, 0.1, 0, 0, 0};
    t->use_wobj = true;
    ASSERT_TRUE(t->wobj.setName("table"));
    t->wobj.bias = {1, 2, 3, 0, 0, 0};
    t->kp = 300.0;
    t->kd = 30.0;
    t->kff = 0.5;
    t->smooth = 10.0;
    // Gives the started flag a value other than its default, so the copy check below can tell a
    // copied flag from a new one. It also makes the follower hold the original.
    t->run(nullptr);  // sets the started flag
    ASSERT_TRUE(t->started());

    auto c = std::dynamic_pointer_cast<ServoMoveTask>(t->copy());
    ASSERT_NE(nullptr, c);
    // The id is the exception to the copying: a copy is a task of its own.
    EXPECT_NE(t->getId(), c->getId());
    EXPECT_EQ(t->pos, c->pos);
    EXPECT_EQ(t->type, c->type);
    EXPECT_EQ(t->q_near, c->q_near);
    EXPECT_EQ(t->use_q_near, c->use_q_near);
    EXPECT_EQ(t->vel, c->vel);
    EXPECT_EQ(t->acc, c->acc);
    EXPECT_TRUE(c->use_tcp);
    EXPECT_STREQ("grip", c->tool.name);
    EXPECT_EQ(t->tool.bias, c->tool.bias);
    EXPECT_TRUE(c->use_wobj);
    EXPECT_STREQ("table", c->wobj.name);
    EXPECT_EQ(t->wobj.bias, c->wobj.bias);
    EXPECT_EQ(t->kp, c->kp);
    EXPECT_EQ(t->kd, c->kd);
    EXPECT_EQ(t->kff, c->kff);
    EXPECT_EQ(t->smooth, c->smooth);
    EXPECT_TRUE(c->started());
    // The copy binds its own owner: it hands itself, not the original.
    c->run(nullptr);
    // Until the copy ran, the follower held the original, so this fails if the copy passes on the
    // owner it was copied from.
    EXPECT_EQ(c, follower.held);
}

TEST_F(ServoMoveTaskTest, DescriptionListsTheParametersInTheirForms) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas capture nothing.
        void (*fill)(ServoMoveTask&);
        const char* text;
    };
    const std::vector<Case> cases = {
        {"defaults", [](ServoMoveTask&) {},
         "ServoMoveTask:pos:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 type:0 use_q_near:0 "
         "q_near:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 vel:0.000000 acc:0.000000 use_tcp:0 "
         "use_wobj:0 kp:200.000000 kd:25.000000 kff:1.000000 smooth:100.000000"},
        {"tool, work object and the seventh values not shown",
         [](ServoMoveTask& t) {
             // The seventh values, 7 here and 9 in q_near, must be missing from the expected text,
             // which lists six of each.
             t.pos = {0.1, -0.2, 0.3, 1, 2, 3, 7};
             t.type = 3;
             t.use_q_near = true;
             t.q_near = {1, 2, 3, 4, 5, 6, 9};
             t.vel = 0.5;
             t.acc = 1.25;
             t.use_tcp = true;
             t.tool.setName("grip");
             // The bias is printed only with its use flag set; the first case, with the flag off,
             // has neither tcp_name nor tcp_bias.
             t.tool.bias = {0, 0, 0.1, 0, 0, 3.14};
             t.use_wobj = true;
             t.wobj.setName("table");
             t.wobj.bias = {1, 2, 3, 0, 0, 0};
             t.kp = 300;
             t.kd = 30;
             t.kff = 0.5;
             t.smooth = 10;
         },
         "ServoMoveTask:pos:0.100000,-0.200000,0.300000,1.000000,2.000000,3.000000 type:3 use_q_near:1 "
         "q_near:1.000000,2.000000,3.000000,4.000000,5.000000,6.000000 vel:0.500000 acc:1.250000 use_tcp:1 "
         "tcp_name:grip tcp_bias:0.000000,0.000000,0.100000,0.000000,0.000000,3.140000 use_wobj:1 "
         "wobj_name:table wobj_bias:1.000000,2.000000,3.000000,0.000000,0.000000,0.000000 kp:300.000000 "
         "kd:30.000000 kff:0.500000 smooth:10.000000"},
        {"q_near printed with the flag off, names empty",
         [](ServoMoveTask& t) {
             // Unlike the tool, q_near is printed whatever its flag says. The unset tool name
             // leaves nothing after "tcp_name:", and the negative smooth value is shown as it is.
             t.q_near = {-1, 0, 0, 0, 0, 0.5, 0};
             t.use_tcp = true;
             t.smooth = -1;
         },
         "ServoMoveTask:pos:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 type:0 use_q_near:0 "
         "q_near:-1.000000,0.000000,0.000000,0.000000,0.000000,0.500000 vel:0.000000 acc:0.000000 use_tcp:1 "
         "tcp_name: tcp_bias:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 use_wobj:0 kp:200.000000 "
         "kd:25.000000 kff:1.000000 smooth:-1.000000"},
    };
    for (const Case& c : cases) {
        ServoMoveTask t;
        c.fill(t);
        EXPECT_EQ(c.text, t.getDescribe()) << c.name;
    }
}

TEST_F(ServoMoveTaskTest, FirstTickOnlyInitialisesAndTheSecondFollows) {
    auto t = std::make_shared<ServoMoveTask>();
    t->type = ServoMoveTask::kServoJ;

    t->run(nullptr);
    EXPECT_EQ(1, follower.inits);
    EXPECT_EQ(0, follower.executes);
    // The state is still Idle because only execute sets Running, yet the checks below show the
    // control mode and the force-control flag already taken in this tick.
    EXPECT_EQ(State::Idle, t->getTaskState());
    EXPECT_TRUE(t->started());
    EXPECT_EQ(1, GlobalValue::s_robot_control_mode.load());
    EXPECT_TRUE(GlobalValue::s_moving_with_force_control.load());
    EXPECT_EQ((std::vector<int>{kBase, kBase + 2, kBase + 3, kBase + 4, kBase + 5}), checkpoints());

    t->run(nullptr);
    // The second tick calls init once more, which does nothing for the held task, and then execute
    // for the first time.
    EXPECT_EQ(2, follower.inits);
    EXPECT_EQ(1, follower.executes);
    EXPECT_EQ(State::Running, t->getTaskState());
    EXPECT_FALSE(t->isEnded());
    // A task that goes on must not reset the move controller; the tests that end a task in error
    // expect exactly one reset.
    EXPECT_EQ(0, controller.resets);
}

TEST_F(ServoMoveTaskTest, NewerTaskEndsTheRunningOneInTheTickItIsInitialised) {
    auto first = std::make_shared<ServoMoveTask>();
    auto second = std::make_shared<ServoMoveTask>();
    first->run(nullptr);
    // The second tick is needed to reach Running, as the first only initialises.
    first->run(nullptr);
    ASSERT_EQ(State::Running, first->getTaskState());

    // One arm-cycle tick runs the tasks in arrival order.
    first->run(nullptr);
    // This is the second task's first tick. It gets no execute yet, but its init is already enough
    // to end the first task.
    second->run(nullptr);
    EXPECT_TRUE(first->isEnded());
    EXPECT_EQ(State::Finished, first->getTaskState());
    EXPECT_FALSE(second->isEnded());
    EXPECT_EQ(second, follower.held);

    // Next tick: the ended task hands the mode back, the new one takes it.
    first->run(nullptr);
    // The order within the tick matters: the ended task writes 0 before the new one writes 1. The
    // other way round, the mode would read 0 while the second task is running.
    EXPECT_EQ(0, GlobalValue::s_robot_control_mode.load());
    second->run(nullptr);
    EXPECT_EQ(1, GlobalValue::s_robot_control_mode.load());
    EXPECT_EQ(State::Running, second->getTaskState());
}

TEST_F(ServoMoveTaskTest, CommandsAndProtectiveStopBringTheArmToRestAndEndWithFourUnlessTheControllerCutThemShort) {
    // The follower ends a paused servo move: the pause the protective stop
    // gives is its end short of the target; an operator's pause ends it as
    // a stop does.
    const char* const protective = MoveTaskRun::kServoStoppedByProtectiveStop;
    // A local copy of the shared cases, extended with those particular to a servo move. A
    // protective stop that finds no command, or a resume, puts a pause in its place and the move
    // ends Stopped with the protective reason; an abort or pause that is already there is kept.
    std::vector<test::StreamEnd> cases = test::kStreamEnds;
    cases.push_back({"protective stop keeps an abort", TSC_Abort, true, TSC_Abort});
    cases.push_back({test::kProtectiveStopPauses.name, TSC_None, true, TSC_Pause, nullptr, State::Stopped, protective});
    cases.push_back({"so does one after a resume", TSC_Resume, true, TSC_Pause, nullptr, State::Stopped, protective});
    cases.push_back({"an operator's pause under the protective stop ends with 4", TSC_Pause, true, TSC_Pause});
    for (const test::StreamEnd& c : cases) {
        // The first tick only initialises.
        test::expectEndedByCommand<ServoMoveTask>(c, controller, [](ServoMoveTask& t) {
            t.run(nullptr);
            t.run(nullptr);
        });
    }
}

// While the follower brings the arm to rest, whichever of the operator's
// command and the protective stop came first says how the move ends.
TEST_F(ServoMoveTaskTest, TheFirstOfTheOperatorsCommandAndTheProtectiveStopDecidesTheEnd) {
    const char* const protective = MoveTaskRun::kServoStoppedByProtectiveStop;
    struct Case {
        const char* name;
        TaskStateCommand operatorCommand;
        // Chooses which of the two events comes before the first stopping tick; the other follows
        // one tick later, while the arm is still moving.
        bool protectiveStopFirst;
        State end;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"the operator's stop, then the protective stop", TSC_Stop, false, State::Finished, nullptr},
        {"the operator's pause, then the protective stop", TSC_Pause, false, State::Finished, nullptr},
        {"the protective stop, then the operator's stop", TSC_Stop, true, State::Stopped, protective},
        {"the protective stop, then the operator's pause", TSC_Pause, true, State::Stopped, protective},
        {"the protective stop, then the operator's abort", TSC_Abort, true, State::Stopped, protective},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves room for the second event: the move needs four stopping ticks to end, and the
        // second event comes after the first of them.
        follower.restTicks = 3;
        // The follower is shared by the cases and its count stands at 4 after a finished one. Left
        // there, the next case would finish in its first stopping tick (4 >= 3), before the second
        // event could come.
        follower.stoppingTicks = 0;
        auto t = std::make_shared<ServoMoveTask>();
        t->run(nullptr);
        t->run(nullptr);
        ASSERT_EQ(State::Running, t->getTaskState());
        auto operatorGives = [&] { t->setTaskStateCommand(c.operatorCommand); };
        auto protectiveStopRises = [] { GlobalValue::s_safety_stop2 = true; };
        if (c.protectiveStopFirst) {
            protectiveStopRises();
        } else {
            operatorGives();
        }
        // Uses up the count 0 of 3, so the task has seen the first event and is still Running when
        // the second one comes.
        t->run(nullptr);
        if (c.protectiveStopFirst) {
            operatorGives();
        } else {
            protectiveStopRises();
        }
        // The remaining counts 1, 2 and 3 take exactly three ticks, and the last of them finishes
        // the move.
        for (int tick = 0; tick < follower.restTicks && !t->isEnded(); ++tick) t->run(nullptr);
        EXPECT_TRUE(t->isEnded());
        EXPECT_EQ(c.end, t->getTaskState());
        // A null reason is expected where the operator came first: such an end carries no fixed
        // error code.
        EXPECT_EQ(c.reason, t->getFixedErrorCode());
        // The flag is global and would otherwise stop the next case before its own events.
        GlobalValue::s_safety_stop2 = false;
    }
}

TEST_F(ServoMoveTaskTest, SafetyStopsEndTheTaskWithSixAndResetTheFollower) {
    for (const test::SafetyStop& c : test::kSafetyStops) {
        follower.resets = 0;
        controller.resets = 0;
        auto t = std::make_shared<ServoMoveTask>();
        t->run(nullptr);
        t->run(nullptr);
        // Throws away the marks of the two good ticks, so the comparison below sees those of the
        // stopping tick alone.
        checkpoints();
        *c.flag = true;
        // A single tick must do it all: end the task, reset the follower and the controller, and
        // hand back the mode.
        t->run(nullptr);
        EXPECT_TRUE(t->isEnded()) << c.name;
        EXPECT_EQ(State::Error, t->getTaskState()) << c.name;
        EXPECT_EQ(c.reason, t->getErrorCode()) << c.name;
        EXPECT_EQ(1, follower.resets) << c.name;
        EXPECT_EQ(1, controller.resets) << c.name;
        EXPECT_EQ(0, GlobalValue::s_robot_control_mode.load()) << c.name;
        EXPECT_FALSE(GlobalValue::s_moving_with_force_control.load()) << c.name;
        // Offsets 2 to 4 are missing, so the tick left the usual path right after the stop was
        // noticed.
        EXPECT_EQ((std::vector<int>{kBase, kBase + 1, kBase + 5}), checkpoints()) << c.name;
        *c.flag = false;
    }
}

// A follower error takes two ticks to end the task: the failing tick raises the category-1 stop
// and leaves the task open, and the next one meets that stop and ends it with Error.
TEST_F(ServoMoveTaskTest, FollowerErrorRaisesStopOneAndTheTaskEndsWithSixNextTick) {
    struct Case {
        const char* name;
        int ticksBefore;  // good ticks before the failing one
        int initResult;
        int executeResult;
    };
    const std::vector<Case> cases = {
        {"init refuses the first tick", 0, 7, 0},
        {"execute fails in the second tick", 1, 0, 9},
        {"execute fails while running", 4, 0, 9},
    };
    for (const Case& c : cases) {
        // Assigning a new double clears the counters, the forced results and the held task, while
        // the object keeps its address, so the pointer in the global slot stays valid.
        follower = ServoFollowerDouble{};
        controller.resets = 0;
        auto t = std::make_shared<ServoMoveTask>();
        for (int i = 0; i < c.ticksBefore; ++i) t->run(nullptr);
        // The errors are set only after the good ticks, so they strike in the chosen one. With
        // ticksBefore 1 the first tick initialises, and in the second init succeeds again before
        // execute returns 9.
        follower.initResult = c.initResult;
        follower.executeResult = c.executeResult;
        t->run(nullptr);
        EXPECT_TRUE(GlobalValue::s_safety_stop1.load()) << c.name;
        EXPECT_FALSE(GlobalValue::s_safety_stop1_finish.load()) << c.name;
        EXPECT_FALSE(GlobalValue::s_moving_with_force_control.load()) << c.name;
        EXPECT_FALSE(t->isEnded()) << c.name;
        t->run(nullptr);
        EXPECT_TRUE(t->isEnded()) << c.name;
        EXPECT_EQ(State::Error, t->getTaskState()) << c.name;
        EXPECT_EQ(0, GlobalValue::s_robot_control_mode.load()) << c.name;
        EXPECT_EQ(1, controller.resets) << c.name;
        // Both flags are global; left raised, the stop would end the next case's task before its
        // follower could fail.
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop1_finish = true;
    }
}

TEST_F(ServoMoveTaskTest, WithoutFollowerOrOwnerTheTaskEndsAsErrorWithoutThrowing) {
    GlobalValue::s_servo_move = nullptr;
    auto t = std::make_shared<ServoMoveTask>();
    // With no follower one tick is enough to end the task, unlike a follower error, which needs a
    // second.
    EXPECT_NO_THROW(t->run(nullptr));
    EXPECT_TRUE(t->isEnded());
    EXPECT_EQ(State::Error, t->getTaskState());
    EXPECT_EQ(0, GlobalValue::s_robot_control_mode.load());
    // Kept in a variable because draining empties the queue, and both the number and the text of
    // the errors are checked.
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_STREQ("Servo move interface not available", errors[0].detail);

    // A task no shared pointer owns cannot hand itself over.
    GlobalValue::s_servo_move = &follower;
    // Built on the stack, so there is no shared pointer it could pass to init. It has to end
    // itself before the call, which is why the follower's init count stays 0.
    ServoMoveTask unowned;
    EXPECT_NO_THROW(unowned.run(nullptr));
    EXPECT_TRUE(unowned.isEnded());
    EXPECT_EQ(State::Error, unowned.getTaskState());
    EXPECT_EQ(0, follower.inits);
}

TEST_F(ServoMoveTaskTest, TicksAllocateNothing) {
    // Both tasks are built before the counting starts, since make_shared itself allocates.
    auto first = std::make_shared<ServoMoveTask>();
    auto second = std::make_shared<ServoMoveTask>();
    first->run(nullptr);
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 20; ++i) first->run(nullptr);
    // The first tick of this task lies inside the counted stretch, so initialising and replacing a
    // running task must not allocate either.
    second->run(nullptr);  // replaces the first
    first->run(nullptr);
    second->run(nullptr);
    // With restTicks at 0 the stop finishes the move in the very next tick, so the ending is
    // counted too.
    second->setTaskStateCommand(TSC_Stop);
    second->run(nullptr);
    // Read before the other checks and before checkpoints(), which returns a vector and could add
    // allocations of its own.
    EXPECT_EQ(0u, scope.count());
    EXPECT_TRUE(first->isEnded());
    EXPECT_TRUE(second->isEnded());
    checkpoints();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
