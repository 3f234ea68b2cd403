// The slow cycle run by run: task intake and stepping, blend-ahead release,
// the planning step under stop flags, the robot state machine and its
// failure guard.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "CycleTestSupport.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/CycleLinks.h"
#include "control/cycle/SlowCycle.h"
#include "control/model/RobotModel.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {

using cycletest::StepTask;
using MoveTask = StepTask<wireOf(TaskFamily::kMotion), MotionKind::kMoveJog>;      // main type 2: counted as a motion
using ParamTask = StepTask<wireOf(TaskFamily::kParam), 60>;   // queued here, not a motion

// Counts the calls of the slow cycle and answers both planning paths with the same scripted
// result. Tests reset it by assigning a fresh FakeMotion, which also clears the order pointer, so
// it has to stay copy-assignable.
class FakeMotion : public SlowMotionStep {
public:
    // Counts before it answers, so a step scripted to fail is still seen as run.
    int executeSlow() override {
        ++slow;
        return result;
    }
    int moveRecoveryExecute() override {
        ++recovery;
        return result;
    }
    void recordDiagnosis() override { ++diagnosis; }
    // Marks its place among the tasks' steps in `order`, when given one.
    void takeResetRequest() override {
        // Most tests leave the pointer null and then the call leaves no trace.
        if (order) order->push_back(kResetMark);
    }
    // Negative, so it cannot be mistaken for a task id; the ids given out in these tests start at
    // 0.
    static constexpr int kResetMark = -1;
    // 0 is success; the tests use both 7 and -1 as failures, so the sign must not matter.
    int result = 0;
    int slow = 0, recovery = 0, diagnosis = 0;
    // Borrowed from the test, which has to keep the vector alive while the cycle runs.
    std::vector<int>* order = nullptr;
};

// Scripted drive readings for the robot state machine. Its cases use 0 for off, 1 for powered, 2
// for enabled and 3 for an error.
class FakeDrives : public DriveStatusSource {
public:
    // Throws std::out_of_range for a joint beyond the list, so the global joint count must not
    // exceed the size of status.
    int axisStatus(int joint) override { return status.at(static_cast<std::size_t>(joint)); }
    int safetyPowerStatus() override {
        // The state machine cases check how often the power was asked for, not just the state that
        // results.
        ++power_asked;
        return power;
    }
    int safetyBoardType() override { return 0; }
    std::vector<int> status;
    int power = 0;
    int power_asked = 0;
};

// Remembers the last task it was shown as a bare address. The tests compare that address and never
// follow it, so it does not keep the task alive.
class FakeLed : public ToolLedAction {
public:
    void ledLightAction(const std::shared_ptr<Task>& task) override {
        ++calls;
        last = task.get();
    }
    int calls = 0;
    Task* last = nullptr;
};

// Wires one slow cycle to the three fakes through process-wide links. The links point at members
// of the fixture, so they must be dropped before the fixture goes away.
class SlowCycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The model in place before the test is put back afterwards, whereas the cycle links are
        // simply set to null.
        saved_model = GlobalValue::s_robot_model.load();
        GlobalValue::s_robot_model = &model;
        // Power-off state with all six drives off: the state machine stays where it is, so tests
        // about tasks and planning see no state change.
        GlobalValue::s_state_robot = 4;
        GlobalValue::s_joint_count = 6;
        clearStops();
        CycleLinks::s_move_control = &motion;
        CycleLinks::s_buscontrol = &drives;
        CycleLinks::s_toolboard_led = &led;
        drives.status.assign(6, 0);
        // Room for the steps recorded by the allocation test, whose four recording tasks run 50
        // times: 4 * 50 = 200 entries, below 256.
        order.reserve(256);
    }
    void TearDown() override {
        GlobalValue::s_robot_model = saved_model;
        CycleLinks::s_move_control = nullptr;
        CycleLinks::s_buscontrol = nullptr;
        CycleLinks::s_toolboard_led = nullptr;
        clearStops();
        GlobalValue::s_state_robot = 0;
    }
    // Brings the flags to rest: no stop requested, the category 1 stop finished and no recovery
    // pending. With recovery finished, a run plans through executeSlow and not through
    // moveRecoveryExecute.
    static void clearStops() {
        GlobalValue::s_safety_stop0 = false;
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_zfstop = false;
        GlobalValue::s_safety_stop1_finish = true;
        GlobalValue::s_move_recovery_finish = true;
    }
    // Queues a task that writes its id to order at its steps. With endAfter 0 it does not end by
    // itself; with n it ends in its n-th step. The id and the order pointer are set before the
    // task is handed over, so its first step is already recorded.
    template <class T>
    std::shared_ptr<T> queue(int id, int endAfter = 0, bool blend = false) {
        auto t = std::make_shared<T>(endAfter, blend);
        t->id = id;
        t->order = &order;
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and this function
        // returns the task.
        EXPECT_TRUE(slow.addTask(t));
        return t;
    }

    RobotModel model;
    RobotModel* saved_model = nullptr;
    FakeMotion motion;
    FakeDrives drives;
    FakeLed led;
    SlowCycle slow{nullptr};
    std::vector<int> order;
};

