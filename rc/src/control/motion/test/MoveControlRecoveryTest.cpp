// Recovery after a safety stop: what a move task may do while the
// interrupted program move waits, the slow joint move back to the path, the
// listener's mapping of planner states to task states, and the hand-back to
// the main planner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "AllocCounter.h"
#include "EAxisFixture.h"
#include "MoveControlFixture.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveTasks.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace mctest;
using rc::control::MovejTask;
using rc::control::MoveSPLineTask;
using rc::control::PlanResult;
using rc::control::Task;
using rc::control::TaskStateCommand;
using rc::control::TSC_Abort;
using rc::control::TSC_Pause;
using rc::control::TSC_Resume;
using rc::control::TSC_Run;
using rc::control::TSC_Stop;

// A move from the test arm's start joints that every joint takes part in.
constexpr double kDeltaDeg[6] = {20, -15, 10, 25, -30, 40};
// At 16 ms a step this bounds a loop to 48 s of controller time. The shortest way back takes about
// 0.6 s, so a loop that uses up all its steps means the awaited state did not come, and the check
// after it fails instead of the run hanging.
constexpr int kMaxSteps = 3000;
constexpr double kRecoverySpeed = 5.0;  // deg/s, every joint
// Where the arm is pushed (by hand, by a jog) while the move waits.
constexpr double kPushDeg[6] = {2.0, -1.5, 1.0, 0.5, -3.0, 2.5};

// Judges the state alone. A task can already report Finished while `isEnded()` is still false; the
// stepping loops below close that gap by calling `setToEnd` with the state they find.
bool ended(Task::StateTask s) { return s == Task::Finished || s == Task::Error || s == Task::Aborted; }

// Puts a controller into recovery and steps it by hand. The usual order is `pausedProgramMove`,
// then `resumeAfterPush`, then listener and recovery step in turn until the listener sets
// `normal`. The helpers reach into the controller's own members, so renaming or re-purposing those
// members means changing these tests as well.
class MoveControlRecoveryTest : public MoveControlFixture {
protected:
    // The flag is a static shared by every test in the process. It is set before and after each
    // test, so that a value left by one test cannot decide how the next one starts.
    MoveControlRecoveryTest() { rc::control::GlobalValue::s_move_recovery_finish = true; }
    ~MoveControlRecoveryTest() override { rc::control::GlobalValue::s_move_recovery_finish = true; }

    // The source matters as much as the target: admission treats `Task::Program` as part of the
    // waiting program and `Task::WebUI` as a move from outside. The task comes back Idle with a
    // Run command, ready for `init` or `moveRecoveryInit`.
    std::shared_ptr<MovejTask> jointMove(Task::SourceFrom source) {
        auto t = std::make_shared<MovejTask>();
        auto& d = t->getData();
        // The task takes radians while both constants are degrees: joint 1 ends 20 deg, about
        // 0.349 rad, from its start.
        for (int j = 0; j < 6; ++j) d.target_pos[j] = (plannertest::kStartJoints[j] + kDeltaDeg[j]) / v::mbl::rad2deg;
        d.vel = 50.0;
        d.acc = 50.0;
        d.rad = 0.0;
        d.defined_acc = false;
        t->source = source;
        t->setTaskState(Task::Idle);
        t->setTaskStateCommand(TSC_Run);
        return t;
    }

    // A program move started, run for a while and paused as a safety stop
    // leaves it: the controller is in recovery mode with it as cur_task.
    std::shared_ptr<MovejTask> pausedProgramMove() {
        // The controller is configured here, so a test that uses this helper must not have moved
        // the arm before. Tests that do without the helper call `config` themselves when they need
        // it.
        EXPECT_EQ(0, control->config());
        auto task = jointMove(Task::Program);
        EXPECT_EQ(0, control->init(task));
        // The pause has to meet a move that is under way: after 30 steps the arm has left its
        // start but not reached the target, so the point on the path differs from both ends.
        for (int i = 0; i < 30; ++i) EXPECT_EQ(0, cycle());
        task->setTaskStateCommand(TSC_Pause);
        bool normal = true;
        // The listener clears `normal` once the pause is complete, not when it is asked for, since
        // the arm first has to slow down. The planning step still runs in that last round.
        for (int i = 0; i < kMaxSteps && normal; ++i) {
            control->moveTaskStateListen(task, normal);
            EXPECT_EQ(0, cycle());
        }
        EXPECT_EQ(Task::Paused, task->getTaskState());
        EXPECT_FALSE(normal);
        // The planner works ahead of the hand-over, so points are still queued when the pause is
        // reported. Until they are handed over, `taken` lags behind `out_point`, which the tests
        // use as the paused position.
        drainHandOver();
        return task;
    }

    // Empties the look-ahead queue through the ordinary fast step, which leaves the last queued
    // point in `taken`. Call it before reading `taken` as the place where the arm came to rest.
    void drainHandOver() {
        while (!control->point_queue.is_empty()) control->executeFast(taken);
    }

    // The arm stands elsewhere than where it paused: the last set-point
    // (and the one under construction) moved by kPushDeg.
    void pushArm() {
        // Both records have to move together: with only one of them shifted, the controller would
        // hold two different ideas of where the arm stands. The push is in degrees and the
        // set-points in radians.
        for (int j = 0; j < 6; ++j) {
            control->out_point.motion.joint_pos[j] += kPushDeg[j] / v::mbl::rad2deg;
            control->cur_point.motion.joint_pos[j] = control->out_point.motion.joint_pos[j];
        }
        // Keeps the push out of the speed measurement. Otherwise the 3 deg on joint 5 would seem
        // to happen within one 4 ms hand-over and read as 750 deg/s.
        taken = control->out_point;
    }

    // One 16 ms recovery step and its four hand-overs.
    int recoveryCycle() {
        // Planning comes before the hand-overs, so the queue is refilled before four points are
        // taken from it. Only the planning result is returned.
        const int r = control->moveRecoveryExecute();
        for (int i = 0; i < kFastPerSlow; ++i) control->executeFast(taken);
        return r;
    }

    // The paused move resumed with the arm pushed off its path: the way
    // back is planned. Call inside ASSERT_NO_FATAL_FAILURE.
    void resumeAfterPush(const std::shared_ptr<MovejTask>& task) {
        // The push has to come first: `moveRecoveryInit` takes the start of the way back from the
        // last set-point, so a push made afterwards would leave a plan that begins where the arm
        // no longer is.
        pushArm();
        task->setTaskStateCommand(TSC_Resume);
        ASSERT_EQ(0, control->moveRecoveryInit(task));
    }

    // `steps` recovery steps, each after the listener. Call inside
    // ASSERT_NO_FATAL_FAILURE.
    void driveWayBack(const std::shared_ptr<MovejTask>& task, bool& normal, int steps) {
        // The listener goes first, so that a command set on the task since the last step is in
        // `traj_cmd` before the planner is stepped. The loop does not stop when `normal` turns
        // true; callers choose a count that ends well before the arm is back.
        for (int i = 0; i < steps; ++i) {
            control->moveRecoveryStateListen(task, normal);
            ASSERT_EQ(0, recoveryCycle());
        }
    }
};

