// The jog step (arm jog and external-axis jog) and the speed move's task,
// against a motion command controller that reports a fixed state: end
// states, safety and protective stops, a refused hand-over, the recovery
// branch, the crash-trace checkpoints and the allocation-free step.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/MoveTaskController.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/motion/test/MoveStepSuite.h"
#include "control/task/motion/test/StreamTaskCases.h"

namespace rc::control {
namespace {

using State = Task::StateTask;
using test::drainErrors;

// Reports `reported` from both listeners; counts the calls.
class ReportingController : public MoveTaskController {
public:
    // Stands for the hand-over of a move. A result of 0 accepts it; the tests set another value to
    // have it refused.
    int init(const std::shared_ptr<Task>&) override {
        ++inits;
        return initResult;
    }
    // For Paused it also clears the flag it was given, as a controller does that wants a recovery
    // later. This lets the tests see whether a jog passes that wish on to the global flag.
    void moveTaskStateListen(const std::shared_ptr<Task>& task, bool& recoveryFinish) override {
        ++listens;
        task->setTaskState(reported);
        if (reported == State::Paused) recoveryFinish = false;
    }
    int moveRecoveryInit(const std::shared_ptr<Task>&) override {
        ++recoveryInits;
        return recoveryInitResult;
    }
    // The counterpart for the recovery move: the flag turns true only once the recovery is
    // reported as finished.
    void moveRecoveryStateListen(const std::shared_ptr<Task>& task, bool& recoveryFinish) override {
        ++recoveryListens;
        task->setTaskState(reported);
        if (reported == State::Finished) recoveryFinish = true;
    }
    void reset() override { ++resets; }
    void switchProtectiveStop(const bool& on) override { protectiveOn = on; }

    // Read at the moment of a listen call, so a test sets it before the step that is meant to see
    // it.
    State reported = State::Running;
    int initResult = 0;
    int recoveryInitResult = 0;
    // The counters only go up. Tests that loop over several jogs therefore take a value before the
    // step and compare the difference.
    int inits = 0, listens = 0, recoveryInits = 0, recoveryListens = 0, resets = 0;
    bool protectiveOn = false;
};

class MoveJogRunTest : public test::MoveStepSuite<ReportingController> {
protected:
    // This hides the function of the same name in the base class, and the test framework calls
    // just this one, so the base's set-up has to be called from here. The factory is filled for
    // the test that creates a task by name.
    static void SetUpTestSuite() {
        TaskBeanFactory::init();
        MoveStepSuite::SetUpTestSuite();
    }

