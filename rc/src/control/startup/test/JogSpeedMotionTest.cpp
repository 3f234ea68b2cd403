// Jog and speed moves of the simulated arm, end to end, in this process: the
// start-up runs as the executable runs it, and commands reach it only
// through RobotService, as a client's would. Continuous moves are ended the
// way a client ends them, by the stop command.
//
// What is measured comes from the set-points of the per-tick robot-state
// ring. Flange poses are worked out here from the arm's chain; expected
// speeds come from the loaded motion parameters and the speed percentages.
// The home's tool and work object are the flange and the base, so the TCP
// is the flange and the base axes are the chain's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "EndToEndSupport.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "mbl/Frame.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(3);
constexpr auto kRunFor = std::chrono::milliseconds(1500);
constexpr double kSpeedTolerance = 0.02;   // relative, of the commanded speed
constexpr double kStepTolerance = 1e-6;    // rad or m
constexpr double kStraightTolerance = 1e-6;  // m, rad off the jogged component

class JogSpeedMotionTest : public ArmTest {
protected:
    JogSpeedMotionTest() : ArmTest("brix-jog-speed-motion", kTaskLimit, kSettleLimit) {}

    // A continuous move: submitted, left running, stopped; its end state.
    // From its first step to the stop request the slow cycle allocates
    // nothing.
    int runAndStop(const std::shared_ptr<Task>& task, std::chrono::milliseconds runFor = kRunFor) {
        if (RobotService::call(task, Task::WebUI, -1, -1) != 0) return -2;
        if (!waitUntil([&] { return task->getTaskState() == Task::Running || task->isEnded(); }, runFor)) return -4;
        const std::size_t slowBefore = brix::test::threadAllocationsNamed("RT_SLOW");
        sleepFor(runFor);
        if (task->isEnded()) return -3;
        EXPECT_EQ(0u, brix::test::threadAllocationsNamed("RT_SLOW") - slowBefore) << "allocations of the slow cycle";
        task->setTaskStateCommand(TSC_Stop);
        return waitEnd(task);
    }

    static v::mbl::Frame frameOf(const Pose& p) {
        v::mbl::Vector6 v;
        for (int c = 0; c < 6; ++c) v[c] = p[static_cast<std::size_t>(c)];
        return v::mbl::Frame::fromCartVector(v, v::mbl::XYZ_FIXED);
    }

    // Joint speed, acceleration and jerk by finite differences, against the
    // model's joint speed and acceleration limits and the default joint
    // jerk; the first step after a gap of stamps is not taken for a speed.
    void checkLimits(const std::vector<Sample>& samples, const char* what) {
        JointLimits limits = motionLimits(model());
        for (std::size_t j = 0; j < kJoints; ++j) {
            limits.velo[j] = model().jointSpeedLimit[j];
            limits.acc[j] = model().jointAccLimit[j];
        }
        expectJointLimits(samples, limits, what, kAllChecked, GapStep::Skipped);
    }

    // Largest speed of joint j over the samples (rad/s), held ticks out.
    static double peakJointSpeed(const std::vector<Sample>& recorded, std::size_t j) {
        const std::vector<Sample> s = withoutHeldTicks(recorded);
        double peak = 0.0;
        for (std::size_t i = 1; i < s.size(); ++i) {
            if (s[i].stampNs - s[i - 1].stampNs > kGapNs) continue;
            peak = std::max(peak, std::fabs(s[i].command[j] - s[i - 1].command[j]) / kTick);
        }
        return peak;
    }
    // Largest speed of flange component c (m/s), held ticks out.
    double peakFlangeSpeed(const std::vector<Sample>& recorded, std::size_t c) {
        const std::vector<Sample> s = withoutHeldTicks(recorded);
        double peak = 0.0;
        for (std::size_t i = 1; i < s.size(); ++i) {
            if (s[i].stampNs - s[i - 1].stampNs > kGapNs) continue;
            const double d = flangePose(s[i].command)[c] - flangePose(s[i - 1].command)[c];
            peak = std::max(peak, std::fabs(d) / kTick);
        }
        return peak;
    }
    // Largest drift of every flange component but `moving` from `start`.
    double offAxis(const std::vector<Sample>& samples, const Pose& start, std::size_t moving) {
        double worst = 0.0;
        for (const Sample& s : samples) {
            const Pose p = flangePose(s.command);
            for (std::size_t c = 0; c < 6; ++c) {
                if (c != moving) worst = std::max(worst, std::fabs(p[c] - start[c]));
            }
        }
        return worst;
    }

