// The run step of the planned moves, driven tick by tick against a scripted
// motion command controller: hand-over, end states, safety stops (pause for a
// later recovery or end), protective stop, refused hand-over, recovery, wait
// conditions of the tracking functions, and the branch without controllers.
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "TaskTestSupport.h"
#include "control/task/motion/test/MoveStepSuite.h"
#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/model/DataBlock.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/motion/MoveTasks.h"

namespace rc::control {
namespace {

using State = Task::StateTask;
using test::drainErrors;

// A motion command controller whose listener reports the states of a script,
// one per call (the last one repeats). It allocates nothing per call.
class ScriptedController : public MoveTaskController {
public:
    // Fixed arrays of this size keep the listener free of allocations, which the allocation test
    // depends on. Callers keep their scripts within this length.
    static constexpr std::size_t kMaxScript = 8;

    // A new script does not rewind the reading position, which is the listens counter. A test that
    // reuses the controller with several states has to zero listens first, or its first step
    // starts in the middle of the script.
    void script(std::initializer_list<State> states) {
        n_ = 0;
        for (State s : states) script_[n_++] = s;
    }
    // The recovery script is kept apart from the normal one and has its own position,
    // recoveryListens, so a test can script a pause and the recovery after it independently.
    void recoveryScript(std::initializer_list<State> states) {
        rn_ = 0;
        for (State s : states) recovery_[rn_++] = s;
    }

    // Zero means the move is accepted, and a test sets initResult to 1 to have it refused. The raw
    // task pointer is stored for comparing identity and owns nothing.
    int init(const std::shared_ptr<Task>& task) override {
        ++inits;
        lastTask = task.get();
        return initResult;
    }
    void moveTaskStateListen(const std::shared_ptr<Task>& task, bool& recoveryFinish) override {
        // The position is held at the last state: with two states and listens at 5, min(5, 1)
        // gives index 1. The empty script is handled first, because n_ - 1 would wrap around for
        // an unsigned zero.
        const State s = n_ == 0 ? State::Running : script_[std::min<std::size_t>(listens, n_ - 1)];
        ++listens;
        task->setTaskState(s);
        // A reported pause also marks a recovery as pending, through the caller's flag; the other
        // states leave that flag as it was.
        if (s == State::Paused) recoveryFinish = false;
    }
    // Calls are counted even when the start is refused, and a non-zero recoveryInitResult makes it
    // fail.
    int moveRecoveryInit(const std::shared_ptr<Task>&) override {
        ++recoveryInits;
        return recoveryInitResult;
    }
    void moveRecoveryStateListen(const std::shared_ptr<Task>& task, bool& recoveryFinish) override {
        const State s = rn_ == 0 ? State::Running : recovery_[std::min<std::size_t>(recoveryListens, rn_ - 1)];
        ++recoveryListens;
        task->setTaskState(s);
        // Any state other than Running and Paused closes the recovery. While the script reports
        // one of those two, the flag stays false and the next step comes back to the recovery
        // branch.
        if (s != State::Running && s != State::Paused) recoveryFinish = true;
    }
    void reset() override { ++resets; }
    // Only switching on is counted; a call that switches the stop off leaves no trace here.
    void switchProtectiveStop(const bool& on) override {
        if (on) ++protectiveOn;
    }

