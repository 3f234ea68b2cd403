// A percent joint move blended at 20 % into a line at 0.1 m/s, at three
// speeds, with the motion parameters' blend-ahead share (the next move is
// sent once the first has entered its blend window, as a program sends it),
// end to end: the controller runs in this process as the executable runs
// it, and the moves reach it only through RobotService.
//
// Both moves finish within the joints' speed, acceleration and jerk limits,
// taken here by finite differences of the per-tick set-points the drives
// receive, independent of the planner's own rates; the limits are the
// loaded motion parameters. In the manual mode the corner is run through
// without a notice that the blend was given up and without the joints
// coming to rest at it; in the automatic mode a corner too fast to slow for
// may be given up, with its notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "MotionSuite.h"
#include "control/model/DataBlock.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using TaskPtr = std::shared_ptr<Task>;

constexpr double kRadiusPercent = 20.0;

constexpr int kManualMode = 0;
constexpr int kAutomaticMode = 1;
// The line's target counts as reached within this (m).
constexpr double kReached = 1e-6;
constexpr double kLineSpeed = 0.1;  // m/s
constexpr double kLineOffset = 0.06;  // m along y
// Share of joint 1's way the drives have been sent when the line goes, at
// least: the window opens half-way, and the set-points trail the planner
// by its queue, some 15 % of this move at 100 % in the automatic mode.
constexpr double kHandedAtLeast = 0.25;

// The notices of a corner given up: too late to slow to the curve's speed,
// and a head law that could not be sampled.
bool hasGivenUpBlend(const std::vector<RCError>& records) {
    for (const RCError& e : records) {
        const std::string d(e.detail);
        for (const char* code : {"0xD04101", "0x00D04101", "0xD01212", "0x00D01212"})
            if (d.find(code) != std::string::npos) return true;
    }
    return false;
}

class JointIntoLineBlendTest : public MotionSuite<JointIntoLineBlendTest> {
public:
    static constexpr const char* kHome = "brix-joint-into-line-blend";
};

// What one pair of moves did.
struct PairRun {
    std::vector<int> ends;  // end states, -1 for a move that did not end
    std::vector<RCError> records;
    double handedAt = 0.0;  // share of joint 1's way sent when the line went
    double missed = 0.0;    // m between the line's target and the arm's rest
    std::size_t ticks = 0;  // from the joint move's first step to the last
    std::size_t rests = 0;  // ticks at rest in between
    double speed = 0.0, acc = 0.0, jerk = 0.0;  // largest shares of the limits
};

// The joint move at `percent` with its 20 % blend, then the line, sent as a
// program sends them; the arm back at the start afterwards.
PairRun runPair(double percent, SuiteController& suite, Recorder& recorder, const Joints& start) {
    PairRun r;
    const Joints q0 = e2e::commandAtRest(recorder, kSettleLimit);
    const Joints q1 = plusDeg(q0, {-20, 10, -10, 0, 0, 0});
    Pose p2 = flangePose(*suite.chain, q1);
    p2[1] += kLineOffset;
    const std::size_t from = recorder.size();
    const std::vector<TaskPtr> moves{movej(q1, percent, kRadiusPercent), movel(p2, kLineSpeed, 0.0)};
    std::vector<RTT::os::Nanos> sentAt;
    r.ends = JointIntoLineBlendTest::sendAsProgram(moves, nullptr, &sentAt);
    const Joints reached = e2e::commandAtRest(recorder, kSettleLimit);
    const std::vector<Sample> all = recorder.since(from);
    const std::vector<Sample> s = withoutHeldTicks(all);
    r.records = drainErrors();
    r.missed = distance3(flangePose(*suite.chain, reached), p2);
    // The drives' set-point of the last tick before the line went.
    if (sentAt.size() == moves.size())
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->stampNs <= sentAt[1]) {
                r.handedAt = (it->command[0] - q0[0]) / (q1[0] - q0[0]);
                break;
            }

    const MovingTicks moving = movingTicks(s);
    r.ticks = moving.last > moving.first ? moving.last - moving.first + 1 : 0;
    r.rests = moving.rests;

    // Backward differences over runs of evenly stamped ticks.
    const JointWorst worst = jointExtremes(s, motionLimits(*GlobalValue::s_robot_model.load()), GapStep::Skipped);
    r.speed = worst.v;
    r.acc = worst.a;
    r.jerk = worst.j;
    std::printf("%.0f %%: line sent at %.3f of joint 1's way; %zu ticks from the joint move's start to the line's "
                "end, %zu at rest; joint speed %.3f, acceleration %.3f, jerk %.3f of the limits%s\n",
                percent, r.handedAt, r.ticks, r.rests, r.speed, r.acc, r.jerk,
                hasGivenUpBlend(r.records) ? "; corner given up" : "");

    EXPECT_EQ(e2e::submitAndWait(movej(start, 50, 0), Task::WebUI, kTaskLimit), Task::Finished)
        << describe(drainErrors());
    e2e::commandAtRest(recorder, kSettleLimit);
    drainErrors();
    return r;
}

