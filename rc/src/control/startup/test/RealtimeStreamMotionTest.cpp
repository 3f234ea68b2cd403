// A real-time joint stream drives the simulated arm, end to end, in this
// process: the start-up runs as the executable runs it, the real-time
// control task reaches it through RobotService, and the test thread streams
// the set-point records into the streaming ring the way the transports
// would, one record per 4 ms. A real client streams through the RPC
// service in the RPC end-to-end test. While the stream is followed neither
// the arm cycle nor the slow cycle allocates.
//
// The stream is a cycloidal move of every joint, each with a duration of its
// own (so the joints trace a curve, starting and ending at rest): joint j
// moves by A_j (s - sin(2 pi s) / (2 pi)), s = t / P_j in [0, 1]. The feed
// keeps the ring a second ahead of the arm, so a late test thread (the
// sanitized runs) does not starve the stream. Each tick the task takes one
// record, so the n-th tick of the stream commands the stream filter's answer
// to the first n records; that filter (second order at the task's
// bandwidth, damping 0.707) is the motion tests' reference, written out
// from its difference equation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "EndToEndSupport.h"
#include "control/model/RealtimeControlData.h"
#include "control/motion/test/StreamFilterReference.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/RealtimeControlTask.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(3);
constexpr double kBandwidth = 20.0;      // Hz, the stream filter's
constexpr double kDamping = 0.707;       // of the stream filter
constexpr double kLostTime = 0.5;        // s: generous, for a loaded test thread
constexpr std::size_t kLead = 250;       // records the feed keeps ahead of the arm (1 s)
constexpr double kFilterTolerance = 1e-9;  // rad: the same recursion on the same records
// Joint amplitudes (rad) and durations (s) of the cycloidal stream.
constexpr std::array<double, kJoints> kAmplitude{0.15, -0.10, 0.12, 0.20, -0.15, 0.25};
constexpr std::array<double, kJoints> kDuration{2.0, 1.6, 2.4, 2.0, 1.8, 2.2};
// The stop ramp's own limits for a joint slower than 31 deg/s at rest
// acceleration (it picks them when no limits are given).
constexpr double kRampDecel = 100.0 * v::mbl::deg2rad;   // rad/s^2
constexpr double kRampJerk = 5000.0 * v::mbl::deg2rad;   // rad/s^3
constexpr double kRampSpeedBound = 31.0 * v::mbl::deg2rad;  // rad/s
// Ticks a stop may take beyond its ramp: two for the request to reach the
// task, one for the rest, two for the acceleration the ramp starts with.
constexpr double kStopSlackTicks = 5.0;

// Now on the clock the samples are stamped with (the controller's
// simulated time).
std::int64_t clockNs() { return RTT::os::Clock::now(); }

// The stream's joints at record k (time k T from the start `from`).
Joints cycloid(const Joints& from, std::size_t k) {
    Joints q = from;
    for (std::size_t j = 0; j < kJoints; ++j) {
        const double s = std::min(1.0, static_cast<double>(k) * kTick / kDuration[j]);
        q[j] += kAmplitude[j] * (s - std::sin(2.0 * v::mbl::PI * s) / (2.0 * v::mbl::PI));
    }
    return q;
}

// The stream filter of one joint, started at rest at y0.
using StreamFilter = motiontest::StreamFilterReference;
StreamFilter streamFilter(double y0) { return StreamFilter(kBandwidth, kDamping, kTick, y0); }

void drainStream() {
    RealtimeControlData d;
    while (RealtimeControlStream::s_real_data.dequeue(d)) {
    }
}

class RealtimeStreamMotionTest : public ArmTest {
protected:
    RealtimeStreamMotionTest() : ArmTest("brix-realtime-stream-motion", kTaskLimit, kSettleLimit) {}

    // A joint-position stream task as a client's request makes it (the
    // request carries the header; the stream's parameters are the task's).
    static std::shared_ptr<RealtimeControlTask> streamTask() {
        auto t = std::dynamic_pointer_cast<RealtimeControlTask>(
            taskByName("realtimControl", R"({"task":"realtimControl","req":{}})"));
        if (!t) return t;
        t->mode = RealtimeControlTask::kJointPosition;
        t->filter_bandwidth = kBandwidth;
        t->com_lost_time = kLostTime;
        return t;
    }

