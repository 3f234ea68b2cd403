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

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/Chain.h"
#include "kdl/ChainFkSolver.h"
#include "mbl/Frame.h"

namespace rc::control {
namespace {

using namespace e2e;
using Pose = std::array<double, 6>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kTick = 0.004;  // s, the arm cycle's period
constexpr int kRobotEnabled = 6;
constexpr int kRobotPowered = 5;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(2);
constexpr double kLimitSlack = 1.0 + 1e-6;
constexpr double kPathTolerance = 1e-5;   // m (0.01 mm) off the circle
constexpr double kTargetTolerance = 1e-6;  // m
constexpr std::size_t kRestTicks = 10;

double distance3(const Pose& a, const Pose& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

class CurvedMotionTest : public ::testing::Test {
protected:
    void TearDown() override {
        recorder_.reset();
        EXPECT_EQ(run_.stop(), 0);
    }

    bool waitReady() { return run_.waitReady(std::chrono::duration_cast<std::chrono::milliseconds>(kReadyLimit)); }

    // Submits and waits (bounded) for the end; the end state, or -1.
    int submitAndWait(const std::shared_ptr<Task>& task) {
        const int r = RobotService::call(task, Task::WebUI, -1, -1);
        if (r == Task::Illegal || r == Task::ParameterMismatch) return r;
        if (!waitUntil([&] { return task->isEnded(); },
                       std::chrono::duration_cast<std::chrono::milliseconds>(kTaskLimit)))
            return -1;
        return task->getTaskState();
    }
    int submitByName(const char* name, const std::string& request = std::string()) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        if (!task) return -2;
        if (!request.empty()) task->fromString(request);
        return submitAndWait(task);
    }

    RobotModel& model() { return *GlobalValue::s_robot_model.load(); }

    Pose flangePose(const std::array<double, kJoints>& q) {
        v::mbl::Vector10 in;
        for (int j = 0; j < kJoints; ++j) in[j] = q[static_cast<std::size_t>(j)];
        v::kdl::ChainFKSolverPos fk(*chain_, kTick);
        v::mbl::Frame f;
        fk.JntToCart(in, f, -1);
        const v::mbl::Vector6 pose = f.toCartVector(v::mbl::XYZ_FIXED);
        Pose out{};
        for (int c = 0; c < kJoints; ++c) out[static_cast<std::size_t>(c)] = pose[c];
        return out;
    }

    // Waits (bounded) until the set-points rest and returns them.
    std::array<double, kJoints> commandAtRest() {
        const auto end = Clock::now() + kSettleLimit;
        for (;;) {
            const std::size_t from = recorder_->size();
            waitUntil([&] { return recorder_->size() >= from + kRestTicks; }, std::chrono::milliseconds(1000));
            const std::vector<Sample> s = recorder_->slice(from, from + kRestTicks);
            bool rest = s.size() == kRestTicks;
            for (std::size_t i = 1; rest && i < s.size(); ++i) rest = s[i].command == s[0].command;
            if (rest || Clock::now() > end) return recorder_->last().command;
        }
    }

    // Joint speed, acceleration and jerk by finite differences against the
    // joint limits, and the flange's path speed against `pathSpeed` (m/s).
    // A gap of stamps (a lost record) restarts the differences; held ticks
    // are left out.
    void checkLimits(const std::vector<Sample>& recorded, double pathSpeed, const char* what) {
        const std::vector<Sample> s = withoutHeldTicks(recorded);
        const RobotMotionPara::Joint_para& para = model().motionPara.joint_para;
        constexpr std::int64_t kGapNs = 3 * 4000000;
        std::size_t runStart = 0;
        double worstV = 0, worstA = 0, worstJ = 0, worstPath = 0;
        Pose prev = s.empty() ? Pose{} : flangePose(s[0].command);
        for (std::size_t i = 1; i < s.size(); ++i) {
            const Pose p = flangePose(s[i].command);
            if (s[i].stampNs - s[i - 1].stampNs > kGapNs) {
                runStart = i;
            } else {
                worstPath = std::max(worstPath, distance3(p, prev) / kTick / pathSpeed);
            }
            prev = p;
            for (std::size_t j = 0; j < kJoints; ++j) {
                const double v = (s[i].command[j] - s[i - 1].command[j]) / kTick;
                worstV = std::max(worstV, std::fabs(v) / para.joint_default_velo[j]);
                if (i >= runStart + 2) {
                    const double a =
                        (s[i].command[j] - 2 * s[i - 1].command[j] + s[i - 2].command[j]) / (kTick * kTick);
                    worstA = std::max(worstA, std::fabs(a) / para.joint_default_acc[j]);
                }
                if (i >= runStart + 3) {
                    const double jerk = (s[i].command[j] - 3 * s[i - 1].command[j] + 3 * s[i - 2].command[j] -
                                         s[i - 3].command[j]) /
                                        (kTick * kTick * kTick);
                    worstJ = std::max(worstJ, std::fabs(jerk) / para.joint_default_jerk[j]);
                }
            }
        }
        EXPECT_LE(worstV, kLimitSlack) << what << ": joint speed / limit";
        EXPECT_LE(worstA, kLimitSlack) << what << ": joint acceleration / limit";
        EXPECT_LE(worstJ, kLimitSlack) << what << ": joint jerk / limit";
        EXPECT_LE(worstPath, kLimitSlack) << what << ": flange path speed / requested speed";
    }

    // Starts the controller, powers and enables the arm and brings it to a
    // pose clear of singularities; false when any of that fails.
    bool bringUp(const std::array<double, kJoints>& q) {
        if (!waitReady()) return false;
        if (model().chain == nullptr) return false;
        chain_ = std::make_unique<v::kdl::Chain>(*model().chain);
        recorder_ = std::make_unique<Recorder>();
        if (!waitUntil([&] { return recorder_->size() > 10; }, std::chrono::milliseconds(5000))) return false;
        if (submitByName("powerOn") != Task::Finished) return false;
        if (!waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPowered; },
                       std::chrono::milliseconds(3000)))
            return false;
        if (submitByName("enable") != Task::Finished) return false;
        if (!waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotEnabled; },
                       std::chrono::milliseconds(3000)))
            return false;
        if (submitByName("movej", jointRequest(q, 50)) != Task::Finished) return false;
        commandAtRest();
        describe(drainErrors());
        return true;
    }

    ControllerRun run_{"brix-curved-motion"};
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<v::kdl::Chain> chain_;
};

TEST_F(CurvedMotionTest, ArcAndSplineMovesThroughTheService) {
    const UiHeartbeat heartbeat;
    const std::array<double, kJoints> q1{10 * kDeg, -80 * kDeg, 70 * kDeg, -60 * kDeg, -90 * kDeg, 20 * kDeg};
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
        const Pose via = onCircle(kPi / 2);
        const Pose target = onCircle(kPi);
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
        const std::vector<Sample> samples = recorder_->slice(from, recorder_->size());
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
        const std::vector<Sample> samples = recorder_->slice(from, recorder_->size());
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
        EXPECT_TRUE(waitUntil([] { return !GlobalValue::s_safety_stop1.load(); }, std::chrono::milliseconds(3000)));
        describe(drainErrors());
        const std::array<double, kJoints> here = commandAtRest();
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
}  // namespace rc::control