// ---- admission: what a task may do while the program move waits ----

TEST_F(MoveControlRecoveryTest, AdmissionFollowsTheTasksKindAndCommand) {
    // Which task object is handed to admission: the waiting program move itself, a newly made one,
    // or the outside move already accepted.
    enum Who { kCurrent, kOther, kAccepted };
    // The fields up to `curCmd` set the scene, the rest is what must hold after a single call of
    // `moveRecoveryInit`.
    struct Case {
        const char* name;
        Task::SourceFrom source;
        Who who;
        TaskStateCommand cmd;
        bool recovering;        // a recovery move runs
        bool acceptedRunning;   // an outside move accepted earlier still runs
        // Command of the waiting program move, which also decides the fate of other tasks: an
        // outside move asking with Run is accepted while this is Pause, but has to wait for the
        // way back while it is Resume. In `kCurrent` rows `cmd` is written over it, so the two are
        // kept equal there.
        TaskStateCommand curCmd;
        // Expected:
        Task::StateTask state;  // the task's state afterwards
        // Kept apart from `state` because the two can differ: the outside move that asks while the
        // arm is brought back is set to Finished, yet is not ended by admission.
        bool taskEnded;
        bool curKept;           // cur_task still set
        bool recoveryBuilt;     // a recovery move started here
        bool accepted;          // the task became recovery_move_task
    } cases[] = {
        {"outside move while the arm is brought back finishes unmoved", Task::WebUI, kOther, TSC_Run, true, false,
         TSC_Resume, Task::Finished, false, true, false, false},
        {"the waiting program move asked again while brought back", Task::Program, kCurrent, TSC_Resume, true,
         false, TSC_Resume, Task::Paused, false, true, false, false},
        {"later program move waits", Task::Program, kOther, TSC_Run, false, false, TSC_Pause, Task::Idle, false,
         true, false, false},
        {"later program move stopped ends finished", Task::Program, kOther, TSC_Stop, false, false, TSC_Pause,
         Task::Finished, true, true, false, false},
        {"later program move aborted ends aborted", Task::Program, kOther, TSC_Abort, false, false, TSC_Pause,
         Task::Aborted, true, true, false, false},
        {"paused program move stays paused", Task::Program, kCurrent, TSC_Pause, false, false, TSC_Pause,
         Task::Paused, false, true, false, false},
        {"resumed program move starts the way back", Task::Program, kCurrent, TSC_Resume, false, false, TSC_Resume,
         Task::Paused, false, true, true, false},
        {"stopped program move ends finished", Task::Program, kCurrent, TSC_Stop, false, false, TSC_Stop,
         Task::Finished, true, false, false, false},
        {"aborted program move ends aborted", Task::Program, kCurrent, TSC_Abort, false, false, TSC_Abort,
         Task::Aborted, true, false, false, false},
        {"stop waits for the outside move still running", Task::Program, kCurrent, TSC_Stop, false, true, TSC_Stop,
         Task::Paused, false, true, false, false},
        {"outside joint move is accepted", Task::WebUI, kOther, TSC_Run, false, false, TSC_Pause, Task::Idle, false,
         true, false, true},
        {"outside move while the program resumes: the way back comes first", Task::WebUI, kOther, TSC_Run, false,
         false, TSC_Resume, Task::Idle, false, true, true, false},
        {"accepted outside move asks again", Task::WebUI, kAccepted, TSC_Run, false, true, TSC_Pause, Task::Running,
         false, true, false, true},
    };
    // Each row gets a new controller, so no recovery task, accepted move or package from the row
    // before can influence admission.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control = std::make_unique<rc::control::MoveControl6New>(&model, &state, kFast, kSlow);
        auto cur = pausedProgramMove();
        cur->setTaskStateCommand(c.curCmd);
        // Only the pointer is set and no way back is planned, which is enough for admission to see
        // a recovery move running.
        if (c.recovering) control->recovery_task = cur;
        std::shared_ptr<MovejTask> accepted;
        // Built as if admitted earlier and already moving. It occupies the one place for outside
        // moves, which is what makes a Stop of the waiting program move hold back.
        if (c.acceptedRunning) {
            accepted = jointMove(Task::WebUI);
            accepted->setTaskState(Task::Running);
            control->recovery_move_task = accepted;
        }
        std::shared_ptr<MovejTask> task = cur;
        if (c.who == kOther) task = jointMove(c.source);
        if (c.who == kAccepted) task = accepted;
        // An already accepted move keeps the Run command it was made with.
        if (c.who != kAccepted) task->setTaskStateCommand(c.cmd);
        // Read before the call: a newly built way back shows as exactly one more, so neither a
        // missing nor a doubled plan goes unnoticed.
        const int id = control->recovery_package.id;

        // Having to wait is not a failure. The call returns 0 in every row, and whether the task
        // was admitted shows only in its state and in the controller's pointers.
        EXPECT_EQ(0, control->moveRecoveryInit(task));
        EXPECT_EQ(c.state, task->getTaskState());
        EXPECT_EQ(c.taskEnded, task->isEnded());
        EXPECT_EQ(c.curKept, control->cur_task != nullptr);
        if (c.recoveryBuilt) {
            EXPECT_EQ(cur, control->recovery_task);
            EXPECT_EQ(id + 1, control->recovery_package.id);
            EXPECT_EQ(12, static_cast<int>(control->recovery_package.path_params.pathType));
        } else if (!c.recovering) {
            // Skipped for rows with `recovering`, where the test set the pointer itself and
            // admission is expected to leave it alone.
            EXPECT_EQ(nullptr, control->recovery_task);
        }
        // Compares with the task that asked, not with null. In the row where a Stop waits for the
        // outside move, the place is taken by another task and the answer is still false.
        EXPECT_EQ(c.accepted, control->recovery_move_task == task);
        EXPECT_TRUE(drainErrors().empty());
    }
}

// A spline from outside cannot be run during recovery. Unlike a program move that comes too early
// and stays Idle, it is ended at once with an error record, so that its owner does not wait for
// it.
TEST_F(MoveControlRecoveryTest, UnsupportedOutsideMoveIsRefused) {
    // The returned task can be dropped, because the controller holds it as `cur_task`.
    pausedProgramMove();
    auto spline = std::make_shared<MoveSPLineTask>();
    spline->source = Task::WebUI;
    spline->setTaskStateCommand(TSC_Run);
    const int r = control->moveRecoveryInit(spline);
    // Category 3, number 0.
    EXPECT_EQ(0x00030000, r);
    const auto errors = drainErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_STREQ("Move task aborted", errors[0].message);
    EXPECT_STREQ("Receive invalid move task", errors[0].detail);
    // The record also carries the event the rest of the controller acts on, here a pause.
    EXPECT_EQ(rc::control::RCError::PAUSE, errors[0].getRCErrorEvent());
    EXPECT_TRUE(spline->isEnded());
    EXPECT_EQ(Task::Error, spline->getTaskState());
    // The refused task must not take the place for outside moves, or a valid one could not follow
    // it.
    EXPECT_EQ(nullptr, control->recovery_move_task);
}

