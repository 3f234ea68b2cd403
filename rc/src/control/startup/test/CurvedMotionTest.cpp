// The controller moves its simulated arm along curves, end to end, in this
// process: the start-up runs as the executable runs it (on a thread of its
// own, stopped with the stop signal), and commands reach it only through
// RobotService. The arc and spline requests have no JSON form, so their tasks
// are built by class.
//
// What is measured comes from the records the arm cycle publishes every
// 4 ms (the per-tick robot-state ring): the set-points the drives receive.
// The flange pose of each set-point is worked out here from the arm's chain;
// the circle is fixed by the test's own centre and radius, the limits come
// from the loaded motion parameters and the task's own speed. The home's tool
// and work object are the flange and the base, so the requested poses are
// flange poses in the base frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(2);
constexpr double kPathTolerance = 1e-5;   // m (0.01 mm) off the circle
constexpr double kTargetTolerance = 1e-6;  // m

class CurvedMotionTest : public ArmTest {
protected:
    CurvedMotionTest() : ArmTest("brix-curved-motion", kTaskLimit, kSettleLimit) {}

    // Joint speed, acceleration and jerk by finite differences against the
    // joint limits, and the flange's path speed against `pathSpeed` (m/s).
    void checkLimits(const std::vector<Sample>& recorded, double pathSpeed, const char* what) {
        expectJointLimits(recorded, motionLimits(model()), what);
        expectPathSpeed(recorded, *chain_, pathSpeed, kLimitSlack, what);
    }
};

TEST_F(CurvedMotionTest, ArcAndSplineMovesThroughTheService) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());

    const Pose p1 = flangePose(commandAtRest());
    constexpr double kRadius = 0.05;  // m
    constexpr double kSpeed = 0.1;    // m/s
    // Horizontal circle with the start on it: centre one radius along -x.
    const double centre[3] = {p1[0] - kRadius, p1[1], p1[2]};
    auto onCircle = [&](double angle) {
        Pose p = p1;
        p[0] = centre[0] + kRadius * std::cos(angle);
        p[1] = centre[1] + kRadius * std::sin(angle);
        return p;
    };

    {
        SCOPED_TRACE("half circle through a via point");
        const Pose via = onCircle(v::mbl::PI / 2);
        const Pose target = onCircle(v::mbl::PI);
        auto arc = std::make_shared<MoveArcTask>();
        MoveData& d = arc->getData();
        d.cross_pose = via;
        d.target_pose = target;
        d.vel = kSpeed;
        d.acc = 1.0;
        d.rad = 0.0;
        d.defined_acc = false;
        const std::size_t from = recorder_->size();
        EXPECT_EQ(submitAndWait(arc), Task::Finished) << describe(drainErrors());
        const Pose reached = flangePose(commandAtRest());
        const std::vector<Sample> samples = recorder_->since(from);
        ASSERT_GT(samples.size(), 10u);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(reached[static_cast<std::size_t>(c)], target[static_cast<std::size_t>(c)], kTargetTolerance);
        checkLimits(samples, kSpeed, "arc");
        double offCircle = 0.0, nearestVia = 1e9, farthestOut = 0.0;
        for (const Sample& s : samples) {
            const Pose p = flangePose(s.command);
            const double radial = std::hypot(p[0] - centre[0], p[1] - centre[1]) - kRadius;
            offCircle = std::max({offCircle, std::fabs(radial), std::fabs(p[2] - centre[2])});
            nearestVia = std::min(nearestVia, distance3(p, via));
            // The half circle lies on the +y side of its diameter.
            farthestOut = std::max(farthestOut, centre[1] - p[1]);
        }
        EXPECT_LE(offCircle, kPathTolerance) << "largest distance of the flange from the circle (m)";
        EXPECT_LE(farthestOut, kPathTolerance) << "the flange left the half circle through the via point (m)";
        // One tick moves the flange at most kSpeed * kTick along the circle.
        EXPECT_LE(nearestVia, 0.5 * kSpeed * kTick + kPathTolerance) << "the arc missed its via point (m)";
    }

    {
        SCOPED_TRACE("spline through way-points");
        const Pose start = flangePose(commandAtRest());
        std::vector<MovePose> points;
        const double offsets[4][3] = {{0.02, 0.02, 0.0}, {0.04, 0.0, 0.02}, {0.06, -0.02, 0.0}, {0.08, 0.0, -0.01}};
        for (const auto& o : offsets) {
            Pose p = start;
            for (int c = 0; c < 3; ++c) p[static_cast<std::size_t>(c)] += o[c];
            points.push_back(p);
        }
        auto spline = std::make_shared<MoveSPLineTask>();
        MoveData& d = spline->getData();
        d.pose_data = points;
        d.vel = kSpeed;
        d.acc = 1.0;
        d.rad = 0.0;
        d.defined_acc = false;
        const std::size_t from = recorder_->size();
        EXPECT_EQ(submitAndWait(spline), Task::Finished) << describe(drainErrors());
        const Pose reached = flangePose(commandAtRest());
        const std::vector<Sample> samples = recorder_->since(from);
        ASSERT_GT(samples.size(), 10u);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(reached[static_cast<std::size_t>(c)], points.back()[static_cast<std::size_t>(c)],
                        kTargetTolerance);
        checkLimits(samples, kSpeed, "spline");
        // The path stays within the box of its way-points and start.
        double outside = 0.0;
        for (const Sample& s : samples) {
            const Pose p = flangePose(s.command);
            for (int c = 0; c < 3; ++c) {
                double lo = start[static_cast<std::size_t>(c)], hi = lo;
                for (const MovePose& w : points) {
                    lo = std::min(lo, w[static_cast<std::size_t>(c)]);
                    hi = std::max(hi, w[static_cast<std::size_t>(c)]);
                }
                outside = std::max({outside, lo - p[static_cast<std::size_t>(c)], p[static_cast<std::size_t>(c)] - hi});
            }
        }
        EXPECT_LE(outside, 0.005) << "the spline strayed more than 5 mm beyond its way-points' box (m)";
    }

    {
        SCOPED_TRACE("a refused arc leaves the arm where it is");
        // A failed move above asks for a category-1 stop, which holds every
        // move back until it has ended.
        EXPECT_TRUE(waitStop1Ended());
        describe(drainErrors());
        const Joints here = commandAtRest();
        const Pose at = flangePose(here);
        auto arc = std::make_shared<MoveArcTask>();
        MoveData& d = arc->getData();
        d.cross_pose = at;
        d.cross_pose[0] -= 0.02;
        d.target_pose = at;
        d.target_pose[0] -= 0.04;  // start, via and target on one line
        d.vel = kSpeed;
        d.acc = 1.0;
        d.defined_acc = false;
        EXPECT_EQ(submitAndWait(arc), Task::Error);
        const std::string errors = describe(drainErrors());
        EXPECT_NE(errors.find("Invalid target pose parameter"), std::string::npos) << errors;
        EXPECT_EQ(commandAtRest(), here);
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