TEST_F(SlowCycleTest, AcceptsTheTypesOfItsTable) {
    const auto list = slow.getRegisterTaskList();
    // The list holds 113 entries but 110 different types, so three entries are repeats; the set
    // below removes them before counting.
    EXPECT_EQ(list.size(), 113u);
    const std::set<BaseHandler::TaskType> distinct(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), 110u);
    for (const BaseHandler::TaskType& t : {BaseHandler::TaskType{1, 5}, {2, 41}, {6, 9}, {10, 10}, {11, 20}, {11, 44},
                                          {11, 45}, {11, 91}, {13, 16}, {16, 1}, {18, 4}, {24, 12}}) {
        EXPECT_EQ(distinct.count(t), 1u) << t.first << "/" << t.second;
    }
    // Types of the arm cycle and gaps of the table stay out.
    for (const BaseHandler::TaskType& t : {BaseHandler::TaskType{2, 19}, {2, 8}, {2, 16}, {11, 43}, {11, 64}, {1, 3}}) {
        EXPECT_EQ(distinct.count(t), 0u) << t.first << "/" << t.second;
    }
    // A type outside the table is refused with false at the door, so a caller has to check the
    // result of addTask.
    EXPECT_FALSE(slow.addTask(std::make_shared<StepTask<wireOf(TaskFamily::kMotion), MotionKind::kServoMove>>()));
}

// Five runs in all. Run 1 steps task 1; run 2 takes in 2 and 3 behind it and 2 ends; runs 3 and 4
// step 1 and 3, and 3 ends in its third step; run 5 steps 1 alone.
TEST_F(SlowCycleTest, QueuedTasksJoinAfterTheActiveOnesAndEndedOnesLeaveInTheSameRun) {
    auto a = queue<MoveTask>(1);
    slow.executeOneCycle();
    auto b = queue<ParamTask>(2, 1);  // ends in its first step
    auto c = queue<MoveTask>(3, 3);   // ends in its third step
    slow.executeOneCycle();
    // The first 1 comes from the run before the other two tasks were queued.
    EXPECT_EQ(order, (std::vector<int>{1, 1, 2, 3}));
    EXPECT_EQ(slow.activeTaskCount(), 2u);  // b left in the run it ended
    slow.executeOneCycle();
    slow.executeOneCycle();
    slow.executeOneCycle();
    EXPECT_EQ(b->runs.load(), 1);
    EXPECT_EQ(c->runs.load(), 3);  // stepped exactly until it ended
    EXPECT_EQ(a->runs.load(), 5);
    EXPECT_EQ(slow.activeTaskCount(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 1, 2, 3, 1, 3, 1, 3, 1}));
}

// A run makes one call with the empty task and then one for each active task, so the task stepped
// last has the final word on the light.
TEST_F(SlowCycleTest, TheLastLedCallOfARunDecides) {
    slow.executeOneCycle();
    EXPECT_EQ(led.calls, 1);
    EXPECT_EQ(led.last, nullptr);  // nothing active: the empty task
    auto a = queue<MoveTask>(1);
    auto b = queue<ParamTask>(2);
    led.calls = 0;
    slow.executeOneCycle();
    // One call for the empty task plus two for the active ones: 1 + 2 = 3.
    EXPECT_EQ(led.calls, 3);
    EXPECT_EQ(led.last, b.get());
}

