// The 16 ms planning step and the 4 ms hand-over: set-point ring fill,
// a joint move from acceptance to its end, and the admission rules of
// move-task initialisation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "AllocCounter.h"
#include "MoveControlFixture.h"
#include "control/model/ModeSpeedFactors.h"
#include "control/motion/MoveControlTaskLink.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/motion/MoveTasks.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace mctest;
using rc::control::MovejTask;
using rc::control::PlanResult;
using rc::control::Task;

// A move from the test arm's start joints that every joint takes part in.
constexpr double kDeltaDeg[6] = {20, -15, 10, 25, -30, 40};
// Enough 16 ms steps for the move at the speeds below (a few seconds).
constexpr int kMaxSteps = 1500;

class MoveControlStepTest : public MoveControlFixture {
protected:
    std::shared_ptr<MovejTask> jointMove(double velPercent = 50.0, double accPercent = 50.0) {
        auto t = std::make_shared<MovejTask>();
        auto& d = t->getData();
        for (int j = 0; j < 6; ++j) d.target_pos[j] = (plannertest::kStartJoints[j] + kDeltaDeg[j]) / v::mbl::rad2deg;
        d.target_pos[6] = 0.0;
        d.vel = velPercent;
        d.acc = accPercent;
        d.rad = 0.0;
        d.defined_acc = false;
        t->setTaskState(Task::Idle);
        t->setTaskStateCommand(rc::control::TSC_Run);
        return t;
    }

    // Drives the task as its run step would until it ends; the number of
    // steps taken, or kMaxSteps.
    int runUntilEnd(const std::shared_ptr<Task>& task) {
        for (int i = 0; i < kMaxSteps; ++i) {
            EXPECT_EQ(0, cycle()) << "step " << i;
            const Task::StateTask s = task->getTaskState();
            if (s == Task::Finished || s == Task::Error || s == Task::Aborted) return i;
        }
        return kMaxSteps;
    }

    // Set-points still in the ring, handed over one by one.
    void drainHandOver() {
        while (!control->point_queue.is_empty()) control->executeFast(taken);
    }
};

TEST_F(MoveControlStepTest, EmptyRingLeavesTheCallersSetPoint) {
    PlanResult p;
    p.motion.joint_pos[3] = 1.25;
    p.exec_state = 4;
    EXPECT_EQ(0, control->executeFast(p));
    EXPECT_EQ(1.25, p.motion.joint_pos[3]);
    EXPECT_EQ(4, p.exec_state);
}

