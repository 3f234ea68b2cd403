// The controller's simulated arm follows streamed paths end to end: the
// points go into the tracking ring through the enqueue task (file handler),
// then a tracking move (slow cycle) drains the ring segment by segment until
// the arm rests on the last streamed point. Commands reach the controller
// only through RobotService; the tracking moves have no JSON form, so they
// are built by class. The home's tool and work object are the flange and the
// base, so streamed poses are flange poses in the base frame.
//
// What is measured comes from the set-points the arm cycle publishes every
// 4 ms: where the arm comes to rest, how far it strays from the streamed
// path, the joint speed limits or the path speed, and that the arm does not
// stand while it follows. Streams longer than one segment, joint and
// Cartesian, go on from one segment into the next without stopping. From
// the move's first step to its end the slow cycle allocates nothing, the
// fills of later segments and their hand-over to the controller included.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "EndToEndSupport.h"
#include "control/task/motion/MoveTrackTasks.h"
#include "control/task/param/TrackQueueTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(60);
constexpr auto kSettleLimit = std::chrono::seconds(2);
constexpr double kTargetTolerance = 1e-6;      // rad at the last point
constexpr double kPathTolerance = 0.2 * v::mbl::deg2rad;  // off the streamed polyline
constexpr double kPoseTolerance = 1e-5;        // m, rad
constexpr double kTrackSpeed = 0.5;            // rad/s
constexpr double kTrackAcc = 1.0;              // rad/s^2
// Set-points unchanged for this many ticks in a row are a stop, not a held
// tick of a loaded machine.
constexpr std::size_t kStopTicks = 25;
// Ticks at either end of a steady stream in which the arm gathers speed or
// stops (0.6 s).
constexpr std::size_t kRampTicks = 150;

class TrackMotionTest : public ArmTest {
protected:
    TrackMotionTest() : ArmTest("brix-track-motion", kTaskLimit, kSettleLimit) {}

    // Submits a tracking move and waits for its end; its end state (-1
    // past the limit). `allocations`: those of the slow cycle's thread from
    // the move's first reported step (Running) to its end.
    static int runTrack(const std::shared_ptr<Task>& track, std::size_t& allocations) {
        allocations = 0;
        const int r = RobotService::call(track, Task::WebUI, -1, -1);
        if (r == Task::Illegal || r == Task::ParameterMismatch) return r;
        if (!waitUntil([&] { return track->getTaskState() == Task::Running || track->isEnded(); }, kTaskLimit))
            return -1;
        const std::size_t before = brix::test::threadAllocationsNamed("RT_SLOW");
        const int end = e2e::waitEnd(track, kTaskLimit);
        allocations = brix::test::threadAllocationsNamed("RT_SLOW") - before;
        return end;
    }

    // `n` points after `from` (not on it), each joint eased in and out by
    // its share of `span` (rad). Few enough that no two neighbours lie within
    // 1e-5 of each other, which the enqueue task would drop.
    static std::vector<Joints> stream(const Joints& from, const Joints& span, int n) {
        std::vector<Joints> points;
        for (int k = 1; k <= n; ++k) {
            const double ease = 0.5 * (1.0 - std::cos(v::mbl::PI * k / n));
            Joints p{};
            for (std::size_t j = 0; j < kJoints; ++j) p[j] = from[j] + ease * span[j];
            points.push_back(p);
        }
        return points;
    }

    // `n` points after `from`, every joint stepping evenly towards `from` +
    // `span` while bowing out by `bow` (rad) half way: a curve in joint
    // space taken at the same pace all along.
    static std::vector<Joints> steadyStream(const Joints& from, const Joints& span, const Joints& bow, int n) {
        std::vector<Joints> points;
        for (int k = 1; k <= n; ++k) {
            const double s = static_cast<double>(k) / n;
            Joints p{};
            for (std::size_t j = 0; j < kJoints; ++j) p[j] = from[j] + s * span[j] + std::sin(v::mbl::PI * s) * bow[j];
            points.push_back(p);
        }
        return points;
    }

    // Streams `points` and follows them with a joint tracking move; checks
    // the rest at the last point, the path and the limits.
    // With `pace` (rad per tick of the first joint between neighbouring
    // points), the arm must also keep going at the junctions of the
    // segments: the first joint never slows below a quarter of that pace
    // once it is up to speed.
    void follow(const Joints& from, const std::vector<Joints>& points, const char* what, double pace = 0.0) {
        auto enqueue = std::make_shared<TrackEnqueueTask>();
        for (const Joints& p : points) enqueue->points.emplace_back(p.begin(), p.end());
        ASSERT_EQ(submitAndWait(enqueue), Task::Finished) << what;
        ASSERT_EQ(static_cast<int>(points.size()), trackQueueSize()) << what;

        auto track = std::make_shared<MoveTrackJointTask>();
        track->getData().vel = kTrackSpeed;
        track->getData().acc = kTrackAcc;
        const std::size_t firstSample = recorder_->size();
        std::size_t allocations = 0;
        EXPECT_EQ(runTrack(track, allocations), Task::Finished) << what << "\n" << describe(drainErrors());
        EXPECT_EQ(0u, allocations) << what << ": allocations of the slow cycle while the move ran";
        EXPECT_EQ(0, trackQueueSize()) << what << ": the move drained the ring";
        const Joints reached = commandAtRest();
        for (std::size_t j = 0; j < kJoints; ++j)
            EXPECT_NEAR(reached[j], points.back()[j], kTargetTolerance) << what << " joint " << j;

        const std::vector<Sample> samples = recorder_->since(firstSample);
        ASSERT_GT(samples.size(), 10u) << what;
        std::vector<Joints> polyline{from};
        polyline.insert(polyline.end(), points.begin(), points.end());
        double off = 0.0;
        for (const Sample& s : samples) {
            double nearest = 1e9;
            for (std::size_t k = 0; k + 1 < polyline.size(); ++k)
                nearest = std::min(nearest, distToJointLine(s.command, polyline[k], polyline[k + 1]));
            off = std::max(off, nearest);
        }
        EXPECT_LE(off, kPathTolerance) << what << ": largest joint distance from the streamed path (rad)";
        // How the controller shapes a joint spline between its points is its
        // own; the speed limit holds whatever the shape.
        expectJointLimits(samples, motionLimits(model()), what, kSpeedChecked);

        expectNoStand(samples, what);
        if (pace > 0.0) expectKeepsGoing(samples, pace, what);
    }