    int initResult = 0;
    int recoveryInitResult = 0;
    int inits = 0;
    int listens = 0;
    int recoveryInits = 0;
    int recoveryListens = 0;
    int resets = 0;
    int protectiveOn = 0;
    Task* lastTask = nullptr;

private:
    std::array<State, kMaxScript> script_{};
    // A length of zero means that no script was given, and the listener then reports Running on
    // each call.
    std::size_t n_ = 0;
    std::array<State, kMaxScript> recovery_{};
    std::size_t rn_ = 0;
};

// One class plays the force, conveyor and queue conveyor controllers. Its answers are set by the
// test and stay until changed, and checks counts the wait question but not the over-limit one.
class FixedCondition : public MoveWaitCondition {
public:
    bool checkWaitCondition() override {
        ++checks;
        return wait;
    }
    bool checkConveyorOverLimit() override { return overLimit; }
    bool wait = false;
    bool overLimit = false;
    int checks = 0;
};

class MoveTaskRunTest : public test::MoveStepSuite<ScriptedController> {
protected:
    // The fixture's own part comes first and the base set-up last, as the base class requires.
    // Several tests call this again for each case to get a new task and idle flags; the controller
    // object is the same one throughout, so its counters and script carry over and have to be
    // reset by the test.
    void SetUp() override {
        MoveTaskLinks::setForceControl(nullptr);
        MoveTaskLinks::setCoordControl(nullptr);
        MoveTaskLinks::setCoordQControl(nullptr);
        task = std::make_shared<MovejTask>();
        // Program is the one source in these tests whose move a safety stop can pause. Tests that
        // need the move ended instead choose WebUI or Rpc.
        task->source = Task::Program;
        MoveStepSuite::SetUp();
    }
    // The conditions linked by the tests are local objects, so the links are dropped here before
    // another test can step through them.
    void TearDown() override {
        MoveTaskLinks::setForceControl(nullptr);
        MoveTaskLinks::setCoordControl(nullptr);
        MoveTaskLinks::setCoordQControl(nullptr);
        MoveStepSuite::TearDown();
    }

    // One call stands for one control tick and runs on the test's own thread, so flags and
    // counters can be read right after it.
    void step() { task->run(nullptr); }