// ---- the way back ----

TEST_F(MoveControlRecoveryTest, WayBackIsASlowJointMoveToWhereThePauseLeftThePath) {
    auto task = pausedProgramMove();
    // A copy, not a reference: `pushArm` changes `out_point` next, and this is the only record of
    // where the pause left the path.
    const PlanResult pausedAt = control->out_point;
    pushArm();
    const int id = control->recovery_package.id;
    task->setTaskStateCommand(TSC_Resume);
    ASSERT_EQ(0, control->moveRecoveryInit(task));
    ASSERT_EQ(task, control->recovery_task);

    const v::rtl::trajPlanPackage& p = control->recovery_package;
    EXPECT_EQ(id + 1, p.id);
    EXPECT_EQ(12, static_cast<int>(p.path_params.pathType));
    EXPECT_EQ(1, p.path_params.pointsType);
    // Two points per joint, start and target. With blending off the arm runs from rest to rest and
    // stops exactly on the path point before the program move goes on.
    EXPECT_EQ(2, p.path_params.pointCount);
    EXPECT_EQ(6, p.motion_params.axis_count);
    EXPECT_FALSE(p.blend_params.blendEnabled);
    EXPECT_EQ(0.0, p.blend_params.blendRadius);
    const auto& joints = model.motionPara.joint_para;
    for (int j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        // From where the arm stands, back to the paused point (the planner's
        // shaping is off: the point on the path is the last set-point).
        EXPECT_NEAR(pausedAt.motion.joint_pos[j] * v::mbl::rad2deg + kPushDeg[j], p.path_params.points[j][0], 1e-9);
        // The package is in degrees and the set-points in radians. On joint 1 the first point lies
        // 2.0 deg above the second, which is the push.
        EXPECT_NEAR(pausedAt.motion.joint_pos[j] * v::mbl::rad2deg, p.path_params.points[j][1], 1e-9);
        EXPECT_EQ(kRecoverySpeed, p.motion_params.input[j].vmax);
        // Only the speed is held down for the way back; acceleration and jerk remain the joint's
        // own. Joint 1 has 10 rad/s², which must arrive as about 573 deg/s². Checking the same
        // field against the model as well ties the written numbers to its `joint_default_acc`.
        EXPECT_NEAR((10.0 + j) * v::mbl::rad2deg, p.motion_params.input[j].amax, 1e-9);
        EXPECT_NEAR((100.0 + 5.0 * j) * v::mbl::rad2deg, p.motion_params.input[j].jmax, 1e-9);
        EXPECT_NEAR(joints.joint_default_acc[j] * v::mbl::rad2deg, p.motion_params.input[j].amax, 1e-9);
    }
    // The program move has no external axes, so the way back must not carry any schemes.
    EXPECT_EQ(0, p.eaxis_scheme_count);

    // Resume pressed again while the arm comes back: no second way back.
    ASSERT_EQ(0, control->moveRecoveryInit(task));
    // An unchanged id shows that the running plan was kept. Planning again would restart the move
    // from rest at every press.
    EXPECT_EQ(id + 1, control->recovery_package.id);
}

// No online move is run here. The test makes a joint task current and gives its package the path
// type that online moves carry, which is what selects the planner whose point is rejoined.
TEST_F(MoveControlRecoveryTest, InterruptedOnlineMoveIsRejoinedWhereItsPlannerStands) {
    ASSERT_NE(nullptr, control->online_planner);
    ASSERT_EQ(0, control->config());
    auto task = jointMove(Task::Program);
    task->setTaskStateCommand(TSC_Resume);
    // Set directly instead of through `init`, which would plan the task on the main planner and
    // fill in a path type of its own.
    control->setCurTask(task);
    control->cur_package.path_params.pathType = v::tpl::PathType(19);
    // The online planner's point (deg) and, to tell them apart, another one
    // on the main planner's path.
    for (int j = 0; j < 6; ++j) {
        // The two planners get points on opposite sides of the start, so taking the wrong one
        // cannot pass: joint 3 should go to start + 3 deg, while the main planner's point is start
        // - 7 deg.
        control->online_planner->execResult.joint_pos[j] = plannertest::kStartJoints[j] + 1.0 + j;
        control->traj_planner->originResult.joint_pos[j] = plannertest::kStartJoints[j] - 7.0;
    }
    ASSERT_EQ(0, control->moveRecoveryInit(task));
    for (int j = 0; j < 6; ++j) {
        // The start is still where the arm stands, the fixture's start joints. Only the target
        // comes from the online planner.
        EXPECT_NEAR(plannertest::kStartJoints[j], control->recovery_package.path_params.points[j][0], 1e-9) << j;
        EXPECT_NEAR(plannertest::kStartJoints[j] + 1.0 + j, control->recovery_package.path_params.points[j][1], 1e-9)
            << j;
    }
}