TEST_F(MoveControlStepTest, SlowStepKeepsTheRingAFewPointsAhead) {
    struct Case {
        const char* name;
        int before;
        int after;
    };
    // At most nine set-points per call, and none once the ring holds more
    // than nine.
    const Case cases[] = {
        {"empty ring", 0, 9},
        {"one left", 1, 10},
        {"nine left", 9, 10},
        {"ten left", 10, 10},
        {"twelve left", 12, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        while (control->point_queue.dequeue_with([](PlanResult&) {})) {
        }
        for (int i = 0; i < c.before; ++i) ASSERT_TRUE(control->point_queue.enqueue(PlanResult()));
        EXPECT_EQ(0, control->executeSlow());
        EXPECT_EQ(c.after, control->point_queue.size());
    }
}

TEST_F(MoveControlStepTest, IdleStepRepeatsTheRestingSetPoint) {
    ASSERT_EQ(0, control->config());
    for (int i = 0; i < 5; ++i) ASSERT_EQ(0, cycle());
    for (int j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(state.commandPosition[j], taken.motion.joint_pos[j]) << j;
    EXPECT_EQ(rc::control::kNoTaskStateCommand, taken.task_state_command);
}

// Handed-over set-points until the first one off `rest` (any joint), at
// most `limit`; `limit` when none was.
int pointsBeforeLeaving(rc::control::MoveControl6New& control, const PlanResult& rest, int limit) {
    for (int n = 0; n < limit; ++n) {
        PlanResult p = rest;
        control.executeFast(p);
        for (int j = 0; j < 6; ++j)
            if (std::fabs(p.motion.joint_pos[j] - rest.motion.joint_pos[j]) > 1e-12) return n;
    }
    return limit;
}

// A move taken in while the arm rests does not queue behind the holds the
// idle steps kept in the ring: its first points are the next ones handed
// over. A move taken in while the ring still holds the end of the move
// before keeps every one of those points.
TEST_F(MoveControlStepTest, MoveTakenInAtRestStartsOnTheNextTick) {
    ASSERT_EQ(0, control->config());
    for (int i = 0; i < 5; ++i) ASSERT_EQ(0, cycle());
    ASSERT_GE(control->point_queue.size(), 6);  // holds, kept ahead of the arm
    const PlanResult rest = taken;
    auto task = jointMove();
    ASSERT_EQ(0, control->init(task));
    ASSERT_EQ(0, control->executeSlow());
    // The planner's own first sample may still be the start.
    EXPECT_LE(pointsBeforeLeaving(*control, rest, 12), 1);

    // The first move ends with its last points still queued; the next one
    // is taken in at once and comes after all of them.
    ASSERT_LT(runUntilEnd(task), kMaxSteps);
    const int queued = control->point_queue.size();
    ASSERT_GT(queued, 0);
    auto back = jointMove();
    for (int j = 0; j < 6; ++j) back->getData().target_pos[j] = plannertest::kStartJoints[j] / v::mbl::rad2deg;
    ASSERT_EQ(0, control->init(back));
    EXPECT_EQ(queued, control->point_queue.size());
    drainHandOver();
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(task->getData().target_pos[j], taken.motion.joint_pos[j], 1e-6) << j;
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(MoveControlStepTest, JointMoveRunsToItsTargetAndEndsItsTask) {
    ASSERT_EQ(0, control->config());
    auto task = jointMove();
    ASSERT_EQ(0, control->init(task)) << drainErrors().size();
    EXPECT_EQ(task, control->cur_task);
    EXPECT_EQ(1, control->cur_package.id);
    EXPECT_EQ(5, static_cast<int>(control->cur_package.path_params.pathType));

    bool sawRunning = false;
    double lastDistance = 1e9;
    int steps = 0;
    for (; steps < kMaxSteps; ++steps) {
        ASSERT_EQ(0, cycle()) << "step " << steps;
        if (taken.exec_state == v::rtl::EXEC_RUNNING) sawRunning = true;
        // Joint 6 moves furthest; it approaches the target monotonically.
        const double d = std::fabs(taken.motion.joint_pos[5] - task->getData().target_pos[5]);
        EXPECT_LE(d, lastDistance + 1e-9) << "step " << steps;
        lastDistance = d;
        const Task::StateTask s = task->getTaskState();
        if (s == Task::Finished || s == Task::Error || s == Task::Aborted) break;
    }
    ASSERT_LT(steps, kMaxSteps);
    EXPECT_TRUE(sawRunning);
    EXPECT_EQ(Task::Finished, task->getTaskState());
    EXPECT_EQ(nullptr, control->cur_task);  // let go once ended
    drainHandOver();
    for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(task->getData().target_pos[j], taken.motion.joint_pos[j], 1e-6) << j;
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(MoveControlStepTest, RunningMoveAllocatesNothing) {
    ASSERT_EQ(0, control->config());
    auto task = jointMove();
    ASSERT_EQ(0, control->init(task));
    // The first steps may log once that something is not available yet.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, cycle());
    ASSERT_EQ(v::rtl::EXEC_RUNNING, control->traj_planner->getCurTrajExecState());
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(0, cycle());
    EXPECT_EQ(0u, scope.count());
    EXPECT_EQ(v::rtl::EXEC_RUNNING, control->traj_planner->getCurTrajExecState());
}

// Every planner step of a planning step is handed the limits and the speed
// scale the model holds at that step, and a step after a change hands the
// changed ones: the limits are read once a step, never kept across steps.
// The cases run one after the other on one controller, each on an empty
// ring, so that the step runs all its planner steps.
TEST_F(MoveControlStepTest, EachStepHandsThePlannersTheModelsCurrentLimits) {
    using rc::control::ModeSpeedFactors;
    struct Case {
        const char* name;
        int operationMode;  // 0 manual
        bool reduced;
        double tcpLimit, tcpTolerance;  // m/s
        double joint3Limit;             // rad/s, tolerance 0.1
        double globalSpeed;             // %
        double tcpMmPerS;               // expected
        double joint3DegPerS;
        double userScale;
    };
    // TCP: max(limit - tolerance, tolerance), in manual or reduced mode at
    // most the manual 0.25 - 0.025 m/s; the scale is the percentage times
    // the mode's factor (manual 0.25, automatic 1), at most 1.
    const Case cases[] = {
        {"automatic", 1, false, 1.5, 0.1, 3.0, 100.0, 1400.0, rad2deg * (3.0 - 0.1), 1.0},
        {"lower limits", 1, false, 0.8, 0.1, 2.0, 40.0, 700.0, rad2deg * (2.0 - 0.1), 0.4},
        {"manual", 0, false, 0.8, 0.1, 2.0, 40.0, 225.0, rad2deg * (2.0 - 0.1), 0.1},
        {"reduced", 1, true, 0.8, 0.1, 2.0, 40.0, 225.0, rad2deg * (2.0 - 0.1), 0.4},
        {"tolerance floor", 1, false, 0.15, 0.1, 0.15, 100.0, 100.0, rad2deg * 0.1, 1.0},
        {"automatic again", 1, false, 1.5, 0.1, 3.0, 100.0, 1400.0, rad2deg * (3.0 - 0.1), 1.0},
    };
    const double savedFactors[2] = {ModeSpeedFactors::s_global[0].load(), ModeSpeedFactors::s_global[1].load()};
    ModeSpeedFactors::s_global[0].store(0.25);
    ModeSpeedFactors::s_global[1].store(1.0);
    ASSERT_EQ(0, control->config());
    ASSERT_NE(control->traj_planner, nullptr);
    ASSERT_NE(control->online_planner, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rc::control::GlobalValue::s_data_robot.operationMode = c.operationMode;
        rc::control::GlobalValue::s_data_robot.reduceModeInput = c.reduced;
        model.tcpSpeedLimit = c.tcpLimit;
        model.tcpSpeedTolerance = c.tcpTolerance;
        model.manualTcpSpeedLimit = 0.25;
        model.manualTcpSpeedTolerance = 0.025;
        model.jointSpeedLimit[2] = c.joint3Limit;
        model.globalSpeed = c.globalSpeed;
        while (control->point_queue.dequeue_with([](PlanResult&) {})) {
        }
        ASSERT_EQ(0, control->executeSlow());
        ASSERT_EQ(control->look_ahead_count, control->point_queue.size()) << "every planner step ran";

        v::rtl::TrajPlanLimit full;
        control->parseTrajPlanLimit(full);
        for (const v::rtl::MoveBaseNew* planner : {static_cast<v::rtl::MoveBaseNew*>(control->traj_planner),
                                                   control->online_planner}) {
            const v::rtl::TrajPlanLimit& handed = planner->trajLimit;
            EXPECT_DOUBLE_EQ(c.tcpMmPerS, handed.tcpSpeedLimit);
            EXPECT_DOUBLE_EQ(c.joint3DegPerS, handed.jointLimit.jointSpeedLimit[2]);
            EXPECT_EQ(0, std::memcmp(&full, &handed, sizeof full)) << "as the full computation makes it";
        }
        EXPECT_DOUBLE_EQ(c.tcpMmPerS, control->traj_planner->cartLimit.maxLinVel);
        EXPECT_DOUBLE_EQ(c.userScale, control->online_planner->veloScaleInput.userScale);
    }
    ModeSpeedFactors::s_global[0].store(savedFactors[0]);
    ModeSpeedFactors::s_global[1].store(savedFactors[1]);
}

// The weave segment's elapsed times travel with every set-point of a
// running move: the weave triggers of the path operations watch them.
TEST_F(MoveControlStepTest, WeaveTimesOfThePlannerReachTheSetPoint) {
    ASSERT_EQ(0, control->config());
    auto task = jointMove();
    ASSERT_EQ(0, control->init(task));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, cycle());
    ASSERT_EQ(v::rtl::EXEC_RUNNING, control->traj_planner->getCurTrajExecState());
    double* weave = control->traj_planner->getWeavePassedTime();
    ASSERT_NE(weave, nullptr);
    const double times[rc::control::kWeaveTimes] = {0.125, 0.25, 0.375, 0.5};
    for (int k = 0; k < rc::control::kWeaveTimes; ++k) weave[k] = times[k];
    ASSERT_EQ(0, control->moveTaskExecute());
    for (int k = 0; k < rc::control::kWeaveTimes; ++k) EXPECT_EQ(control->cur_point.weave_times[k], times[k]) << k;
}

// Every parse hands the task's acceleration switch to the main planner;
// the next parse replaces it.
TEST_F(MoveControlStepTest, ParseHandsTheAccelerationSwitchToThePlanner) {
    ASSERT_EQ(0, control->config());
    ASSERT_NE(control->traj_planner, nullptr);
    for (const bool defined : {true, false, true}) {
        SCOPED_TRACE(defined);
        auto task = std::make_shared<rc::control::Movej2Task>();
        auto& d = task->getData();
        for (int j = 0; j < 6; ++j) d.target_pos[j] = (plannertest::kStartJoints[j] + kDeltaDeg[j]) / v::mbl::rad2deg;
        d.target_pos[6] = 0.0;
        d.vel = 0.5;
        d.acc = 1.0;
        d.rad = 0.0;
        d.defined_acc = defined;
        v::rtl::trajPlanPackage package;
        ASSERT_EQ(0, control->parseMoveJoint2(task, package));
        EXPECT_EQ(control->traj_planner->userDefinedAcc, defined);
        // What the switch means is in the limits: the configured joint
        // acceleration when it is set, else the task's own (deg/s^2).
        for (int j = 0; j < 6; ++j) {
            const double configured = model.motionPara.joint_para.joint_default_acc[static_cast<std::size_t>(j)];
            EXPECT_DOUBLE_EQ(package.motion_params.input[j].amax, (defined ? configured : d.acc) * v::mbl::rad2deg) << j;
        }
    }
    drainErrors();
}

// The motion parameters' look-ahead switches reach both planners; the
// blend-time look-ahead only the main planner, whose blending uses it.
TEST_F(MoveControlStepTest, LookAheadSwitchesReachThePlanners) {
    ASSERT_NE(control->traj_planner, nullptr);
    ASSERT_NE(control->recovery_planner, nullptr);
    rc::control::RobotMotionPara first = model.motionPara;
    first.joint_torque_lookahead = true;
    first.robot_power_lookahead = false;
    first.blendtime_lookahead = false;
    control->setMotionPara(first);
    EXPECT_TRUE(control->traj_planner->torqueLookAhead);
    EXPECT_FALSE(control->traj_planner->powerLookAhead);
    EXPECT_FALSE(control->traj_planner->blendTimeLookAhead);
    EXPECT_TRUE(control->recovery_planner->torqueLookAhead);
    EXPECT_FALSE(control->recovery_planner->powerLookAhead);
    EXPECT_TRUE(control->recovery_planner->blendTimeLookAhead) << "the recovery planner keeps its own";

    rc::control::RobotMotionPara para = model.motionPara;
    para.joint_torque_lookahead = false;
    para.robot_power_lookahead = true;
    para.blendtime_lookahead = true;
    control->setMotionPara(para);
    EXPECT_FALSE(control->traj_planner->torqueLookAhead);
    EXPECT_TRUE(control->traj_planner->powerLookAhead);
    EXPECT_TRUE(control->traj_planner->blendTimeLookAhead);
    EXPECT_FALSE(control->recovery_planner->torqueLookAhead);
    EXPECT_TRUE(control->recovery_planner->powerLookAhead);
}

// The combined-motion and seam-tracking settings a task stores reach the
// main planner at the next planning step; switching tracking off hands over
// the stored parameters with both enable flags cleared, and keeps them.
TEST_F(MoveControlStepTest, CombinedMotionAndSeamTrackingReachTheMainPlanner) {
    ASSERT_EQ(0, control->config());
    v::tpl::WeldInputParams weave;
    weave.weaveType = 2;
    weave.frequency = 1.5;
    weave.amplitude = 0.004;
    control->setCombineMotionParams(weave);
    v::tpl::PathTrackParam track;
    track.trackType = v::tpl::TRACK_ARC;
    track.lateralOn = true;
    track.verticalOn = true;
    track.sampleWindow = 48.0;
    control->setPathTrackParams(track);
    control->switchPathTrack(true);
    EXPECT_FALSE(control->traj_planner->seamTrackingOn) << "nothing reaches the planner outside its step";

    ASSERT_EQ(0, control->moveTaskExecute());
    EXPECT_EQ(control->traj_planner->pathInput.weld.weaveType, 2);
    EXPECT_EQ(control->traj_planner->pathInput.weld.frequency, 1.5);
    EXPECT_TRUE(control->traj_planner->weldParamsChanged);
    EXPECT_TRUE(control->getPathTrackStatus());
    EXPECT_TRUE(control->traj_planner->seamTrackingOn);
    EXPECT_EQ(control->traj_planner->trackParam.trackType, v::tpl::TRACK_ARC);
    EXPECT_EQ(control->traj_planner->trackParam.sampleWindow, 48.0);

    control->switchPathTrack(false);
    ASSERT_EQ(0, control->moveTaskExecute());
    EXPECT_FALSE(control->getPathTrackStatus());
    EXPECT_FALSE(control->traj_planner->seamTrackingOn);
    EXPECT_FALSE(control->traj_planner->trackParam.lateralOn);
    EXPECT_FALSE(control->traj_planner->trackParam.verticalOn);
    EXPECT_TRUE(control->path_track_params->lateralOn) << "the stored parameters keep their flags";
}

// A switch the slow cycle made while the set-point ring was full (the arm
// cycle late: the planning step skips its run) reaches the next move all the
// same: a straight move taken in right after it plans its height
// correction, and the vertical tracking the switch turned on is the
// planner's.
TEST_F(MoveControlStepTest, AMoveTakenInAfterASkippedStepPlansOnTheLatestTrackingSwitch) {
    const v::mbl::Vector6 flange = plannertest::chainFlangePose(chain, plannertest::kStartJoints);  // mm, deg
    for (int c = 0; c < 3; ++c) state.cartCommandPose[c] = flange[c] / 1000.0;
    for (int c = 3; c < 6; ++c) state.cartCommandPose[c] = flange[c] * v::mbl::deg2rad;
    ASSERT_EQ(0, control->config());
    v::tpl::PathTrackParam track;
    track.trackType = v::tpl::TRACK_ARC;
    track.verticalOn = true;
    control->setPathTrackParams(track);
    control->switchPathTrack(true);
    // A ring of more than nine set-points: this step plans nothing.
    ASSERT_TRUE(control->point_queue.enqueue(PlanResult()));
    const int queued = control->point_queue.size();
    ASSERT_GT(queued, control->look_ahead_count);
    ASSERT_EQ(0, control->executeSlow());
    ASSERT_EQ(queued, control->point_queue.size()) << "the step was skipped";
    ASSERT_FALSE(control->traj_planner->seamTrackingOn);

    auto move = std::make_shared<rc::control::MovelTask>();
    auto& d = move->getData();
    for (int c = 0; c < 6; ++c) d.target_pose[static_cast<std::size_t>(c)] = state.cartCommandPose[c];
    d.target_pose[0] += 0.05;  // m
    d.vel = 0.05;              // m/s
    d.acc = 0.5;               // m/s^2
    d.defined_acc = false;
    move->setTaskState(Task::Idle);
    move->setTaskStateCommand(rc::control::TSC_Run);
    ASSERT_EQ(0, control->init(move)) << drainErrors().size();
    EXPECT_TRUE(control->traj_planner->seamTrackingOn);
    EXPECT_TRUE(control->traj_planner->trackParam.verticalOn);
    EXPECT_TRUE(control->traj_planner->compensationOn) << "the move plans its correction";
    control->setCurTask(nullptr);
}

// The switch tasks store and switch from the slow cycle: neither the
// store, the switch nor the planner's take allocates.
TEST_F(MoveControlStepTest, SeamTrackingHandOverAllocatesNothing) {
    ASSERT_EQ(0, control->config());
    v::tpl::PathTrackParam track;
    track.trackType = v::tpl::TRACK_LASER;
    track.lateralOn = true;
    control->setPathTrackParams(track);
    control->switchPathTrack(true);
    control->handOverPlannerSettings();
    const brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 4; ++i) {
        track.sampleWindow = 16.0 + i;
        control->setPathTrackParams(track);
        control->switchPathTrack(i % 2 == 1);
        control->handOverPlannerSettings();
    }
    EXPECT_EQ(0u, scope.count());
    EXPECT_TRUE(control->traj_planner->seamTrackingOn);
    EXPECT_EQ(19.0, control->traj_planner->trackParam.sampleWindow);
}

TEST_F(MoveControlStepTest, PausedMoveHoldsAndResumes) {
    ASSERT_EQ(0, control->config());
    auto task = jointMove();
    ASSERT_EQ(0, control->init(task));
    for (int i = 0; i < 10; ++i) ASSERT_EQ(0, cycle());
    task->setTaskStateCommand(rc::control::TSC_Pause);
    bool normal = true;
    int i = 0;
    for (; i < kMaxSteps && task->getTaskState() != Task::Paused; ++i) {
        control->moveTaskStateListen(task, normal);
        ASSERT_EQ(0, cycle());
    }
    ASSERT_EQ(Task::Paused, task->getTaskState());
    drainHandOver();
    const double held = taken.motion.joint_pos[5];
    for (int k = 0; k < 5; ++k) ASSERT_EQ(0, cycle());
    EXPECT_DOUBLE_EQ(held, taken.motion.joint_pos[5]);
    task->setTaskStateCommand(rc::control::TSC_Resume);
    control->moveTaskStateListen(task, normal);
    task->setTaskStateCommand(rc::control::TSC_Run);
    EXPECT_LT(runUntilEnd(task), kMaxSteps);
    EXPECT_EQ(Task::Finished, task->getTaskState());
}

TEST_F(MoveControlStepTest, MoveTaskRunReachesThePublishedController) {
    rc::control::MoveControlTaskLink::publish(control.get());
    EXPECT_EQ(control.get(), rc::control::GlobalValue::s_move_control.load());
    ASSERT_NE(nullptr, rc::control::MoveTaskLinks::moveControl());
    rc::control::GlobalValue::s_move_recovery_finish = true;
    rc::control::GlobalValue::s_safety_stop0 = false;
    rc::control::GlobalValue::s_safety_stop1 = false;
    rc::control::GlobalValue::s_safety_zfstop = false;
    ASSERT_EQ(0, control->config());

    auto task = jointMove();
    task->setTaskState(Task::Running);
    int steps = 0;
    // As the slow cycle does: the tasks' run steps, then the planning step.
    for (; steps < kMaxSteps && !task->isEnded(); ++steps) {
        task->run(nullptr);
        ASSERT_EQ(0, cycle());
    }
    EXPECT_TRUE(task->isEnded());
    EXPECT_EQ(Task::Finished, task->getTaskState());
    drainHandOver();
    for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(task->getData().target_pos[j], taken.motion.joint_pos[j], 1e-6) << j;

    rc::control::MoveControlTaskLink::publish(nullptr);
    EXPECT_EQ(nullptr, rc::control::GlobalValue::s_move_control.load());
    EXPECT_EQ(nullptr, rc::control::MoveTaskLinks::moveControl());
}

// ---- admission and refusals of move-task initialisation ----

// A real-time control task: main type 2, but no move kind.
class RealTimeControlTask
    : public rc::control::TaskHelp<rc::control::wireOf(rc::control::TaskFamily::kMotion), rc::control::MotionKind::kRealtimeControl> {
public:
    std::string getDescribe() override { return "rt"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<RealTimeControlTask>(*this); }
};

class OtherTask
    : public rc::control::TaskHelp<rc::control::wireOf(rc::control::TaskFamily::kPower), rc::control::PowerKind::kPowerOff> {
public:
    std::string getDescribe() override { return "other"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<OtherTask>(*this); }
};

TEST_F(MoveControlStepTest, UnknownSubTypeIsRefused) {
    auto t = std::make_shared<RealTimeControlTask>();
    EXPECT_EQ(0x00030002, control->init(t));
    const auto errors = drainErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_STREQ("Single move error", errors[0].message);
    EXPECT_STREQ("Invalid setting parameter", errors[0].detail);
    EXPECT_EQ(rc::control::RCError::STOP, errors[0].event);
    EXPECT_EQ(nullptr, control->cur_task);
}

TEST_F(MoveControlStepTest, TasksThatMustNotStartNowAreNotParsed) {
    ASSERT_EQ(0, control->config());
    auto running = jointMove();
    ASSERT_EQ(0, control->init(running));
    ASSERT_EQ(0, cycle());
    ASSERT_EQ(v::rtl::EXEC_RUNNING, control->traj_planner->getCurTrajExecState());
    const int id = control->cur_package.id;

    struct Case {
        const char* name;
        std::shared_ptr<Task> task;
    };
    auto ended = jointMove();
    ended->setToEnd(Task::Aborted);
    const Case cases[] = {
        {"not a move task", std::make_shared<OtherTask>()},
        {"the current task again", running},
        {"an ended task", ended},
        {"a new move while the current one runs outside its blend window", jointMove()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, control->init(c.task));
        EXPECT_EQ(running, control->cur_task);
        EXPECT_EQ(id, control->cur_package.id);  // nothing was parsed
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(MoveControlStepTest, ParserRefusalIsReturnedUnchanged) {
    auto t = jointMove(0.0);  // a speed of 0 % is not a move
    EXPECT_EQ(0x00030002, control->init(t));
    EXPECT_EQ(nullptr, control->cur_task);
    EXPECT_EQ(1u, drainErrors().size());
}

TEST_F(MoveControlStepTest, CommandPendingAtAcceptanceStartsThePlanner) {
    struct Case {
        const char* name;
        rc::control::TaskStateCommand cmd;
        bool protective;
        int expected;
    };
    const Case cases[] = {
        {"run", rc::control::TSC_Run, false, 0},
        {"pause", rc::control::TSC_Pause, false, 1},
        {"pause under protective stop", rc::control::TSC_Pause, true, 5},
        {"stop", rc::control::TSC_Stop, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control->traj_planner->setCurTrajStop();
        control->cur_task.reset();
        auto t = jointMove();
        t->setTaskStateCommand(c.cmd);
        control->switchProtectiveStop(c.protective);
        ASSERT_EQ(0, control->init(t));
        EXPECT_EQ(c.expected, control->traj_cmd.cmd);
        EXPECT_EQ(c.expected, control->traj_planner->cmdInput.cmd);
    }
    control->switchProtectiveStop(false);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