// The moves are released together once the number of active motions is no larger than the
// configured count, and not one by one. Two moves with count 1 stay as they are (2 > 1), while
// with count 2 both are released; count 0 releases nothing. The mode switch, the move's own
// permission and the Running state are further conditions.
TEST_F(SlowCycleTest, CountBasedBlendAheadReleasesRunningMovesIntoTheirBlendWindow) {
    struct Case {
        const char* name;
        int mode, ahead;
        int moves;          // motion tasks active, all permitting blending
        bool permit;        // blending permitted by the moves
        Task::StateTask before;
        int released;       // moves found in state 5 after one run
    } const cases[] = {
        {"one move, count 1", 1, 1, 1, true, Task::Running, 1},
        {"two moves, count 1", 1, 1, 2, true, Task::Running, 0},
        {"two moves, count 2", 1, 2, 2, true, Task::Running, 2},
        {"count 0", 1, 0, 1, true, Task::Running, 0},
        {"switch off", 0, 1, 1, true, Task::Running, 0},
        {"no permission", 1, 1, 1, false, Task::Running, 0},
        {"paused move", 1, 1, 1, true, Task::Paused, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh cycle per case, because moves left active by an earlier case would add to the
        // count.
        SlowCycle cycle(nullptr);
        model.motionPara.blend_ahead_mode = k.mode;
        model.motionPara.blend_ahead_move_task_num = k.ahead;
        std::vector<std::shared_ptr<MoveTask>> moves;
        for (int i = 0; i < k.moves; ++i) {
            moves.push_back(std::make_shared<MoveTask>(0, k.permit));
            ASSERT_TRUE(cycle.addTask(moves.back()));
            moves.back()->setTaskState(k.before);
        }
        // It permits blending too, so nothing but its type keeps it out. Were it counted, the case
        // of one move with count 1 would see 2 > 1 and release nothing.
        auto param = std::make_shared<ParamTask>(0, true);  // not a motion: never counted or released
        ASSERT_TRUE(cycle.addTask(param));
        cycle.executeOneCycle();
        int released = 0;
        for (const auto& m : moves) released += m->getTaskState() == Task::Interrupt ? 1 : 0;
        EXPECT_EQ(released, k.released);
        EXPECT_EQ(param->getTaskState(), Task::Running);
    }
}

// The recovery flag picks the path: finished leads to executeSlow, pending to moveRecoveryExecute,
// and any of the three stops suppresses both. A nonzero result raises the category 1 stop and
// lowers its finish flag, so the stop counts as requested and not yet carried out.
TEST_F(SlowCycleTest, PlanningStepRunsOnlyWithoutStopsAndAFailureRequestsACategoryOneStop) {
    struct Case {
        const char* name;
        bool stop0, stop1, zfstop, recovered;
        int result;
        int slow, recovery;
        bool stop1_after, finish_after;
    } const cases[] = {
        {"planning", false, false, false, true, 0, 1, 0, false, true},
        {"recovery pending", false, false, false, false, 0, 0, 1, false, true},
        {"planning fails", false, false, false, true, 7, 1, 0, true, false},
        {"recovery fails", false, false, false, false, -1, 0, 1, true, false},
        {"category 0 stop", true, false, false, true, 0, 0, 0, false, true},
        {"category 1 stop", false, true, false, true, 0, 0, 0, true, true},
        {"zero-force stop", false, false, true, false, 0, 0, 0, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The cycle is shared by the cases, and a failing case leaves the category 1 stop raised,
        // which would suppress planning in the case after it.
        clearStops();
        motion = FakeMotion{};
        motion.result = k.result;
        GlobalValue::s_safety_stop0 = k.stop0;
        GlobalValue::s_safety_stop1 = k.stop1;
        GlobalValue::s_safety_zfstop = k.zfstop;
        GlobalValue::s_move_recovery_finish = k.recovered;
        slow.executeOneCycle();
        EXPECT_EQ(motion.slow, k.slow);
        EXPECT_EQ(motion.recovery, k.recovery);
        EXPECT_EQ(motion.diagnosis, 1);  // every run, stop flags or not
        EXPECT_EQ(GlobalValue::s_safety_stop1.load(), k.stop1_after);
        // In the category 1 stop case the flag stays true: planning did not run, so the cycle made
        // no new request.
        EXPECT_EQ(GlobalValue::s_safety_stop1_finish.load(), k.finish_after);
    }
}

// A stream ended on the arm cycle asks for the reset of the motion command
// controller: every run without a stop looks for it before any task steps,
// so a move queued behind the stream plans from where the stream left the
// arm; under a stop, whose ramp owns the commands, it waits.
TEST_F(SlowCycleTest, TheAskedResetComesBeforeTheTasksStepsAndWaitsOutAStop) {
    // The stop cases still expect 1 and 2: a stop holds back the reset but not the steps of the
    // tasks.
    struct Case {
        const char* name;
        bool stop0, stop1, zfstop;
        std::vector<int> order;
    } const cases[] = {
        {"no stop", false, false, false, {FakeMotion::kResetMark, 1, 2}},
        {"category 0 stop", true, false, false, {1, 2}},
        {"category 1 stop", false, true, false, {1, 2}},
        {"zero-force stop", false, false, true, {1, 2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clearStops();
        SlowCycle cycle(nullptr);
        order.clear();
        motion = FakeMotion{};
        // Set after the assignment above, which has just cleared the pointer.
        motion.order = &order;
        for (int id : {1, 2}) {
            auto t = std::make_shared<MoveTask>(0, false);
            t->id = id;
            t->order = &order;
            ASSERT_TRUE(cycle.addTask(t));
        }
        // Raised before the run and left alone by these tasks, so the stop holds from the start of
        // the run to its end.
        GlobalValue::s_safety_stop0 = k.stop0;
        GlobalValue::s_safety_stop1 = k.stop1;
        GlobalValue::s_safety_zfstop = k.zfstop;
        cycle.executeOneCycle();
        EXPECT_EQ(order, k.order);
    }
    clearStops();
}

// Marks its planning steps in `order` too.
class PlanningMotion : public FakeMotion {
public:
    // Leaves its mark before counting, and uses the same mark as the recovery step. The recorded
    // order therefore shows when planning happened, not which of the two paths was taken.
    int executeSlow() override {
        if (order) order->push_back(kPlanMark);
        return FakeMotion::executeSlow();
    }
    int moveRecoveryExecute() override {
        if (order) order->push_back(kPlanMark);
        return FakeMotion::moveRecoveryExecute();
    }
    // Differs from kResetMark (-1) and from the task ids, since all three kinds of entry share one
    // list.
    static constexpr int kPlanMark = -2;
};

// A stop's end is asked of the slow cycle as a re-base. When the stop falls
// while a run steps its tasks, the run began without taking it: the planner
// takes it before it plans, never plans on the state from before the stop.
TEST_F(SlowCycleTest, AStopThatFallsDuringTheTasksStepsHasItsReBaseTakenBeforeThePlanningStep) {
    // Its step lowers every stop flag, as the arm cycle may between two
    // steps of a run.
    class StopEnds : public MoveTask {
    public:
        using MoveTask::MoveTask;
        // The base step comes first, so the id is recorded before the flags fall. The run thus
        // begins under a stop and reaches its planning step without one.
        void run(void* arg) override {
            MoveTask::run(arg);
            GlobalValue::s_safety_stop0 = false;
            GlobalValue::s_safety_stop1 = false;
            GlobalValue::s_safety_zfstop = false;
        }
    };
    constexpr int kTake = FakeMotion::kResetMark;
    constexpr int kPlan = PlanningMotion::kPlanMark;
    // With no stop the request is taken once, ahead of the tasks, and not a second time before
    // planning. With a falling stop the early place is skipped and the take moves behind the
    // task's step, still ahead of the plan.
    struct Case {
        const char* name;
        bool stop0, stop1, zfstop, recovered;
        std::vector<int> order;
    } const cases[] = {
        {"no stop", false, false, false, true, {kTake, 1, kPlan}},
        {"category 0 stop falls", true, false, false, true, {1, kTake, kPlan}},
        {"category 1 stop falls", false, true, false, true, {1, kTake, kPlan}},
        {"zero-force stop falls, recovery pending", false, false, true, false, {1, kTake, kPlan}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clearStops();
        SlowCycle cycle(nullptr);
        order.clear();
        PlanningMotion planner;
        planner.order = &order;
        // The planner lives for one pass of the loop, so the link is turned back to the fixture's
        // motion before the pass ends.
        CycleLinks::s_move_control = &planner;
        auto t = std::make_shared<StopEnds>(0, false);
        t->id = 1;
        t->order = &order;
        ASSERT_TRUE(cycle.addTask(t));
        GlobalValue::s_safety_stop0 = k.stop0;
        GlobalValue::s_safety_stop1 = k.stop1;
        GlobalValue::s_safety_zfstop = k.zfstop;
        GlobalValue::s_move_recovery_finish = k.recovered;
        cycle.executeOneCycle();
        EXPECT_EQ(order, k.order);
        CycleLinks::s_move_control = &motion;
    }
    clearStops();
}

// State 4 moves to 5 when no joint is off. State 5 moves to 6 when all joints are enabled, or back
// to 4 when all are off and the safety power is off too. State 6 falls to 5 as soon as one joint
// is not enabled. The other states in the table are left alone. With no joints, 4 and 5 change
// places and 6 stays.
TEST_F(SlowCycleTest, StateMachineFollowsTheDrivesOneStepPerRun) {
    struct Case {
        const char* name;
        int state;
        std::vector<int> status;  // one per joint
        int power;
        int expected;
        // The power is read once per joint that is off, even when another joint already rules out
        // the change: {0, 2, 2, 0, 2, 2} gives 2 reads and stays in 5.
        int power_asked;
    } const cases[] = {
        {"update untouched", 7, {2, 2, 2, 2, 2, 2}, 0, 7, 0},
        {"poweroff, no joints", 4, {}, 0, 5, 0},
        {"poweroff, one joint off", 4, {1, 1, 0, 1, 1, 1}, 0, 4, 0},
        {"poweroff, all powered or enabled", 4, {1, 2, 1, 2, 1, 2}, 0, 5, 0},
        {"disable, no joints", 5, {}, 0, 4, 0},
        {"disable, all off", 5, {0, 0, 0, 0, 0, 0}, 0, 4, 6},
        {"disable, all off, safety powered", 5, {0, 0, 0, 0, 0, 0}, 1, 5, 6},
        {"disable, two off", 5, {0, 2, 2, 0, 2, 2}, 0, 5, 2},
        {"disable, all enabled", 5, {2, 2, 2, 2, 2, 2}, 0, 6, 0},
        {"disable, one error", 5, {2, 2, 3, 2, 2, 2}, 0, 5, 0},
        {"enable, no joints", 6, {}, 0, 6, 0},
        {"enable, all enabled", 6, {2, 2, 2, 2, 2, 2}, 0, 6, 0},
        {"enable, one powered", 6, {2, 2, 2, 2, 2, 1}, 0, 5, 0},
        {"enable, one error", 6, {3, 2, 2, 2, 2, 2}, 0, 5, 0},
        {"enable, all off", 6, {0, 0, 0, 0, 0, 0}, 0, 5, 0},
        {"login untouched", 3, {2, 2, 2, 2, 2, 2}, 0, 3, 0},
        {"start untouched", 0, {0, 0, 0, 0, 0, 0}, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        drives.status = k.status;
        drives.power = k.power;
        drives.power_asked = 0;
        // Taken from the list, so the cycle does not ask for a joint the fake has no value for; an
        // empty list means a robot without joints.
        GlobalValue::s_joint_count = static_cast<int>(k.status.size());
        GlobalValue::s_state_robot = k.state;
        slow.executeOneCycle();
        EXPECT_EQ(GlobalValue::s_state_robot.load(), k.expected);
        EXPECT_EQ(drives.power_asked, k.power_asked);
    }
}

// All drives are off from the start, yet the first run goes no further than 5. The fall from 6 to
// 4 passes through the disabled state, one change per run.
TEST_F(SlowCycleTest, EnableToPoweroffTakesTwoRuns) {
    GlobalValue::s_state_robot = 6;
    drives.status.assign(6, 0);
    slow.executeOneCycle();
    EXPECT_EQ(GlobalValue::s_state_robot.load(), 5);
    slow.executeOneCycle();
    EXPECT_EQ(GlobalValue::s_state_robot.load(), 4);
}

// The three links may be null at run time. Tasks are still taken in, stepped and removed when they
// end, and configuring still succeeds.
TEST_F(SlowCycleTest, NothingConfiguredSkipsThePlanningStepAndTheStateMachine) {
    CycleLinks::s_move_control = nullptr;
    CycleLinks::s_buscontrol = nullptr;
    CycleLinks::s_toolboard_led = nullptr;
    GlobalValue::s_state_robot = 4;
    auto a = queue<MoveTask>(1, 2);
    slow.executeOneCycle();
    slow.executeOneCycle();
    EXPECT_EQ(a->runs.load(), 2);  // tasks are still stepped
    EXPECT_EQ(slow.activeTaskCount(), 0u);
    EXPECT_EQ(GlobalValue::s_state_robot.load(), 4);
    // A missing motion controller does not count as a failed planning step, which would have
    // raised this stop.
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load());  // nothing faked, nothing requested
    EXPECT_TRUE(slow.executeconfigure());
}

// The exception is caught inside the run, so it reaches neither the caller nor later runs. What
// follows the throwing task is lost for that run: the later tasks, the planning step and the state
// machine. The task stays active, so it blocks them again in the next run until it stops throwing.
TEST_F(SlowCycleTest, AThrowingTaskSkipsTheRestOfEveryRunAndStaysActive) {
    auto bad = queue<MoveTask>(1);
    bad->throws = true;
    auto after = queue<MoveTask>(2);
    GlobalValue::s_state_robot = 4;
    // All drives enabled, so a state machine that did run would leave state 4 for 5; staying in 4
    // shows it was skipped.
    drives.status.assign(6, 2);
    for (int run = 0; run < 3; ++run) {
        // Capturing is started and read once per run, as gtest allows one stdout capture at a
        // time; this also shows that the message is repeated in each run.
        testing::internal::CaptureStdout();
        slow.executeOneCycle();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "SlowCycle Fatel Error\n");
    }
    EXPECT_EQ(bad->runs.load(), 3);
    EXPECT_EQ(after->runs.load(), 0);
    EXPECT_EQ(motion.slow, 0);
    EXPECT_EQ(GlobalValue::s_state_robot.load(), 4);  // the state machine did not run
    bad->throws = false;
    slow.executeOneCycle();
    EXPECT_EQ(after->runs.load(), 1);
    EXPECT_EQ(motion.slow, 1);
    // One step up from 4, although the drives had been enabled during all the failed runs.
    EXPECT_EQ(GlobalValue::s_state_robot.load(), 5);
}

// The counted runs cover more than the idle path: they take in a queued task, pass through the
// blend-ahead release and change the robot state once.
TEST_F(SlowCycleTest, ARunAllocatesNothing) {
    model.motionPara.blend_ahead_mode = 1;
    // Above the four moves queued below, so the release applies to them (4 <= 5).
    model.motionPara.blend_ahead_move_task_num = 5;
    std::vector<std::shared_ptr<Task>> tasks;
    for (int i = 0; i < 4; ++i) tasks.push_back(queue<MoveTask>(i, 0, true));
    auto late = std::make_shared<ParamTask>(0);
    // A first run before counting takes in the four moves, so their intake is not measured.
    slow.executeOneCycle();
    ASSERT_TRUE(slow.addTask(late));  // taken in inside the counted runs
    // State 5 with all drives enabled makes the first counted run go to 6, so a state change is
    // measured too.
    GlobalValue::s_state_robot = 5;
    drives.status.assign(6, 2);
    // Clearing keeps the reserved capacity, so recording the steps does not allocate by itself.
    order.clear();
    brix::test::ThreadAllocScope scope;
    // The runs are called directly on the test's thread, the one whose allocations the scope
    // counts.
    for (int i = 0; i < 50; ++i) slow.executeOneCycle();
    EXPECT_EQ(scope.count(), 0u);
    // The four moves and the late task: it was taken in during the counted runs, and none of the
    // five has ended.
    EXPECT_EQ(slow.activeTaskCount(), 5u);
}

}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
