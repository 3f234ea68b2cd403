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

bool hasGivenUpBlend(const std::vector<RCError>& records) {
    for (const RCError& e : records) {
        const std::string d(e.detail);
        if (d.find("0xD04101") != std::string::npos || d.find("0x00D04101") != std::string::npos) return true;
    }
    return false;
}

class JointBlendLimitsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SuiteController::start(s_, "brix-joint-blend-limits", bringUp); }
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

    // The next move goes as soon as the one before has entered its blend
    // window (or ended); the end states, -1 for a move that did not end.
    static std::vector<int> sendAsProgram(const std::vector<TaskPtr>& moves) {
        for (std::size_t i = 0; i < moves.size(); ++i) {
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

    static Joints commandAtRest() { return e2e::commandAtRest(recorder(), kSettleLimit); }

    static SuiteController* s_;
    static const Joints kStart;
};

SuiteController* JointBlendLimitsTest::s_ = nullptr;
const Joints JointBlendLimitsTest::kStart{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};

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
        ASSERT_GT(last, first) << "the joints did not move";
        std::size_t rests = 0;
        for (std::size_t i = first; i <= last; ++i)
            if (step(i) <= kRestStep) ++rests;
        EXPECT_EQ(rests, 0u) << "ticks at rest between the moves";

        // Backward differences over runs of evenly stamped ticks.
        const JointLimits lim = motionLimits(model());
        double worstV = 0.0, worstA = 0.0, worstJ = 0.0;
        std::size_t runStart = 0;
        for (std::size_t i = 1; i < s.size(); ++i) {
            if (s[i].stampNs - s[i - 1].stampNs > kGapNs) runStart = i;
            for (std::size_t j = 0; j < kJoints; ++j) {
                const auto q = [&](std::size_t k) { return s[k].command[j]; };
                if (i >= runStart + 1) worstV = std::max(worstV, std::fabs(q(i) - q(i - 1)) / kTick / lim.velo[j]);
                if (i >= runStart + 2)
                    worstA = std::max(worstA,
                                      std::fabs(q(i) - 2 * q(i - 1) + q(i - 2)) / (kTick * kTick) / lim.acc[j]);
                if (i >= runStart + 3)
                    worstJ = std::max(worstJ, std::fabs(q(i) - 3 * q(i - 1) + 3 * q(i - 2) - q(i - 3)) /
                                                  (kTick * kTick * kTick) / lim.jerk[j]);
            }
        }
        EXPECT_LE(worstV, kLimitSlack) << "joint speed / limit";
        EXPECT_LE(worstA, kLimitSlack) << "joint acceleration / limit";
        EXPECT_LE(worstJ, kLimitSlack) << "joint jerk / limit";

        ASSERT_EQ(submitAndWait(movej(kStart, 50, 0), Task::WebUI), Task::Finished) << describe(drainErrors());
        commandAtRest();
        drainErrors();
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