    // Both jog classes, made as every creator makes them.
    static std::vector<std::shared_ptr<Task>> jogs() {
        // New objects on each call, because a jog that has ended cannot be used for the next case.
        return {std::make_shared<MoveJogTask>(), std::make_shared<MoveJogEAxisTask>()};
    }
};

// Each case steps each jog twice: the first step shows the outcome, the second shows that an ended
// jog is left alone while a running one goes on.
TEST_F(MoveJogRunTest, JogEndsByWhatTheControllerReports) {
    struct Case {
        const char* name;
        State reported;
        bool ended;
        State end;
        int resets;  // of the controller
    };
    const std::vector<Case> cases = {
        {"running goes on", State::Running, false, State::Running, 0},
        {"blend window goes on", State::Interrupt, false, State::Interrupt, 0},
        {"finished", State::Finished, true, State::Finished, 0},
        // A paused jog stopped short of what it was asked: not a success. Its
        // rest is dropped; nothing is left for a recovery to bring back.
        {"paused ends as aborted", State::Paused, true, State::Aborted, 1},
        {"aborted", State::Aborted, true, State::Aborted, 0},
        {"error", State::Error, true, State::Error, 0},
    };
    for (const Case& c : cases) {
        for (const std::shared_ptr<Task>& t : jogs()) {
            // The flags are global and outlive a jog, so they are put back before each one.
            test::clearMoveFlags();
            controller.reported = c.reported;
            // Set on purpose, so that the check below proves the step cleared it and not that it
            // was never set.
            GlobalValue::s_moving_with_force_control = true;
            const int resetsBefore = controller.resets;
            t->run(nullptr);
            EXPECT_EQ(c.ended, t->isEnded()) << c.name << t->getSubtaskType();
            EXPECT_EQ(c.end, t->getTaskState()) << c.name << t->getSubtaskType();
            EXPECT_EQ(resetsBefore + c.resets, controller.resets) << c.name << t->getSubtaskType();
            // Matters most for the paused case: the controller cleared the flag it was handed, yet
            // the global one must stay true, or the next jog would go into the recovery branch.
            EXPECT_TRUE(GlobalValue::s_move_recovery_finish) << c.name << t->getSubtaskType()
                                                             << ": the controller left normal mode";
            EXPECT_FALSE(GlobalValue::s_moving_with_force_control) << c.name;
            // The path of a plain jog step. 0x3000101 is missing because no safety stop was met,
            // and 0x3000102 and 0x3000103 because no recovery was pending. Reading the checkpoints
            // also empties them.
            EXPECT_EQ((std::vector<int>{0x3000100, 0x3000104, 0x3000105, 0x3000106}), checkpoints()) << c.name;
            // Taken between the two steps, so that a second hand-over of an ended jog would show
            // as a difference.
            const int inits = controller.inits;
            t->run(nullptr);
            if (c.ended) {
                EXPECT_EQ(inits, controller.inits) << c.name << ": an ended jog is left alone";
                EXPECT_EQ(std::vector<int>{0x3000100}, checkpoints()) << c.name;
            }
            // Empties what the second step of a jog still running has left, so that the next jog's
            // list starts from nothing.
            checkpoints();
        }
    }
    // No outcome in the table adds an error record, not even the one in which the controller
    // reports Error.
    EXPECT_TRUE(drainErrors().empty());
}

// A safety stop is looked at before the hand-over: the controller is reset once, init is not
// called and the jog ends as Error within the same step.
TEST_F(MoveJogRunTest, SafetyStopsEndTheJogAndResetTheController) {
    for (const test::SafetyStop& c : test::kSafetyStops) {
        for (const std::shared_ptr<Task>& t : jogs()) {
            test::clearMoveFlags();
            *c.flag = true;
            // A jog from a program is ended like any other.
            t->source = Task::Program;
            const int inits = controller.inits;
            const int resets = controller.resets;
            t->run(nullptr);
            EXPECT_TRUE(t->isEnded()) << c.name;
            EXPECT_EQ(State::Error, t->getTaskState()) << c.name;
            EXPECT_EQ(resets + 1, controller.resets) << c.name;
            EXPECT_EQ(inits, controller.inits) << c.name;
            EXPECT_TRUE(GlobalValue::s_move_recovery_finish) << c.name << ": no recovery for a jog";
            // 0x3000101 marks the safety branch and takes the place of the hand-over's 0x3000104
            // and 0x3000105. The step still passes its last checkpoint, 0x3000106.
            EXPECT_EQ((std::vector<int>{0x3000100, 0x3000101, 0x3000106}), checkpoints()) << c.name;
        }
    }
}

TEST_F(MoveJogRunTest, ProtectiveStopStopsTheJogBeforeItIsHandedOver) {
    // Set once for both jogs; the loop must not clear the move flags, as the stop has to be
    // standing when the second jog is stepped.
    GlobalValue::s_safety_stop2 = true;
    for (const std::shared_ptr<Task>& t : jogs()) {
        // Put back for each jog, or the second would pass on what the first one switched on.
        controller.protectiveOn = false;
        // Starting from Run makes the change to Stop visible as the step's own doing.
        t->setTaskStateCommand(TSC_Run);
        t->run(nullptr);
        EXPECT_EQ(TSC_Stop, t->getTaskStateCommand());
        EXPECT_TRUE(controller.protectiveOn);
        EXPECT_FALSE(t->isEnded()) << "the controller brings it to rest";
    }
    // One hand-over for each of the two jogs. Unlike a safety stop, the protective stop does not
    // skip init: the jog goes to the controller with its stop command already set.
    EXPECT_EQ(2, controller.inits);
}

// The controller finishes every stopped jog; a jog that the protective stop
// (or a zone's stop) ended never got where it was going, so it ends as
// stopped and says why. A jog someone stopped or aborted before the
// protective stop came ends as before, with no reason of the stop's.
TEST_F(MoveJogRunTest, AJogTheControllerStopsEndsStoppedWithItsReason) {
    struct Case {
        const char* name;
        TaskStateCommand before;  // the jog's command when the step comes
        const char* reason;       // a reason given with that command, or null
        bool protective;
        State reported;           // once stopped
        State end;
        const char* said;         // the jog's reason at its end
    };
    const char* const protectiveText = MoveTaskRun::kJogStoppedByProtectiveStop;
    // The rows "zone's stop" and "operator's stop" differ in their input by the reason alone: with
    // a reason a finished jog ends as Stopped, without one it stays Finished. A controller error
    // keeps the state Error but does not lose the reason.
    const Case cases[] = {
        {"protective stop", TSC_Run, nullptr, true, State::Finished, State::Stopped, protectiveText},
        {"protective stop, controller error", TSC_Run, nullptr, true, State::Error, State::Error, protectiveText},
        {"zone's stop", TSC_Stop, MoveTaskRun::kStoppedAtZoneEntry, false, State::Finished, State::Stopped,
         MoveTaskRun::kStoppedAtZoneEntry},
        {"operator's stop", TSC_Stop, nullptr, false, State::Finished, State::Finished, ""},
        {"operator's stop, then the protective stop", TSC_Stop, nullptr, true, State::Finished, State::Finished, ""},
        {"abort, then the protective stop", TSC_Abort, nullptr, true, State::Aborted, State::Aborted, ""},
    };
    for (const Case& c : cases) {
        for (const std::shared_ptr<Task>& t : jogs()) {
            SCOPED_TRACE(std::string(c.name) + ", sub type " + std::to_string(t->getSubtaskType()));
            test::clearMoveFlags();
            controller.reported = State::Running;
            t->setTaskStateCommand(TSC_Run);
            // The first of three steps: the jog is handed over and running before any stop
            // arrives.
            t->run(nullptr);
            ASSERT_FALSE(t->isEnded());
            if (c.reason != nullptr) t->setFixedErrorCode(c.reason);
            // In the row "operator's stop, then the protective stop" the command is already Stop
            // when the protective stop is seen, so no reason is added and the jog ends as
            // Finished.
            t->setTaskStateCommand(c.before);
            GlobalValue::s_safety_stop2 = c.protective;
            // The second step notices the stop while the controller still reports Running, so the
            // jog cannot end here yet.
            t->run(nullptr);
            controller.reported = c.reported;
            // The third step meets the final report. For the first row: command Run, protective
            // stop seen in step two, Finished reported now, and the jog ends as Stopped with the
            // protective stop's text.
            t->run(nullptr);
            EXPECT_TRUE(t->isEnded());
            EXPECT_EQ(c.end, t->getTaskState());
            EXPECT_EQ(std::string(c.said), t->getErrorCode());
        }
    }
}

TEST_F(MoveJogRunTest, RefusedJogEndsAtOnceAndRequestsStop1) {
    controller.initResult = 0x00030002;
    for (const std::shared_ptr<Task>& t : jogs()) {
        // The first jog leaves s_safety_stop1 set. Without clearing it, the check for the second
        // jog would prove nothing.
        test::clearMoveFlags();
        const int listens = controller.listens;
        t->run(nullptr);
        EXPECT_TRUE(t->isEnded());
        EXPECT_EQ(State::Error, t->getTaskState());
        EXPECT_TRUE(GlobalValue::s_safety_stop1);
        // The stop is requested and not yet carried out, so its finish flag has to be false.
        EXPECT_FALSE(GlobalValue::s_safety_stop1_finish);
        // After a refused init there is no move to ask about, so the listener must not be called
        // in that step.
        EXPECT_EQ(listens, controller.listens);
    }
}

// With a recovery pending, the step starts the recovery move in place of the jog's own:
// moveRecoveryInit is called once and init not at all.
TEST_F(MoveJogRunTest, PendingRecoveryDrivesTheRecoveryMove) {
    struct Case {
        const char* name;
        int recoveryInitResult;
        State reported;
        bool ended;
        State end;
        bool stop1;
    };
    const std::vector<Case> cases = {
        {"recovery runs", 0, State::Running, false, State::Running, false},
        {"recovery done", 0, State::Finished, true, State::Finished, false},
        {"recovery paused ends as aborted", 0, State::Paused, true, State::Aborted, false},
        {"recovery refused", 0x00030000, State::Running, true, State::Error, true},
    };
    for (const Case& c : cases) {
        test::clearMoveFlags();
        // Must follow the clearing of the flags, which leaves this one true, meaning that nothing
        // is pending.
        GlobalValue::s_move_recovery_finish = false;
        controller.recoveryInitResult = c.recoveryInitResult;
        controller.reported = c.reported;
        auto t = std::make_shared<MoveJogTask>();
        const int recoveryInits = controller.recoveryInits;
        const int inits = controller.inits;
        t->run(nullptr);
        EXPECT_EQ(recoveryInits + 1, controller.recoveryInits) << c.name;
        EXPECT_EQ(inits, controller.inits) << c.name;
        EXPECT_EQ(c.ended, t->isEnded()) << c.name;
        EXPECT_EQ(c.end, t->getTaskState()) << c.name;
        EXPECT_EQ(c.stop1, GlobalValue::s_safety_stop1.load()) << c.name;
        // The recovery branch has its own pair, 0x3000102 and 0x3000103, where a plain jog has
        // 0x3000104 and 0x3000105. The refused recovery passes the same points.
        EXPECT_EQ((std::vector<int>{0x3000100, 0x3000102, 0x3000103, 0x3000106}), checkpoints()) << c.name;
    }
}

TEST_F(MoveJogRunTest, WithoutControllerTheJogEndsAsError) {
    MoveTaskLinks::setMoveControl(nullptr);
    for (const std::shared_ptr<Task>& t : jogs()) {
        t->run(nullptr);
        EXPECT_TRUE(t->isEnded());
        EXPECT_EQ(State::Error, t->getTaskState());
        // Draining inside the loop restarts the count, so this asks for one record from each jog,
        // not one in total.
        EXPECT_EQ(1u, drainErrors().size());
    }
}

TEST_F(MoveJogRunTest, JogStepAllocatesNothing) {
    for (const std::shared_ptr<Task>& t : jogs()) {
        controller.reported = State::Running;
        // The first step, with its hand-over, is kept out of the count; what must not allocate is
        // the repeated step after it.
        t->run(nullptr);
        // Has to come before the scope opens, since it returns a vector, which may allocate on
        // this thread.
        checkpoints();
        brix::test::ThreadAllocScope scope;
        // Ten running steps and then the one that ends the jog are counted together, eleven in
        // all.
        for (int i = 0; i < 10; ++i) t->run(nullptr);
        controller.reported = State::Finished;
        t->run(nullptr);
        // Read before the calls below, so that the test's own allocations do not enter the count.
        EXPECT_EQ(0u, scope.count());
        EXPECT_TRUE(t->isEnded());
        checkpoints();
    }
}

// ---- the speed move's task ----

TEST_F(MoveJogRunTest, SpeedTaskIsRegisteredDescribedAndCopied) {
    auto made = std::dynamic_pointer_cast<MoveSpeedTask>(TaskBeanFactory::createTaskByName("moveSpeed"));
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(2, made->getMainTaskType());
    EXPECT_EQ(10, made->getSubtaskType());
    EXPECT_EQ(MoveSpeedTask::kJointSpeed, made->type);

    MoveSpeedTask t;
    // Seven values are set, but the description shows six: 9.0 does not appear in the text below.
    // The copy is compared as a whole, so it must carry the seventh too.
    t.target_vel = {0.5, -1.25, 0.0, 2.0, 0.125, -0.75, 9.0};
    t.acc = 1.5;
    t.type = 0;
    t.time = 2500.0;
    EXPECT_EQ("MoveSpeedTask:target_vel:0.500000,-1.250000,0.000000,2.000000,0.125000,-0.750000 acc:1.500000 "
              "type:0 time:2500.000000",
              t.getDescribe());
    const auto copy = std::dynamic_pointer_cast<MoveSpeedTask>(t.copy());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(t.target_vel, copy->target_vel);
    EXPECT_EQ(1.5, copy->acc);
    EXPECT_EQ(0, copy->type);
    EXPECT_EQ(2500.0, copy->time);
}

TEST_F(MoveJogRunTest, SpeedTaskRunsTheCommonStepOnTheJogCheckpoints) {
    auto t = std::make_shared<MoveSpeedTask>();
    controller.reported = State::Running;
    t->run(nullptr);
    // The speed move shares 0x3000100 and 0x3000106 with the jogs and then passes 0x3000107 and
    // 0x3000108, which no jog step in these tests reaches.
    EXPECT_EQ((std::vector<int>{0x3000100, 0x3000106, 0x3000107, 0x3000108}), checkpoints());
    controller.reported = State::Paused;
    t->run(nullptr);
    // The difference from a jog, which ends as Aborted on the same report.
    EXPECT_FALSE(t->isEnded()) << "a paused speed move waits";
    EXPECT_EQ(State::Paused, t->getTaskState());
    // A pending recovery starts the recovery move every cycle, whatever the state.
    GlobalValue::s_move_recovery_finish = false;
    // Two steps must add two calls; a step that started the recovery just once would give a
    // difference of 1.
    const int before = controller.recoveryInits;
    t->run(nullptr);
    t->run(nullptr);
    EXPECT_EQ(before + 2, controller.recoveryInits);
    checkpoints();
    // A task no shared pointer owns cannot be handed over.
    MoveSpeedTask loose;
    loose.run(nullptr);
    EXPECT_TRUE(loose.isEnded());
    EXPECT_EQ(State::Error, loose.getTaskState());
}

}  // namespace
}  // namespace rc::control