    static std::shared_ptr<MoveJogTask> jog(int type, bool step, int axis, int direction, int frame) {
        auto t = std::dynamic_pointer_cast<MoveJogTask>(TaskBeanFactory::createTaskByName("moveJog"));
        t->jog_type = type;
        t->use_step = step;
        t->axis_num = axis;
        t->jog_direction = direction;
        t->jog_coordinate = frame;
        t->step_jointValue = 0.05;
        t->step_cartvalue = 0.01;
        return t;
    }
};

TEST_F(JogSpeedMotionTest, JogAndSpeedMovesThroughTheService) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());
    // The jogs run at the model's default jog speed: on simulated time no
    // tick is late, so no doubled set-point step reaches the soft safety
    // monitor's speed check.
    const double jogScale = model().jogSpeed / 100.0;
    const double programScale = model().globalSpeed / 100.0;
    const RobotMotionPara& para = model().motionPara;

    {
        SCOPED_TRACE("continuous joint jog");
        const Joints start = commandAtRest();
        const std::size_t from = recorder_->size();
        // The wrist's last joint turns the flange in place: no TCP speed
        // limit slows it below the jog speed.
        constexpr std::size_t kJoint = 5;
        EXPECT_EQ(runAndStop(jog(2, false, static_cast<int>(kJoint), 1, 0)), Task::Finished)
            << describe(drainErrors());
        const Joints end = commandAtRest();
        const std::vector<Sample> samples = recorder_->since(from);
        EXPECT_GT(end[kJoint] - start[kJoint], 0.1) << "the joint moved in the commanded direction (rad)";
        for (std::size_t j = 0; j < kJoints; ++j) {
            if (j != kJoint) {
                EXPECT_NEAR(end[j], start[j], kStepTolerance) << "joint " << j << " held";
            }
        }
        const double jogSpeed = para.joint_para.joint_default_velo[kJoint] * jogScale;
        EXPECT_NEAR(peakJointSpeed(samples, kJoint), jogSpeed, kSpeedTolerance * jogSpeed) << "rad/s";
        checkLimits(samples, "joint jog");
    }

    {
        SCOPED_TRACE("step joint jog");
        const Joints start = commandAtRest();
        const std::size_t from = recorder_->size();
        EXPECT_EQ(submitAndWait(jog(2, true, 2, -1, 0)), Task::Finished) << describe(drainErrors());
        const Joints end = commandAtRest();
        for (std::size_t j = 0; j < kJoints; ++j) {
            const double expected = start[j] + (j == 2 ? -0.05 : 0.0);
            EXPECT_NEAR(end[j], expected, kStepTolerance) << "joint " << j;
        }
        checkLimits(recorder_->since(from), "step joint jog");
    }

    {
        SCOPED_TRACE("continuous Cartesian jog along base x");
        const Pose start = flangePose(commandAtRest());
        const std::size_t from = recorder_->size();
        // A second at the jog speed keeps the TCP clear of the base axis.
        EXPECT_EQ(runAndStop(jog(1, false, 0, 1, 1), std::chrono::milliseconds(1000)), Task::Finished)
            << describe(drainErrors());
        const Pose end = flangePose(commandAtRest());
        const std::vector<Sample> samples = recorder_->since(from);
        EXPECT_GT(end[0] - start[0], 0.03) << "the TCP moved along +x (m)";
        EXPECT_LE(offAxis(samples, start, 0), kStraightTolerance) << "the TCP left its line along x";
        const double jogSpeed = para.position_default_velo * jogScale;
        EXPECT_NEAR(peakFlangeSpeed(samples, 0), jogSpeed, kSpeedTolerance * jogSpeed) << "m/s";
        checkLimits(samples, "Cartesian jog");
    }

    {
        SCOPED_TRACE("step Cartesian jog in the base frame");
        const Pose start = flangePose(commandAtRest());
        const std::size_t from = recorder_->size();
        EXPECT_EQ(submitAndWait(jog(1, true, 2, -1, 1)), Task::Finished) << describe(drainErrors());
        const Pose end = flangePose(commandAtRest());
        for (std::size_t c = 0; c < 6; ++c) {
            const double expected = start[c] + (c == 2 ? -0.01 : 0.0);
            EXPECT_NEAR(end[c], expected, kStepTolerance) << "component " << c;
        }
        checkLimits(recorder_->since(from), "step Cartesian jog");
    }

    {
        SCOPED_TRACE("joint speed move");
        auto speed = std::dynamic_pointer_cast<MoveSpeedTask>(TaskBeanFactory::createTaskByName("moveSpeed"));
        ASSERT_NE(speed, nullptr);
        speed->type = MoveSpeedTask::kJointSpeed;
        speed->target_vel = {0.0, 0.0, 0.0, 0.0, -0.3, 0.0, 0.0};
        speed->acc = 1.0;
        const Joints start = commandAtRest();
        const std::size_t from = recorder_->size();
        EXPECT_EQ(runAndStop(speed), Task::Finished) << describe(drainErrors());
        const Joints end = commandAtRest();
        const std::vector<Sample> samples = recorder_->since(from);
        EXPECT_LT(end[4] - start[4], -0.1) << "the joint turned the commanded way (rad)";
        EXPECT_NEAR(peakJointSpeed(samples, 4), 0.3 * programScale, kSpeedTolerance * 0.3 * programScale);
        for (std::size_t j = 0; j < kJoints; ++j) {
            if (j != 4) {
                EXPECT_NEAR(end[j], start[j], kStepTolerance) << "joint " << j << " held";
            }
        }
        checkLimits(samples, "joint speed move");
    }

    {
        SCOPED_TRACE("Cartesian speed move");
        // The Cartesian speed of a speed move is given in the tool's axes.
        auto speed = std::dynamic_pointer_cast<MoveSpeedTask>(TaskBeanFactory::createTaskByName("moveSpeed"));
        ASSERT_NE(speed, nullptr);
        speed->type = MoveSpeedTask::kCartesianSpeed;
        speed->target_vel = {0.0, 0.05, 0.0, 0.0, 0.0, 0.0, 0.0};
        speed->acc = 0.5;
        const Pose start = flangePose(commandAtRest());
        const v::mbl::Frame tool0 = frameOf(start);
        const std::size_t from = recorder_->size();
        EXPECT_EQ(runAndStop(speed), Task::Finished) << describe(drainErrors());
        commandAtRest();
        const std::vector<Sample> samples = withoutHeldTicks(recorder_->since(from));
        ASSERT_GT(samples.size(), 10u);
        // Every set-point's flange in the start tool frame: on its y axis,
        // with the start orientation.
        double off = 0.0, peak = 0.0, prevY = 0.0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const Pose p = flangePose(samples[i].command);
            const v::mbl::Frame rel = v::mbl::Frame(v::mbl::Matrix4(tool0.Inverse().homogeneous * frameOf(p).homogeneous));
            const v::mbl::Vector6 r = rel.toCartVector(v::mbl::XYZ_FIXED);
            for (int c = 0; c < 6; ++c) {
                if (c != 1) off = std::max(off, std::fabs(r[c]));
            }
            if (i > 0 && samples[i].stampNs - samples[i - 1].stampNs <= kGapNs)
                peak = std::max(peak, std::fabs(r[1] - prevY) / kTick);
            prevY = r[1];
        }
        EXPECT_GT(prevY, 0.02) << "the TCP moved along its own +y (m)";
        EXPECT_LE(off, kStraightTolerance) << "the TCP left its own y axis or turned";
        EXPECT_NEAR(peak, 0.05 * programScale, kSpeedTolerance * 0.05 * programScale) << "m/s";
        checkLimits(samples, "Cartesian speed move");
    }

    {
        SCOPED_TRACE("refused jog kind");
        EXPECT_TRUE(waitStop1Ended());
        describe(drainErrors());
        // A long rest: on a loaded machine the planning step can miss
        // several periods in a row, and the ticks it holds look like rest
        // while the last move's tail is still to come.
        constexpr std::size_t kLongRestTicks = 125;  // 0.5 s
        const Joints here = e2e::commandAtRest(*recorder_, kSettleLimit, kLongRestTicks);
        EXPECT_EQ(submitAndWait(jog(3, false, 0, 1, 0)), Task::Error);
        // Left where it was: the set-points may differ by rounding (seen
        // under the sanitizers, below 1e-6 rad), far below a jog's first tick.
        constexpr double kUnmoved = 1e-5;  // rad
        EXPECT_LT(jointDistance(e2e::commandAtRest(*recorder_, kSettleLimit, kLongRestTicks), here), kUnmoved);
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