    // Puts the stream's records after record `k` up to record `last` into
    // the ring (k counts them), keeping it at most kLead ahead, until
    // `enough` says so or the task ends. `starved` is set when the ring ran
    // dry under a started stream.
    template <class Enough>
    void feed(const Joints& from, std::size_t& k, std::size_t last, const std::shared_ptr<Task>& task,
              Enough enough, bool& starved) {
        auto& ring = RealtimeControlStream::s_real_data;
        while (k < last && !task->isEnded() && !enough()) {
            const std::size_t queued = static_cast<std::size_t>(std::max(0, ring.size()));
            if (k > kLead && queued == 0) starved = true;
            if (queued < kLead) {
                RealtimeControlData d;
                const Joints q = cycloid(from, ++k);
                for (std::size_t j = 0; j < kJoints; ++j) d.joint_pos_cmd[j] = q[j];
                d.status = true;
                ring.enqueue(std::move(d));
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The commanded joints of the stream's ticks against the filter run over
    // the records: from the first tick off `from`, one record per tick, as
    // long as the tick started before `untilNs`; the ticks compared. A late
    // tick (a gap in the stamps on a loaded machine) still takes one record:
    // the stream counts ticks, not time.
    static std::size_t expectFilteredStream(const std::vector<Sample>& samples, const Joints& from,
                                            std::size_t records, std::int64_t untilNs) {
        std::size_t i0 = 0;
        while (i0 < samples.size() && samples[i0].command == from) ++i0;
        std::array<StreamFilter, kJoints> filters{streamFilter(from[0]), streamFilter(from[1]), streamFilter(from[2]),
                                                  streamFilter(from[3]), streamFilter(from[4]), streamFilter(from[5])};
        std::size_t n = 0;
        double worst = 0.0;
        for (std::size_t i = i0; i < samples.size() && n < records; ++i, ++n) {
            if (samples[i].stampNs >= untilNs) break;
            const Joints q = cycloid(from, n + 1);
            for (std::size_t j = 0; j < kJoints; ++j)
                worst = std::max(worst, std::fabs(filters[j].step(q[j]) - samples[i].command[j]));
        }
        EXPECT_LE(worst, kFilterTolerance) << "commanded joints against the stream filter (rad)";
        return n;
    }

    // Speeds, accelerations and jerks of the set-points within the model's
    // current limits (the ones the stream is checked against).
    void expectModelLimits(const std::vector<Sample>& samples, const char* what) {
        expectJointLimits(samples, modelJointLimits(model()), what, kAllChecked, GapStep::Skipped);
    }
};

TEST_F(RealtimeStreamMotionTest, JointStreamIsFollowedStoppedAndLost) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());
    const std::size_t streamRecords =
        static_cast<std::size_t>(*std::max_element(kDuration.begin(), kDuration.end()) / kTick) + 1;

    {
        SCOPED_TRACE("followed, then stopped by the client while moving");
        const Joints from = commandAtRest();
        drainStream();
        auto task = streamTask();
        ASSERT_TRUE(task);
        const std::size_t first = recorder_->size();
        bool starved = false;
        std::size_t fed = 0;
        // The first second's records wait in the ring when the task starts.
        feed(from, fed, kLead, task, [] { return false; }, starved);
        ASSERT_EQ(RobotService::call(task, Task::WebUI, -1, -1), 0) << describe(drainErrors());
        // From the stream's first step on, neither cycle allocates.
        ASSERT_TRUE(waitUntil([&] { return task->getTaskState() == Task::Running || task->isEnded(); },
                              std::chrono::milliseconds(2000)));
        const std::size_t slowBefore = brix::test::threadAllocationsNamed("RT_SLOW");
        const std::size_t armBefore = brix::test::threadAllocationsNamed("RT_CYCLE");
        // Until joint 4 (the widest) is a third of its way: well under way.
        std::int64_t stopNs = 0;
        feed(
            from, fed, streamRecords, task,
            [&] {
                if (std::fabs(recorder_->last().command[3] - from[3]) < std::fabs(kAmplitude[3]) / 3.0) return false;
                stopNs = clockNs();
                task->setTaskStateCommand(TSC_Stop);
                return true;
            },
            starved);
        EXPECT_EQ(0u, brix::test::threadAllocationsNamed("RT_SLOW") - slowBefore) << "allocations of the slow cycle";
        EXPECT_EQ(0u, brix::test::threadAllocationsNamed("RT_CYCLE") - armBefore) << "allocations of the arm cycle";
        ASSERT_NE(stopNs, 0) << "the arm did not follow the stream far enough; state " << task->getTaskState();
        EXPECT_EQ(waitEnd(task), Task::Finished) << describe(drainErrors());
        const Joints rest = commandAtRest();
        drainStream();
        const std::vector<Sample> samples = recorder_->since(first);
        ASSERT_GT(samples.size(), 50u);
        // The tick under way at the request may already have taken it.
        if (!starved) {
            EXPECT_GT(expectFilteredStream(samples, from, fed, stopNs - kTickNs), 10u);
        }
        expectModelLimits(samples, "stream and stop");
        // Every joint came to rest on its ramp: from the stop request, no
        // more ticks than the slowest ramp's time from the fastest speed.
        double speed = 0.0;
        std::size_t atStop = 0;
        while (atStop + 1 < samples.size() && samples[atStop + 1].stampNs < stopNs) ++atStop;
        ASSERT_GT(atStop, 0u);
        for (std::size_t j = 0; j < kJoints; ++j)
            speed = std::max(speed, std::fabs(samples[atStop].command[j] - samples[atStop - 1].command[j]) / kTick);
        ASSERT_LT(speed, kRampSpeedBound);
        ASSERT_GT(speed, 0.0);
        const std::size_t stopTicks = lastMovingTick(samples) - atStop;
        EXPECT_LE(static_cast<double>(stopTicks), stopTime(speed, kRampDecel, kRampJerk) / kTick + kStopSlackTicks);
        // It stopped on the way: short of the stream's end.
        EXPECT_GT(jointDistance(rest, cycloid(from, streamRecords)), 0.05);
        EXPECT_EQ(GlobalValue::s_robot_control_mode.load(), 0);
    }

    {
        SCOPED_TRACE("followed, then the feed stops while the arm moves");
        const Joints from = commandAtRest();
        drainErrors();
        auto task = streamTask();
        ASSERT_TRUE(task);
        const std::size_t first = recorder_->size();
        bool starved = false;
        const std::size_t cut = streamRecords / 2;  // every joint in full swing
        std::size_t fed = 0;
        feed(from, fed, kLead, task, [] { return false; }, starved);
        ASSERT_EQ(RobotService::call(task, Task::WebUI, -1, -1), 0) << describe(drainErrors());
        feed(from, fed, cut, task, [] { return false; }, starved);
        ASSERT_EQ(fed, cut) << "the task ended under a running stream: " << describe(drainErrors());
        // The ring runs dry, com_lost_time passes without a record: the
        // task ends as an error and a category-1 stop brings the arm to rest.
        EXPECT_EQ(waitEnd(task), Task::Error);
        auto lost = [](const RCError& e) {
            return std::string(e.detail) == "Realtime communication lost" && e.code == 0x00030009u;
        };
        const std::vector<RCError> errors = drainErrorsUntil(
            [&](const std::vector<RCError>& r) { return std::any_of(r.begin(), r.end(), lost); },
            std::chrono::milliseconds(2000));
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), lost))
            << describe(errors);
        EXPECT_TRUE(waitStop1Ended());
        const Joints rest = commandAtRest();
        const std::vector<Sample> samples = recorder_->since(first);
        ASSERT_GT(samples.size(), 50u);
        if (!starved) {
            EXPECT_GT(expectFilteredStream(samples, from, fed, INT64_MAX), 10u);
        }
        expectModelLimits(samples, "stream, loss and category-1 stop");
        // The arm went on past the last record (bridged, then ramped down)
        // and rests.
        const Joints last = cycloid(from, cut);
        for (std::size_t j = 0; j < kJoints; ++j)
            EXPECT_GT((rest[j] - last[j]) * kAmplitude[j], 0.0) << "joint " << j << " carried on in its direction";
        EXPECT_EQ(recorder_->last().command, rest);
        EXPECT_EQ(GlobalValue::s_robot_control_mode.load(), 0);
    }
    ASSERT_NE(GlobalValue::s_realtime_control.load(), nullptr);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
