// The controller moves its simulated arm along a spiral and replays
// recorded joint paths, end to end, in this process: the start-up runs as
// the executable runs it (on a thread of its own, stopped with the stop
// signal), and commands reach it only through RobotService. The spiral and
// the replays have no JSON form here, so their tasks are built by class.
//
// What is measured comes from the records the arm cycle publishes every
// 4 ms (the set-points the drives receive). The flange pose of each
// set-point is worked out here from the arm's chain; the spiral is checked
// against its own description (radius growing and the flange rising in
// proportion to the angle turned about the centre), the replays against
// the polyline of their recorded points. The home's tool and work object are
// the flange and the base, so the requested poses are flange poses in the
// base frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "control/task/motion/MoveSpiralTask.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(40);
constexpr auto kSettleLimit = std::chrono::seconds(2);
constexpr double kSpiralTolerance = 1e-5;  // m off the spiral
constexpr double kTargetTolerance = 1e-6;  // m, rad
constexpr double kReplayTolerance = 0.1 * v::mbl::deg2rad;  // off the recorded polyline

// Largest joint difference of `q` from the segment a-b (max norm over the
// joints, at the segment parameter nearest in the Euclidean sense).
double offSegment(const Joints& q, const Joints& a, const Joints& b) {
    const Joints nearest = nearestOnJointLine(q, a, b);
    double worst = 0.0;
    for (std::size_t j = 0; j < kJoints; ++j) worst = std::max(worst, std::fabs(q[j] - nearest[j]));
    return worst;
}

class ReplaySpiralMotionTest : public ArmTest {
protected:
    ReplaySpiralMotionTest() : ArmTest("brix-replay-spiral-motion", kTaskLimit, kSettleLimit) {}

    // Joint speed and acceleration by finite differences against the joint
    // limits; with a path speed, also the flange's speed against it (m/s).
    void checkLimits(const std::vector<Sample>& recorded, double pathSpeed, const char* what) {
        expectJointLimits(recorded, motionLimits(model()), what, kSpeedChecked | kAccelerationChecked);
        if (pathSpeed > 0.0) expectPathSpeed(recorded, *chain_, pathSpeed, kLimitSlack, what);
    }

    // A smooth joint path from `from`, `n` recorded points, the first on
    // `from` itself: each joint eases by its share of `span` (rad).
    static std::vector<MoveJoints> recording(const Joints& from, const Joints& span, int n) {
        std::vector<MoveJoints> points;
        for (int k = 0; k < n; ++k) {
            const double ease = 0.5 * (1.0 - std::cos(v::mbl::PI * k / (n - 1)));
            MoveJoints p{};
            for (std::size_t j = 0; j < kJoints; ++j) p[j] = from[j] + ease * span[j];
            points.push_back(p);
        }
        return points;
    }

    // Replays `points` and checks the end and the path against them.
    void replay(const std::vector<MoveJoints>& points, std::int8_t mode, double interval, double speed,
                const char* what) {
        auto task = std::make_shared<MoveTeachReplayTask>();
        MoveData& d = task->getData();
        d.joints_data = points;
        d.mode = mode;
        d.interval = interval;
        d.vel = speed;
        const std::size_t from = recorder_->size();
        EXPECT_EQ(submitAndWait(task), Task::Finished) << what << "\n" << describe(drainErrors());
        const Joints reached = commandAtRest();
        for (std::size_t j = 0; j < kJoints; ++j)
            EXPECT_NEAR(reached[j], points.back()[j], kTargetTolerance) << what << " joint " << j;
        const std::vector<Sample> samples = recorder_->since(from);
        ASSERT_GT(samples.size(), 10u) << what;
        double off = 0.0;
        for (const Sample& s : samples) {
            double nearest = 1e9;
            for (std::size_t k = 0; k + 1 < points.size(); ++k) {
                Joints a{}, b{};
                for (std::size_t j = 0; j < kJoints; ++j) {
                    a[j] = points[k][j];
                    b[j] = points[k + 1][j];
                }
                nearest = std::min(nearest, offSegment(s.command, a, b));
            }
            off = std::max(off, nearest);
        }
        EXPECT_LE(off, kReplayTolerance) << what << ": largest joint distance from the recorded path (rad)";
        checkLimits(samples, 0.0, what);
    }
};