    // The first joint goes on at no less than a quarter of `pace` (rad per
    // tick) away from the start and the end, where it gathers speed and
    // stops.
    // Each segment is planned from the arm's present speed with a first
    // span timed as if it were to end at rest, so a junction slows it for
    // a few ticks; a stop would bring it to 0.
    static void expectKeepsGoing(const std::vector<Sample>& recorded, double pace, const char* what) {
        const std::vector<Sample> s = withoutHeldTicks(recorded);
        ASSERT_GT(s.size(), 2 * kRampTicks) << what;
        double slowest = pace;
        for (std::size_t i = kRampTicks; i + kRampTicks < s.size(); ++i) {
            if (s[i].stampNs - s[i - 1].stampNs > kGapNs) continue;
            slowest = std::min(slowest, s[i].command[0] - s[i - 1].command[0]);
        }
        EXPECT_GE(slowest, 0.25 * pace) << what
                                        << ": slowest step of the first joint between the segments (rad per tick)";
    }

    // Between its first and its last move the arm never stands.
    static void expectNoStand(const std::vector<Sample>& samples, const char* what) {
        const std::size_t last = lastMovingTick(samples);
        std::size_t first = 0;
        while (first + 1 < samples.size() && samples[first + 1].command == samples[first].command) ++first;
        std::size_t still = 0, longest = 0;
        for (std::size_t i = first + 1; i <= last; ++i) {
            still = samples[i].command == samples[i - 1].command ? still + 1 : 0;
            longest = std::max(longest, still);
        }
        EXPECT_LT(longest, kStopTicks) << what << ": longest stand while following (ticks)";
    }
};

TEST_F(TrackMotionTest, FollowsStreamedPathsToTheirLastPoint) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());

    {
        SCOPED_TRACE("a stream that fits one segment");
        const Joints here = commandAtRest();
        follow(here, stream(here, {8 * v::mbl::deg2rad, 0, -6 * v::mbl::deg2rad, 0, 5 * v::mbl::deg2rad, -4 * v::mbl::deg2rad}, 40), "one segment");
    }
    {
        SCOPED_TRACE("a joint stream of three segments, each joined to the next in the running one's window");
        const Joints here = commandAtRest();
        // 900 points: two full segments and a third of 102, every point
        // 0.6 mrad on from the last along the first joint.
        constexpr int kPoints = 2 * static_cast<int>(MoveTrackJointTask::kSegmentPoints) + 102;
        constexpr double kLeadSpan = 0.54;  // rad
        follow(here,
               steadyStream(here, {kLeadSpan, 0, -0.2, 0.1, 0.15, -0.1}, {0, 0.05, 0.08, 0, -0.06, 0}, kPoints),
               "three segments", kLeadSpan / kPoints);
    }
    {
        SCOPED_TRACE("a Cartesian stream of two segments, the second filled in the first one's blend window");
        const Pose start = flangePose(commandAtRest());
        // 60 poses 1 mm apart along +x, the orientation kept: 49 and 11.
        auto enqueue = std::make_shared<TrackEnqueueTask>();
        constexpr int kPoses = 60;
        constexpr double kStep = 0.001;  // m
        for (int k = 1; k <= kPoses; ++k) {
            Pose p = start;
            p[0] += k * kStep;
            enqueue->points.emplace_back(p.begin(), p.end());
        }
        ASSERT_EQ(submitAndWait(enqueue), Task::Finished);
        ASSERT_EQ(kPoses, trackQueueSize());
        auto track = std::make_shared<MoveTrackCartTask>();
        constexpr double kPathSpeed = 0.05;  // m/s
        track->getData().vel = kPathSpeed;
        track->getData().acc = 0.5;
        constexpr double kBlendRadius = 0.005;  // m
        track->getData().rad = kBlendRadius;
        const std::size_t firstSample = recorder_->size();
        std::size_t allocations = 0;
        EXPECT_EQ(runTrack(track, allocations), Task::Finished) << describe(drainErrors());
        EXPECT_EQ(0u, allocations) << "allocations of the slow cycle while the move ran";
        EXPECT_EQ(0, trackQueueSize());
        const Pose reached = flangePose(commandAtRest());
        Pose end = start;
        end[0] += kPoses * kStep;
        for (std::size_t c = 0; c < 6; ++c) EXPECT_NEAR(reached[c], end[c], kPoseTolerance) << c;
        const std::vector<Sample> samples = recorder_->since(firstSample);
        ASSERT_GT(samples.size(), 10u);
        double off = 0.0;
        for (const Sample& s : samples) {
            const Pose p = flangePose(s.command);
            off = std::max({off, std::fabs(p[1] - start[1]), std::fabs(p[2] - start[2])});
        }
        // The junction of two segments is blended within the blend radius.
        EXPECT_LE(off, kBlendRadius) << "largest distance from the streamed line (m)";
        expectPathSpeed(samples, *chain_, kPathSpeed, kLimitSlack, "Cartesian stream");
        expectNoStand(samples, "Cartesian stream");
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