bool switchMode(int mode) {
    const std::string request = R"({"task":"switchMode","req":{"mode":)" + std::to_string(mode) + "}}";
    const TaskPtr task = taskByName("switchMode", request);
    // A mode change may stop the arm: the next move waits for the stop's end.
    return task && e2e::submitAndWait(task, Task::WebUI, kTaskLimit) == Task::Finished &&
           waitUntil([mode] { return GlobalValue::s_data_robot.operationMode == mode; }, kSettleLimit) &&
           waitStopsEnded();
}

// In the manual mode the arm starts in, the cell's manual TCP speed holds
// the joint move near 21 deg/s of joint 1 at every speed: the corner is
// blended.
TEST_F(JointIntoLineBlendTest, JointMoveBlendsIntoALineWithinTheLimits) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(switchMode(kManualMode));
    for (const double percent : {30.0, 60.0, 100.0}) {
        SCOPED_TRACE(std::to_string(percent) + " %");
        const PairRun r = runPair(percent, *s_, recorder(), kStart);
        EXPECT_GT(r.handedAt, kHandedAtLeast) << "the line was sent before the joint move's blend window";
        EXPECT_EQ(r.ends, std::vector<int>(2, Task::Finished)) << describe(r.records);
        EXPECT_FALSE(hasGivenUpBlend(r.records)) << describe(r.records);
        EXPECT_LT(r.missed, kReached) << "the line's target was not reached";
        EXPECT_GT(r.ticks, 0u) << "the joints did not move";
        EXPECT_EQ(r.rests, 0u) << "ticks at rest between the moves";
        EXPECT_LE(r.speed, kLimitSlack) << "joint speed / limit";
        EXPECT_LE(r.acc, kLimitSlack) << "joint acceleration / limit";
        EXPECT_LE(r.jerk, kLimitSlack) << "joint jerk / limit";
    }
}

// In the automatic mode the joint move runs at its percentage of 180 deg/s,
// some 54 deg/s of joint 1 already at 30 %, when the line is sent half-way:
// slowing to the 10-17 deg/s the curve's joints follow takes more than the
// way left. The corner may then be given up, but only with its notice: both
// moves finish within the joints' limits, and the arm rests at the corner
// only when the notice says why.
TEST_F(JointIntoLineBlendTest, FasterJointMoveBlendsOrGivesTheCornerUpWithItsNotice) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(switchMode(kAutomaticMode));
    for (const double percent : {30.0, 60.0, 100.0}) {
        SCOPED_TRACE(std::to_string(percent) + " %");
        const PairRun r = runPair(percent, *s_, recorder(), kStart);
        EXPECT_GT(r.handedAt, kHandedAtLeast) << "the line was sent before the joint move's blend window";
        EXPECT_EQ(r.ends, std::vector<int>(2, Task::Finished)) << describe(r.records);
        EXPECT_LT(r.missed, kReached) << "the line's target was not reached";
        if (r.rests > 0) { EXPECT_TRUE(hasGivenUpBlend(r.records)) << "a rest at the corner without its notice"; }
        EXPECT_LE(r.speed, kLimitSlack) << "joint speed / limit";
        EXPECT_LE(r.acc, kLimitSlack) << "joint acceleration / limit";
        EXPECT_LE(r.jerk, kLimitSlack) << "joint jerk / limit";
    }
    EXPECT_TRUE(switchMode(kManualMode));
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