// Runs the whole recovery: back to the path on the recovery planner, then the rest of the program
// move on the main planner, with the speed limit checked at every hand-over of the first part.
TEST_F(MoveControlRecoveryTest, ArmComesBackAtFiveDegreesPerSecondThenTheMoveEndsOnTarget) {
    auto task = pausedProgramMove();
    const PlanResult pausedAt = control->out_point;
    ASSERT_NO_FATAL_FAILURE(resumeAfterPush(task));

    // Rest to rest at 5 deg/s: the furthest joint needs at least its
    // distance / 5 deg/s.
    double furthest = 0.0;
    for (double d : kPushDeg) furthest = std::max(furthest, std::fabs(d));
    // The largest push is 3.0 deg on joint 5, so 3.0 / 5.0 = 0.6 s is a lower bound even without
    // ramps. In 16 ms steps that is at least 38.
    const double shortest = furthest / kRecoverySpeed;

    bool normal = false;
    PlanResult prev = taken;
    double worstSpeed = 0.0;
    int steps = 0;
    for (; steps < kMaxSteps && !normal; ++steps) {
        control->moveRecoveryStateListen(task, normal);
        // Once the listener has handed the move back, no recovery step may follow: `recovery_task`
        // is gone and the main planner is in charge.
        if (normal) break;
        ASSERT_EQ(0, control->moveRecoveryExecute()) << steps;
        // Written out instead of calling `recoveryCycle`, because the speed has to be seen between
        // single set-points. A peak within one slow step would be averaged away otherwise.
        for (int i = 0; i < kFastPerSlow; ++i) {
            control->executeFast(taken);
            for (int j = 0; j < 6; ++j) {
                // At 5 deg/s a joint moves 0.02 deg in a 4 ms hand-over; the difference is taken
                // in radians and converted.
                const double v = std::fabs(taken.motion.joint_pos[j] - prev.motion.joint_pos[j]) * v::mbl::rad2deg / kFast;
                worstSpeed = std::max(worstSpeed, v);
            }
            prev = taken;
        }
    }
    ASSERT_TRUE(normal) << "the way back did not end";
    // Only the way back is let go. The interrupted move has to stay current, or the main planner
    // would have nothing to finish.
    EXPECT_EQ(nullptr, control->recovery_task);
    EXPECT_EQ(task, control->cur_task);
    EXPECT_LE(worstSpeed, kRecoverySpeed * (1.0 + 1e-6));
    // Guards against a way back reported as done too early: the speed limit alone would also hold
    // for an arm that hardly moved.
    EXPECT_GE(steps * kSlow, shortest);
    // Back where the pause left the path.
    for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(pausedAt.motion.joint_pos[j], control->out_point.motion.joint_pos[j], 1e-6) << j;

    // The main planner goes on with the interrupted move.
    rc::control::GlobalValue::s_move_recovery_finish = true;
    int i = 0;
    // From here the ordinary listener and cycle are used, as for a move that was not interrupted.
    // `n` is set to true before each call, so a false afterwards means the listener has just
    // fallen back into recovery.
    for (; i < kMaxSteps && !ended(task->getTaskState()); ++i) {
        bool n = true;
        control->moveTaskStateListen(task, n);
        ASSERT_TRUE(n) << "fell back into recovery at step " << i;
        ASSERT_EQ(0, cycle());
    }
    EXPECT_EQ(Task::Finished, task->getTaskState());
    // The state turns Finished while the last points are still queued; the arm is on target only
    // after they are handed over.
    drainHandOver();
    // The target is the one from before the pause, so a push that stayed in the plan as an offset
    // would show here.
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(task->getData().target_pos[j], taken.motion.joint_pos[j], 1e-6) << j;
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(MoveControlRecoveryTest, RecoveryStepAllocatesNothing) {
    auto task = pausedProgramMove();
    ASSERT_NO_FATAL_FAILURE(resumeAfterPush(task));
    bool normal = false;
    // Work done once at the start of a plan may allocate and is kept out of the count.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, recoveryCycle());
    brix::test::ThreadAllocScope scope;
    // With the three steps before, this makes 23 steps or 0.368 s, less than the 0.6 s the way
    // back needs at the least. All counted steps therefore move the arm, and `normal` must still
    // be false at the end.
    for (int i = 0; i < 20; ++i) {
        control->moveRecoveryStateListen(task, normal);
        ASSERT_EQ(0, recoveryCycle());
    }
    EXPECT_EQ(0u, scope.count());
    EXPECT_FALSE(normal);
}

// A pause drops the way back instead of keeping it half done. The next resume plans a new one from
// where the arm then stands to the same path point.
TEST_F(MoveControlRecoveryTest, PauseOnTheWayBackThenResumeStartsFromTheNewStandstill) {
    auto task = pausedProgramMove();
    ASSERT_NO_FATAL_FAILURE(resumeAfterPush(task));
    bool normal = false;
    // 20 steps are 0.32 s, so the arm is still short of the path when the pause comes.
    ASSERT_NO_FATAL_FAILURE(driveWayBack(task, normal, 20));
    task->setTaskStateCommand(TSC_Pause);
    // The arm first slows down; the listener lets `recovery_task` go when the planner reports the
    // standstill.
    for (int i = 0; i < kMaxSteps && control->recovery_task; ++i) {
        control->moveRecoveryStateListen(task, normal);
        ASSERT_EQ(0, recoveryCycle());
    }
    ASSERT_EQ(nullptr, control->recovery_task);
    // Still in recovery: the arm is not on the path, so the main planner must not get the move
    // yet.
    EXPECT_FALSE(normal);
    EXPECT_EQ(Task::Paused, task->getTaskState());
    // A few steps without a recovery move: the controller holds its point, and the position read
    // below is the one the next plan starts from.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, recoveryCycle());
    drainHandOver();
    const PlanResult standstill = control->out_point;

    const int id = control->recovery_package.id;
    task->setTaskStateCommand(TSC_Resume);
    ASSERT_EQ(0, control->moveRecoveryInit(task));
    // One more than before shows a new plan, not the paused one taken up again.
    EXPECT_EQ(id + 1, control->recovery_package.id);
    for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(standstill.motion.joint_pos[j] * v::mbl::rad2deg, control->recovery_package.path_params.points[j][0], 1e-9);
    for (int i = 0; i < kMaxSteps && !normal; ++i) {
        control->moveRecoveryStateListen(task, normal);
        if (!normal) {
            ASSERT_EQ(0, recoveryCycle());
        }
    }
    EXPECT_TRUE(normal);
}

// ---- the listener ----

TEST_F(MoveControlRecoveryTest, ListenerMapsTheWayBacksStatesAndEndsRecovery) {
    // One row per state the recovery planner can report, with the task's command where it matters.
    // The expected half covers what the listener hands to the planner and what becomes of the
    // task, the recovery and the controller's current move.
    struct Case {
        const char* name;
        int plannerState;
        TaskStateCommand cmd;
        bool protective;
        // Expected:
        int trajCmd;
        Task::StateTask state;
        // True ends recovery, for a way back that failed as well as for one that arrived. A pause
        // keeps it false although the recovery task is dropped.
        bool normal;
        bool recoveryKept;
        bool curKept;
        bool curEnded;
        bool mainReplans;  // the main planner takes the interrupted move up again
    } cases[] = {
        {"idle", 0, TSC_Resume, false, 3, Task::Running, false, true, true, false, false},
        {"running", 1, TSC_Resume, false, 3, Task::Running, false, true, true, false, false},
        {"next move window", 3, TSC_Resume, false, 3, Task::Interrupt, false, true, true, false, false},
        {"held", 4, TSC_Resume, false, 3, Task::Idle, false, true, true, false, false},
        {"paused", 2, TSC_Pause, false, 1, Task::Paused, false, false, true, false, false},
        {"paused under a protective stop", 2, TSC_Pause, true, 5, Task::Paused, false, false, true, false, false},
        {"back on the path", 5, TSC_Resume, false, 3, Task::Paused, true, false, true, false, true},
        {"back on the path, stopped", 5, TSC_Stop, false, 2, Task::Finished, true, false, false, true, false},
        {"back on the path, aborted", 5, TSC_Abort, false, 2, Task::Aborted, true, false, false, true, false},
        {"way back failed", 6, TSC_Resume, false, 3, Task::Error, true, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control = std::make_unique<rc::control::MoveControl6New>(&model, &state, kFast, kSlow);
        auto task = pausedProgramMove();
        // The way back is only pretended, and the state is written into the planner below. That
        // way each state is reached in one call, including those that are hard to bring about with
        // a real move.
        control->recovery_task = task;
        // Changes just the command for a pause: the same planner state and task command give 5
        // instead of 1.
        control->switchProtectiveStop(c.protective);
        task->setTaskStateCommand(c.cmd);
        control->recovery_planner->execState = c.plannerState;
        bool normal = false;
        control->moveRecoveryStateListen(task, normal);
        EXPECT_EQ(c.trajCmd, control->traj_cmd.cmd);
        EXPECT_EQ(c.state, task->getTaskState());
        EXPECT_EQ(c.normal, normal);
        EXPECT_EQ(c.recoveryKept, control->recovery_task != nullptr);
        EXPECT_EQ(c.curKept, control->cur_task != nullptr);
        // When the move is handed back, it is Paused and not ended, because the main planner still
        // has to finish it. A stop, an abort or a failed way back ends it inside the listener.
        EXPECT_EQ(c.curEnded, task->isEnded());
        // Once the way back has ended, the main planner either takes the
        // move up again or has dropped it.
        if (c.normal) {
            // The main planner holds the interrupted plan during recovery. If that plan stayed
            // active after a stop or an error, the arm would go on with a move whose task has
            // ended.
            EXPECT_EQ(c.mainReplans, control->traj_planner->trajActive);
        }
        if (c.mainReplans) {
            // The listener itself leaves the replan command, so the main planner finds it at its
            // next step.
            EXPECT_EQ(v::tpl::CMD_REPLAN, control->traj_planner->cmdInput.cmd);
        }
    }
}

// Tasks that are neither on the way back nor accepted have no planner behind them, so their state
// follows from the command alone.
TEST_F(MoveControlRecoveryTest, ListenerMapsOtherTasksByTheirCommand) {
    struct Case {
        const char* name;
        TaskStateCommand cmd;
        Task::StateTask state;
    } cases[] = {
        {"stop finishes", TSC_Stop, Task::Finished},   {"abort aborts", TSC_Abort, Task::Aborted},
        {"pause pauses", TSC_Pause, Task::Paused},     {"resume runs", TSC_Resume, Task::Running},
        {"run leaves it", TSC_Run, Task::Interrupt},
    };
    auto cur = pausedProgramMove();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = jointMove(Task::Program);
        // None of the four commands that change the state leads to Interrupt, so the Run row can
        // tell a state left alone from one that was written.
        other->setTaskState(Task::Interrupt);
        other->setTaskStateCommand(c.cmd);
        bool normal = false;
        control->moveRecoveryStateListen(other, normal);
        EXPECT_EQ(c.state, other->getTaskState());
        // Such a task cannot end recovery, whatever its command; that is up to the waiting program
        // move.
        EXPECT_FALSE(normal);
    }

    // A move accepted from outside only hands its command on.
    auto accepted = jointMove(Task::WebUI);
    accepted->setTaskState(Task::Running);
    accepted->setTaskStateCommand(TSC_Stop);
    // With a planner running the move, the listener only passes the stop on. The state stays
    // Running until the recovery step sees the planner come to rest; setting it here would call a
    // moving arm finished.
    control->recovery_move_task = accepted;
    bool normal = false;
    control->moveRecoveryStateListen(accepted, normal);
    EXPECT_EQ(2, control->traj_cmd.cmd);
    EXPECT_EQ(Task::Running, accepted->getTaskState());
}

// The first way back runs to its end, which makes the main planner ready to go on. The second half
// then checks that a stop takes this readiness away again.
TEST_F(MoveControlRecoveryTest, StoppedOnTheWayBackTheArmDoesNotTakeTheMoveUpAgain) {
    auto task = pausedProgramMove();
    ASSERT_NO_FATAL_FAILURE(resumeAfterPush(task));
    bool normal = false;
    for (int i = 0; i < kMaxSteps && !normal; ++i) {
        control->moveRecoveryStateListen(task, normal);
        if (!normal) {
            ASSERT_EQ(0, recoveryCycle());
        }
    }
    ASSERT_TRUE(normal);
    // Stopped in the very cycle the way back ends: the listener ends the
    // move instead of handing it back.
    control->setCurTask(task);
    // Puts the controller back to the moment before the hand-over, now with a Stop waiting, so
    // that arrival and stop meet in one listener call.
    control->recovery_task = task;
    task->setTaskStateCommand(TSC_Stop);
    control->recovery_planner->execState = v::rtl::EXEC_FINISHED;
    control->moveRecoveryStateListen(task, normal);
    EXPECT_TRUE(task->isEnded());
    EXPECT_EQ(Task::Finished, task->getTaskState());
    drainHandOver();
    const PlanResult rest = taken;
    // 30 main steps would carry the arm visibly along if the plan were still active. The
    // comparison asks for equal values, not near ones, as a resting arm repeats its set-point.
    for (int i = 0; i < 30; ++i) ASSERT_EQ(0, cycle());
    for (int j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(rest.motion.joint_pos[j], taken.motion.joint_pos[j]) << j;
}

// Steps the move as its task would: admission, listener, end, then the planner. The stop slows the
// way back down first, and the move must end without going on to the path.
TEST_F(MoveControlRecoveryTest, StopOnTheWayBackEndsTheMoveAndRecovery) {
    auto task = pausedProgramMove();
    ASSERT_NO_FATAL_FAILURE(resumeAfterPush(task));
    bool normal = false;
    ASSERT_NO_FATAL_FAILURE(driveWayBack(task, normal, 20));
    task->setTaskStateCommand(TSC_Stop);
    int i = 0;
    for (; i < kMaxSteps && !task->isEnded(); ++i) {
        // Asked again in every step, as a stopped move may end here too: once no way back is
        // running, admission itself finishes a program move with a Stop command.
        ASSERT_EQ(0, control->moveRecoveryInit(task));
        control->moveRecoveryStateListen(task, normal);
        // Turns a terminal state set by the listener into a real end, which the loop waits for.
        if (ended(task->getTaskState())) task->setToEnd(task->getTaskState());
        ASSERT_EQ(0, recoveryCycle());
    }
    EXPECT_TRUE(task->isEnded()) << "the stopped move never ended";
    EXPECT_EQ(Task::Finished, task->getTaskState());
    EXPECT_EQ(nullptr, control->cur_task);
    EXPECT_EQ(nullptr, control->recovery_task);
}

// ---- moves accepted from outside while the program move waits ----

TEST_F(MoveControlRecoveryTest, OutsideJointMoveRunsOnTheRecoveryPlannerAndEnds) {
    pausedProgramMove();
    const PlanResult pausedAt = control->out_point;
    auto jog = jointMove(Task::WebUI);
    auto& d = jog->getData();
    // Two degrees on joint 1 from where the arm waits.
    for (int j = 0; j < 6; ++j) d.target_pos[j] = pausedAt.motion.joint_pos[j];
    // Only joint 1 differs from the paused position, so the other five must stay where they are;
    // this is checked at the end.
    d.target_pos[0] += 2.0 / v::mbl::rad2deg;
    ASSERT_EQ(0, control->moveRecoveryInit(jog));
    ASSERT_EQ(jog, control->recovery_move_task);
    int i = 0;
    // No listener is called: the recovery step alone sets the end state of an accepted move and
    // frees its place.
    for (; i < kMaxSteps && control->recovery_move_task; ++i) ASSERT_EQ(0, recoveryCycle());
    EXPECT_EQ(nullptr, control->recovery_move_task);
    EXPECT_EQ(Task::Finished, jog->getTaskState());
    drainHandOver();
    EXPECT_NEAR(d.target_pos[0], taken.motion.joint_pos[0], 1e-6);
    for (int j = 1; j < 6; ++j) EXPECT_NEAR(pausedAt.motion.joint_pos[j], taken.motion.joint_pos[j], 1e-6) << j;
    EXPECT_TRUE(drainErrors().empty());
}

// The next step lets an ended move go but must not write over its state. Error here differs from
// Finished, which a normal end would leave.
TEST_F(MoveControlRecoveryTest, OutsideMoveEndedElsewhereKeepsItsEndState) {
    pausedProgramMove();
    auto jog = jointMove(Task::WebUI);
    ASSERT_EQ(0, control->moveRecoveryInit(jog));
    ASSERT_EQ(jog, control->recovery_move_task);
    // One step first, so that the move is being executed when it is ended from elsewhere.
    ASSERT_EQ(0, recoveryCycle());
    jog->setToEnd(Task::Error);
    ASSERT_EQ(0, recoveryCycle());
    EXPECT_EQ(nullptr, control->recovery_move_task);
    EXPECT_EQ(Task::Error, jog->getTaskState());
}

// Both moves stopped at once, each stepped as its task steps it (admission,
// listener, end), in list order: the waiting move ends only once the outside
// move has, and the controller lets it go instead of keeping an ended move
// as its current one.
TEST_F(MoveControlRecoveryTest, StopOfBothWaitsForTheOutsideMoveThenLetsTheWaitingOneGo) {
    auto cur = pausedProgramMove();
    auto outside = jointMove(Task::WebUI);
    for (int j = 0; j < 6; ++j) outside->getData().target_pos[j] = control->out_point.motion.joint_pos[j];
    // Ten degrees are enough for the move to be still running after the 20 steps below; a move
    // that was already done would make the stop meaningless.
    outside->getData().target_pos[0] += 10.0 / v::mbl::rad2deg;
    ASSERT_EQ(0, control->moveRecoveryInit(outside));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(0, recoveryCycle());
    ASSERT_EQ(Task::Running, outside->getTaskState());

    // Both commands are given before either task is stepped, so the order of ending comes from the
    // controller and not from the test.
    cur->setTaskStateCommand(TSC_Stop);
    outside->setTaskStateCommand(TSC_Stop);
    bool normal = false;
    // Each stage checks again, because the one before may have ended the task: admission can
    // finish it, and the listener must then not be called. The ASSERT inside leaves only this
    // lambda, so the calls are wrapped to stop the test as well.
    auto stepLikeItsTask = [&](const std::shared_ptr<MovejTask>& t) {
        if (t->isEnded()) return;
        if (!ended(t->getTaskState())) { ASSERT_EQ(0, control->moveRecoveryInit(t)); }
        if (!t->isEnded() && !ended(t->getTaskState())) control->moveRecoveryStateListen(t, normal);
        if (ended(t->getTaskState())) t->setToEnd(t->getTaskState());
    };
    for (int i = 0; i < kMaxSteps && !cur->isEnded(); ++i) {
        // Moving still: its planner has not reported its end.
        const bool outsideLive = !ended(outside->getTaskState());
        // The waiting move is stepped first, so in each round it sees the outside move as the
        // previous round left it. It may end only if that move had ended by then.
        ASSERT_NO_FATAL_FAILURE(stepLikeItsTask(cur));
        if (outsideLive) {
            ASSERT_FALSE(cur->isEnded()) << "the waiting move ended while the outside move still ran";
        }
        ASSERT_NO_FATAL_FAILURE(stepLikeItsTask(outside));
        ASSERT_EQ(0, recoveryCycle());
    }
    EXPECT_TRUE(outside->isEnded());
    EXPECT_EQ(Task::Finished, outside->getTaskState());
    EXPECT_TRUE(cur->isEnded());
    EXPECT_EQ(Task::Finished, cur->getTaskState());
    EXPECT_EQ(nullptr, control->cur_task);
    EXPECT_EQ(nullptr, control->recovery_move_task);
}

// An outside move that pauses waits; a second outside move admitted then
// (the pause let it in) takes the one place: the paused one is given up, so
// that nothing is left that no step would end.
TEST_F(MoveControlRecoveryTest, ASecondOutsideMoveGivesUpAPausedFirstOne) {
    // There is one place for outside moves. A running move keeps it, a paused one does not.
    pausedProgramMove();
    auto first = jointMove(Task::WebUI);
    for (int j = 0; j < 6; ++j) first->getData().target_pos[j] = control->out_point.motion.joint_pos[j];
    first->getData().target_pos[0] += 10.0 / v::mbl::rad2deg;
    ASSERT_EQ(0, control->moveRecoveryInit(first));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(0, recoveryCycle());
    first->setTaskStateCommand(TSC_Pause);
    bool normal = false;
    // The listener passes the pause on, and the recovery step reports Paused once the arm has
    // stopped. Admitting the second move earlier would meet a first one still in motion.
    for (int i = 0; i < kMaxSteps && first->getTaskState() != Task::Paused; ++i) {
        control->moveRecoveryStateListen(first, normal);
        ASSERT_EQ(0, recoveryCycle());
    }
    ASSERT_EQ(Task::Paused, first->getTaskState());

    auto second = jointMove(Task::WebUI);
    for (int j = 0; j < 6; ++j) second->getData().target_pos[j] = control->out_point.motion.joint_pos[j];
    // Measured from where the first move stopped: joint 1 stays there, and joint 2 moves by 2 deg.
    second->getData().target_pos[1] += 2.0 / v::mbl::rad2deg;
    ASSERT_EQ(0, control->moveRecoveryInit(second));
    EXPECT_EQ(second, control->recovery_move_task);
    // Ended as Aborted, not Finished, since it did not reach its target. Left Paused, it would
    // wait for a planner that now runs another move.
    EXPECT_TRUE(first->isEnded());
    EXPECT_EQ(Task::Aborted, first->getTaskState());
    for (int i = 0; i < kMaxSteps && control->recovery_move_task; ++i) ASSERT_EQ(0, recoveryCycle());
    EXPECT_EQ(Task::Finished, second->getTaskState());
    EXPECT_TRUE(drainErrors().empty());
}

// With no way back and no outside move, the recovery step still has to feed the hand-over, by
// repeating the last set-point.
TEST_F(MoveControlRecoveryTest, WaitingArmHoldsItsLastSetPoint) {
    pausedProgramMove();
    const PlanResult held = control->out_point;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(0, recoveryCycle());
    // Filled to the look-ahead and no further.
    EXPECT_LE(control->point_queue.size(), control->look_ahead_count + 1);
    // The size is read after the four hand-overs of the last step, so it may lie that many below
    // the look-ahead.
    EXPECT_GE(control->point_queue.size(), control->look_ahead_count - kFastPerSlow);
    // Exact equality: the held point is repeated, not computed anew, so it cannot drift.
    for (int j = 0; j < 6; ++j) EXPECT_EQ(held.motion.joint_pos[j], taken.motion.joint_pos[j]) << j;
}

// ---- where a paused plan continues ----

// A record full of values no set-point here has: whatever of it survives
// a write shows.
PlanResult staleRecord() {
    PlanResult r;
    r.wobj_frame.setConstant(7.5);
    r.tool_frame.setConstant(7.5);
    r.base_frame.setConstant(7.5);
    r.motion.joint_pos.setConstant(7.5);
    r.motion.joint_vel.setConstant(7.5);
    r.motion.eaxis_states[0].pos.setConstant(7.5);
    r.exec_state = 77;
    r.passed_length = 7777.0;
    for (double& w : r.weave_times) w = 7.5;
    r.task_state_command = 77;
    r.eaxis_layout = 77;
    return r;
}

// Stricter than `==`: 0.0 and -0.0 count as different, and a NaN equals itself. Padding bytes
// would be compared too, so use it on single fields and not on whole records.
template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// `what` and `s` together name the place in the failure text, such as "scheme 1".
void expectSameScheme(const v::rtl::EAxisSchemeState& e, const v::rtl::EAxisSchemeState& a, const char* what, int s) {
    EXPECT_TRUE(sameBits(e.axis_type, a.axis_type)) << what << s;
    EXPECT_TRUE(sameBits(e.pos, a.pos)) << what << s;
    EXPECT_TRUE(sameBits(e.vel, a.vel)) << what << s;
    EXPECT_TRUE(sameBits(e.acc, a.acc)) << what << s;
}

// Every field of two set-points to the bit (padding aside).
void expectSameSetPoint(const PlanResult& e, const PlanResult& a) {
    // The fields are listed by hand, so one added to either record goes unchecked until it is
    // added here. The checks do not stop at the first difference, and a failure shows all fields
    // that are off.
    const v::rtl::TrajPlanResult& m = e.motion;
    const v::rtl::TrajPlanResult& n = a.motion;
    EXPECT_TRUE(sameBits(m.joint_pos, n.joint_pos));
    EXPECT_TRUE(sameBits(m.joint_vel, n.joint_vel));
    EXPECT_TRUE(sameBits(m.joint_acc, n.joint_acc));
    EXPECT_TRUE(sameBits(m.flange_pos, n.flange_pos));
    EXPECT_TRUE(sameBits(m.flange_vel, n.flange_vel));
    EXPECT_TRUE(sameBits(m.flange_acc, n.flange_acc));
    EXPECT_TRUE(sameBits(m.cart_aux, n.cart_aux));
    EXPECT_TRUE(sameBits(m.tcp_pos, n.tcp_pos));
    EXPECT_TRUE(sameBits(m.tcp_vel, n.tcp_vel));
    EXPECT_TRUE(sameBits(m.tcp_acc, n.tcp_acc));
    EXPECT_TRUE(sameBits(m.ik_aux, n.ik_aux));
    for (int s = 0; s < v::rtl::kEAxisSchemeSlots; ++s) expectSameScheme(m.eaxis_states[s], n.eaxis_states[s], "scheme ", s);
    for (int s = 0; s < v::rtl::kVirtualEAxisSchemeSlots; ++s)
        expectSameScheme(m.virtual_eaxis_states[s], n.virtual_eaxis_states[s], "virtual scheme ", s);
    EXPECT_EQ(m.motion_mode, n.motion_mode);
    EXPECT_TRUE(sameBits(m.tool_frame, n.tool_frame));
    EXPECT_TRUE(sameBits(m.wobj_frame, n.wobj_frame));
    EXPECT_TRUE(sameBits(m.base_frame, n.base_frame));
    EXPECT_TRUE(sameBits(e.wobj_frame, a.wobj_frame));
    EXPECT_TRUE(sameBits(e.tool_frame, a.tool_frame));
    EXPECT_TRUE(sameBits(e.base_frame, a.base_frame));
    EXPECT_EQ(e.exec_state, a.exec_state);
    EXPECT_EQ(e.blend_stage, a.blend_stage);
    EXPECT_TRUE(sameBits(e.passed_length, a.passed_length));
    EXPECT_TRUE(sameBits(e.passed_time, a.passed_time));
    EXPECT_TRUE(sameBits(e.remain_length, a.remain_length));
    EXPECT_TRUE(sameBits(e.remain_time, a.remain_time));
    EXPECT_EQ(e.blend_cancel, a.blend_cancel);
    EXPECT_TRUE(sameBits(e.weave_times, a.weave_times));
    EXPECT_EQ(e.interp_point_index, a.interp_point_index);
    EXPECT_EQ(e.task_state_command, a.task_state_command);
    EXPECT_EQ(e.eaxis_layout, a.eaxis_layout);
}

TEST_F(MoveControlRecoveryTest, HangPlanResultWithoutAMoveIsTheDrivesCommand) {
    // Command and offset are added up: joint 3 gets 0.3 - 0.02 = 0.28 rad. A different value per
    // joint makes a swapped index show.
    for (int j = 0; j < 6; ++j) {
        state.commandPosition[j] = 0.1 * (j + 1);
        state.offsetPosition[j] = -0.01 * j;
    }
    control->out_point.passed_length = 12.0;
    // The destination holds the record of a move before: nothing of it stays.
    PlanResult r = staleRecord();
    control->getHangPlanResult(r);
    for (int j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(0.1 * (j + 1) - 0.01 * j, r.motion.joint_pos[j]) << j;
    // Neither the 12.0 of the last set-point nor the 7777.0 already in the destination may come
    // through: without a move there is no path length.
    EXPECT_EQ(0.0, r.passed_length);
    EXPECT_EQ(0, r.task_state_command);
    EXPECT_EQ(0.0, r.tool_frame[0]);
    // The seventh entry lies beyond the six arm joints and has to be cleared as well.
    EXPECT_EQ(0.0, r.motion.joint_pos[6]);
    EXPECT_EQ(0.0, r.motion.joint_vel[0]);
    EXPECT_EQ(0.0, r.motion.eaxis_states[0].pos(0));
    EXPECT_EQ(0, r.exec_state);
    // The last entry stands for the whole array: a copy or reset that stops early would leave 7.5
    // here.
    EXPECT_EQ(0.0, r.weave_times[rc::control::kWeaveTimes - 1]);
    EXPECT_EQ(0u, r.eaxis_layout);
}

TEST_F(MoveControlRecoveryTest, HangPlanResultOfAPausedMoveIsItsPointOnThePath) {
    auto task = pausedProgramMove();
    const PlanResult pausedAt = control->out_point;
    pushArm();
    // Marks the last set-point, so that the test can tell which fields come from it and which from
    // the planner.
    control->out_point.passed_length = 42.0;
    PlanResult r = staleRecord();
    control->getHangPlanResult(r);
    // Not where the arm stands, but where the path goes on.
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(pausedAt.motion.joint_pos[j], r.motion.joint_pos[j], 1e-9) << j;
    EXPECT_EQ(42.0, r.passed_length);
    // The rest of the record is the last set-point's with the path point's
    // motion, none of the stale one.
    EXPECT_EQ(control->out_point.task_state_command, r.task_state_command);
    // Again the last entry, to show that the array was taken over to its end.
    EXPECT_EQ(control->out_point.weave_times[rc::control::kWeaveTimes - 1], r.weave_times[rc::control::kWeaveTimes - 1]);
    EXPECT_EQ(control->out_point.eaxis_layout, r.eaxis_layout);
    EXPECT_EQ(control->out_point.tool_frame[0], r.tool_frame[0]);
    // To the bit the plain computation: the last set-point with the motion
    // of a copy of the planner's record, converted.
    PlanResult plain = control->out_point;
    v::rtl::TrajPlanResult origin;
    control->traj_planner->getTrajOriginExecResult(&origin);
    // The planner keeps its path in degrees and millimetres; this call converts it to the units of
    // the set-point.
    plain.setMotionFromPlanner(origin);
    expectSameSetPoint(plain, r);
    // The path point is not the set-point, so a motion copied from the
    // set-point would show above.
    EXPECT_FALSE(sameBits(control->out_point.motion.joint_pos, r.motion.joint_pos));

    // An online move goes on from where it stands.
    control->cur_package.path_params.pathType = v::tpl::PathType(19);
    // Filled with stale values again, since the online branch takes the whole last set-point and
    // must overwrite everything too.
    PlanResult online = staleRecord();
    control->getHangPlanResult(online);
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(control->out_point.motion.joint_pos[j], online.motion.joint_pos[j]) << j;
    EXPECT_EQ(42.0, online.passed_length);
    EXPECT_EQ(control->out_point.task_state_command, online.task_state_command);
}

// Only a move with external axes contributes names, each followed by a space. During a blend the
// previous move is still executing, so its names come before those of the current one.
TEST_F(MoveControlRecoveryTest, HangPlanSchemeNamesComeFromTheMoveStillExecuting) {
    auto withSchemes = std::make_shared<rc::control::MovejEAxisTask>();
    withSchemes->getData().eaxis_scheme_name = {"track", "turntable"};
    auto plain = jointMove(Task::Program);
    // A joint move has the field too, but its content must not be reported.
    plain->getData().eaxis_scheme_name = {"ignored"};

    EXPECT_EQ("", control->getHangPlanEAxisSchemeName());
    control->setCurTask(withSchemes);
    EXPECT_EQ("track turntable ", control->getHangPlanEAxisSchemeName());
    control->setCurTask(plain);
    EXPECT_EQ("", control->getHangPlanEAxisSchemeName());
    // Blending from the external-axis move into the joint move.
    control->setPrevTask(withSchemes);
    EXPECT_EQ("track turntable ", control->getHangPlanEAxisSchemeName());
    control->prev_task.reset();
    control->setCurTask(nullptr);
}

// ---- external axes on the way back ----

class RecoverySchemesTest : public parsetest::EAxisFixture {};

// The way back takes the external axes along. Set-points hold them in metres and radians, the
// planner's path in millimetres and degrees, so a missed conversion shows as a factor of 1000 or
// about 57.
TEST_F(RecoverySchemesTest, WayBackTakesEverySchemeFromWhereItStandsToTheInterruptedMove) {
    railAndTable();
    // Where the axes stand (m, rad) ...
    lastAxis(0, 0, 0.25);
    lastAxis(0, 1, -0.1);
    lastAxis(1, 0, 0.5);
    lastAxis(1, 1, -0.2);
    // ... and where the interrupted move has them (mm, deg, as the planner
    // keeps its path).
    v::rtl::TrajPlanResult& origin = control->traj_planner->originResult;
    // Each target differs from its start, here 400 mm against 250 mm, so start and target cannot
    // be exchanged unnoticed.
    origin.eaxis_states[0].pos(0) = 400.0;
    origin.eaxis_states[0].pos(1) = -150.0;
    origin.eaxis_states[1].pos(0) = 45.0;
    origin.eaxis_states[1].pos(1) = -10.0;
    auto task = std::make_shared<MovejTask>();
    task->source = Task::Program;
    task->setTaskStateCommand(TSC_Resume);
    control->setCurTask(task);
    ASSERT_EQ(0, control->moveRecoveryInit(task));
    ASSERT_EQ(task, control->recovery_task);

    const v::rtl::trajPlanPackage& p = control->recovery_package;
    EXPECT_EQ(2, p.eaxis_scheme_count);
    EXPECT_EQ("rail", p.eaxis_schemes[0].name);
    EXPECT_EQ("table", p.eaxis_schemes[1].name);
    for (bool used : p.eaxis_scheme_used) EXPECT_FALSE(used);
    // One row per axis slot. The rail's third slot has no axis and must stay zero throughout
    // instead of picking up values from a neighbour.
    struct Row {
        const char* name;
        int scheme, slot;
        double from, to;  // mm or deg
        double vmax;      // the axis's reference speed, mm/s or deg/s
    } rows[] = {
        {"track", 0, 0, 250.0, 400.0, 300.0},
        {"lift", 0, 1, -100.0, -150.0, 200.0},
        {"rail's free slot", 0, 2, 0.0, 0.0, 0.0},
        {"turn", 1, 0, 0.5 * v::mbl::rad2deg, 45.0, 1.0 * v::mbl::rad2deg},
        {"tilt", 1, 1, -0.2 * v::mbl::rad2deg, -10.0, 0.6 * v::mbl::rad2deg},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each scheme takes three rows of the point table, used or not: turn is at the first row +
        // 3 and tilt at + 4. Column 0 is the start, column 1 the target.
        const double* table = p.path_params.row(parsetest::kFirstEAxisTable + 3 * r.scheme + r.slot);
        EXPECT_NEAR(r.from, table[0], 1e-9);
        EXPECT_NEAR(r.to, table[1], 1e-9);
        // Unlike the joints, which are held to 5 deg/s, each axis keeps its own reference speed:
        // 1.0 rad/s on the turning axis arrives as about 57.3 deg/s.
        EXPECT_NEAR(r.vmax, p.eaxis_schemes[r.scheme].axes[r.slot].motion.vmax, 1e-9);
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
