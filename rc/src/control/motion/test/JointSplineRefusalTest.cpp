// A joint spline the planner refuses because no retiming keeps a joint
// within its limits: the one record of the refusal and the task's reason
// name the joint, speed or acceleration, the figure and the limit, and the
// arm is handed no set-point of it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "control/model/JointRange.h"
#include "MoveControlFixture.h"
#include "control/task/motion/MoveSJointTask.h"
#include "rtl/planner/TrajectoryPlanner.h"

namespace {

using namespace mctest;
using rc::control::MoveSJointTask;
using rc::control::Task;

constexpr std::uint32_t kSjointMoveError = 3u << 16 | 8u;

// Joint 1 (and joint 2 at minus half of it) through the most points a
// spline takes, 0.2 deg apart, every interval a cycle at least: a mean of
// 50 deg/s at most over the first. The start speed a join hands the
// spline (the running spline's, 58 deg/s on joint 1) has to come down to
// that within the first interval, far harder than the 300 deg/s^2 the
// model allows joint 1, and stretching the times with that start speed
// kept only asks for harder braking. (Through 100 such points the planner
// still finds times that keep the limit.)
constexpr int kPoints = 496;
constexpr double kStepDeg = 0.2;
constexpr double kStartSpeedDeg = 58.0;
constexpr double kSpeedDeg = 60.0;
constexpr double kAccDeg = 300.0;

class JointSplineRefusalTest : public MoveControlFixture {
protected:
    JointSplineRefusalTest() {
        // The model's limits table, which the move asks for too.
        model.jointAccLimit[0] = kAccDeg / rad2deg;
        model.jointAccLimit[1] = kAccDeg / rad2deg;
    }

    std::shared_ptr<MoveSJointTask> fineSpline() const {
        auto t = std::make_shared<MoveSJointTask>();
        for (int k = 0; k <= kPoints; ++k) {
            MoveSJointTask::JointData p;
            for (int j = 0; j < 6; ++j) p.pos[j] = plannertest::kStartJoints[j] / rad2deg;
            p.pos[0] += kStepDeg * k / rad2deg;
            p.pos[1] -= 0.5 * kStepDeg * k / rad2deg;
            p.vel = kSpeedDeg / rad2deg;
            p.acc = kAccDeg / rad2deg;
            t->getData().points.push_back(p);
        }
        t->setTaskState(Task::Idle);
        t->setTaskStateCommand(rc::control::TSC_Run);
        return t;
    }

