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
#include "control/model/DataBlock.h"
#include "control/task/RobotService.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using TaskPtr = std::shared_ptr<Task>;

constexpr int kProgramIdle = 0;
constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(2);
constexpr double kFullOverride = 100.0;  // percent
constexpr double kRadiusPercent = 20.0;
// Set-points closer than this are the same position: a tick at rest.
constexpr double kRestStep = 1e-12;  // rad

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

std::shared_ptr<MovelTask> movel(const Pose& target, double speed, double radius) {
    auto t = std::make_shared<MovelTask>();
    MoveData& d = t->getData();
    d.target_pose = target;
    d.vel = speed;
    d.acc = 1.0;
    d.rad = radius;
    d.defined_acc = false;
    return t;
}

class JointIntoLineBlendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SuiteController::start(s_, "brix-joint-into-line-blend", bringUp); }
    static void TearDownTestSuite() { SuiteController::finish(s_); }

    void SetUp() override {
        ASSERT_TRUE(s_->ready) << "the controller did not come up";
        EXPECT_TRUE(waitStopsEnded());
        model().globalSpeed = kFullOverride;
        ASSERT_EQ(submitAndWait(movej(kStart, 50, 0), Task::WebUI), Task::Finished) << describe(drainErrors());
        commandAtRest();
        drainErrors();
    }

    void TearDown() override {
        if (RobotModel* m = GlobalValue::s_robot_model.load()) m->globalSpeed = kFullOverride;
    }

    static bool bringUp() {
        return s_->run.waitReady(kReadyLimit) &&
               startArm(s_->recorder, &s_->chain, [](const char* name) { return submitByName(name); });
    }

    static RobotModel& model() { return *GlobalValue::s_robot_model.load(); }
    static Recorder& recorder() { return *s_->recorder; }

    static int submitAndWait(const TaskPtr& task, Task::SourceFrom source) {
        waitUntil([] { return GlobalValue::s_state_program.load() == kProgramIdle; }, std::chrono::milliseconds(1000));
        return e2e::submitAndWait(task, source, kTaskLimit);
    }
    static int submitByName(const char* name) {
        const TaskPtr task = taskByName(name);
        return task ? submitAndWait(task, Task::WebUI) : -2;
    }

public:
    // The next move goes as soon as the one before has entered its blend
    // window (or ended); the end states, -1 for a move that did not end.
    // `sentAt` gets the recorder's size as each move is sent.
    static std::vector<int> sendAsProgram(const std::vector<TaskPtr>& moves, std::vector<std::size_t>& sentAt) {
        for (std::size_t i = 0; i < moves.size(); ++i) {
            sentAt.push_back(recorder().size());
            if (RobotService::call(moves[i], Task::Program, -1, -1) != 0) break;
            if (i + 1 < moves.size())
                waitUntil([&] { return moves[i]->isEnded() || moves[i]->getTaskState() == Task::Interrupt; },
                          std::chrono::duration_cast<std::chrono::milliseconds>(kTaskLimit));
        }
        std::vector<int> ends;
        for (const TaskPtr& m : moves) {
            waitUntil([&] { return m->isEnded(); }, std::chrono::duration_cast<std::chrono::milliseconds>(kTaskLimit));
            ends.push_back(m->isEnded() ? m->getTaskState() : -1);
        }
        return ends;
    }

protected:
    static Joints commandAtRest() { return e2e::commandAtRest(recorder(), kSettleLimit); }

    static SuiteController* s_;
    static const Joints kStart;
};

SuiteController* JointIntoLineBlendTest::s_ = nullptr;
const Joints JointIntoLineBlendTest::kStart{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};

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
    std::vector<std::size_t> sentAt;
    r.ends = JointIntoLineBlendTest::sendAsProgram(moves, sentAt);
    const Joints reached = e2e::commandAtRest(recorder, kSettleLimit);
    const std::vector<Sample> all = recorder.since(from);
    const std::vector<Sample> s = withoutHeldTicks(all);
    r.records = drainErrors();
    r.missed = distance3(flangePose(*suite.chain, reached), p2);
    if (sentAt.size() == moves.size() && sentAt[1] > from && sentAt[1] - from <= all.size())
        r.handedAt = (all[sentAt[1] - from - 1].command[0] - q0[0]) / (q1[0] - q0[0]);

    const auto step = [&](std::size_t i) {
        double m = 0.0;
        for (std::size_t j = 0; j < kJoints; ++j) m = std::max(m, std::fabs(s[i].command[j] - s[i - 1].command[j]));
        return m;
    };
    std::size_t first = 0, last = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (step(i) <= kRestStep) continue;
        if (first == 0) first = i;
        last = i;
    }
    r.ticks = last > first ? last - first + 1 : 0;
    for (std::size_t i = first; i <= last && i < s.size(); ++i)
        if (step(i) <= kRestStep) ++r.rests;

    // Backward differences over runs of evenly stamped ticks.
    const JointLimits lim = motionLimits(*GlobalValue::s_robot_model.load());
    std::size_t runStart = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i].stampNs - s[i - 1].stampNs > kGapNs) runStart = i;
        for (std::size_t j = 0; j < kJoints; ++j) {
            const auto q = [&](std::size_t k) { return s[k].command[j]; };
            if (i >= runStart + 1) r.speed = std::max(r.speed, std::fabs(q(i) - q(i - 1)) / kTick / lim.velo[j]);
            if (i >= runStart + 2)
                r.acc = std::max(r.acc, std::fabs(q(i) - 2 * q(i - 1) + q(i - 2)) / (kTick * kTick) / lim.acc[j]);
            if (i >= runStart + 3)
                r.jerk = std::max(r.jerk, std::fabs(q(i) - 3 * q(i - 1) + 3 * q(i - 2) - q(i - 3)) /
                                              (kTick * kTick * kTick) / lim.jerk[j]);
        }
    }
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
        if (r.rests > 0) EXPECT_TRUE(hasGivenUpBlend(r.records)) << "a rest at the corner without its notice";
        EXPECT_LE(r.speed, kLimitSlack) << "joint speed / limit";
        EXPECT_LE(r.acc, kLimitSlack) << "joint acceleration / limit";
        EXPECT_LE(r.jerk, kLimitSlack) << "joint jerk / limit";
    }
    EXPECT_TRUE(switchMode(kManualMode));
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
