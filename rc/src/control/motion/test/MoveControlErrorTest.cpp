// How the planning step reports what goes wrong: a planner error once per
// change of its id, and a failing set-point completion once per rise.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AllocCounter.h"
#include "MoveControlFixture.h"
#include "control/base/LanguageTable.h"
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
        control->setCurTask(task);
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

// A planner that ends each step with a given id, as if its step had raised it.
class ReportingPlanner : public v::rtl::TrajectoryPlanner {
public:
    using TrajectoryPlanner::TrajectoryPlanner;
    int excute() override {
        const int r = TrajectoryPlanner::excute();
        errorId = reported;
        return r;
    }
    int reported = 0;
};

TEST_F(MoveControlErrorTest, BlendNoticesLetTheMoveGoOnAndRealErrorsStopIt) {
    // Notices are the ids whose class nibble (bits 20 to 23) is 0xD, whatever
    // else they carry; the tail calculator's line code lies outside the
    // 0x00D0xxxx range a mask on the high half would take.
    struct Case {
        const char* name;
        int id;
        bool notice;
    } cases[] = {
        {"blend radius too small", 0xD04103, true},
        {"tail line of the blend calculator", 0xD21111, true},
        {"segment failure", 0x10200001, false},
        {"kinematics failure", 0x11000004, false},
    };
    ASSERT_EQ(0, control->config());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportingPlanner planner(control->solver, false);
        v::rtl::TrajectoryPlanner* own = control->traj_planner;
        control->traj_planner = &planner;
        auto task = std::make_shared<MovejTask>();
        task->setTaskStateCommand(rc::control::TSC_Run);
        control->setCurTask(task);
        control->cur_package.path_params.pathType = v::tpl::PATH_LINE;
        control->blend_cancelled = false;
        planner.reported = c.id;
        const int r = control->executeSlow();
        control->traj_planner = own;
        control->setCurTask(nullptr);
        // Empty the set-point ring so the next case is planned at all.
        for (int i = 0; i < 32; ++i) control->executeFast(taken);
        auto errors = drainErrors();
        if (c.notice) {
            EXPECT_EQ(0, r);
            EXPECT_TRUE(control->blend_cancelled);
            EXPECT_EQ(rc::control::TSC_Run, task->getTaskStateCommand());
            ASSERT_EQ(1u, errors.size());
            EXPECT_STREQ("Blend cancel", errors[0].message);
        } else {
            EXPECT_NE(0, r);
            EXPECT_FALSE(control->blend_cancelled);
            EXPECT_EQ(rc::control::TSC_Stop, task->getTaskStateCommand());
            ASSERT_FALSE(errors.empty());
            EXPECT_STRNE("Blend cancel", errors[0].message);
        }
    }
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
    c.setCurTask(task);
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
    c.setCurTask(nullptr);
}

// A planning step that raises a record runs on the 16 ms thread like any
// other: its texts go into fixed buffers, in English and translated alike.
TEST_F(MoveControlErrorTest, StepsThatRaiseAllocateNothing) {
    enum class Fault { PlannerError, BlendNotice, CompletionFailure };
    struct Case {
        const char* name;
        Fault fault;
        bool translated;
        const char* message;  // what the record says
    } const cases[] = {
        {"planner error", Fault::PlannerError, false, "Single move error"},
        {"planner error, translated", Fault::PlannerError, true, "Einzelbewegungsfehler"},
        {"blend notice", Fault::BlendNotice, false, "Blend cancel"},
        {"blend notice, translated", Fault::BlendNotice, true, "Ueberschleifen abgebrochen"},
        {"completion failure", Fault::CompletionFailure, false, "Move kinematics calculation error"},
        {"completion failure, translated", Fault::CompletionFailure, true, "Kinematikfehler der Bewegung"},
    };
    // Long enough that a std::string holding one would take the heap.
    const std::string longDetail(100, 'x');
    struct ClearTable {
        ~ClearTable() { rc::control::LanguageTable::clear(); }
    } clearAtEnd;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rc::control::LanguageTable::clear();
        if (c.translated) {
            rc::control::LanguageTable::set("Single move error", "Einzelbewegungsfehler");
            rc::control::LanguageTable::set("Blend cancel", "Ueberschleifen abgebrochen");
            rc::control::LanguageTable::set("Move kinematics calculation error", "Kinematikfehler der Bewegung");
            rc::control::LanguageTable::set("0x5", longDetail);
        }
        // A fresh controller each time: each report is raised once per id
        // or rise only.
        auto* failing = new FailingCompletion(&model, &state, kFast, kSlow);
        control.reset(failing);
        ASSERT_EQ(0, control->config());
        ReportingPlanner planner(control->solver, false);
        v::rtl::TrajectoryPlanner* own = control->traj_planner;
        auto task = std::make_shared<MovejTask>();
        task->setTaskStateCommand(rc::control::TSC_Run);
        switch (c.fault) {
            case Fault::PlannerError:
                startUnplannableMove(task);
                break;
            case Fault::BlendNotice:
                control->traj_planner = &planner;
                planner.reported = 0xD04103;
                control->setCurTask(task);
                control->cur_package.path_params.pathType = v::tpl::PATH_LINE;
                break;
            case Fault::CompletionFailure:
                failing->result = 5;
                control->setCurTask(task);
                break;
        }
        drainErrors();
        std::size_t allocations = 0;
        {
            brix::test::ThreadAllocScope scope;
            control->executeSlow();
            allocations = scope.count();
        }
        control->traj_planner = own;
        control->setCurTask(nullptr);
        EXPECT_EQ(0u, allocations);
        const auto errors = drainErrors();
        ASSERT_FALSE(errors.empty());
        EXPECT_STREQ(c.message, errors[0].message);
        if (c.fault == Fault::CompletionFailure) { EXPECT_EQ(c.translated ? longDetail : "0x5", errors[0].detail); }
    }
}

}  // namespace
