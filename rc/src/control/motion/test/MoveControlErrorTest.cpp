// How the planning step reports what goes wrong: a planner error once per
// change of its id, and a failing set-point completion once per rise.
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

class MoveControlErrorTest : public MoveControlFixture {
protected:
    // Hands the planner a move of a kind it cannot plan, as current move of
    // `task`: it fails in its first cycle.
    void startUnplannableMove(const std::shared_ptr<Task>& task) {
        v::rtl::trajPlanPackage& p = control->cur_package;
        p.id = 77;
        p.path_params.pathType = v::tpl::PathType(29);  // second spline form: no segment for it
        p.path_params.pointsType = 1;
        p.path_params.pointCount = 2;
        control->traj_planner->setCurTrajInfo(p);
        control->traj_planner->init();
        control->cur_task = task;
    }
};

TEST_F(MoveControlErrorTest, PlannerErrorIsReportedOncePerIdAndStopsTheTask) {
    ASSERT_EQ(0, control->config());
    auto task = std::make_shared<MovejTask>();
    task->setTaskStateCommand(rc::control::TSC_Run);
    startUnplannableMove(task);
    const int id = control->traj_planner->getErrorID();
    ASSERT_NE(0, id);
    ASSERT_NE(0x00D00000, id & 0xFFFF0000);

    // Moves of the second spline form report as single moves.
    EXPECT_EQ(0x00030002, control->executeSlow());
    EXPECT_EQ(rc::control::TSC_Stop, task->getTaskStateCommand());
    auto errors = drainErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_STREQ("Single move error", errors[0].message);

    // The same id in the next steps raises nothing more.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, cycle());
    EXPECT_TRUE(drainErrors().empty());
}

class FailingCompletion : public rc::control::MoveControl6New {
public:
    using MoveControl6New::MoveControl6New;
    int kinematicsCompletion(const PlanResult& in, PlanResult& out) override {
        out = in;
        return result;
    }
    int result = 0;
};

TEST_F(MoveControlErrorTest, CompletionFailureIsReportedOnItsRiseOnly) {
    FailingCompletion c(&model, &state, kFast, kSlow);
    drainErrors();
    auto task = std::make_shared<MovejTask>();
    c.cur_task = task;
    struct Step {
        const char* name;
        int completion;
        int expected;     // result of executeSlow
        size_t errors;    // records raised
        int queued;       // set-points in the ring afterwards
    };
    // The ring is emptied before every step.
    const Step steps[] = {
        {"completion succeeds", 0, 0, 0, 9},
        {"completion starts failing", 5, 0x00030000, 1, 0},
        {"still failing: set-points keep coming", 5, 0, 0, 9},
        {"recovered", 0, 0, 0, 9},
        {"fails again", 0x1A, 0x00030000, 1, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        while (c.point_queue.dequeue_with([](PlanResult&) {})) {
        }
        task->setTaskStateCommand(rc::control::TSC_Run);
        c.result = s.completion;
        EXPECT_EQ(s.expected, c.executeSlow());
        EXPECT_EQ(s.queued, c.point_queue.size());
        const auto errors = drainErrors();
        ASSERT_EQ(s.errors, errors.size());
        if (s.errors == 1) {
            EXPECT_STREQ("Move kinematics calculation error", errors[0].message);
            char detail[16];
            std::snprintf(detail, sizeof(detail), "0x%X", s.completion);
            EXPECT_STREQ(detail, errors[0].detail);
            EXPECT_EQ(rc::control::TSC_Stop, task->getTaskStateCommand());
        }
    }
    c.cur_task.reset();
}

}  // namespace