    // The moving start a join seeds the spline's motion input with
    // (TrajectoryPlanner::seedNextJointSplineMotion), which the planner
    // hands its segment each step.
    void startMoving() {
        auto& in = control->traj_planner->motionInput.input;
        in[0].v0 = kStartSpeedDeg;
        in[1].v0 = -0.5 * kStartSpeedDeg;
    }
};

TEST_F(JointSplineRefusalTest, TheRecordAndTheTaskNameTheJointTheFigureAndTheLimit) {
    ASSERT_EQ(0, control->config());
    auto task = fineSpline();
    ASSERT_EQ(0, control->init(task));
    startMoving();
    // The slow cycle's steps: the refusal's, then the one that ends the
    // task. Neither allocates, the record and the reason included.
    std::vector<rc::control::PlanResult> handed;
    std::vector<int> codes;
    handed.reserve(200);
    codes.reserve(10);
    std::size_t allocations = 0;
    for (int i = 0; i < 10 && task->getTaskState() != Task::Error; ++i) {
        brix::test::ThreadAllocScope scope;
        if (const int code = control->executeSlow(); code != 0) codes.push_back(code);
        while (!control->point_queue.is_empty()) {
            control->executeFast(taken);
            handed.push_back(taken);
        }
        allocations += scope.count();
    }
    EXPECT_EQ(0u, allocations);
    EXPECT_EQ(std::vector<int>{static_cast<int>(kSjointMoveError)}, codes);
    EXPECT_EQ(Task::Error, task->getTaskState());

    const auto errors = drainErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(kSjointMoveError, errors[0].code);
    EXPECT_STREQ("Sjoint move error", errors[0].message);
    int joint = 0;
    double figure = 0.0, limit = 0.0;
    char unit[16] = {};
    char limitUnit[16] = {};
    ASSERT_EQ(5, std::sscanf(errors[0].detail, "The joint spline needs joint %d at %lf %15s beyond its %lf %15s", &joint,
                             &figure, unit, &limit, limitUnit))
        << errors[0].detail;
    EXPECT_EQ(1, joint);
    EXPECT_STREQ("rad/s^2,", unit);
    EXPECT_STREQ("rad/s^2", limitUnit);
    // 300 deg/s^2 = 5.23599 rad/s^2, as the record rounds it.
    EXPECT_NEAR(kAccDeg / rad2deg, limit, 0.5e-4);
    EXPECT_GT(figure, limit);
    // The reason a peer reads is the record's.
    EXPECT_EQ(std::string(errors[0].detail), task->getErrorCode());

    // The arm was never sent anywhere but where it stood.
    ASSERT_FALSE(handed.empty());
    for (const rc::control::PlanResult& p : handed)
        for (int j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(state.commandPosition[j], p.motion.joint_pos[j]) << j;
}

// The same spline from rest keeps its limits: nothing is refused.
TEST_F(JointSplineRefusalTest, AMoveFromRestWithinItsLimitsRunsToItsEnd) {
    ASSERT_EQ(0, control->config());
    auto task = fineSpline();
    ASSERT_EQ(0, control->init(task));
    for (int i = 0; i < 400 && task->getTaskState() != Task::Finished && task->getTaskState() != Task::Error; ++i)
        ASSERT_EQ(0, cycle()) << i;
    EXPECT_EQ(Task::Finished, task->getTaskState());
    EXPECT_TRUE(drainErrors().empty());
    EXPECT_EQ(std::string(), task->getErrorCode());
    EXPECT_EQ(nullptr, control->traj_planner->refusedSplineLimits());
}


// A spline joined onto a running one (taken in at the running one's blend
// window) that is refused: the running spline ends with the refusal as its
// reason, the one record of it in its words, and nothing else is raised.
TEST_F(JointSplineRefusalTest, ARefusedJoinEndsTheRunningSplineWithTheRefusal) {
    struct Case {
        const char* name;
        void (*spoil)(MoveSJointTask::JointData& point, double high);
    };
    const Case cases[] = {
        {"a point past the joint range", [](MoveSJointTask::JointData& p, double high) { p.pos[0] = high + 0.2; }},
        {"a speed that is not a number",
         [](MoveSJointTask::JointData& p, double) { p.vel = std::numeric_limits<double>::quiet_NaN(); }},
    };
    const double high = rc::control::JointRange::of(model).high[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control = std::make_unique<rc::control::MoveControl6New>(&model, &state, kFast, kSlow);
        ASSERT_EQ(0, control->config());
        auto running = std::make_shared<MoveSJointTask>();
        for (int k = 1; k <= 3; ++k) {
            MoveSJointTask::JointData p;
            for (int j = 0; j < 6; ++j) p.pos[j] = plannertest::kStartJoints[j] / rad2deg;
            p.pos[0] += 2.0 * k / rad2deg;
            p.vel = 0.5;
            p.acc = 2.0;
            running->getData().points.push_back(p);
        }
        running->setTaskState(Task::Idle);
        running->setTaskStateCommand(rc::control::TSC_Run);
        ASSERT_EQ(0, control->init(running));
        for (int i = 0; i < 500 && running->getTaskState() != Task::Interrupt; ++i) ASSERT_EQ(0, cycle()) << i;
        ASSERT_EQ(Task::Interrupt, running->getTaskState()) << "the running spline never opened its blend window";
        drainErrors();

        auto joined = std::make_shared<MoveSJointTask>();
        MoveSJointTask::JointData p = running->getData().points.back();
        c.spoil(p, high);
        joined->getData().points.push_back(p);
        joined->setTaskState(Task::Idle);
        joined->setTaskStateCommand(rc::control::TSC_Run);
        EXPECT_NE(0, control->init(joined));

        const auto errors = drainErrors();
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ("The spline joined onto it was refused: " + errors[0].reason(), running->getErrorCode());
    }
}

}  // namespace