TEST_F(ReplaySpiralMotionTest, SpiralAndReplaysThroughTheService) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());

    {
        SCOPED_TRACE("spiral about a vertical axis, rising");
        const Pose p1 = flangePose(commandAtRest());
        constexpr double kStartRadius = 0.02;  // m, the start's distance from the axis
        constexpr double kEndRadius = 0.03;    // m
        constexpr double kTurns = 1.5;
        constexpr double kRise = 0.01;  // m
        constexpr double kSpeed = 0.1;  // m/s
        // The centre one start radius along -x, its axes those of the base:
        // the start lies at angle 0 about the centre.
        const double centre[3] = {p1[0] - kStartRadius, p1[1], p1[2]};
        auto task = std::make_shared<MoveSpiralTask>();
        task->center_pose = {centre[0], centre[1], centre[2], 0.0, 0.0, 0.0};
        // At 1.5 turns the spiral ends on the far side of the axis.
        task->target_pose = {centre[0] - kEndRadius, centre[1], centre[2] + kRise, p1[3], p1[4], p1[5]};
        task->rev = kTurns;
        task->axis_length = kRise;
        task->target_radius = kEndRadius;
        task->mode = 0;
        task->vel = kSpeed;
        task->acc = 1.0;
        const std::size_t from = recorder_->size();
        EXPECT_EQ(submitAndWait(task), Task::Finished) << describe(drainErrors());
        const Pose reached = flangePose(commandAtRest());
        const std::vector<Sample> samples = recorder_->since(from);
        ASSERT_GT(samples.size(), 10u);

        const double endAngle = 2 * v::mbl::PI * kTurns;
        const Pose end{centre[0] + kEndRadius * std::cos(endAngle), centre[1] + kEndRadius * std::sin(endAngle),
                       centre[2] + kRise, 0, 0, 0};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(reached[static_cast<std::size_t>(c)], end[static_cast<std::size_t>(c)], 1e-5) << c;

        // Along the spiral the angle turned about the axis fixes both the
        // radius and the height: r = r0 + (r1 - r0) g, z = rise g, with g the
        // share of all the turns made so far.
        double turned = 0.0, prevAngle = 0.0, offSpiral = 0.0;
        bool first = true;
        for (const Sample& s : samples) {
            const Pose p = flangePose(s.command);
            const double dx = p[0] - centre[0], dy = p[1] - centre[1];
            const double angle = std::atan2(dy, dx);
            if (!first) {
                double step = angle - prevAngle;
                if (step > v::mbl::PI) step -= 2 * v::mbl::PI;
                if (step < -v::mbl::PI) step += 2 * v::mbl::PI;
                turned += step;
            }
            first = false;
            prevAngle = angle;
            const double g = turned / endAngle;
            const double radius = kStartRadius + (kEndRadius - kStartRadius) * g;
            offSpiral = std::max({offSpiral, std::fabs(std::hypot(dx, dy) - radius),
                                  std::fabs(p[2] - centre[2] - kRise * g)});
        }
        EXPECT_NEAR(turned, endAngle, 1e-3) << "angle turned about the axis (rad)";
        EXPECT_LE(offSpiral, kSpiralTolerance) << "largest distance of the flange from the spiral (m)";
        checkLimits(samples, kSpeed, "spiral");
    }

    {
        SCOPED_TRACE("joint replay through recorded points");
        const Joints here = commandAtRest();
        replay(recording(here, {10 * v::mbl::deg2rad, 0, -8 * v::mbl::deg2rad, 0, 6 * v::mbl::deg2rad, -5 * v::mbl::deg2rad}, 60), 0, 0.05, 50, "replay");
    }

    {
        SCOPED_TRACE("timed joint replay on the recorded time base");
        const Joints here = commandAtRest();
        replay(recording(here, {-6 * v::mbl::deg2rad, 4 * v::mbl::deg2rad, 0, 5 * v::mbl::deg2rad, 0, 8 * v::mbl::deg2rad}, 50), 1, 0.05, 100, "timed replay");
    }

    {
        SCOPED_TRACE("a recording that does not start at the arm leaves it where it is");
        EXPECT_TRUE(waitStop1Ended());
        describe(drainErrors());
        const Joints here = commandAtRest();
        Joints elsewhere = here;
        elsewhere[0] += 2 * v::mbl::deg2rad;
        auto task = std::make_shared<MoveTeachReplayTask>();
        task->getData().joints_data = recording(elsewhere, {v::mbl::deg2rad, 0, 0, 0, 0, 0}, 10);
        task->getData().vel = 50;
        EXPECT_EQ(submitAndWait(task), Task::Error);
        const std::string errors = describe(drainErrors());
        EXPECT_NE(errors.find("Current point is not same to replay starting point"), std::string::npos) << errors;
        EXPECT_EQ(commandAtRest(), here);
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
