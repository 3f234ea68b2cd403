// Construction of the six-axis controller and its re-synchronisation with
// the robot's command state (config, reset).
#include <gtest/gtest.h>

#include <memory>

#include "MoveControlFixture.h"
#include "control/task/motion/MoveTasks.h"
#include "rtl/planner/TrajectoryPlanner.h"

namespace {

using namespace mctest;
using rc::control::MovejTask;
using rc::control::PlanResult;
using rc::control::Task;

// Checks what a newly built controller derives from its model and cycle times, and how config()
// and reset() bring it back in line with the robot's command state. Both calls discard the queued
// set-points and refill point_queue, so the tests drain that ring and compare each point with
// values written into state, the model or cur_point beforehand. Further cases cover which tasks
// reset() lets go, the planner state it leaves, and the error raised when the refill cannot fit.
// The tests reach directly into controller members, so the order of set-up, call and drain
// matters.
class MoveControlSyncTest : public MoveControlFixture {
protected:
    int ringSize() { return control->point_queue.size(); }
};

TEST_F(MoveControlSyncTest, ConstructionDerivesCycleCountsLimitsAndRecoveryPackage) {
    // Two slow cycles of fast set-points plus one: 2 * 0.016 / 0.004 + 1.
    EXPECT_EQ(9, control->look_ahead_count);
    // Asserted, not just expected: the default limits are read through this pointer further down,
    // and a null would crash the test.
    ASSERT_NE(nullptr, control->traj_planner);
    ASSERT_NE(nullptr, control->recovery_planner);
    EXPECT_NE(nullptr, control->solver);
    EXPECT_NE(nullptr, control->dy_solver);
    // Speed and jog moves run on the online planner, on the same arm solver.
    ASSERT_NE(nullptr, control->online_planner);
    EXPECT_EQ(control->solver, control->online_planner->robotSolver);

    const auto& para = model.motionPara.joint_para;
    for (int j = 0; j < 6; ++j) {
        const auto& d = control->traj_planner->curDefaultJointMotion;
        // The model keeps joint limits in radians and the planner in degrees, so 1 rad/s must show
        // up as about 57.3.
        EXPECT_NEAR(para.joint_default_velo[j] * v::mbl::rad2deg, d.defaultVel[j], 1e-9) << j;
        EXPECT_NEAR(para.joint_default_acc[j] * v::mbl::rad2deg, d.defaultAcc[j], 1e-9) << j;
        EXPECT_NEAR(para.joint_default_jerk[j] * v::mbl::rad2deg, d.defaultJerk[j], 1e-9) << j;
    }
    // Index 6 lies past the six arm joints and must stay zero.
    EXPECT_EQ(0.0, control->traj_planner->curDefaultJointMotion.defaultVel[6]);

    const v::rtl::trajPlanPackage& r = control->recovery_package;
    // The literal is unsigned; the cast gives the signed value the id holds, -16777216.
    EXPECT_EQ(static_cast<int32_t>(0xFF000000), r.id);
    EXPECT_EQ(12, static_cast<int>(r.path_params.pathType));
    EXPECT_EQ(1, r.path_params.pointsType);
    EXPECT_EQ(6, r.motion_params.axis_count);
    for (int j = 0; j < 6; ++j) {
        // Recovery speed is a fixed 5.0 on each joint, while acceleration and jerk follow the
        // model's defaults.
        EXPECT_EQ(5.0, r.motion_params.input[j].vmax) << j;
        EXPECT_NEAR(para.joint_default_acc[j] * v::mbl::rad2deg, r.motion_params.input[j].amax, 1e-9) << j;
        EXPECT_NEAR(para.joint_default_jerk[j] * v::mbl::rad2deg, r.motion_params.input[j].jmax, 1e-9) << j;
    }
    EXPECT_FALSE(r.blend_params.blendEnabled);
    EXPECT_EQ(0.0, r.blend_params.blendRadius);
}

TEST_F(MoveControlSyncTest, ConstructionWithoutChainLeavesPlannersWithoutKinematics) {
    rc::control::RobotModel bare;
    rc::control::MoveControl6New c(&bare, &state, kFast, kSlow);
    EXPECT_EQ(nullptr, c.solver);
    EXPECT_EQ(nullptr, c.dy_solver);
    EXPECT_NE(nullptr, c.traj_planner);
    // A missing arm solver is no error for config(): it still returns 0 and fills the ring to the
    // usual 9 points.
    EXPECT_EQ(0, c.config());
    EXPECT_EQ(9, c.point_queue.size());
}

TEST_F(MoveControlSyncTest, ConfigAndResetRefillTheRingWithTheCommandState) {
    struct Case {
        const char* name;
        bool reset;
        int stale;  // set-points in the ring before the call
        int expected;
    };
    // reset() leaves one point more than config(), 10 against 9, whatever was queued before.
    const Case cases[] = {
        {"config, empty ring", false, 0, 9},
        {"config drops what was queued", false, 30, 9},
        {"reset, empty ring", true, 0, 10},
        {"reset drops what was queued", true, 30, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanResult stale;
        // A marker no command position uses: a surviving stale point would show 99.0 where joint 0
        // must read 0.1.
        stale.motion.joint_pos[0] = 99.0;
        for (int i = 0; i < c.stale; ++i) ASSERT_TRUE(control->point_queue.enqueue(PlanResult(stale)));
        for (int j = 0; j < 10; ++j) state.commandPosition[j] = 0.1 * (j + 1);
        state.commandVelocity[2] = 0.25;
        state.cartCommandPose[1] = -0.3;
        state.baseFrameCombined[5] = 0.7;
        // The flat index splits into scheme and axis with three axes per scheme: 4 = 1 * 3 + 1.
        // The virtual axes below map one to one, so index 8 lands in entry 8, position 0.
        state.eaxisCommandPosition[4] = 1.5;  // scheme 1, axis 1
        state.virtualEaxisCommandPosition[8] = -2.5;
        // 0.5 is exact in float as well as double, so the later comparison needs no tolerance.
        rc::control::GlobalValue::s_data_robot.tcpCommandPoseUser[0] = 0.5f;
        // The two fields must part ways: the mode is cleared to 0 in the refilled points, while
        // exec_state 3 is carried over from cur_point.
        control->cur_point.motion.motion_mode = 1;
        control->cur_point.exec_state = 3;

        EXPECT_EQ(0, c.reset ? control->reset() : control->config());
        ASSERT_EQ(c.expected, ringSize());
        PlanResult p;
        int n = 0;
        // Draining to the end checks every refilled point, not just the first, and leaves the ring
        // empty for the next case.
        while (control->point_queue.dequeue(p)) {
            ++n;
            for (int j = 0; j < 10; ++j) EXPECT_DOUBLE_EQ(0.1 * (j + 1), p.motion.joint_pos[j]) << j;
            EXPECT_EQ(0.25, p.motion.joint_vel[2]);
            EXPECT_EQ(-0.3, p.motion.flange_pos[1]);
            EXPECT_EQ(0.7, p.motion.base_frame[5]);
            EXPECT_EQ(1.5, p.motion.eaxis_states[1].pos[1]);
            EXPECT_EQ(-2.5, p.motion.virtual_eaxis_states[8].pos[0]);
            EXPECT_EQ(0.5, p.motion.tcp_pos[0]);
            EXPECT_EQ(0, p.motion.motion_mode);
            // Status fields are the set-point's own, not the state's.
            EXPECT_EQ(3, p.exec_state);
        }
        EXPECT_EQ(c.expected, n);
    }
}

TEST_F(MoveControlSyncTest, FramesComeFromTheCombinedCoordinates) {
    model.coordinate.update([&](auto& rec) {
        rec.tool.coordinate.pose = {0, 0, 0.1, 0, 0, 0};
        // Entry 0 feeds the work-object frame, with pose and active bias combined to 0.2 + 0.05 =
        // 0.25; entry 1 feeds the base frame.
        rec.coordinates[0].pose = {0.2, 0, 0, 0, 0, 0};
        rec.coordinates[0].bias = {0.05, 0, 0, 0, 0, 0};
        rec.coordinates[0].biasActive = true;  // translations add up along x
        rec.coordinates[1].pose = {0, 0.3, 0, 0, 0, 0};
    });
    ASSERT_EQ(0, control->config());
    PlanResult p;
    ASSERT_TRUE(control->point_queue.dequeue(p));
    // The frame is stored twice in a set-point, on the result itself and inside its motion part,
    // and both copies must agree.
    EXPECT_DOUBLE_EQ(0.1, p.tool_frame[2]);
    EXPECT_DOUBLE_EQ(0.1, p.motion.tool_frame[2]);
    EXPECT_NEAR(0.25, p.wobj_frame[0], 1e-12);
    EXPECT_NEAR(0.25, p.motion.wobj_frame[0], 1e-12);
    EXPECT_DOUBLE_EQ(0.3, p.base_frame[1]);
}

TEST_F(MoveControlSyncTest, ResetReleasesEndedTasksOnlyAndStopsThePlanner) {
    struct Case {
        const char* name;
        bool ended;
        bool kept;
    };
    const Case cases[] = {{"ended task is dropped", true, false}, {"running task stays", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cur = std::make_shared<MovejTask>();
        auto prev = std::make_shared<MovejTask>();
        cur->setTaskState(Task::Running);
        prev->setTaskState(Task::Running);
        if (c.ended) {
            cur->setToEnd(Task::Finished);
            prev->setToEnd(Task::Finished);
        }
        control->cur_task = cur;
        control->prev_task = prev;
        // Forced to running so that the idle state read after reset() can only come from the
        // reset.
        control->traj_planner->execState = v::rtl::EXEC_RUNNING;
        ASSERT_EQ(0, control->reset());
        // The local pointers keep both tasks alive, so this compares identity: a dropped task
        // leaves the member different from cur.
        EXPECT_EQ(c.kept, control->cur_task == cur);
        EXPECT_EQ(c.kept, control->prev_task == prev);
        EXPECT_EQ(v::rtl::EXEC_IDLE, control->traj_planner->getCurTrajExecState());
        // A task that was kept would otherwise stay in the controller after this case.
        control->cur_task.reset();
        control->prev_task.reset();
    }
}

TEST_F(MoveControlSyncTest, FullRingIsReportedAsQueueFault) {
    // The ring has 256 cells: a refill target above that fills it and then
    // meets a full ring until the fault count runs out.
    control->look_ahead_count = 300;
    const int code = control->config();
    EXPECT_EQ(0x00030000, code);
    // The count is back at zero once the fault is reported, so a later fault starts counting
    // afresh.
    EXPECT_EQ(0, control->queue_fault_count);
    const auto errors = drainErrors();
    // Many refused set-points, at least 300 - 256 = 44 short of the target, still give a single
    // record.
    ASSERT_EQ(1u, errors.size());
    EXPECT_STREQ("Move state queue fatal error", errors[0].message);
    EXPECT_STREQ("Queue fault times over limit", errors[0].detail);
    EXPECT_EQ(rc::control::RCError::STOP, errors[0].event);
    control->look_ahead_count = 9;
}

}  // namespace
