// Two percent joint moves blended into each other at 20 % of the move, at
// three speeds, end to end: the controller runs in this process as the
// executable runs it, and the moves reach it only through RobotService, the
// second one once the first has entered its blend window, as a program
// sends them.
//
// The corner must be run through without a notice that the blend was given
// up, without the joints coming to rest at it, and within the joints' speed,
// acceleration and jerk limits. Those are taken here by finite differences
// of the per-tick set-points the drives receive, independent of the
// planner's own rates; the limits are the loaded motion parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "MotionSuite.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr double kRadiusPercent = 20.0;

bool hasGivenUpBlend(const std::vector<RCError>& records) {
    for (const RCError& e : records) {
        const std::string d(e.detail);
        if (d.find("0xD04101") != std::string::npos || d.find("0x00D04101") != std::string::npos) return true;
    }
    return false;
}

class JointBlendLimitsTest : public MotionSuite<JointBlendLimitsTest> {
public:
    static constexpr const char* kHome = "brix-joint-blend-limits";
};

TEST_F(JointBlendLimitsTest, TwoJointMovesBlendWithinTheLimitsAtEverySpeed) {
    for (const double percent : {30.0, 60.0, 100.0}) {
        SCOPED_TRACE(std::to_string(percent) + " %");
        const Joints q0 = commandAtRest();
        const Joints q1 = plusDeg(q0, {20, 10, -15, 10, 0, 15});
        const Joints q2 = plusDeg(q1, {15, -10, 10, -15, 10, -10});
        const std::size_t from = recorder().size();
        const std::vector<TaskPtr> moves{movej(q1, percent, kRadiusPercent), movej(q2, percent, kRadiusPercent)};
        const std::vector<int> ends = sendAsProgram(moves);
        const Joints reached = commandAtRest();
        const std::vector<Sample> s = withoutHeldTicks(recorder().since(from));
        const std::vector<RCError> records = drainErrors();
        EXPECT_EQ(ends, std::vector<int>(moves.size(), Task::Finished)) << describe(records);
        EXPECT_FALSE(hasGivenUpBlend(records)) << describe(records);
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(reached[j], q2[j], 1e-6) << "joint " << j + 1;

        // From the first tick the joints move to the last: none at rest.
        const MovingTicks moving = movingTicks(s);
        ASSERT_GT(moving.last, moving.first) << "the joints did not move";
        EXPECT_EQ(moving.rests, 0u) << "ticks at rest between the moves";

        // Backward differences over runs of evenly stamped ticks.
        const JointWorst worst = jointExtremes(s, motionLimits(model()), GapStep::Skipped);
        EXPECT_LE(worst.v, kLimitSlack) << "joint speed / limit";
        EXPECT_LE(worst.a, kLimitSlack) << "joint acceleration / limit";
        EXPECT_LE(worst.j, kLimitSlack) << "joint jerk / limit";

        ASSERT_EQ(submitAndWait(movej(kStart, 50, 0), Task::WebUI), Task::Finished) << describe(drainErrors());
        commandAtRest();
        drainErrors();
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
