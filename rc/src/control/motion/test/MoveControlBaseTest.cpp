// The operations of the controller's base: task state listening, speed
// scale, vibration frequencies, motion space and move-error reporting.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "MoveControlFixture.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveTasks.h"

namespace {

using namespace mctest;
using rc::control::MovejTask;
using rc::control::Task;
using rc::control::TaskStateCommand;

// Checks single operations of the controller's base by setting controller, task or model fields
// directly, calling one operation and reading back what it wrote. No test here configures the
// controller or runs a planning step, so a result depends only on the fields set just before the
// call. The rows of a table share one controller. Outputs are therefore preset to values no row
// expects, and the current task and the jog flag are put back once the rows are done.
class MoveControlBaseTest : public MoveControlFixture {};

// The listened task is also the current one, so its command is turned into a planner command.
// Protective stop changes a pause from 1 to 5, while an abort under it still gives 2, the same as
// a stop.
TEST_F(MoveControlBaseTest, CurrentTaskCommandBecomesPlannerCommand) {
    struct Case {
        const char* name;
        TaskStateCommand cmd;
        bool protective;
        int expected;
    };
    const Case cases[] = {
        {"run", rc::control::TSC_Run, false, 0},
        {"none", rc::control::TSC_None, false, 0},
        {"pause", rc::control::TSC_Pause, false, 1},
        {"pause under protective stop", rc::control::TSC_Pause, true, 5},
        {"resume", rc::control::TSC_Resume, false, 3},
        {"stop", rc::control::TSC_Stop, false, 2},
        {"abort", rc::control::TSC_Abort, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = std::make_shared<MovejTask>();
        task->setTaskState(Task::Running);
        task->setTaskStateCommand(c.cmd);
        control->cur_task = task;
        control->switchProtectiveStop(c.protective);
        // Run and none both expect 0; starting from -1 proves that the call wrote that 0.
        control->traj_cmd.cmd = -1;
        bool normal = true;
        control->moveTaskStateListen(task, normal);
        EXPECT_EQ(c.expected, control->traj_cmd.cmd);
        EXPECT_TRUE(normal);
    }
    control->cur_task.reset();
}

// The command is the same pause as in the test before, but the task is already Paused instead of
// Running. The task's state, not its command, clears the flag.
TEST_F(MoveControlBaseTest, PausedCurrentTaskLeavesNormalMode) {
    auto task = std::make_shared<MovejTask>();
    task->setTaskState(Task::Paused);
    task->setTaskStateCommand(rc::control::TSC_Pause);
    control->cur_task = task;
    bool normal = true;
    control->moveTaskStateListen(task, normal);
    EXPECT_FALSE(normal);
    control->cur_task.reset();
}

// A task other than the current one has its command applied to its own state. Stop and abort leave
// the command standing, whereas resume is rewritten to run along with the state.
TEST_F(MoveControlBaseTest, QueuedTaskCommandActsOnTheTaskItself) {
    struct Case {
        const char* name;
        TaskStateCommand cmd;
        Task::StateTask state;
        TaskStateCommand cmdAfter;
    };
    const Case cases[] = {
        {"stop ends it finished", rc::control::TSC_Stop, Task::Finished, rc::control::TSC_Stop},
        {"abort ends it aborted", rc::control::TSC_Abort, Task::Aborted, rc::control::TSC_Abort},
        {"resume puts it back to run", rc::control::TSC_Resume, Task::Running, rc::control::TSC_Run},
        {"pause changes nothing", rc::control::TSC_Pause, Task::Idle, rc::control::TSC_Pause},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate current task is needed: if the queued one were current, its command would go
        // to the planner instead.
        auto current = std::make_shared<MovejTask>();
        auto queued = std::make_shared<MovejTask>();
        queued->setTaskState(Task::Idle);
        queued->setTaskStateCommand(c.cmd);
        control->cur_task = current;
        control->traj_cmd.cmd = 7;
        bool normal = true;
        control->moveTaskStateListen(queued, normal);
        EXPECT_EQ(c.state, queued->getTaskState());
        EXPECT_EQ(c.cmdAfter, queued->getTaskStateCommand());
        EXPECT_EQ(7, control->traj_cmd.cmd);  // the planner command is the current task's
        EXPECT_TRUE(normal);
    }
    control->cur_task.reset();
}

// The scale is a percentage divided by 100, taken from the jog speed while jogging and from the
// global speed otherwise. The two speeds differ in every row, so reading the wrong one shows: 70
// and 20 give 0.7 for a move and 0.2 for a jog.
TEST_F(MoveControlBaseTest, SpeedScaleIsTheOverrideOfTheMoveKind) {
    struct Case {
        const char* name;
        bool jog;
        double global, jogSpeed, expected;
    };
    const Case cases[] = {
        {"move at 70 %", false, 70.0, 20.0, 0.7},
        {"jog at 20 %", true, 70.0, 20.0, 0.2},
        {"move at 0 %", false, 0.0, 50.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.globalSpeed = c.global;
        model.jogSpeed = c.jogSpeed;
        control->jog_active = c.jog;
        v::tpl::VeloScaleInputParams p;
        p.userScale = 1.0;
        // Starts away from 1.0 so the check below sees the call reset it; the limit scale next to
        // it has to survive.
        p.lookAheadScale = 0.3;
        p.limitScale = 0.4;
        control->parseTrajVeloScale(p);
        EXPECT_DOUBLE_EQ(c.expected, p.userScale);
        EXPECT_EQ(1.0, p.lookAheadScale);
        EXPECT_EQ(0.4, p.limitScale);  // left as the caller passed it
    }
    control->jog_active = false;
}

// Each frequency is its base plus slope times the sum of tool and payload mass: 10 - 1 * (2 + 1) =
// 7 and 20 - 2 * 3 = 14. The pair is judged together: one base not above 1e-6 zeroes both results,
// and one slope that is not negative replaces both slopes with the defaults.
TEST_F(MoveControlBaseTest, VibrationFrequenciesFollowTheLoad) {
    struct Case {
        const char* name;
        double a, b, c1, c2, toolMass, payloadMass, f1, f2;
    };
    // The default slopes. With a load of 2 the first frequency becomes 10 - 2 * 1.64388554 =
    // 6.71222892.
    const double d1 = -1.64388554, d2 = -2.74102423911;
    const Case cases[] = {
        {"configured slopes", 10.0, 20.0, -1.0, -2.0, 2.0, 1.0, 10.0 - 3.0, 20.0 - 6.0},
        {"first base not above 1e-6", 1e-6, 20.0, -1.0, -2.0, 2.0, 1.0, 0.0, 0.0},
        {"second base zero", 10.0, 0.0, -1.0, -2.0, 2.0, 1.0, 0.0, 0.0},
        {"positive slope takes the defaults", 10.0, 20.0, 0.5, -2.0, 2.0, 0.0, 10.0 + 2 * d1, 20.0 + 2 * d2},
        {"zero slope takes the defaults", 10.0, 20.0, -1.0, 0.0, 0.0, 4.0, 10.0 + 4 * d1, 20.0 + 4 * d2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& vib = model.motionPara.vibration_control_para;
        vib.slope = {c.c1, c.c2};
        vib.wn = {c.a, c.b};
        model.coordinate.update([&](auto& r) { r.tool.tool.mass = c.toolMass; });
        model.coordinate.update([&](auto& r) { r.tool.payload.mass = c.payloadMass; });
        v::mbl::Vector2 f;
        // Preset to -1 so that the rows expecting zero show the call writes both entries even when
        // it has no usable base.
        f[0] = f[1] = -1.0;
        control->parseVibratonParam(f);
        EXPECT_NEAR(c.f1, f[0], 1e-12);
        EXPECT_NEAR(c.f2, f[1], 1e-12);
    }
}

// The answer follows from the kind of task alone, as the tasks are freshly made with nothing
// filled in. A null task counts as false.
TEST_F(MoveControlBaseTest, MotionSpaceBySubType) {
    EXPECT_FALSE(control->parseMotionSpace(nullptr));
    EXPECT_FALSE(control->parseMotionSpace(std::make_shared<rc::control::MovejTask>()));
    EXPECT_TRUE(control->parseMotionSpace(std::make_shared<rc::control::MovelTask>()));
    EXPECT_TRUE(control->parseMotionSpace(std::make_shared<rc::control::MoveTcpTask>()));
    EXPECT_FALSE(control->parseMotionSpace(std::make_shared<rc::control::MovejPoseTask>()));
    EXPECT_FALSE(control->parseMotionSpace(std::make_shared<rc::control::MovejEAxisTask>()));
    EXPECT_TRUE(control->parseMotionSpace(std::make_shared<rc::control::MovelEAxisTask>()));
    EXPECT_TRUE(control->parseMotionSpace(std::make_shared<rc::control::MoveWobjTask>()));
}

// The path type picks both code and title. The s-joint and timed replay rows share a code, so only
// the title tells them apart. A type without an entry returns 0 and raises nothing, even though
// the planner holds an error.
TEST_F(MoveControlBaseTest, PlannerErrorBecomesRecordOfTheMoveKind) {
    struct Case {
        const char* name;
        v::tpl::PathType type;
        int code;
        const char* title;
    };
    const Case cases[] = {
        {"joint move", v::tpl::PathType(5), 0x00030002, "Single move error"},
        {"linear move", v::tpl::PathType(1), 0x00030002, "Single move error"},
        {"spline", v::tpl::PathType(4), 0x00030004, "Spline move error"},
        {"s-joint", v::tpl::PathType(7), 0x00030008, "Sjoint move error"},
        {"timed replay", v::tpl::PathType(20), 0x00030008, "Teach replay error"},
        {"no entry", v::tpl::PathType(3), 0, nullptr},
    };
    // Set once for all rows, so reporting must leave it in place. The detail is this id in hex
    // without its leading zeros.
    control->traj_planner->errorId = 0x00201001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        v::rtl::trajPlanPackage& p = control->cur_package;
        p.path_params.pathType = c.type;
        EXPECT_EQ(c.code, control->parseMoveError(p));
        // The error list is process-wide; draining it in each row keeps one row's record out of
        // the next row's count.
        const auto errors = drainErrors();
        if (c.title == nullptr) {
            EXPECT_TRUE(errors.empty());
            // With no record raised there is no first entry for the checks below to read.
            continue;
        }
        ASSERT_EQ(1u, errors.size());
        EXPECT_STREQ(c.title, errors[0].message);
        EXPECT_STREQ("0x201001", errors[0].detail);
        EXPECT_EQ(rc::control::RCError::STOP, errors[0].event);
        EXPECT_TRUE(errors[0].record);
        EXPECT_TRUE(errors[0].tarFolder);
        EXPECT_TRUE(errors[0].window);
    }
}

// The planner's own option switches follow the controller's switch tasks
// both ways: an option left off in the planner would make the task a no-op.
TEST_F(MoveControlBaseTest, OptionSwitchesReachThePlanner) {
    struct Switch {
        const char* name;
        void (rc::control::MoveControlNew::*set)(const bool&);
        bool v::rtl::TrajectoryPlanner::*flag;
    };
    const Switch switches[] = {
        {"Singularity", &rc::control::MoveControlNew::switchSingularityControl,
         &v::rtl::TrajectoryPlanner::singularityOpt},
        {"TorqueLookAhead", &rc::control::MoveControlNew::switchTorqueLookAhead,
         &v::rtl::TrajectoryPlanner::torqueLookAhead},
        {"PowerLookAhead", &rc::control::MoveControlNew::switchPowerLookAhead,
         &v::rtl::TrajectoryPlanner::powerLookAhead},
    };
    v::rtl::TrajectoryPlanner& planner = *control->traj_planner;
    for (const Switch& s : switches) {
        // On and then off: whatever the flag was at first, at least one of the two calls has to
        // change it, so a switch that does nothing fails.
        for (bool on : {true, false}) {
            (control.get()->*s.set)(on);
            EXPECT_EQ(planner.*s.flag, on) << s.name << " " << on;
        }
    }
}

}  // namespace
