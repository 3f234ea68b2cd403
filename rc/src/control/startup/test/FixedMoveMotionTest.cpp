// The controller holds its simulated arm with a fixed move, end to end, in
// this process: the start-up runs as the executable runs it, and the move
// reaches it only through RobotService (built by class: the request form
// has no field for the time).
//
// What is measured comes from the records the arm cycle publishes every
// 4 ms: the set-points the drives receive and the stamps of the ticks. A
// fixed move without a weave sends the joints it started on for its whole
// time, then ends finished.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "EndToEndSupport.h"
#include "rtt/Clock.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(2);
// Set-points of a held arm: the planner's inverse kinematics of the pose it
// holds gives the joints back to round-off.
constexpr double kHeldTolerance = 1e-9;  // rad
constexpr double kNsPerS = 1e9;

class FixedMoveMotionTest : public ArmTest {
protected:
    FixedMoveMotionTest() : ArmTest("brix-fixed-move-motion", kTaskLimit, kSettleLimit) {}
};

// A fixed move that notes the simulated time of its first step, in which
// the planning step takes it on: no set-point of it reaches the arm before.
class StampedFixedMove : public MoveFixedTask {
public:
    void run(void* context) override {
        std::int64_t none = 0;
        firstStepNs.compare_exchange_strong(none, RTT::os::Clock::now());
        MoveFixedTask::run(context);
    }
    std::atomic<std::int64_t> firstStepNs{0};
};

TEST_F(FixedMoveMotionTest, HoldsTheArmForTheTimeAndFinishes) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());
    const Joints here = commandAtRest();

    // Neither the submission nor the task's end marks the hold on the arm:
    // the move is taken on up to an intake pass and a planning step after
    // its submission, and a planned move's task is finished in the planning
    // step that queues its last set-point, while the ring may still hold up
    // to ten set-points (40 ms) ahead of the arm. So the fixed move's first
    // step, which its task notes, marks the start, and a joint move queued
    // behind it marks the end: it is taken on once the fixed move has ended,
    // and its set-points reach the arm after every one of the fixed move's.
    // Both come from a program, the source whose moves queue behind the one
    // running.
    constexpr std::int32_t kTimerMs = 1200;
    constexpr std::size_t kMarkJoint = 5;
    constexpr double kMarkStep = 2 * v::mbl::deg2rad;  // rad
    constexpr double kMarkSpeed = 50;                  // percent
    auto fixed = std::make_shared<StampedFixedMove>();
    MoveData& d = fixed->getData();
    d.timer = kTimerMs;
    d.axis = 0;
    d.rad = 0.0;
    Joints aside = here;
    aside[kMarkJoint] += kMarkStep;
    const std::shared_ptr<Task> next = taskByName("movej", jointRequest(aside, kMarkSpeed));
    ASSERT_TRUE(next);
    const std::size_t from = recorder_->size();
    ASSERT_EQ(RobotService::call(fixed, Task::Program, -1, -1), 0) << describe(drainErrors());
    ASSERT_EQ(RobotService::call(next, Task::Program, -1, -1), 0) << describe(drainErrors());
    ASSERT_EQ(waitEnd(next), Task::Finished) << describe(drainErrors());
    ASSERT_EQ(fixed->getTaskState(), Task::Finished) << describe(drainErrors());
    const std::int64_t endNs = RTT::os::Clock::now();
    ASSERT_TRUE(waitUntil([&] { return recorder_->last().stampNs >= endNs; }, std::chrono::seconds(5)));
    const std::vector<Sample> samples = recorder_->since(from);

    // The hold: the ticks from the fixed move's first step up to the next
    // move's first change of the set-points.
    const std::int64_t startNs = fixed->firstStepNs.load();
    std::size_t holdFrom = 0;
    while (holdFrom < samples.size() && samples[holdFrom].stampNs < startNs) ++holdFrom;
    std::size_t holdEnd = holdFrom + 1;  // the first tick of the next move
    auto changed = [&](std::size_t i) {
        for (std::size_t j = 0; j < kJoints; ++j)
            if (std::fabs(samples[i].command[j] - samples[i - 1].command[j]) > kHeldTolerance) return true;
        return false;
    };
    while (holdEnd < samples.size() && !changed(holdEnd)) ++holdEnd;
    ASSERT_LT(holdEnd, samples.size()) << "the next move's set-points were not recorded";

    // The arm stayed on its joints the whole time.
    double worst = 0.0;
    for (std::size_t i = holdFrom; i < holdEnd; ++i)
        for (std::size_t j = 0; j < kJoints; ++j) worst = std::max(worst, std::fabs(samples[i].command[j] - here[j]));
    EXPECT_LE(worst, kHeldTolerance) << "largest joint set-point change while held (rad)";

    // The fixed move's set-points, one a tick, the timer's worth of them,
    // reach the arm after its first step and before the next move's first
    // one: at least the timer lies between the two, less a tick, since the
    // arm cycle stamps a tick when it starts and may take the first
    // set-point later in it, after the planning step has read the clock.
    // Ticks the recorder never saw (the cycle's ring was full) only move the
    // next move's first change later; they are counted for a failure's
    // message.
    std::size_t lostTicks = 0;
    for (std::size_t i = holdFrom + 1; i <= holdEnd; ++i) {
        const std::int64_t gapNs = samples[i].stampNs - samples[i - 1].stampNs;
        if (gapNs > kGapNs) lostTicks += static_cast<std::size_t>((gapNs + kTickNs / 2) / kTickNs - 1);
    }
    const double spanS = static_cast<double>(samples[holdEnd].stampNs - startNs) / kNsPerS;
    const double leastSpanS = kTimerMs / 1000.0 - kTick;
    // What ended the move, for a failure's message: a stop command on the
    // task (a failed planning step) ends a stay as finished just as its time
    // does; the planner's own end leaves the command as it was sent.
    const int endCommand = fixed->getTaskStateCommand();
    EXPECT_GE(spanS, leastSpanS) << "the fixed move ended early; ticks missing from the record " << lostTicks
                                 << "; the task's command at its end " << endCommand
                                 << (endCommand == TSC_Stop ? " (stopped)" : "") << ", errors "
                                 << describe(drainErrors());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
