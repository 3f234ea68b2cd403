// How soon the arm answers a request, end to end, on the controller's clock:
// from a move request's submission to the first tick whose set-point leaves
// the rest pose, and from a stop request's submission, while a joint move
// cruises, to the first tick whose set-point step falls short of the
// cruise's. Both are taken over a few dozen submissions spread across the
// phases of the 16 ms planning step and the 4 ms arm cycle; the median must
// stay within its bound, the slowest sample within a looser one (a planning
// step that missed its period on a loaded machine holds the cycle a tick).
// The stop's ramp is the planner's, planned at its next step behind the
// points it has already queued (the ring keeps six to ten ticks ahead of the
// arm), so its bound is that step and those points.
//
// Requests go through RobotService as every channel's do; the set-points
// come from the arm cycle's per-tick robot-state ring, stamped with the
// process clock (simulated time).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "control/task/RobotService.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using TaskPtr = std::shared_ptr<Task>;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(2);
// For the first answering tick after a submission, far beyond every bound.
constexpr auto kAnswerLimit = std::chrono::milliseconds(2000);
constexpr int kProgramIdle = 0;
constexpr int kSamples = 32;

// Bounds, simulated time. A move's first set-point within two planning
// steps; a stop's first falling step within the task-control handler's pass
// (it takes the stop at its next 20 ms pass), the next planning step and the
// queued points (20 ms + 16 ms + 8 ticks on the median, 20 ms + 16 ms + 10
// ticks + a tick at the slowest). The slowest sample may lose one more
// planning step to a held cycle.
constexpr double kMoveMedianBoundMs = 32.0;
constexpr double kStopMedianBoundMs = 20.0 + 16.0 + 8 * 4.0;
constexpr double kStopSlowestBoundMs = 20.0 + 16.0 + 11 * 4.0;
constexpr double kSlowestExtraMs = 16.0;

// A step counts as changed beyond what rounding of positions near 1 rad
// gives (1e-16 relative).
constexpr double kStepEpsilon = 1e-12;  // rad
// Steps of a cruise agree to this (what the planner's own rounding leaves).
constexpr double kCruiseEpsilon = 1e-7;  // rad

// The joint that moves, and the two ends it travels between.
constexpr std::size_t kMovingJoint = 0;
const Joints kRest{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};

Joints withJoint(const Joints& q, double value) {
    Joints out = q;
    out[kMovingJoint] = value;
    return out;
}

// A spread of submission phases over the planning step: 1.3 ms apart, so
// 32 samples sweep the 16 ms step more than twice on 0.1 ms offsets.
std::chrono::microseconds phaseOffset(int k) { return std::chrono::microseconds(200 + (k * 1300) % 16000); }

struct Figures {
    double median = 0.0;
    double slowest = 0.0;
    std::size_t count = 0;
};

Figures figuresOf(std::vector<double> ms) {
    Figures f;
    f.count = ms.size();
    if (ms.empty()) return f;
    std::sort(ms.begin(), ms.end());
    const std::size_t n = ms.size();
    f.median = n % 2 == 1 ? ms[n / 2] : 0.5 * (ms[n / 2 - 1] + ms[n / 2]);
    f.slowest = ms.back();
    return f;
}

class ResponseLatencyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SuiteController::start(s_, "brix-response-latency", bringUp); }
    static void TearDownTestSuite() { SuiteController::finish(s_); }

    void SetUp() override {
        ASSERT_TRUE(s_->ready) << "the controller did not come up";
        EXPECT_TRUE(waitStopsEnded());
        ASSERT_EQ(submitAndWait(taskByName("movej", jointRequest(kRest, 50))), Task::Finished)
            << describe(drainErrors()) << armStates();
        commandAtRest();
        drainErrors();
    }

    static bool bringUp() {
        return s_->run.waitReady(kReadyLimit) &&
               startArm(s_->recorder, &s_->chain, [](const char* name) { return submitByName(name); });
    }

    static Recorder& recorder() { return *s_->recorder; }
    static Joints commandAtRest() { return e2e::commandAtRest(recorder(), kSettleLimit); }

    static int submitAndWait(const TaskPtr& task) {
        waitUntil([] { return GlobalValue::s_state_program.load() == kProgramIdle; }, std::chrono::milliseconds(1000));
        return e2e::submitAndWait(task, Task::WebUI, kTaskLimit);
    }
    static int submitByName(const char* name) {
        const TaskPtr task = taskByName(name);
        return task ? submitAndWait(task) : -2;
    }

    // The first recorded tick from `from` on, stamped at or after `sinceNs`,
    // whose set-point is off `rest`; its stamp, or -1.
    static std::int64_t firstLeaving(std::size_t from, std::int64_t sinceNs, const Joints& rest) {
        for (const Sample& s : recorder().since(from)) {
            if (s.stampNs < sinceNs) continue;
            for (std::size_t j = 0; j < kJoints; ++j)
                if (std::fabs(s.command[j] - rest[j]) > kStepEpsilon) return s.stampNs;
        }
        return -1;
    }

    // The set-point step of the moving joint between consecutive moving
    // ticks, with the later tick's stamp. A held tick delays the plan by a
    // tick and skips nothing, so it is left out and the step after it is one
    // planned step.
    struct Step {
        std::int64_t stampNs;
        double perTick;  // rad, in the direction of travel
    };
    static std::vector<Step> stepsOf(const std::vector<Sample>& recorded, double direction) {
        const std::vector<Sample> kept = withoutHeldTicks(recorded);
        std::vector<Step> steps;
        for (std::size_t i = 1; i < kept.size(); ++i) {
            const std::int64_t dt = kept[i].stampNs - kept[i - 1].stampNs;
            if (dt <= 0 || dt > kGapNs) continue;
            steps.push_back({kept[i].stampNs,
                             direction * (kept[i].command[kMovingJoint] - kept[i - 1].command[kMovingJoint])});
        }
        return steps;
    }

    // Submits (stamp and call) at the k-th phase and waits until `answered`
    // holds, the controller's clock at wall pace throughout. The submission
    // and every thread that carries the request to the arm (the test's, the
    // dispatcher's, the task-control handler's pass, the planning step) run at
    // the machine's mercy: at wall pace a hold-up of one of them costs the
    // figure its own length, where at the flat-out pace of idle ticks a
    // millisecond's wait for a core would cost it dozens of simulated ones.
    // The controller's work is timed as ever: each tick holds the clock until
    // it is done. What the call returned.
    template <typename Submit, typename Answered>
    static int submitAtPhase(int k, Submit&& submit, Answered&& answered) {
        const PeerPace pace;
        sleepFor(phaseOffset(k));
        const int rc = submit();
        if (rc == 0) (void)waitUntil(answered, kAnswerLimit);
        return rc;
    }

    // The stamp of the first step from `from` on, stamped at or after
    // `sinceNs`, that falls short of `cruise`; or -1.
    static std::int64_t firstFall(std::size_t from, std::int64_t sinceNs, double cruise, double direction) {
        for (const Step& s : stepsOf(recorder().since(from), direction))
            if (s.stampNs >= sinceNs && s.perTick < cruise - kCruiseEpsilon) return s.stampNs;
        return -1;
    }

    static SuiteController* s_;
};

SuiteController* ResponseLatencyTest::s_ = nullptr;

// Joint moves submitted at rest, at phases spread over the planning step:
// the first set-point off the rest pose comes within two planning steps of
// the submission.
TEST_F(ResponseLatencyTest, MoveLeavesTheRestPoseWithinTwoPlanningSteps) {
    std::vector<double> latencies;
    for (int k = 0; k < kSamples; ++k) {
        const Joints rest = commandAtRest();
        const double target = k % 2 == 0 ? kRest[kMovingJoint] + 5 * v::mbl::deg2rad : kRest[kMovingJoint];
        const TaskPtr move = taskByName("movej", jointRequest(withJoint(rest, target), 50));
        ASSERT_TRUE(move);
        waitUntil([] { return GlobalValue::s_state_program.load() == kProgramIdle; }, std::chrono::milliseconds(1000));
        std::size_t from = 0;
        std::int64_t submitted = 0;
        ASSERT_EQ(submitAtPhase(k,
                                [&] {
                                    from = recorder().size();
                                    submitted = RTT::os::Clock::now();
                                    return RobotService::call(move, Task::WebUI, -1, -1);
                                },
                                [&] { return firstLeaving(from, submitted, rest) >= 0; }),
                  0)
            << describe(drainErrors());
        ASSERT_EQ(waitEnd(move, kTaskLimit), Task::Finished) << describe(drainErrors());
        const std::int64_t left = firstLeaving(from, submitted, rest);
        ASSERT_GE(left, 0) << "sample " << k << ": the set-point never left the rest pose";
        latencies.push_back(static_cast<double>(left - submitted) / 1e6);
        commandAtRest();
    }
    const Figures f = figuresOf(latencies);
    std::printf("move request to first changed set-point: median %.1f ms, max %.1f ms, %zu samples\n", f.median,
                f.slowest, f.count);
    EXPECT_LE(f.median, kMoveMedianBoundMs);
    EXPECT_LE(f.slowest, kMoveMedianBoundMs + kSlowestExtraMs);
    drainErrors();
}

