// Queued moves with a blend radius on the controller, with time-optimal
// planning on and off: a time-optimal move is planned without a blend, so
// the next queued move is taken once it has ended, from where it came to
// rest; without the option the same queue blends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "MoveControlFixture.h"
#include "control/base/GlobalValue.h"
#include "control/task/motion/MoveTasks.h"
#include "rtl/planner/TrajectoryPlanner.h"

// Its own namespace: the names below stay clear of the other files of a
// unity batch.
namespace time_optimal_queue {

using namespace mctest;
using rc::control::GlobalValue;
using rc::control::MovejTask;
using rc::control::Task;

// Joint targets (deg) of the queue, from the fixture arm's start joints
// and back; every joint takes part.
constexpr int kQueued = 4;
constexpr double kTargetsDeg[kQueued][6] = {{40, -70, 60, -80, -90, 40},
                                            {0, -60, 50, -70, -80, 0},
                                            {-30, -85, 80, -75, -95, -30},
                                            {10, -80, 70, -60, -90, 20}};
constexpr double kBlendRadius = 20.0;  // as the percent joint move takes it
constexpr int kStepLimit = 3000;       // 48 s of 16 ms steps
// A target counts as reached to this (rad).
constexpr double kOnTarget = 1e-6;

struct Tick {
    double q[6];
};

struct QueueRun {
    std::vector<Tick> ticks;
    std::vector<int> takenAtStep;  // the step each move became the current one
    std::vector<int> endedAtStep;  // the step each move's task ended
    int blended = 0;               // moves taken while the one before still ran
    bool interrupted = false;      // a task reported its blend window
    bool tracked = false;          // the time-optimal tracker drove a move
};

class MoveControlTimeOptimalQueue : public MoveControlFixture {
protected:
    ~MoveControlTimeOptimalQueue() override { GlobalValue::s_topp.store(false); }

    static std::shared_ptr<MovejTask> jointMove(const double (&q)[6]) {
        auto t = std::make_shared<MovejTask>();
        auto& d = t->getData();
        for (int j = 0; j < 6; ++j) d.target_pos[j] = q[j] / rad2deg;
        d.target_pos[6] = 0.0;
        d.vel = 50.0;
        d.acc = 50.0;
        d.rad = kBlendRadius;
        d.defined_acc = false;
        t->setTaskState(Task::Idle);
        t->setTaskStateCommand(rc::control::TSC_Run);
        return t;
    }

    // Runs the queue as the slow cycle runs queued move tasks: every step
    // the first move not yet taken asks the controller to take it, then the
    // planning step and its four hand-overs.
    void runQueue(bool timeOptimal, QueueRun& run) {
        GlobalValue::s_topp.store(timeOptimal);
        ASSERT_EQ(0, control->config());
        ASSERT_NE(control->traj_planner, nullptr);
        std::vector<std::shared_ptr<MovejTask>> tasks;
        for (const auto& q : kTargetsDeg) tasks.push_back(jointMove(q));
        run.takenAtStep.assign(kQueued, -1);
        run.endedAtStep.assign(kQueued, -1);
        int next = 0;
        for (int step = 0; step < kStepLimit; ++step) {
            if (next < kQueued) {
                ASSERT_EQ(0, control->init(tasks[next])) << "move " << next;
                if (control->cur_task == tasks[next]) {
                    run.takenAtStep[next] = step;
                    if (control->prev_task) ++run.blended;
                    ++next;
                }
            }
            ASSERT_EQ(0, control->executeSlow()) << "step " << step;
            if (control->traj_planner->optState == v::rtl::TrajectoryPlanner::OPT_TRACKING) run.tracked = true;
            for (int i = 0; i < kFastPerSlow; ++i) {
                control->executeFast(taken);
                Tick t;
                for (int j = 0; j < 6; ++j) t.q[j] = taken.motion.joint_pos[j];
                run.ticks.push_back(t);
            }
            for (int k = 0; k < kQueued; ++k) {
                const Task::StateTask s = tasks[k]->getTaskState();
                if (s == Task::Interrupt) run.interrupted = true;
                if (run.endedAtStep[k] < 0 && (s == Task::Finished || s == Task::Error || s == Task::Aborted))
                    run.endedAtStep[k] = step;
            }
            if (run.endedAtStep[kQueued - 1] >= 0 && control->point_queue.is_empty()) break;
        }
        for (int k = 0; k < kQueued; ++k) {
            ASSERT_GE(run.endedAtStep[k], 0) << "move " << k << " did not end";
            EXPECT_EQ(Task::Finished, tasks[k]->getTaskState()) << "move " << k;
        }
        // The ring's last points.
        while (!control->point_queue.is_empty()) {
            control->executeFast(taken);
            Tick t;
            for (int j = 0; j < 6; ++j) t.q[j] = taken.motion.joint_pos[j];
            run.ticks.push_back(t);
        }
    }
};

TEST_F(MoveControlTimeOptimalQueue, QueuedTimeOptimalMovesFollowOneAnotherFromRest) {
    QueueRun run;
    runQueue(true, run);
    EXPECT_TRUE(run.tracked);
    EXPECT_EQ(0, run.blended);
    EXPECT_FALSE(run.interrupted);
    // Each move is taken in the step after the one before ended: the step's
    // own move task asks as soon as the controller has let the ended one go.
    for (int k = 1; k < kQueued; ++k) EXPECT_EQ(run.endedAtStep[k - 1] + 1, run.takenAtStep[k]) << "move " << k;

    // Every target is reached and held for a tick, in the queue's order.
    const double dt = kFast;
    std::size_t from = 0;
    for (int k = 0; k < kQueued; ++k) {
        std::size_t at = run.ticks.size();
        for (std::size_t i = from + 1; i < run.ticks.size() && at == run.ticks.size(); ++i) {
            double gap = 0.0, still = 0.0;
            for (int j = 0; j < 6; ++j) {
                gap = std::max(gap, std::fabs(run.ticks[i].q[j] - kTargetsDeg[k][j] / rad2deg));
                still = std::max(still, std::fabs(run.ticks[i].q[j] - run.ticks[i - 1].q[j]));
            }
            if (gap < kOnTarget && still == 0.0) at = i;
        }
        ASSERT_LT(at, run.ticks.size()) << "move " << k << " never rested on its target";
        from = at;
    }

    // Speed and acceleration by differences of the set-points: inside the
    // model's joint limits, through each move and where one meets the next.
    for (std::size_t i = 2; i < run.ticks.size(); ++i) {
        for (int j = 0; j < 6; ++j) {
            const double v1 = (run.ticks[i].q[j] - run.ticks[i - 1].q[j]) / dt;
            const double v0 = (run.ticks[i - 1].q[j] - run.ticks[i - 2].q[j]) / dt;
            EXPECT_LE(std::fabs(v1), model.jointSpeedLimit[j]) << "tick " << i << " joint " << j;
            EXPECT_LE(std::fabs(v1 - v0) / dt, model.jointAccLimit[j]) << "tick " << i << " joint " << j;
        }
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(MoveControlTimeOptimalQueue, WithoutTheOptionTheSameQueueBlends) {
    QueueRun run;
    runQueue(false, run);
    EXPECT_FALSE(run.tracked);
    EXPECT_EQ(kQueued - 1, run.blended);
    EXPECT_TRUE(drainErrors().empty());
}

}  // namespace time_optimal_queue
