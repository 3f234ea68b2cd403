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
#include <chrono>
#include <cmath>
#include <iostream>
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

TEST_F(FixedMoveMotionTest, HoldsTheArmForTheTimeAndFinishes) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());
    const Joints here = commandAtRest();

    constexpr std::int32_t kTimerMs = 1200;
    // The recorder drains the cycle's ring of 256 records on a thread of its
    // own; on a loaded machine it can fall a whole ring behind the
    // simulation, and ticks lost at the start or just before the end would
    // make a move that ran its time look short. Such a record cannot judge
    // the span, so the move runs again (a few times at most); a record that
    // is whole at both ends is judged as it is.
    constexpr int kAttempts = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        auto fixed = std::make_shared<MoveFixedTask>();
        MoveData& d = fixed->getData();
        d.timer = kTimerMs;
        d.axis = 0;
        d.rad = 0.0;
        const std::size_t from = recorder_->size();
        const std::int64_t submittedNs = RTT::os::Clock::now();
        ASSERT_EQ(submitAndWait(fixed), Task::Finished) << describe(drainErrors());
        // The ticks up to the task's end, once the recorder has them all.
        const std::int64_t endNs = RTT::os::Clock::now();
        ASSERT_TRUE(waitUntil([&] { return recorder_->last().stampNs >= endNs; }, std::chrono::seconds(5)));
        std::vector<Sample> samples = recorder_->since(from);
        std::int64_t nextNs = 0;  // the first recorded tick after the end
        while (!samples.empty() && samples.back().stampNs > endNs) {
            nextNs = samples.back().stampNs;
            samples.pop_back();
        }
        ASSERT_GT(samples.size(), 10u);

        // The arm stayed on its joints the whole time.
        double worst = 0.0;
        for (const Sample& s : samples)
            for (std::size_t j = 0; j < kJoints; ++j) worst = std::max(worst, std::fabs(s.command[j] - here[j]));
        EXPECT_LE(worst, kHeldTolerance) << "largest joint set-point change while held (rad)";
        // For a failure's message: ticks the recorder never saw (the cycle's
        // ring was full) and where the first tick lies from the submission,
        // which tell a lost start from an early end.
        std::size_t lostTicks = 0;
        for (std::size_t i = 1; i < samples.size(); ++i)
            if (static_cast<double>(samples[i].stampNs - samples[i - 1].stampNs) / kNsPerS > 1.5 * kTick)
                lostTicks += static_cast<std::size_t>(
                    std::lround(static_cast<double>(samples[i].stampNs - samples[i - 1].stampNs) / kNsPerS / kTick) - 1);
        // Ticks lost at either end of the record shorten the span as an early
        // end would.
        const bool lostAtEnd = static_cast<double>(nextNs - samples.back().stampNs) / kNsPerS > 1.5 * kTick ||
                               static_cast<double>(samples.front().stampNs - submittedNs) / kNsPerS > 1.5 * kTick;
        // The task did not end before its time: the published ticks from its
        // submission to its end span at least the timer, less one tick at
        // each end (the first tick is stamped up to a tick after the
        // submission, the last one up to a tick before the end is seen).
        const double spanS = static_cast<double>(samples.back().stampNs - samples.front().stampNs) / kNsPerS;
        const double leastSpanS = kTimerMs / 1000.0 - 2 * kTick;
        if (spanS < leastSpanS && lostAtEnd && attempt < kAttempts) {
            std::cout << "[ record   ] ticks lost at an end of attempt " << attempt << ": the move runs again\n";
            continue;
        }
        // What ended the move, for a failure's message: a stop command on the
        // task (a lost heartbeat, a failed planning step) ends a stay as
        // finished just as its time does; the planner's own end leaves the
        // command as it was sent.
        const int endCommand = fixed->getTaskStateCommand();
        EXPECT_GE(spanS, leastSpanS)
            << "the fixed move ended early; ticks missing from the record " << lostTicks
            << (lostAtEnd ? " (some at an end, in each of the attempts)" : "") << ", first tick "
            << static_cast<double>(samples.front().stampNs - submittedNs) / kNsPerS << " s after the submission"
            << "; the task's command at its end " << endCommand << (endCommand == TSC_Stop ? " (stopped)" : "")
            << ", errors " << describe(drainErrors());
        break;
    }
    const Joints after = commandAtRest();
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(after[j], here[j], kHeldTolerance) << "joint " << j;
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