// A stop while a joint move cruises, at phases spread over the planning
// step: the set-point's step falls short of the cruise's by the planning
// step after the submission and the points queued before it, the arm comes
// to rest short of the target and the move ends.
TEST_F(ResponseLatencyTest, StopStartsTheDecelerationBehindTheQueuedPoints) {
    constexpr double kFar = 60 * v::mbl::deg2rad;  // each way from the rest pose's joint
    constexpr int kCruiseTicks = 8;     // equal steps that count as cruising
    std::vector<double> latencies;
    for (int k = 0; k < kSamples; ++k) {
        // Each stop from the same start: the whole move ahead cruises.
        if (k > 0) { ASSERT_EQ(submitAndWait(taskByName("movej", jointRequest(kRest, 100))), Task::Finished); }
        const Joints rest = commandAtRest();
        const double direction = k % 2 == 0 ? 1.0 : -1.0;
        const double target = kRest[kMovingJoint] + direction * kFar;
        const TaskPtr move = taskByName("movej", jointRequest(withJoint(rest, target), 40));
        ASSERT_TRUE(move);
        waitUntil([] { return GlobalValue::s_state_program.load() == kProgramIdle; }, std::chrono::milliseconds(1000));
        const std::size_t from = recorder().size();
        ASSERT_EQ(RobotService::call(move, Task::WebUI, -1, -1), 0) << describe(drainErrors());
        // Until the step has stayed the same for a while: the move cruises.
        double cruise = 0.0;
        const bool cruising = waitUntil(
            [&] {
                const std::vector<Step> steps = stepsOf(recorder().since(from), direction);
                if (steps.size() < static_cast<std::size_t>(kCruiseTicks)) return false;
                const double last = steps.back().perTick;
                for (std::size_t i = steps.size() - kCruiseTicks; i < steps.size(); ++i)
                    if (std::fabs(steps[i].perTick - last) > kCruiseEpsilon) return false;
                cruise = last;
                return last > 0.0;
            },
            std::chrono::milliseconds(5000));
        ASSERT_TRUE(cruising) << "sample " << k << ": the move never cruised";
        const TaskPtr stop = taskByName("stop");
        std::int64_t submitted = 0;
        ASSERT_EQ(submitAtPhase(k,
                                [&] {
                                    submitted = RTT::os::Clock::now();
                                    return RobotService::call(stop, Task::WebUI, -1, -1);
                                },
                                [&] { return firstFall(from, submitted, cruise, direction) >= 0; }),
                  0)
            << describe(drainErrors());
        ASSERT_GE(waitEnd(move, kTaskLimit), 0) << "sample " << k << ": the stopped move never ended";
        ASSERT_GE(waitEnd(stop, kTaskLimit), 0);
        const Joints stoppedAt = commandAtRest();
        EXPECT_GT(direction * (target - stoppedAt[kMovingJoint]), 1 * v::mbl::deg2rad)
            << "sample " << k << ": the arm reached its target before the stop";

        const std::int64_t fell = firstFall(from, submitted, cruise, direction);
        ASSERT_GE(fell, 0) << "sample " << k << ": the set-point never slowed down";
        latencies.push_back(static_cast<double>(fell - submitted) / 1e6);
    }
    const Figures f = figuresOf(latencies);
    std::printf("stop request to first falling set-point step: median %.1f ms, max %.1f ms, %zu samples\n",
                f.median, f.slowest, f.count);
    EXPECT_LE(f.median, kStopMedianBoundMs);
    EXPECT_LE(f.slowest, kStopSlowestBoundMs + kSlowestExtraMs);
    drainErrors();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