    std::shared_ptr<MovejTask> task;
};

TEST_F(MoveTaskRunTest, HandsOverFollowsAndEndsWithTheControllersState) {
    // The three steps read indexes 0, 1 and 2 of this script, so the move is still running after
    // the second step and ends in the third.
    controller.script({State::Running, State::Running, State::Finished});
    step();
    EXPECT_EQ(State::Running, task->getTaskState());
    EXPECT_FALSE(task->isEnded());
    EXPECT_TRUE(GlobalValue::s_moving_with_force_control);
    EXPECT_EQ(task.get(), controller.lastTask) << "the controller gets the task itself";
    // These are the marks of a full step with an accepted hand-over, in the order they were
    // pushed. A refused hand-over stops after 0x3000006, as the refusal test below shows.
    EXPECT_EQ((std::vector<int>{0x3000000, 0x3000006, 0x3000007, 0x3000008}), checkpoints());
    step();
    EXPECT_FALSE(task->isEnded());
    step();
    EXPECT_TRUE(task->isEnded());
    EXPECT_EQ(State::Finished, task->getTaskState());
    // The moving flag has to fall in the same step that ends the task, not one tick later.
    EXPECT_FALSE(GlobalValue::s_moving_with_force_control);
    EXPECT_EQ(3, controller.inits) << "the hand-over is repeated until the end; the controller takes it once";
    EXPECT_EQ(3, controller.listens);
    EXPECT_TRUE(drainErrors().empty());
}

// Finished, Aborted and Error end the task, while Paused and Interrupt keep it open. Those two
// differ in the moving flag: a paused move is at rest, a move in its blend window still counts as
// moving.
TEST_F(MoveTaskRunTest, EndStatesAndPauseReportedByTheController) {
    struct Case {
        const char* name;
        State reported;
        bool ended;
        bool moving;
    };
    const Case cases[] = {
        {"finished", State::Finished, true, false},
        {"aborted", State::Aborted, true, false},
        {"planner error", State::Error, true, false},
        {"paused keeps the task and clears the moving flag", State::Paused, false, false},
        {"blend window keeps running", State::Interrupt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new task is needed for each case, since an ended one would return from the step at
        // once and the next reported state would not be looked at.
        SetUp();
        controller.listens = 0;
        controller.script({c.reported});
        step();
        EXPECT_EQ(c.ended, task->isEnded());
        EXPECT_EQ(c.reported, task->getTaskState());
        EXPECT_EQ(c.moving, GlobalValue::s_moving_with_force_control.load());
    }
}

// The planner ends every stopped move as finished; only a stop the
// controller gives on its own account (an interference zone's entry, an
// error record's stop reaction), which cuts the move short, ends it as
// stopped, and its reason is the reply. Any other end stays the planner's.
TEST_F(MoveTaskRunTest, AMoveTheControllerStopsEndsStoppedWithItsReason) {
    // A case combines the reason already stored in the task, the command it carries and the state
    // the planner reports; the end state follows from all three.
    struct Case {
        const char* name;
        const char* reason;  // the fixed reason the stop gave, or null
        TaskStateCommand command;
        State reported;
        State end;
    };
    // Stopped results only when three things meet: the reason is one of the two controller stops,
    // the command is Stop and the planner reports Finished. Changing any one of them leaves the
    // reported state as the end state.
    const Case cases[] = {
        {"zone stop, planner at rest", MoveTaskRun::kStoppedAtZoneEntry, TSC_Stop, State::Finished, State::Stopped},
        {"operator's stop", nullptr, TSC_Stop, State::Finished, State::Finished},
        {"zone stop, planner error", MoveTaskRun::kStoppedAtZoneEntry, TSC_Stop, State::Error, State::Error},
        {"zone stop turned into an abort", MoveTaskRun::kStoppedAtZoneEntry, TSC_Abort, State::Aborted, State::Aborted},
        {"another reason", MoveTaskRun::kRefusedByController, TSC_Stop, State::Finished, State::Finished},
        {"error record's stop, planner at rest", MoveTaskRun::kStoppedByErrorRecord, TSC_Stop, State::Finished,
         State::Stopped},
        {"error record's stop, planner error", MoveTaskRun::kStoppedByErrorRecord, TSC_Stop, State::Error,
         State::Error},
        {"error record's stop turned into an abort", MoveTaskRun::kStoppedByErrorRecord, TSC_Abort, State::Aborted,
         State::Aborted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        task->source = Task::WebUI;
        // The reset matters here. With listens left at 2 by the case before, min(2, 1) would pick
        // the second state at once, and the move would end before its reason and command are set.
        controller.listens = 0;
        controller.script({State::Running, c.reported});
        step();
        // The reason arrives between two steps, as it does for a move that is already under way.
        // The operator's stop sets none, and its reply stays empty.
        if (c.reason != nullptr) task->setFixedErrorCode(c.reason);
        task->setTaskStateCommand(c.command);
        step();
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(c.end, task->getTaskState());
        // The reason remains the reply in every case, including those whose end state is Error or
        // Aborted.
        EXPECT_EQ(std::string(c.reason != nullptr ? c.reason : ""), task->getErrorCode());
    }
}

TEST_F(MoveTaskRunTest, AnEndedTaskOnlyClearsTheMovingFlag) {
    task->setToEnd(State::Finished);
    // The flags are set against their idle values, so that a step which touched more than the
    // moving flag would be noticed.
    GlobalValue::s_moving_with_force_control = true;
    GlobalValue::s_safety_stop1 = true;
    GlobalValue::s_move_recovery_finish = false;
    step();
    EXPECT_FALSE(GlobalValue::s_moving_with_force_control);
    EXPECT_TRUE(GlobalValue::s_safety_stop1);
    EXPECT_FALSE(GlobalValue::s_move_recovery_finish);
    // The counts cannot be negative, so a sum of zero means that none of the three calls was made.
    EXPECT_EQ(0, controller.inits + controller.resets + controller.listens);
    // An ended task pushes the first mark and returns before the closing 0x3000008.
    EXPECT_EQ(std::vector<int>{0x3000000}, checkpoints());
}

TEST_F(MoveTaskRunTest, AnEndStateReachedBeforeTheStepEndsTheTaskWithoutTheController) {
    // setTaskState changes the state but does not end the task. The step turns that state into a
    // real end, and neither the hand-over nor the listener is called on the way.
    task->setTaskState(State::Finished);
    step();
    EXPECT_TRUE(task->isEnded());
    EXPECT_EQ(State::Finished, task->getTaskState());
    EXPECT_EQ(0, controller.inits);
    EXPECT_EQ(0, controller.listens);
}

// The fields down to recoveryBefore set the scene and the rest hold the expected outcome. The
// recovery fields mirror s_move_recovery_finish, so false means that a recovery is still pending.
struct SafetyCase {
    const char* name;
    int stop;  // 0 category 0, 1 category 1, 2 zero-force stop
    Task::SourceFrom source;
    TaskStateCommand command;
    bool force;
    bool conveyor;
    bool queueConveyor;
    bool recoveryBefore;
    // expected
    bool paused;
    bool recoveryAfter;
    int checkpoint;
};

// A move is paused only if its source is Program, it carries neither Stop nor Abort, and none of
// the three tracking functions is active. Failing one of these conditions ends it as Error. A Stop
// or Abort also gives up a recovery that was pending, while a WebUI move ended without a command
// leaves it pending.
TEST_F(MoveTaskRunTest, SafetyStopPausesAProgramMoveOrEndsIt) {
    const SafetyCase cases[] = {
        {"program move, category 1: paused for recovery", 1, Task::Program, TSC_None, false, false, false, true, true,
         false, 0x3000002},
        {"program move, category 0: paused", 0, Task::Program, TSC_Run, false, false, false, true, true, false,
         0x3000001},
        {"program move, zero-force stop: paused", 2, Task::Program, TSC_None, false, false, false, true, true, false,
         0x3000003},
        {"web move, category 1: ended", 1, Task::WebUI, TSC_None, false, false, false, true, false, true, 0x3000002},
        {"RPC move, category 0: ended", 0, Task::Rpc, TSC_None, false, false, false, true, false, true, 0x3000001},
        {"RPC move, zero-force stop: ended", 2, Task::Rpc, TSC_None, false, false, false, true, false, true, 0x3000003},
        {"program move with force control: ended", 0, Task::Program, TSC_None, true, false, false, true, false, true,
         0x3000001},
        {"program move with conveyor tracking: ended", 1, Task::Program, TSC_None, false, true, false, true, false,
         true, 0x3000002},
        {"program move with queue conveyor: ended", 2, Task::Program, TSC_None, false, false, true, true, false, true,
         0x3000003},
        {"stop command ends it and gives up a pending recovery", 1, Task::Program, TSC_Stop, false, false, false,
         false, false, true, 0x3000002},
        {"abort command ends it and gives up a pending recovery", 0, Task::Program, TSC_Abort, false, false, false,
         false, false, true, 0x3000001},
        {"other sources keep a pending recovery pending", 1, Task::WebUI, TSC_None, false, false, false, false, false,
         false, 0x3000002},
    };
    for (const SafetyCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        controller.resets = 0;
        controller.inits = 0;
        task->source = c.source;
        task->setTaskStateCommand(c.command);
        // The move is put in the running state first, so the stop meets it in mid-course and not
        // before its start.
        task->setTaskState(State::Running);
        GlobalValue::s_data_robot.forceControlActive = c.force;
        GlobalValue::s_data_robot.conveyorTrackingActive = c.conveyor;
        GlobalValue::s_data_robot.queueConveyorTrackingActive = c.queueConveyor;
        GlobalValue::s_move_recovery_finish = c.recoveryBefore;
        // The flag is raised beforehand, because the step has to clear it whether the move is
        // paused or ended.
        GlobalValue::s_moving_with_force_control = true;
        (c.stop == 0 ? GlobalValue::s_safety_stop0 : c.stop == 1 ? GlobalValue::s_safety_stop1
                                                                  : GlobalValue::s_safety_zfstop) = true;
        step();
        EXPECT_FALSE(GlobalValue::s_moving_with_force_control);
        // The safety branch takes the place of the hand-over, so a stopped robot is not given the
        // move again.
        EXPECT_EQ(0, controller.inits);
        EXPECT_EQ(c.recoveryAfter, GlobalValue::s_move_recovery_finish.load());
        // The middle mark tells which stop was acted on; the outer two are the same for a pause
        // and for an end.
        EXPECT_EQ((std::vector<int>{0x3000000, c.checkpoint, 0x3000008}), checkpoints());
        // These texts are compared with the task's reply in full, so rewording one in the run step
        // needs the same change here.
        const char* reason = c.stop == 0   ? "Safety stop 0 is active"
                             : c.stop == 1 ? "Safety stop 1 is active"
                                           : "The zero-force stop is active";
        if (c.paused) {
            EXPECT_FALSE(task->isEnded());
            EXPECT_EQ(State::Paused, task->getTaskState());
            EXPECT_EQ(0, controller.resets);
            EXPECT_EQ("", task->getErrorCode()) << "a pause is no refusal";
        } else {
            EXPECT_TRUE(task->isEnded());
            EXPECT_EQ(State::Error, task->getTaskState());
            // An ended move resets the controller once, whereas the pause above leaves it
            // untouched.
            EXPECT_EQ(1, controller.resets);
            EXPECT_EQ(reason, task->getErrorCode());
        }
    }
}

// With all three flags raised, a single stop mark appears. The step therefore acts on one stop per
// tick, and category 0 wins.
TEST_F(MoveTaskRunTest, CategoryZeroIsTestedBeforeTheOthers) {
    GlobalValue::s_safety_stop0 = true;
    GlobalValue::s_safety_stop1 = true;
    GlobalValue::s_safety_zfstop = true;
    step();
    EXPECT_EQ((std::vector<int>{0x3000000, 0x3000001, 0x3000008}), checkpoints());
}

// This stop does not end the move: it switches the controller's protective stop on and replaces
// the command with Pause. Stop and Abort outrank it, because overwriting them would turn a
// requested end into a pause.
TEST_F(MoveTaskRunTest, ProtectiveStopPausesUnlessStopOrAbortIsSet) {
    struct Case {
        const char* name;
        TaskStateCommand command;
        bool switched;
        TaskStateCommand after;
    };
    const Case cases[] = {
        {"running move is paused", TSC_Run, true, TSC_Pause},
        {"move without command is paused", TSC_None, true, TSC_Pause},
        {"stop command is kept", TSC_Stop, false, TSC_Stop},
        {"abort command is kept", TSC_Abort, false, TSC_Abort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The controller is shared by the cases, so without this the count would grow from case to
        // case.
        controller.protectiveOn = 0;
        GlobalValue::s_safety_stop2 = true;
        task->setTaskStateCommand(c.command);
        step();
        EXPECT_EQ(c.switched ? 1 : 0, controller.protectiveOn);
        EXPECT_EQ(c.after, task->getTaskStateCommand());
    }
}

// The end takes two steps. The first leaves the task open, sets the Stop command and raises the
// category 1 flag. The second finds that flag and enters the safety branch, where the Stop command
// rules out a pause even for a Program move, so the task ends as Error and the controller is
// reset.
TEST_F(MoveTaskRunTest, RefusedHandOverRequestsAStopAndTheNextStepEndsTheTask) {
    controller.initResult = 1;
    step();
    EXPECT_FALSE(task->isEnded());
    EXPECT_EQ(TSC_Stop, task->getTaskStateCommand());
    EXPECT_TRUE(GlobalValue::s_safety_stop1);
    EXPECT_FALSE(GlobalValue::s_safety_stop1_finish);
    EXPECT_FALSE(GlobalValue::s_moving_with_force_control);
    // After a refusal the listener is not asked, since the controller has no state of this move to
    // report.
    EXPECT_EQ(0, controller.listens);
    EXPECT_EQ((std::vector<int>{0x3000000, 0x3000006}), checkpoints()) << "no end checkpoint after a refusal";
    step();
    EXPECT_TRUE(task->isEnded());
    EXPECT_EQ(State::Error, task->getTaskState());
    EXPECT_EQ(1, controller.resets);
    EXPECT_TRUE(GlobalValue::s_move_recovery_finish);
    // The stop it asked for ended it; its reply names the refusal, the cause.
    EXPECT_EQ("The motion command controller refused the move: see the error list", task->getErrorCode());
    // The reply text also has to reach the task's serialised form, under the key error. The
    // searched string ends before the colon, so it matches on the beginning of the message.
    EXPECT_NE(std::string::npos, task->toString().find("\"error\":\"The motion command controller refused the move"));
}

// What is active and what the controllers would answer are separate fields, so a case can have a
// controller ask for a stop while its function is off.
struct WaitCase {
    const char* name;
    bool force, conveyor, queueConveyor;          // functions switched on
    bool forceWait, conveyorWait, queueWait, overLimit;  // what their controllers say
    bool stopped;
};

// A wait condition counts only while its function is active, and one request is enough to stop the
// move. For the queue conveyor, being over its limit stops the move even when its wait condition
// is content.
TEST_F(MoveTaskRunTest, WaitConditionsOfActiveTrackingFunctionsStopTheMove) {
    const WaitCase cases[] = {
        {"force control asks to stop", true, false, false, true, false, false, false, true},
        {"force control content", true, false, false, false, false, false, false, false},
        {"conveyor asks to stop", false, true, false, false, true, false, false, true},
        {"queue conveyor asks to stop", false, false, true, false, false, true, false, true},
        {"queue conveyor over its limit alone", false, false, true, false, false, false, true, true},
        {"inactive functions are not asked", false, false, false, true, true, true, true, false},
    };
    FixedCondition force, conveyor, queue;
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The conditions are linked after SetUp, which sets all three links back to null.
        MoveTaskLinks::setForceControl(&force);
        MoveTaskLinks::setCoordControl(&conveyor);
        MoveTaskLinks::setCoordQControl(&queue);
        force.checks = conveyor.checks = queue.checks = 0;
        GlobalValue::s_data_robot.forceControlActive = c.force;
        GlobalValue::s_data_robot.conveyorTrackingActive = c.conveyor;
        GlobalValue::s_data_robot.queueConveyorTrackingActive = c.queueConveyor;
        force.wait = c.forceWait;
        conveyor.wait = c.conveyorWait;
        queue.wait = c.queueWait;
        queue.overLimit = c.overLimit;
        step();
        // The request becomes a Stop command on the task, and the same step still goes on to the
        // listener, as the count of one below confirms.
        EXPECT_EQ(c.stopped ? TSC_Stop : TSC_None, task->getTaskStateCommand());
        // An inactive function must not be asked at all; ignoring its answer would not be enough
        // to pass.
        EXPECT_EQ(c.force ? 1 : 0, force.checks);
        EXPECT_EQ(c.conveyor ? 1 : 0, conveyor.checks);
        EXPECT_EQ(c.queueConveyor ? 1 : 0, queue.checks);
        EXPECT_EQ(1, controller.listens - 0) << "the controller turns the stop into the planner's command";
        controller.listens = 0;
    }
}

TEST_F(MoveTaskRunTest, ResumedProgramMoveRunsItsRecoveryUntilItEnds) {
    // Paused by a category-1 stop.
    GlobalValue::s_safety_stop1 = true;
    // The stop meets a Program move without a command, so it is paused and its recovery becomes
    // pending. The rest of the test builds on both, hence the two ASSERTs.
    step();
    ASSERT_EQ(State::Paused, task->getTaskState());
    ASSERT_FALSE(GlobalValue::s_move_recovery_finish);
    // With the stop still raised, the next step would enter the safety branch again and not reach
    // the recovery.
    GlobalValue::s_safety_stop1 = false;
    // The marks of the pausing step are thrown away, so that the comparison below sees one step
    // alone.
    checkpoints();

    // Still paused without a resume: the recovery branch, not moving.
    controller.recoveryScript({State::Paused, State::Running, State::Finished});
    step();
    EXPECT_FALSE(GlobalValue::s_moving_with_force_control);
    // In the recovery branch 0x3000004 and 0x3000005 stand where a normal step has 0x3000006 and
    // 0x3000007.
    EXPECT_EQ((std::vector<int>{0x3000000, 0x3000004, 0x3000005, 0x3000008}), checkpoints());

    // The resume is given as a command and stays on the task. The next two steps read Running and
    // then Finished from the recovery script.
    task->setTaskStateCommand(TSC_Resume);
    step();
    EXPECT_TRUE(GlobalValue::s_moving_with_force_control) << "moving while resumed";
    EXPECT_FALSE(task->isEnded());
    step();
    EXPECT_TRUE(task->isEnded());
    EXPECT_EQ(State::Finished, task->getTaskState());
    EXPECT_TRUE(GlobalValue::s_move_recovery_finish);
    // The recovery start is repeated by each of the three recovery steps, like the hand-over of a
    // normal move. That normal hand-over is not used at all on this path.
    EXPECT_EQ(3, controller.recoveryInits);
    EXPECT_EQ(0, controller.inits);
}

// Unlike a refused hand-over, a refused recovery start ends the task in the same step. It raises
// the category 1 stop in the same way and gives the same reply.
TEST_F(MoveTaskRunTest, FailedRecoveryStartEndsTheMoveAndRequestsAStop) {
    // A false flag is what sends the step into the recovery branch; no earlier pause is needed to
    // set this up.
    GlobalValue::s_move_recovery_finish = false;
    task->setTaskStateCommand(TSC_Resume);
    controller.recoveryInitResult = 1;
    step();
    EXPECT_TRUE(task->isEnded());
    EXPECT_EQ(State::Error, task->getTaskState());
    EXPECT_TRUE(GlobalValue::s_safety_stop1);
    EXPECT_FALSE(GlobalValue::s_safety_stop1_finish);
    EXPECT_TRUE(GlobalValue::s_move_recovery_finish) << "an ended move gives its recovery up";
    EXPECT_EQ(0, controller.recoveryListens);
    EXPECT_EQ("The motion command controller refused the move: see the error list", task->getErrorCode());
}

// --- without controllers --------------------------------------------------

TEST_F(MoveTaskRunTest, WithoutTheMotionControllerAMoveEndsAsAnError) {
    // The link is removed inside the test, because SetUp has just put the scripted controller in
    // place.
    MoveTaskLinks::setMoveControl(nullptr);
    step();
    EXPECT_TRUE(task->isEnded());
    EXPECT_EQ(State::Error, task->getTaskState()) << "never reported as done";
    EXPECT_FALSE(GlobalValue::s_moving_with_force_control);
    const std::vector<RCError> errors = drainErrors();
    // Stopping here on a wrong count protects the access to errors[0] below.
    ASSERT_EQ(1u, errors.size());
    // An error code carries its category above the low 16 bits and the number within them.
    EXPECT_EQ((MoveTaskRun::kErrorCategory << 16) | MoveTaskRun::kUnavailableNumber, errors[0].code);
}

TEST_F(MoveTaskRunTest, WithoutTheMotionControllerSafetyAndRecoveryBranchesEndTheMove) {
    MoveTaskLinks::setMoveControl(nullptr);
    // A WebUI move cannot be paused, so the safety branch has to end it although there is no
    // controller to reset.
    task->source = Task::WebUI;
    GlobalValue::s_safety_stop1 = true;
    step();
    EXPECT_TRUE(task->isEnded());
    EXPECT_EQ(State::Error, task->getTaskState());

    // The second half starts afresh: SetUp makes a new task, lowers the stop flag and drains the
    // error list, so the count at the end covers the recovery branch alone. It also links the
    // controller again, which the next line undoes.
    SetUp();
    MoveTaskLinks::setMoveControl(nullptr);
    GlobalValue::s_move_recovery_finish = false;
    task->setTaskStateCommand(TSC_Resume);
    step();
    EXPECT_TRUE(task->isEnded());
    EXPECT_EQ(State::Error, task->getTaskState());
    EXPECT_TRUE(GlobalValue::s_move_recovery_finish);
    EXPECT_EQ(1u, drainErrors().size());
}

// All three functions are active while their links are null from SetUp. The step treats a missing
// controller as having no objection and carries on to the listener.
TEST_F(MoveTaskRunTest, AMissingTrackingControllerNeverStopsTheMove) {
    GlobalValue::s_data_robot.forceControlActive = true;
    GlobalValue::s_data_robot.conveyorTrackingActive = true;
    GlobalValue::s_data_robot.queueConveyorTrackingActive = true;
    step();
    EXPECT_EQ(TSC_None, task->getTaskStateCommand());
    EXPECT_FALSE(task->isEnded());
    EXPECT_EQ(1, controller.listens);
}

// --- real-time budget -------------------------------------------------------

TEST_F(MoveTaskRunTest, StepsOfARunningMoveAllocateNothing) {
    FixedCondition force;
    MoveTaskLinks::setForceControl(&force);
    GlobalValue::s_data_robot.forceControlActive = true;
    controller.script({State::Running});
    // This step stays outside the counted range, so one-time work on first use does not spoil the
    // result.
    step();  // the first step may log that a controller is missing; this one has all
    // Counting covers this thread from here on, which fits because the steps run on the test's
    // thread.
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 100; ++i) step();
    // Force control has to be off before the stop is raised; an active tracking function would
    // have the move ended instead of paused.
    GlobalValue::s_data_robot.forceControlActive = false;
    GlobalValue::s_safety_stop1 = true;  // and the pause of a program move
    // The first of these steps pauses the move and the others meet it already paused, so both
    // situations fall within the count.
    for (int i = 0; i < 10; ++i) step();
    EXPECT_EQ(0u, scope.count());
    EXPECT_EQ(State::Paused, task->getTaskState());

    // A move that runs to its end, and a move ended by a stop it cannot pause for.
    auto finishing = std::make_shared<MovelTask>();
    // Both tasks are created before the second count starts, since make_shared itself allocates.
    auto stopped = std::make_shared<MovelTask>();
    stopped->source = Task::Rpc;
    GlobalValue::s_safety_stop1 = false;
    GlobalValue::s_move_recovery_finish = true;  // the paused move above gives its recovery up
    // The listener has been called more than a hundred times by now, but a script of one state is
    // read at index 0 whatever the count, so the first step already reports Finished.
    controller.script({State::Finished});
    brix::test::ThreadAllocScope endScope;
    finishing->run(nullptr);
    // The stop is raised after the first task has run, so that one ends through the normal path
    // and the Rpc task through the safety branch.
    GlobalValue::s_safety_stop1 = true;
    stopped->run(nullptr);
    EXPECT_EQ(0u, endScope.count());
    EXPECT_EQ(State::Finished, finishing->getTaskState());
    EXPECT_EQ(State::Error, stopped->getTaskState());
}

// --- through the dispatcher -------------------------------------------------

TEST_F(MoveTaskRunTest, TheEndCallbackRunsExactlyOnce) {
    test::resetRobotState();
    auto dispatcher = std::make_shared<TaskDispatcher>();
    // The handler is registered for the type pair of a joint move, 2 and 2; this is how the task
    // posted below finds its way to it.
    auto handler = std::make_shared<test::QueueHandler>(std::vector<BaseHandler::TaskType>{{2, 2}});
    dispatcher->addHandler(handler);
    RobotService::registerTaskDispatcher(dispatcher);
    dispatcher->activate();

    // The counter is atomic because the test waits for the callback by polling, and the callback
    // need not run on the test's thread.
    std::atomic<int> replies{0};
    task->callback = [&](std::shared_ptr<Task>) { ++replies; };
    // A speed is needed here, as a joint move with zero speed does not pass checkValid.
    task->getData().vel = 50;
    task->getData().acc = 50;
    ASSERT_EQ(0, RobotService::call(task, Task::WebUI, -1, -1));
    std::shared_ptr<Task> taken;
    // The handler hands the task back to the test, which then plays the control cycle itself and
    // decides when the steps run.
    ASSERT_TRUE(test::waitFor([&] { return handler->take(taken); }));
    ASSERT_EQ(task.get(), taken.get());

    controller.script({State::Running, State::Finished});
    taken->run(nullptr);
    taken->run(nullptr);
    ASSERT_TRUE(taken->isEnded());
    EXPECT_TRUE(test::waitFor([&] { return replies.load() == 1; }));
    // A slow cycle that still calls an ended task changes nothing.
    taken->run(nullptr);
    // Waiting for a count of one would succeed at once. The pause gives a wrong second callback
    // time to arrive before the count is read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1, replies.load());
    EXPECT_EQ(State::Finished, task->getTaskState());

    // The registration is process-wide, so it is removed before the dispatcher is shut down and
    // later tests start without it.
    RobotService::registerTaskDispatcher(nullptr);
    dispatcher->deactivate();
    TaskDispatcher::setAdmissionInputsReader(nullptr);
}

}  // namespace
}  // namespace rc::control
