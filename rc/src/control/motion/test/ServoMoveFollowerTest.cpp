// The servo follower on a six-axis arm of the closed-form geometry. The
// joint law is checked tick by tick against a reference written here from
// its definition (two cascaded moving averages, a PD law on the smoothed
// error with target-rate compensation, acceleration and velocity limits, two
// integrations); pose targets against the arm's forward kinematics taken
// straight from the chain. Each test tick does what a servo task does on
// the arm cycle: init, then execute.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "common/ArmJoints.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/JointRange.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/ServoMoveFollower.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/motion/ServoMoveTask.h"
#include "kdl/ChainFkSolver.h"
#include "mbl/Frame.h"
#include "rtl/planner/test/PlannerTestArm.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using Joints = std::array<double, 6>;
using Pose = std::array<double, 6>;

constexpr double kT = 0.004;
using v::mbl::deg2rad;
constexpr int kErrorCode = 0x3000A;
constexpr std::size_t kJoints = v::common::kArmJoints;
// A held value drifts by the rounding of the moving averages only.
constexpr double kRounding = 1e-12;  // rad
// What the inverse kinematics' refinement leaves (rad, m).
constexpr double kIkPrecision = 1e-5;

// The moving average of the last n samples, the window starting full of
// the first value.
class MovingAverage {
public:
    MovingAverage(std::size_t n, double start) : window_(n, start) {}
    double operator()(double x) {
        window_.pop_back();
        window_.push_front(x);
        return std::accumulate(window_.begin(), window_.end(), 0.0) / static_cast<double>(window_.size());
    }

private:
    std::deque<double> window_;
};

// One joint under the law, from rest at q0, written from its definition.
struct ReferenceAxis {
    ReferenceAxis(double q0, double kp_, double kd_, double kff_, std::size_t n, double vel_, double acc_)
        : avg1(n, q0), avg2(n, q0), q(q0), yPrev(q0), kp(kp_), kd(kd_), kff(kff_), vel(vel_), acc(acc_) {}

    void step(double x) {
        const double f = avg2(avg1(x));
        const double e = f - q;
        const double p = kp * e + kd * (e - ePrev) / kT;
        const double r = -kff * kd * (f - yPrev) / kT;
        ePrev = e;
        yPrev = f;
        // The acceleration the velocity limit lets through.
        const double vNew = std::clamp(v + std::clamp(p + r, -acc, acc) * kT, -vel, vel);
        a = (vNew - v) / kT;
        v = vNew;
        q += v * kT;
    }

    MovingAverage avg1, avg2;
    double q, v = 0.0, a = 0.0, ePrev = 0.0, yPrev;
    double kp, kd, kff, vel, acc;
};

Pose flangeOf(const v::kdl::Chain& chain, const Joints& q) {
    v::mbl::Vector10 in;
    for (std::size_t j = 0; j < kJoints; ++j) in[static_cast<int>(j)] = q[j];
    v::kdl::ChainFKSolverPos fk(chain, kT);
    v::mbl::Frame f;
    fk.JntToCart(in, f, -1);
    const v::mbl::Vector6 p = f.toCartVector(v::mbl::XYZ_FIXED);
    Pose out{};
    for (std::size_t c = 0; c < 6; ++c) out[c] = p[static_cast<int>(c)];
    return out;
}

v::mbl::Frame frameOf(const Pose& p) {
    v::mbl::Vector6 v;
    for (std::size_t c = 0; c < 6; ++c) v[static_cast<int>(c)] = p[c];
    return v::mbl::Frame::fromCartVector(v, v::mbl::XYZ_FIXED);
}

// b as seen from a: a^-1 b as x, y, z and fixed-axis angles.
Pose relative(const Pose& a, const Pose& b) {
    const v::mbl::Frame f(v::mbl::Matrix4(frameOf(a).Inverse().homogeneous * frameOf(b).homogeneous));
    const v::mbl::Vector6 v = f.toCartVector(v::mbl::XYZ_FIXED);
    Pose out{};
    for (std::size_t c = 0; c < 6; ++c) out[c] = v[static_cast<int>(c)];
    return out;
}

// Rotation angle between two orientations (rad).
double turnBetween(const Pose& a, const Pose& b) {
    const v::mbl::Matrix3 r = frameOf(a).rotation.matrix.transpose() * frameOf(b).rotation.matrix;
    const double c = std::clamp((r(0, 0) + r(1, 1) + r(2, 2) - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(c);
}

using rc::control::test::drainErrors;

constexpr std::uint32_t kJointLimitCode = (JointRange::kCategory << 16) | JointRange::kNumber;

// The joint-limit record naming joint `joint` (1-based), and only it.
bool onlyJointLimitRecord(const std::vector<RCError>& errors, int joint) {
    if (errors.size() != 1u) return false;
    const std::string detail = errors[0].detail;
    return (errors[0].code & 0xFFFFFFu) == kJointLimitCode &&
           detail.find("Target joint position exceeds joint limit") != std::string::npos &&
           detail.find("joint " + std::to_string(joint) + ":") != std::string::npos;
}

class ServoMoveFollowerTest : public ::testing::Test {
protected:
    ServoMoveFollowerTest() : chain(plannertest::buildArm()) {
        savedJoints = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = static_cast<int>(kJoints);
        GlobalValue::s_eaxis_scheme_vec.clear();
        publishEAxisSchemeLists();
        (void)takeEAxisSchemeLists();
        model.chain = &chain;
        model.coordinate.publish({});
        model.coordinate.update([&](auto& r) { r.tool.coordinate.name = "flange"; });
        model.coordinate.update([&](auto& r) { r.userCoordinate().name = "base_wobj"; });
        Joints start{};
        for (std::size_t j = 0; j < kJoints; ++j) start[j] = plannertest::kStartJoints[j] * deg2rad;
        placeAt(start);
        drainErrors();
    }
    ~ServoMoveFollowerTest() override {
        GlobalValue::s_joint_count = savedJoints;
        drainErrors();
    }

    // The arm commanded at rest at q.
    void placeAt(const Joints& q) {
        for (std::size_t j = 0; j < kJoints; ++j) {
            state.commandPosition[j] = q[j];
            state.commandVelocity[j] = 0.0;
            state.commandAcceleration[j] = 0.0;
        }
        state.cartCommandPose = flangeOf(chain, q);
        state.cartCommandVelocity.fill(0.0);
        state.cartCommandAcceleration.fill(0.0);
    }

    // Joint 3's range as its joint file gives it; the others a turn each way.
    void narrowJoint3(double low, double high) {
        for (std::size_t j = 0; j < kJoints; ++j) {
            model.joints[j].posRange[0] = j == 2 ? low : -JointRange::kHardBound;
            model.joints[j].posRange[1] = j == 2 ? high : JointRange::kHardBound;
        }
    }

    Joints commanded() const {
        Joints q{};
        for (std::size_t j = 0; j < kJoints; ++j) q[j] = state.commandPosition[j];
        return q;
    }

    static std::shared_ptr<ServoMoveTask> servo(std::int32_t type, const std::array<double, 6>& pos, double vel = 1.0,
                                                double acc = 10.0) {
        auto t = std::make_shared<ServoMoveTask>();
        t->type = type;
        for (std::size_t c = 0; c < 6; ++c) t->pos[c] = pos[c];
        t->vel = vel;
        t->acc = acc;
        return t;
    }

    // One arm-cycle tick of a servo task: init, then execute.
    int tick(ServoMoveFollower& f, const std::shared_ptr<Task>& task) {
        EXPECT_EQ(f.init(task), 0);
        return f.execute(task);
    }

    // Ticks until the task has ended (bounded); the ticks taken, or -1.
    int runToEnd(ServoMoveFollower& f, const std::shared_ptr<Task>& task, int limit = 5000) {
        for (int k = 0; k < limit; ++k) {
            if (tick(f, task) != 0) return -1;
            if (task->getTaskState() == Task::Finished) return k + 1;
        }
        return -1;
    }

    // Joint 1's fastest set-point speed over the ticks of a move from q0.
    static double fastestOf(const std::vector<Joints>& ticks, const Joints& q0, std::size_t j) {
        double v = 0.0;
        double was = q0[j];
        for (const Joints& q : ticks) {
            v = std::max(v, std::fabs(q[j] - was) / kT);
            was = q[j];
        }
        return v;
    }

    // A move from `start` to `target` run by `run` (its set-points every
    // tick, its state at the end) free, then under reduced speeds of joint
    // 1 against the free run's speed: each ends at the target with no
    // record, and joint 1 keeps to the planner's kept speed (the limit less
    // its tolerance, floored at the tolerance, at most nine tenths of the
    // limit) within `speedSlack`, the move taking at least `timeShare` of
    // joint 1's travel at that speed; a speed the move never reaches leaves
    // every set-point as it was.
    template <class Run>
    void expectJoint1WithinItsSpeed(const Joints& start, const Joints& target, Run run, double speedSlack,
                                    double timeShare) {
        std::vector<Joints> free;
        ASSERT_EQ(run(free), Task::Finished);
        const double freeSpeed = fastestOf(free, start, 0);
        ASSERT_GT(freeSpeed, 0.0);
        drainErrors();
        const struct {
            const char* name;
            double limit;      // joint 1's speed in force, rad/s
            double tolerance;  // rad/s
        } cases[] = {
            {"a reduced speed a third of the move's", freeSpeed / 3.0, 0.1 * freeSpeed / 3.0},
            {"a reduced speed just under the move's", 0.95 * freeSpeed, 0.01 * freeSpeed},
            {"a reduced speed below its tolerance's floor", freeSpeed / 4.0, freeSpeed},
            {"a speed the move never reaches", 2.0 * freeSpeed, 0.1 * freeSpeed},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            model.jointSpeedLimit[0] = c.limit;
            model.jointSpeedTolerance[0] = c.tolerance;
            const double kept = std::min(std::max(c.limit - c.tolerance, c.tolerance), 0.9 * c.limit);
            std::vector<Joints> ticks;
            EXPECT_EQ(run(ticks), Task::Finished);
            EXPECT_TRUE(drainErrors().empty());
            ASSERT_FALSE(ticks.empty());
            for (std::size_t j = 0; j < kJoints; ++j)
                EXPECT_NEAR(ticks.back()[j], target[j], 0.05 * std::fabs(target[j] - start[j]) + kIkPrecision) << j;
            if (kept >= freeSpeed) {
                ASSERT_EQ(ticks.size(), free.size());
                for (std::size_t k = 0; k < ticks.size(); ++k)
                    for (std::size_t j = 0; j < kJoints; ++j) ASSERT_EQ(ticks[k][j], free[k][j]) << "tick " << k;
                continue;
            }
            const double speed = fastestOf(ticks, start, 0);
            EXPECT_LE(speed, kept * (1.0 + speedSlack)) << "rad/s";
            EXPECT_LT(speed, c.limit);
            EXPECT_GT(speed, 0.95 * kept) << "slowed more than its speed asks";
            EXPECT_GE(static_cast<double>(ticks.size()) * kT, timeShare * std::fabs(target[0] - start[0]) / kept);
        }
        model.jointSpeedLimit[0] = 0.0;
        model.jointSpeedTolerance[0] = 0.0;
    }

    int savedJoints = 0;
    v::kdl::Chain chain;
    RobotModel model;
    RobotState state;
};

TEST_F(ServoMoveFollowerTest, JointLawFollowsItsDefinitionTickByTick) {
    struct Case {
        const char* name;
        double kp, kd, kff, smooth, vel, acc;
        double step;  // rad, joint 2's target from its start
    } const cases[] = {
        {"defaults", 200.0, 25.0, 1.0, 100.0, 2.0, 20.0, 0.3},
        {"plain PD law (no rate compensation)", 200.0, 25.0, 0.0, 100.0, 2.0, 20.0, 0.3},
        {"half rate compensation, short window", 150.0, 20.0, 0.5, 10.0, 2.0, 20.0, -0.2},
        {"no smoothing", 200.0, 25.0, 1.0, 1.0, 2.0, 50.0, 0.1},
        {"velocity limit holds the speed", 400.0, 40.0, 1.0, 5.0, 0.2, 50.0, 0.5},
        {"acceleration limit holds the ramp", 400.0, 40.0, 1.0, 5.0, 3.0, 1.0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Joints start{};
        for (std::size_t j = 0; j < kJoints; ++j) start[j] = plannertest::kStartJoints[j] * deg2rad;
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        std::array<double, 6> pos{};
        std::copy(start.begin(), start.end(), pos.begin());
        pos[1] += c.step;
        auto task = servo(ServoMoveTask::kServoJ, pos, c.vel, c.acc);
        task->kp = c.kp;
        task->kd = c.kd;
        task->kff = c.kff;
        task->smooth = c.smooth;
        ReferenceAxis ref(start[1], c.kp, c.kd, c.kff, static_cast<std::size_t>(c.smooth), c.vel, c.acc);
        double peakV = 0.0;
        double peakA = 0.0;
        for (int k = 0; k < 400; ++k) {
            ASSERT_EQ(tick(follower, task), 0);
            ref.step(pos[1]);
            ASSERT_NEAR(state.commandPosition[1], ref.q, 1e-9) << "tick " << k;
            ASSERT_NEAR(state.commandVelocity[1], ref.v, 1e-7) << "tick " << k;
            ASSERT_NEAR(state.commandAcceleration[1], ref.a, 1e-5) << "tick " << k;
            peakV = std::max(peakV, std::fabs(state.commandVelocity[1]));
            peakA = std::max(peakA, std::fabs(state.commandAcceleration[1]));
            // From here on the stop ramps take over.
            if (follower.isArrived()) break;
            for (std::size_t j = 0; j < kJoints; ++j) {
                if (j != 1) {
                    ASSERT_NEAR(state.commandPosition[j], start[j], kRounding) << "joint " << j << " held";
                }
            }
        }
        EXPECT_LE(peakV, c.vel + 1e-12);
        EXPECT_LE(peakA, c.acc + 1e-12);
        // The Cartesian command follows the joints.
        const Pose flange = flangeOf(chain, commanded());
        for (std::size_t p = 0; p < 6; ++p) EXPECT_NEAR(state.cartCommandPose[p], flange[p], 1e-9) << p;
    }
}

TEST_F(ServoMoveFollowerTest, RequestValuesAreBroughtIntoTheirRanges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double kp, kd, kff, smooth, vel, acc;
        double wantKp, wantKd, wantKff, wantSmooth, wantVel, wantAcc;
    } const cases[] = {
        {"values in range kept", 150, 20, 0.4, 30, 0.5, 2, 150, 20, 0.4, 30, 0.5, 2},
        {"kff above 1 is 1", 200, 25, 1.5, 100, 1, 1, 200, 25, 1.0, 100, 1, 1},
        {"kff below 0 is 0", 200, 25, -0.2, 100, 1, 1, 200, 25, 0.0, 100, 1, 1},
        {"smooth below 1 is 1", 200, 25, 1, 0.5, 1, 1, 200, 25, 1, 1, 1, 1},
        {"smooth above 100 is 100", 200, 25, 1, 250, 1, 1, 200, 25, 1, 100, 1, 1},
        {"smooth takes the nearest whole window", 200, 25, 1, 2.6, 1, 1, 200, 25, 1, 3, 1, 1},
        {"non-number gains and smoothing take the defaults", nan, nan, nan, nan, 1, 1, 200, 25, 1, 100, 1, 1},
        {"negative or non-number limits hold the arm", 200, 25, 1, 100, -1, nan, 200, 25, 1, 100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServoMoveFollower follower(&model, &state);
        auto task = servo(ServoMoveTask::kServoJ, {}, c.vel, c.acc);
        task->kp = c.kp;
        task->kd = c.kd;
        task->kff = c.kff;
        task->smooth = c.smooth;
        ASSERT_EQ(follower.init(task), 0);
        EXPECT_EQ(follower.getKp(), c.wantKp);
        EXPECT_EQ(follower.getKd(), c.wantKd);
        EXPECT_EQ(follower.getKff(), c.wantKff);
        EXPECT_EQ(follower.getSmooth(), c.wantSmooth);
        EXPECT_EQ(follower.getVelLimit(), c.wantVel);
        EXPECT_EQ(follower.getAccLimit(), c.wantAcc);
    }
}

TEST_F(ServoMoveFollowerTest, ArmHoldsWhereTheLawGivesNoMotion) {
    const Joints start = commanded();
    struct Case {
        const char* name;
        double offset;  // rad added to every joint's target
        double vel, acc, kp, kd;
    } const cases[] = {
        {"target at the commanded position", 0.0, 1.0, 10.0, 200.0, 25.0},
        {"zero velocity limit", 0.3, 0.0, 10.0, 200.0, 25.0},
        {"negative velocity limit", 0.3, -1.0, 10.0, 200.0, 25.0},
        {"zero acceleration limit", 0.3, 1.0, 0.0, 200.0, 25.0},
        {"both gains zero", 0.3, 1.0, 10.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        std::array<double, 6> pos{};
        for (std::size_t j = 0; j < kJoints; ++j) pos[j] = start[j] + c.offset;
        auto task = servo(ServoMoveTask::kServoJ, pos, c.vel, c.acc);
        task->kp = c.kp;
        task->kd = c.kd;
        for (int k = 0; k < 200; ++k) ASSERT_EQ(tick(follower, task), 0);
        for (std::size_t j = 0; j < kJoints; ++j) {
            EXPECT_NEAR(state.commandPosition[j], start[j], kRounding) << "joint " << j;
            EXPECT_NEAR(state.commandVelocity[j], 0.0, kRounding) << "joint " << j;
        }
        EXPECT_EQ(task->getTaskState() == Task::Finished, c.offset == 0.0) << "only a reached target ends the task";
    }
}

TEST_F(ServoMoveFollowerTest, StreamOfTasksIsTrackedWithoutResetAndSupersededTasksFinish) {
    // A target moving at constant speed on joint 1, one task per tick: the
    // commands are those of one law whose target moves.
    const Joints start = commanded();
    ServoMoveFollower follower(&model, &state);
    ReferenceAxis ref(start[0], 200.0, 25.0, 1.0, 100, 1.0, 10.0);
    std::vector<std::shared_ptr<ServoMoveTask>> tasks;
    constexpr double kRate = 0.25;  // rad/s
    for (int k = 0; k < 300; ++k) {
        std::array<double, 6> pos{};
        std::copy(start.begin(), start.end(), pos.begin());
        pos[0] = start[0] + kRate * kT * (k + 1);
        tasks.push_back(servo(ServoMoveTask::kServoJ, pos));
        ASSERT_EQ(tick(follower, tasks.back()), 0);
        ref.step(pos[0]);
        ASSERT_NEAR(state.commandPosition[0], ref.q, 1e-9) << "tick " << k;
        ASSERT_NEAR(state.commandVelocity[0], ref.v, 1e-7) << "tick " << k;
    }
    for (std::size_t i = 0; i + 1 < tasks.size(); ++i) {
        ASSERT_TRUE(tasks[i]->isEnded()) << i;
        ASSERT_EQ(tasks[i]->getTaskState(), Task::Finished) << i;
    }
    EXPECT_FALSE(tasks.back()->isEnded());
    EXPECT_EQ(follower.getCurrentTask(), tasks.back());
    // After 1.2 s the command runs at the target's speed.
    EXPECT_NEAR(state.commandVelocity[0], kRate, 0.02 * kRate);
}

TEST_F(ServoMoveFollowerTest, ReachedTargetEndsAfterTheStopAndTheNextTaskWaitsForIt) {
    const Joints start = commanded();
    ServoMoveFollower follower(&model, &state);
    std::array<double, 6> pos{};
    std::copy(start.begin(), start.end(), pos.begin());
    pos[2] += 0.2;
    pos[4] -= 0.1;
    auto task = servo(ServoMoveTask::kServoJ, pos);
    int k = 0;
    while (!follower.isArrived() && k < 5000) {
        ASSERT_EQ(tick(follower, task), 0);
        ++k;
    }
    ASSERT_TRUE(follower.isArrived());
    // Arrival: every joint within 5 % of its travel (plus 1e-5) and slower than 0.1 deg/s.
    for (std::size_t j = 0; j < kJoints; ++j) {
        EXPECT_LE(std::fabs(state.commandPosition[j] - pos[j]), 0.05 * std::fabs(pos[j] - start[j]) + 1e-5) << j;
        EXPECT_LE(std::fabs(state.commandVelocity[j]), 0.1 * deg2rad) << j;
    }
    // A task offered while the reached one stops waits, unless the stop has ended.
    std::array<double, 6> next = pos;
    next[0] += 0.1;
    auto waiting = servo(ServoMoveTask::kServoJ, next);
    int stopTicks = 0;
    while (task->getTaskState() != Task::Finished) {
        ASSERT_EQ(follower.init(waiting), 0);
        EXPECT_EQ(follower.getCurrentTask(), task) << "taken during the stop";
        ASSERT_EQ(follower.execute(task), 0);
        ASSERT_LT(++stopTicks, 1000);
    }
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    EXPECT_FALSE(waiting->isEnded());
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_EQ(state.commandVelocity[j], 0.0) << j;
    // Now it is taken, from the commands as they are.
    const Joints rest = commanded();
    ASSERT_EQ(tick(follower, waiting), 0);
    EXPECT_EQ(follower.getCurrentTask(), waiting);
    EXPECT_NEAR(state.commandPosition[0], rest[0], 1e-6) << "no jump at the start";
}

TEST_F(ServoMoveFollowerTest, CommandsStopTheArmOnItsRampsAndEndTheTask) {
    struct Case {
        const char* name;
        TaskStateCommand command;
        Task::StateTask state;  // the task's state when the command comes
    } const cases[] = {
        {"stop", TSC_Stop, Task::Running},
        {"abort", TSC_Abort, Task::Running},
        {"pause", TSC_Pause, Task::Running},
        {"task found paused", TSC_None, Task::Paused},
    };
    const Joints start = commanded();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        std::array<double, 6> pos{};
        std::copy(start.begin(), start.end(), pos.begin());
        pos[0] += 1.0;
        auto task = servo(ServoMoveTask::kServoJ, pos);
        for (int k = 0; k < 150; ++k) ASSERT_EQ(tick(follower, task), 0);
        const double speed = state.commandVelocity[0];
        ASSERT_GT(speed, 0.3) << "moving when the command comes";
        const Joints before = commanded();
        task->setTaskStateCommand(c.command);
        task->setTaskState(c.state);
        int ticks = 0;
        while (task->getTaskState() != Task::Finished) {
            ASSERT_EQ(tick(follower, task), 0);
            if (c.state == Task::Paused) break;
            EXPECT_LE(std::fabs(state.commandVelocity[0]), task->vel + 1e-9) << "tick " << ticks;
            ASSERT_LT(++ticks, 1000);
        }
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(follower.getCurrentTask(), nullptr);
        if (c.state == Task::Paused) {
            EXPECT_EQ(commanded(), before) << "a paused task ends at once";
        } else {
            EXPECT_GT(ticks, 5);
            for (std::size_t j = 0; j < kJoints; ++j) EXPECT_EQ(state.commandVelocity[j], 0.0) << j;
            EXPECT_GT(state.commandPosition[0], before[0]) << "the ramp runs on in the direction of motion";
        }
    }
}

// The task let go on its stop ramp ends as the stop that ramps it says:
// the operator's command with 4, the controller's own stop, which had cut
// it short, with 3 (its reason stays).
TEST_F(ServoMoveFollowerTest, HandOverDuringAStopContinuesFromTheRamp) {
    struct Case {
        const char* name;
        TaskStateCommand command;
        const char* reason;  // the controller's own, or null
        Task::StateTask end;
    } const cases[] = {
        {"the operator's stop", TSC_Stop, nullptr, Task::Finished},
        {"the operator's pause", TSC_Pause, nullptr, Task::Finished},
        {"an error record's stop", TSC_Stop, MoveTaskRun::kStoppedByErrorRecord, Task::Stopped},
        {"a zone's stop", TSC_Stop, MoveTaskRun::kStoppedAtZoneEntry, Task::Stopped},
        {"the protective stop's pause", TSC_Pause, MoveTaskRun::kServoStoppedByProtectiveStop, Task::Stopped},
        {"an abort after the protective stop", TSC_Abort, MoveTaskRun::kServoStoppedByProtectiveStop,
         Task::Stopped},
        {"an abort after an error record's stop", TSC_Abort, MoveTaskRun::kStoppedByErrorRecord, Task::Stopped},
    };
    const Joints start = commanded();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        std::array<double, 6> pos{};
        std::copy(start.begin(), start.end(), pos.begin());
        pos[0] += 1.0;
        auto first = servo(ServoMoveTask::kServoJ, pos);
        for (int k = 0; k < 150; ++k) ASSERT_EQ(tick(follower, first), 0);
        if (c.reason != nullptr) first->setFixedErrorCode(c.reason);
        first->setTaskStateCommand(c.command);
        for (int k = 0; k < 40; ++k) ASSERT_EQ(tick(follower, first), 0);
        ASSERT_FALSE(first->isEnded()) << "still stopping";
        const double q = state.commandPosition[0];
        const double v = state.commandVelocity[0];
        auto second = servo(ServoMoveTask::kServoJ, pos);
        ASSERT_EQ(tick(follower, second), 0);
        EXPECT_TRUE(first->isEnded());
        EXPECT_EQ(first->getTaskState(), c.end);
        EXPECT_EQ(first->getFixedErrorCode(), c.reason);
        EXPECT_EQ(follower.getCurrentTask(), second);
        EXPECT_NEAR(state.commandPosition[0], q + v * kT, 1e-3) << "no jump back to where the tracking left off";
    }
}

TEST_F(ServoMoveFollowerTest, NewKindStartsFromTheCommandsAtItsFirstStep) {
    // Joint targets first, then a straight-line target where the flange is:
    // the Cartesian law must start from the commanded pose and speed, not
    // from the joint values its filters held.
    const Joints start = commanded();
    ServoMoveFollower follower(&model, &state);
    std::array<double, 6> pos{};
    std::copy(start.begin(), start.end(), pos.begin());
    pos[0] += 0.3;
    auto joint = servo(ServoMoveTask::kServoJ, pos);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(tick(follower, joint), 0);
    const Pose before = state.cartCommandPose;
    const Pose speed = state.cartCommandVelocity;
    ASSERT_GT(std::fabs(speed[0]) + std::fabs(speed[1]), 0.01) << "the flange moves when the kind changes";
    auto linear = servo(ServoMoveTask::kServoL, flangeOf(chain, commanded()), 1.0, 10.0);
    ASSERT_EQ(tick(follower, linear), 0);
    EXPECT_EQ(joint->getTaskState(), Task::Finished);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(state.cartCommandPose[c], before[c] + speed[c] * kT, 10.0 * kT * kT) << "axis " << c;
    }
}

TEST_F(ServoMoveFollowerTest, UnknownKindRunsWithoutSetPointsUntilStopped) {
    const RobotState at = state;
    ServoMoveFollower follower(&model, &state);
    auto task = servo(7, {0.1, 0.2, 0.3, 0, 0, 0});
    for (int k = 0; k < 100; ++k) ASSERT_EQ(tick(follower, task), 0);
    EXPECT_EQ(task->getTaskState(), Task::Running);
    EXPECT_EQ(state.commandPosition, at.commandPosition);
    EXPECT_EQ(state.cartCommandPose, at.cartCommandPose);
    task->setTaskStateCommand(TSC_Stop);
    EXPECT_GT(runToEnd(follower, task), 0);
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(state.commandPosition[j], at.commandPosition[j], kRounding);
}

TEST_F(ServoMoveFollowerTest, ResetForgetsTheTaskAndTheNextStartsFromTheCommands) {
    const Joints start = commanded();
    ServoMoveFollower follower(&model, &state);
    std::array<double, 6> pos{};
    std::copy(start.begin(), start.end(), pos.begin());
    pos[3] += 0.5;
    auto task = servo(ServoMoveTask::kServoJ, pos);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(tick(follower, task), 0);
    ASSERT_NE(follower.getJointError()[3], 0.0);
    follower.reset();
    EXPECT_EQ(follower.getCurrentTask(), nullptr);
    EXPECT_EQ(follower.getJointError()[3], 0.0);
    EXPECT_FALSE(task->isEnded()) << "the driving task ends itself";
    // A stop elsewhere brought the arm to rest somewhere else.
    Joints here = commanded();
    here[3] += 0.01;
    placeAt(here);
    auto next = servo(ServoMoveTask::kServoJ, {here[0], here[1], here[2], here[3], here[4], here[5]});
    for (int k = 0; k < 50; ++k) ASSERT_EQ(tick(follower, next), 0);
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(state.commandPosition[j], here[j], kRounding) << j;
}

TEST_F(ServoMoveFollowerTest, PoseTargetsAreReachedInJointSpace) {
    const Joints start = commanded();
    const Joints goal{start[0] + 0.15, start[1] - 0.1, start[2] + 0.12, start[3], start[4] + 0.1, start[5] - 0.2};
    const Pose goalFlange = flangeOf(chain, goal);
    ServoMoveFollower follower(&model, &state);
    auto task = servo(ServoMoveTask::kServoJPos, goalFlange);
    ASSERT_GT(runToEnd(follower, task), 0);
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(state.commandPosition[j], goal[j], 0.05 * 0.2 + 1e-5) << j;
    const Pose reached = flangeOf(chain, commanded());
    EXPECT_NEAR(std::sqrt(std::pow(reached[0] - goalFlange[0], 2) + std::pow(reached[1] - goalFlange[1], 2) +
                          std::pow(reached[2] - goalFlange[2], 2)),
                0.0, 0.01);
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ServoMoveFollowerTest, LinearTargetsKeepTheFlangeOnTheStraightLine) {
    const Joints start = commanded();
    const Pose from = flangeOf(chain, start);
    Pose to = from;
    to[0] += 0.05;
    to[1] -= 0.04;
    to[2] += 0.03;
    ServoMoveFollower follower(&model, &state);
    // Limits the law never reaches: the three position axes then run the
    // same linear law on proportional errors.
    auto task = servo(ServoMoveTask::kServoL, to, 5.0, 100.0);
    double worst = 0.0;
    int ticks = 0;
    while (task->getTaskState() != Task::Finished) {
        ASSERT_EQ(tick(follower, task), 0) << "tick " << ticks;
        const Pose p = flangeOf(chain, commanded());
        // Distance of p from the line through from and to.
        std::array<double, 3> d{to[0] - from[0], to[1] - from[1], to[2] - from[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        std::array<double, 3> w{p[0] - from[0], p[1] - from[1], p[2] - from[2]};
        const double along = (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / len;
        double off2 = 0.0;
        for (std::size_t c = 0; c < 3; ++c) off2 += std::pow(w[c] - along * d[c] / len, 2);
        worst = std::max(worst, std::sqrt(off2));
        EXPECT_LT(turnBetween(p, from), kIkPrecision) << "orientation held";
        ASSERT_LT(++ticks, 5000);
    }
    EXPECT_LT(worst, kIkPrecision) << "m off the line";
    const Pose end = flangeOf(chain, commanded());
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(end[c], to[c], 0.05 * 0.05 + 1e-5) << c;
}

TEST_F(ServoMoveFollowerTest, LinearOrientationTakesTheShortWayRound) {
    // Joint 6 turns the flange about its own axis: find a start whose
    // fixed-axis rz is near +175 deg, then ask for -175 deg, 10 deg further.
    Joints start = commanded();
    for (int k = 0; k < 3600; ++k) {
        const double rz = flangeOf(chain, start)[5];
        if (rz > 174.0 * deg2rad && rz < 176.0 * deg2rad) break;
        start[5] += 0.1 * deg2rad;
    }
    const Pose from = flangeOf(chain, start);
    ASSERT_GT(from[5], 174.0 * deg2rad);
    placeAt(start);
    Pose to = from;
    to[5] = from[5] + 10.0 * deg2rad - 2.0 * 3.14159265358979323846;  // the same angle written a turn lower
    ServoMoveFollower follower(&model, &state);
    auto task = servo(ServoMoveTask::kServoL, to, 0.5, 5.0);
    double turned = 0.0;
    ASSERT_EQ(tick(follower, task), 0);
    while (task->getTaskState() != Task::Finished) {
        ASSERT_EQ(tick(follower, task), 0);
        turned = std::max(turned, turnBetween(flangeOf(chain, commanded()), from));
        ASSERT_LT(turned, 10.5 * deg2rad) << "the long way round";
    }
    EXPECT_NEAR(turnBetween(flangeOf(chain, commanded()), from), 10.0 * deg2rad, 0.05 * 10.0 * deg2rad + 1e-3);
}

TEST_F(ServoMoveFollowerTest, ToolOffsetIsAppliedToThePoseAtTheReferenceJoints) {
    const Joints start = commanded();
    const Pose from = flangeOf(chain, start);
    struct Case {
        const char* name;
        Pose offset;  // in the tool frame (the tool is the flange here)
    } const cases[] = {
        {"zero offset holds", {0, 0, 0, 0, 0, 0}},
        {"along the tool's z", {0, 0, 0.02, 0, 0, 0}},
        {"sideways and turned", {0.01, -0.015, 0, 0, 0, 0.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        // Every step solves the offset from the reference joints again: an
        // offset taken from the pose reached so far would run away.
        auto task = servo(ServoMoveTask::kServoTcp, c.offset);
        const int ticks = runToEnd(follower, task);
        ASSERT_GT(ticks, 0);
        const v::mbl::Frame want(v::mbl::Matrix4(frameOf(from).homogeneous * frameOf(c.offset).homogeneous));
        const v::mbl::Vector6 w = want.toCartVector(v::mbl::XYZ_FIXED);
        const Pose reached = flangeOf(chain, commanded());
        const double travel = std::sqrt(c.offset[0] * c.offset[0] + c.offset[1] * c.offset[1] +
                                        c.offset[2] * c.offset[2]);
        for (std::size_t p = 0; p < 3; ++p) {
            EXPECT_NEAR(reached[p], w[static_cast<int>(p)], 0.1 * travel + 1e-4) << p;
        }
        if (travel == 0.0) {
            for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(state.commandPosition[j], start[j], kIkPrecision);
        }
    }
}

// A target the arm cannot reach is refused when the task is offered, with
// the error a step would raise for it: the arm is not sent somewhere else
// in its place, and the task is not followed.
TEST_F(ServoMoveFollowerTest, UnreachableTargetAtTakeOverIsRefused) {
    const Joints start = commanded();
    struct Case {
        const char* name;
        std::int32_t type;
        Pose target;
    } const cases[] = {
        {"pose in joint space, far away", ServoMoveTask::kServoJPos, {5.0, 5.0, 5.0, 0, 0, 0}},
        {"linear pose, far away", ServoMoveTask::kServoL, {5.0, 5.0, 5.0, 0, 0, 0}},
        {"tool offset, far away", ServoMoveTask::kServoTcp, {0, 0, 5.0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        auto task = servo(c.type, c.target);
        EXPECT_EQ(follower.init(task), kErrorCode);
        EXPECT_EQ(follower.getCurrentTask(), nullptr) << "the task is not followed";
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, static_cast<std::uint32_t>(kErrorCode));
        EXPECT_EQ(errors[0].event, RCError::STOP);
        EXPECT_STREQ(errors[0].detail, "Inverse kinematic position solve fail");
        EXPECT_EQ(follower.execute(task), 0) << "a task not followed commands nothing";
        EXPECT_EQ(commanded(), start);
        // A reachable task after the refusal is followed.
        Pose near = flangeOf(chain, start);
        near[2] += 0.01;
        auto next = servo(ServoMoveTask::kServoJPos, near);
        EXPECT_EQ(follower.init(next), 0);
        EXPECT_EQ(follower.getCurrentTask(), next);
        EXPECT_TRUE(drainErrors().empty());
    }
}

// Joint 3 may turn only 0.1 rad above the start (its joint file's range):
// a pose whose joints lie beyond it is refused when the task is offered, of
// every pose kind, with the joint-limit record the planned moves' joint
// targets are refused with; the arm stays, and a pose inside is followed.
// The poses are the chain's forward kinematics of joints chosen here.
TEST_F(ServoMoveFollowerTest, PoseTargetsBeyondTheJointRangeAreRefusedWithTheJointLimitRecord) {
    const Joints start = commanded();
    narrowJoint3(start[2] - 0.2, start[2] + 0.1);
    const Pose from = flangeOf(chain, start);
    auto joints3 = [&](double q3) {
        Joints q = start;
        q[0] += 0.05;
        q[2] = q3;
        return q;
    };
    const Pose beyond = flangeOf(chain, joints3(start[2] + 0.2));
    const Pose inside = flangeOf(chain, joints3(start[2] + 0.05));
    struct Case {
        const char* name;
        std::int32_t type;
        Pose target;
        Pose within;
    } const cases[] = {
        {"pose in joint space", ServoMoveTask::kServoJPos, beyond, inside},
        {"linear pose", ServoMoveTask::kServoL, beyond, inside},
        // The tool is the flange here: the offset is the goal seen from the start.
        {"tool offset", ServoMoveTask::kServoTcp, relative(from, beyond), relative(from, inside)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        auto task = servo(c.type, c.target);
        EXPECT_EQ(follower.init(task), static_cast<int>(kJointLimitCode));
        EXPECT_EQ(follower.getCurrentTask(), nullptr) << "the task is not followed";
        EXPECT_TRUE(onlyJointLimitRecord(drainErrors(), 3));
        EXPECT_EQ(follower.execute(task), 0) << "a task not followed commands nothing";
        EXPECT_EQ(commanded(), start);

        auto next = servo(c.type, c.within);
        ASSERT_GT(runToEnd(follower, next), 0);
        EXPECT_NEAR(state.commandPosition[2], start[2] + 0.05, 0.05 * 0.05 + 1e-4);
        EXPECT_TRUE(drainErrors().empty());
    }
}

// A newcomer refused while a task holds the arm leaves the held task
// followed as it was: not ended, towards its own target with its own gains,
// in its own frames (the forward kinematics of the commands is the flange's,
// not the refused tool's), with the model's active tool and work object
// kept; the held task then reaches its target.
TEST_F(ServoMoveFollowerTest, ARefusedNewcomerLeavesTheHeldTaskFollowed) {
    const Joints start = commanded();
    narrowJoint3(start[2] - 0.2, start[2] + 0.1);
    Joints goal = start;
    goal[0] += 0.1;
    Joints beyond = start;
    beyond[0] += 0.05;
    beyond[2] = start[2] + 0.2;
    struct Case {
        const char* name;
        std::int32_t type;
        Pose target;
        double kp;
        int code;
    } const cases[] = {
        {"joint target beyond the range", ServoMoveTask::kServoJ, beyond, 200.0, static_cast<int>(kJointLimitCode)},
        {"pose whose joints lie beyond the range", ServoMoveTask::kServoJPos, flangeOf(chain, beyond), 200.0,
         static_cast<int>(kJointLimitCode)},
        {"unreachable pose", ServoMoveTask::kServoJPos, {5.0, 5.0, 5.0, 0, 0, 0}, 200.0, kErrorCode},
        {"gains with which the law runs away", ServoMoveTask::kServoL, flangeOf(chain, start), -1.0, kErrorCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        auto held = servo(ServoMoveTask::kServoJ, goal);
        for (int k = 0; k < 50; ++k) ASSERT_EQ(tick(follower, held), 0);
        ASSERT_GT(state.commandVelocity[0], 0.01) << "the held task moves the arm";

        auto newcomer = servo(c.type, c.target, 2.0, 20.0);
        newcomer->kp = c.kp;
        newcomer->kd = 5.0;
        newcomer->use_tcp = true;
        newcomer->tool.setName("gripper");
        newcomer->tool.bias = {0, 0, 0.1, 0, 0, 0};
        newcomer->use_wobj = true;
        newcomer->wobj.setName("table");
        newcomer->wobj.bias = {0.5, 0, 0, 0, 0, 0.2};
        EXPECT_EQ(follower.init(newcomer), c.code);
        EXPECT_EQ(drainErrors().size(), 1u);
        EXPECT_FALSE(held->isEnded()) << "ended as " << held->getTaskState();
        EXPECT_EQ(follower.getCurrentTask(), held);
        EXPECT_EQ(follower.getServoType(), ServoMoveTask::kServoJ);
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_EQ(follower.getTarget()[j], goal[j]) << j;
        EXPECT_EQ(follower.getKp(), ServoMoveFollower::kDefaultKp);
        EXPECT_EQ(follower.getKd(), ServoMoveFollower::kDefaultKd);
        EXPECT_EQ(follower.getVelLimit(), 1.0);
        EXPECT_EQ(follower.getToolFrame(), (Pose{}));
        EXPECT_EQ(follower.getUserFrame(), (Pose{}));
        {
            const auto reader = model.coordinate.read();
            EXPECT_EQ(reader->tool.coordinate.name, "flange");
            EXPECT_EQ(reader->userCoordinate().name, "base_wobj");
        }

        ASSERT_GT(runToEnd(follower, held), 0);
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(state.commandPosition[j], goal[j], 0.05 * 0.1 + 1e-5);
        const Pose flange = flangeOf(chain, commanded());
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(state.cartCommandPose[i], flange[i], 1e-9) << i;
        EXPECT_TRUE(drainErrors().empty());
    }
}

// Gains with which one axis of the law runs away towards a held target are
// refused when the task is offered: a negative gain, or kp T^2 + 2 kd T
// above 4 (the Jury conditions of z^2 - (2 - kd T - kp T^2) z + 1 - kd T).
// Once taken, kp = 1e6 swung every joint between its limits each tick.
TEST_F(ServoMoveFollowerTest, GainsWithWhichTheLawRunsAwayAreRefused) {
    const Joints start = commanded();
    constexpr double kKd = 25.0;
    // kp at the edge for kd = 25: (4 - 2 kd T) / T^2.
    const double edgeKp = (4.0 - 2.0 * kKd * kT) / (kT * kT);
    struct Case {
        const char* name;
        double kp, kd;
        bool refused;
    } const cases[] = {
        {"stiff, just inside the edge", edgeKp * 0.999, kKd, false},
        {"stiff, just past the edge", edgeKp * 1.001, kKd, true},
        {"damping alone, just past its edge 2 / T", 0.0, 2.0 / kT * 1.001, true},
        {"negative stiffness", -1.0, kKd, true},
        {"negative damping", 200.0, -1.0, true},
        {"no gain at all holds", 0.0, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        Joints target = start;
        target[0] += 0.1;
        auto task = servo(ServoMoveTask::kServoJ, target);
        task->kp = c.kp;
        task->kd = c.kd;
        if (!c.refused) {
            EXPECT_EQ(follower.init(task), 0);
            EXPECT_EQ(follower.getCurrentTask(), task);
            EXPECT_TRUE(drainErrors().empty());
            continue;
        }
        EXPECT_EQ(follower.init(task), kErrorCode);
        EXPECT_EQ(follower.getCurrentTask(), nullptr) << "the task is not followed";
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].event, RCError::STOP);
        EXPECT_STREQ(errors[0].detail, "Servo gains with which the tracking runs away");
        EXPECT_EQ(follower.execute(task), 0);
        EXPECT_EQ(commanded(), start) << "the arm stays";
    }
}

// The task's limits hold a joint only within its own speed limit (less its
// tolerance) and acceleration limit: a client's 10 rad/s and 100 rad/s^2
// move no joint faster or harder than the model allows.
TEST_F(ServoMoveFollowerTest, JointsStayWithinTheirOwnLimitsWhateverTheTaskAllows) {
    constexpr double kSpeedLimit = 0.5;  // rad/s
    constexpr double kSpeedTolerance = 0.05;
    constexpr double kAccLimit = 2.0;  // rad/s^2
    for (std::size_t j = 0; j < kJoints; ++j) {
        model.jointSpeedLimit[j] = kSpeedLimit;
        model.jointSpeedTolerance[j] = kSpeedTolerance;
        model.jointAccLimit[j] = kAccLimit;
    }
    const Joints start = commanded();
    Joints target = start;
    for (std::size_t j = 0; j < kJoints; ++j) target[j] += (j % 2 ? -1.0 : 1.0);
    ServoMoveFollower follower(&model, &state);
    auto task = servo(ServoMoveTask::kServoJ, target, 10.0, 100.0);
    task->smooth = 1.0;  // no smoothing: the law alone meets the step
    std::vector<Joints> q{start};
    for (int k = 0; k < 1500 && task->getTaskState() != Task::Finished; ++k) {
        ASSERT_EQ(tick(follower, task), 0);
        q.push_back(commanded());
    }
    double fastest = 0.0;
    double hardest = 0.0;
    for (std::size_t i = 1; i < q.size(); ++i) {
        for (std::size_t j = 0; j < kJoints; ++j) {
            fastest = std::max(fastest, std::fabs(q[i][j] - q[i - 1][j]) / kT);
            if (i >= 2)
                hardest = std::max(hardest, std::fabs(q[i][j] - 2.0 * q[i - 1][j] + q[i - 2][j]) / (kT * kT));
        }
    }
    EXPECT_LE(fastest, (kSpeedLimit - kSpeedTolerance) * (1.0 + 1e-9));
    EXPECT_GT(fastest, 0.99 * (kSpeedLimit - kSpeedTolerance)) << "the joints reach their speed limit";
    EXPECT_LE(hardest, kAccLimit * (1.0 + 1e-9));
    EXPECT_EQ(task->getTaskState(), Task::Finished) << "the target is reached";
}

TEST_F(ServoMoveFollowerTest, FailedSolutionDuringAStepRaisesAndKeepsTheCommands) {
    // The pose target is reachable when the task is taken; then the base
    // frame moves far away, and the flange target of every step with it.
    const Joints start = commanded();
    ServoMoveFollower follower(&model, &state);
    Pose target = flangeOf(chain, start);
    target[0] += 0.01;
    auto task = servo(ServoMoveTask::kServoJPos, target);
    for (int k = 0; k < 20; ++k) ASSERT_EQ(tick(follower, task), 0);
    ASSERT_TRUE(drainErrors().empty());
    state.baseFrame = {0.0, 0.0, -10.0, 0.0, 0.0, 0.0};
    const Joints before = commanded();
    ASSERT_EQ(follower.init(task), 0);
    EXPECT_EQ(follower.execute(task), kErrorCode);
    EXPECT_EQ(commanded(), before) << "the joints keep the previous tick's commands";
    EXPECT_EQ(follower.getCurrentTask(), task) << "the task stays";
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, static_cast<std::uint32_t>(kErrorCode));
    EXPECT_EQ(errors[0].event, RCError::STOP);
    EXPECT_TRUE(errors[0].record && errors[0].tarFolder && errors[0].window);
    EXPECT_STREQ(errors[0].message, "Servo move error");
    EXPECT_STREQ(errors[0].detail, "Inverse kinematic position solve fail");
}

// The pose target lies inside the range when the task is taken; then the
// base frame turns 0.3 rad about z, and the joints that reach the target
// with it: joint 1 would have to leave its range of 0.1 rad each way. The
// joint-space kind's next solution lies beyond at once: that step holds the
// commands and raises the joint-limit record. The linear kind's line is
// slowed along it before it carries joint 1 to the bound: the move comes to
// rest and ends in error with the record. No step commands joint 1 beyond
// its range.
TEST_F(ServoMoveFollowerTest, ASolutionThatLeavesTheRangeDuringAStepHolds) {
    const Joints start = commanded();
    const double low = start[0] - 0.1;
    const double high = start[0] + 0.1;
    for (std::size_t j = 0; j < kJoints; ++j) {
        model.joints[j].posRange[0] = j == 0 ? low : -JointRange::kHardBound;
        model.joints[j].posRange[1] = j == 0 ? high : JointRange::kHardBound;
    }
    for (std::int32_t type : {ServoMoveTask::kServoJPos, ServoMoveTask::kServoL}) {
        SCOPED_TRACE(type);
        placeAt(start);
        state.baseFrame = {};
        ServoMoveFollower follower(&model, &state);
        Pose target = flangeOf(chain, start);
        target[2] += 0.005;
        auto task = servo(type, target);
        for (int k = 0; k < 20; ++k) ASSERT_EQ(tick(follower, task), 0);
        ASSERT_TRUE(drainErrors().empty());
        state.baseFrame = {0.0, 0.0, 0.0, 0.0, 0.0, 0.3};
        int code = 0;
        Joints before{};
        for (int k = 0; k < 5000 && code == 0 && task->getTaskState() != Task::Error; ++k) {
            before = commanded();
            ASSERT_EQ(follower.init(task), 0);
            code = follower.execute(task);
            ASSERT_GE(state.commandPosition[0], low) << "tick " << k;
            ASSERT_LE(state.commandPosition[0], high) << "tick " << k;
        }
        if (type == ServoMoveTask::kServoL) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(task->getTaskState(), Task::Error);
            for (std::size_t j = 0; j < kJoints; ++j) EXPECT_EQ(state.commandVelocity[j], 0.0) << j;
        } else {
            EXPECT_EQ(code, static_cast<int>(kJointLimitCode));
            EXPECT_EQ(commanded(), before) << "the joints keep the previous tick's commands";
        }
        EXPECT_TRUE(onlyJointLimitRecord(drainErrors(), 1));
    }
}

TEST_F(ServoMoveFollowerTest, TaskFramesReplaceTheActiveToolAndWorkObject) {
    struct Case {
        const char* name;
        bool useTcp;
        bool useWobj;
        const char* wobjName;
        bool toolReplaced;
        bool wobjReplaced;
    } const cases[] = {
        {"tool only", true, false, "", true, false},
        {"named work object", false, true, "table", false, true},
        {"world work object leaves the active one", false, true, "world", false, false},
        {"base work object leaves the active one", false, false, "base", false, false},
        {"neither", false, false, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.coordinate.publish({});
        model.coordinate.update([&](auto& r) {
            r.tool.coordinate.name = "flange";
            r.tool.payload.inertia(0, 0) = 0.3;
            r.userCoordinate().name = "base_wobj";
        });
        ServoMoveFollower follower(&model, &state);
        // No offset from the tool point at the reference joints: reachable
        // under every frame of the table.
        auto task = servo(ServoMoveTask::kServoTcp, {});
        task->use_tcp = c.useTcp;
        task->tool.setName("gripper");
        task->tool.bias = {0, 0, 0.1, 0, 0, 0};
        task->tool.mass = 1.5;
        task->tool.centroid = {0, 0, 0.05};
        task->use_wobj = c.useWobj;
        task->wobj.setName(c.wobjName);
        task->wobj.bias = {0.5, 0, 0, 0, 0, 0.2};
        ASSERT_EQ(follower.init(task), 0);
        const auto reader = model.coordinate.read();
        const RobotModel::CoordinateRecord& now = *reader;
        EXPECT_EQ(now.tool.coordinate.name, c.toolReplaced ? "gripper" : "flange");
        EXPECT_EQ(now.userCoordinate().name, c.wobjReplaced ? "table" : "base_wobj");
        if (c.toolReplaced) {
            EXPECT_EQ(now.tool.coordinate.pose, task->tool.bias);
            EXPECT_EQ(now.tool.payload.mass, 1.5);
            EXPECT_EQ(now.tool.payload.cog(2), 0.05);
            EXPECT_EQ(now.tool.payload.inertia(0, 0), 0.0) << "no inertia";
        }
        const std::array<double, 6> wantTool = c.useTcp ? task->tool.bias : std::array<double, 6>{};
        const bool fixed = std::string(c.wobjName) == "world" || std::string(c.wobjName) == "base";
        const std::array<double, 6> wantUser = fixed || c.useWobj ? task->wobj.bias : std::array<double, 6>{};
        EXPECT_EQ(follower.getToolFrame(), wantTool);
        EXPECT_EQ(follower.getUserFrame(), wantUser);
    }
}

TEST_F(ServoMoveFollowerTest, StepsAllocateNothing) {
    const Joints start = commanded();
    const Pose from = flangeOf(chain, start);
    struct Case {
        const char* name;
        std::int32_t type;
        bool toolChanges;
    } const cases[] = {
        {"joint", ServoMoveTask::kServoJ, false},
        {"pose in joint space with a new tool per task", ServoMoveTask::kServoJPos, true},
        {"linear", ServoMoveTask::kServoL, false},
        {"tool offset", ServoMoveTask::kServoTcp, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        std::vector<std::shared_ptr<ServoMoveTask>> tasks;
        for (int k = 0; k < 60; ++k) {
            Pose pos = from;
            if (c.type == ServoMoveTask::kServoJ) std::copy(start.begin(), start.end(), pos.begin());
            if (c.type == ServoMoveTask::kServoTcp) pos.fill(0.0);
            pos[2] += 0.0005 * k;
            auto t = servo(c.type, pos);
            t->use_tcp = c.toolChanges;
            t->tool.setName(k % 2 == 0 ? "gripper_with_a_long_name_a" : "gripper_with_a_long_name_b");
            tasks.push_back(t);
        }
        for (int k = 0; k < 10; ++k) ASSERT_EQ(tick(follower, tasks[static_cast<std::size_t>(k)]), 0);
        const brix::test::ThreadAllocScope scope;
        for (std::size_t k = 10; k < tasks.size(); ++k) {
            for (int n = 0; n < 3; ++n) {
                ASSERT_EQ(follower.init(tasks[k]), 0);
                ASSERT_EQ(follower.execute(tasks[k]), 0);
            }
        }
        tasks.back()->setTaskStateCommand(TSC_Stop);
        for (int k = 0; k < 500 && !tasks.back()->isEnded(); ++k) {
            ASSERT_EQ(follower.init(tasks.back()), 0);
            ASSERT_EQ(follower.execute(tasks.back()), 0);
            if (tasks.back()->getTaskState() == Task::Finished) break;
        }
        EXPECT_EQ(scope.count(), 0u);
    }
}

// A task that streams its own targets (not a servo move task).
class StreamingTask : public TaskHelp<wireOf(TaskFamily::kParam), 43> {
public:
    std::string getDescribe() override { return "StreamingTask"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<StreamingTask>(*this); }
};

ServoStreamTarget streamTo(const Joints& q, double vel, double acc) {
    ServoStreamTarget t;
    for (std::size_t j = 0; j < kJoints; ++j) t.joints[j] = q[j];
    t.vel = vel;
    t.acc = acc;
    t.kp = 200.0;
    t.kd = 25.0;
    return t;
}

TEST_F(ServoMoveFollowerTest, AStreamingTaskIsRetargetedWithoutRestartingTheLaw) {
    Joints start{};
    for (std::size_t j = 0; j < kJoints; ++j) start[j] = plannertest::kStartJoints[j] * deg2rad;
    placeAt(start);
    ServoMoveFollower follower(&model, &state);
    auto task = std::make_shared<StreamingTask>();
    // The target of joint 3 moves on every 50 ticks; the law runs on over
    // each change, as one axis of the definition fed the same samples.
    ReferenceAxis ref(start[2], 200.0, 25.0, 1.0, 100, 2.0, 20.0);
    Joints target = start;
    for (int k = 0; k < 400; ++k) {
        if (k % 50 == 0) target[2] = start[2] + 0.02 * (k / 50 + 1);
        ASSERT_EQ(follower.follow(task, streamTo(target, 2.0, 20.0)), 0);
        ASSERT_EQ(follower.execute(task), 0);
        ref.step(target[2]);
        ASSERT_NEAR(state.commandPosition[2], ref.q, 1e-9) << "tick " << k;
        ASSERT_NEAR(state.commandVelocity[2], ref.v, 1e-7) << "tick " << k;
        ASSERT_EQ(follower.getCurrentTask(), task);
        EXPECT_TRUE(follower.isStreaming());
    }
    EXPECT_DOUBLE_EQ(follower.getTarget()[2], target[2]);
    EXPECT_DOUBLE_EQ(follower.getVelLimit(), 2.0);
    EXPECT_DOUBLE_EQ(follower.getAccLimit(), 20.0);

    // Held still long enough to arrive: the stream goes on all the same.
    for (int k = 0; k < 1500; ++k) {
        ASSERT_EQ(follower.follow(task, streamTo(target, 2.0, 20.0)), 0);
        ASSERT_EQ(follower.execute(task), 0);
    }
    EXPECT_TRUE(follower.isArrived());
    EXPECT_EQ(task->getTaskState(), Task::Running);
    EXPECT_NEAR(state.commandPosition[2], target[2], 1e-6);

    // A servo move offered now replaces it although it has arrived.
    auto move = servo(ServoMoveTask::kServoJ, {start[0], start[1], start[2], start[3], start[4], start[5]});
    ASSERT_EQ(follower.init(move), 0);
    EXPECT_EQ(follower.getCurrentTask(), move);
    EXPECT_FALSE(follower.isStreaming());
    EXPECT_EQ(task->getTaskState(), Task::Finished);
}

TEST_F(ServoMoveFollowerTest, AStreamingTaskEndsOnlyThroughItsStop) {
    ServoMoveFollower follower(&model, &state);
    auto task = std::make_shared<StreamingTask>();
    Joints target = commanded();
    target[0] += 0.1;
    for (int k = 0; k < 100; ++k) {
        ASSERT_EQ(follower.follow(task, streamTo(target, 1.0, 10.0)), 0);
        ASSERT_EQ(follower.execute(task), 0);
    }
    ASSERT_GT(std::fabs(state.commandVelocity[0]), 0.01);
    task->setTaskStateCommand(TSC_Stop);
    int ticks = 0;
    {
        brix::test::ThreadAllocScope allocations;
        while (task->getTaskState() != Task::Finished && ticks < 2000) {
            ASSERT_EQ(follower.follow(task, streamTo(target, 1.0, 10.0)), 0);
            ASSERT_EQ(follower.execute(task), 0);
            ++ticks;
        }
        EXPECT_EQ(allocations.count(), 0u);
    }
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    EXPECT_EQ(follower.getCurrentTask(), nullptr);
    EXPECT_NEAR(state.commandVelocity[0], 0.0, 1e-9);
    // The arm came to rest short of the target: the stop, not arrival, ended it.
    EXPECT_GT(std::fabs(state.commandPosition[0] - target[0]), 1e-3);
}

// A stream's target beyond the range is not taken: the follower goes on
// towards the last target it took and the stream is told why; no commanded
// joint leaves the range.
TEST_F(ServoMoveFollowerTest, AStreamedTargetBeyondTheJointRangeIsNotTaken) {
    const Joints start = commanded();
    const double high = start[2] + 0.1;
    narrowJoint3(start[2] - 0.2, high);
    ServoMoveFollower follower(&model, &state);
    auto stream = std::make_shared<StreamingTask>();
    Joints last = start;
    last[2] = start[2] + 0.08;
    Joints beyond = start;
    beyond[2] = start[2] + 0.3;
    {
        SCOPED_TRACE("offered beyond");
        EXPECT_EQ(follower.follow(stream, streamTo(beyond, 1.0, 10.0)), static_cast<int>(kJointLimitCode));
        EXPECT_EQ(follower.getCurrentTask(), nullptr);
        EXPECT_TRUE(onlyJointLimitRecord(drainErrors(), 3));
    }
    for (int k = 0; k < 50; ++k) {
        ASSERT_EQ(follower.follow(stream, streamTo(last, 1.0, 10.0)), 0);
        ASSERT_EQ(follower.execute(stream), 0);
    }
    {
        SCOPED_TRACE("held stream, a target beyond");
        EXPECT_EQ(follower.follow(stream, streamTo(beyond, 1.0, 10.0)), static_cast<int>(kJointLimitCode));
        EXPECT_TRUE(onlyJointLimitRecord(drainErrors(), 3));
        EXPECT_EQ(follower.getCurrentTask(), stream);
        EXPECT_DOUBLE_EQ(follower.getTarget()[2], last[2]) << "the last target taken stays";
    }
    for (int k = 0; k < 1000; ++k) {
        ASSERT_EQ(follower.execute(stream), 0);
        ASSERT_LE(state.commandPosition[2], high) << "tick " << k;
    }
    EXPECT_NEAR(state.commandPosition[2], last[2], 1e-6);
    EXPECT_TRUE(drainErrors().empty());
}

// The stream's gains are checked as a servo move's, when the stream is
// taken and on every later target: with gains that run the law away it is
// not taken, and a held stream keeps the gains it had.
TEST_F(ServoMoveFollowerTest, AStreamIsNotTakenOrRetargetedWithGainsThatRunTheLawAway) {
    const Joints start = commanded();
    Joints target = start;
    target[0] += 0.05;
    const struct {
        const char* name;
        double kp, kd;
    } cases[] = {
        {"negative stiffness", -1.0, 25.0},
        {"negative damping", 200.0, -1.0},
        {"kp T^2 + 2 kd T above 4", 1e6, 25.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        auto stream = std::make_shared<StreamingTask>();
        ServoStreamTarget wild = streamTo(target, 1.0, 10.0);
        wild.kp = c.kp;
        wild.kd = c.kd;
        EXPECT_EQ(follower.follow(stream, wild), kErrorCode) << "offered";
        EXPECT_EQ(follower.getCurrentTask(), nullptr);
        std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_STREQ(errors[0].detail, "Servo gains with which the tracking runs away");

        ASSERT_EQ(follower.follow(stream, streamTo(target, 1.0, 10.0)), 0);
        ASSERT_EQ(follower.execute(stream), 0);
        EXPECT_EQ(follower.follow(stream, wild), kErrorCode) << "held";
        errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_STREQ(errors[0].detail, "Servo gains with which the tracking runs away");
        EXPECT_EQ(follower.getCurrentTask(), stream);
        EXPECT_EQ(follower.getKp(), 200.0);
        EXPECT_EQ(follower.getKd(), 25.0);
        for (int k = 0; k < 1500; ++k) ASSERT_EQ(follower.execute(stream), 0);
        EXPECT_NEAR(state.commandPosition[0], target[0], 1e-6) << "followed with the gains it had";
    }
}

// A target on the range's bound is legitimate: the law, a second order
// system behind the averages, overshoots it (the reference axis, written
// from the law's definition, shows by how much: about 2.2e-5 rad of a 0.1
// rad travel with the default gains and window, which a stream, never
// ended by arrival, runs into; 0.043 rad stiff and lightly damped), yet no
// command leaves the range and the arm comes to rest on the bound.
TEST_F(ServoMoveFollowerTest, ATargetOnTheBoundIsCommandedWithinTheRange) {
    const Joints start = commanded();
    const double high = start[2] + 0.1;
    narrowJoint3(start[2] - 0.2, high);
    const struct {
        const char* name;
        bool streamed;
        double kp, kd, smooth;
        double overshoot;  // rad, the law's least overshoot of the bound
    } cases[] = {
        {"a stream, default gains and window", true, 200.0, 25.0, 100.0, 1e-5},
        {"a servo move, stiff, lightly damped, no averaging", false, 2000.0, 10.0, 1.0, 0.04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        Joints target = start;
        target[2] = high;
        auto move = servo(ServoMoveTask::kServoJ, target, 2.0, 50.0);
        move->kp = c.kp;
        move->kd = c.kd;
        move->smooth = c.smooth;
        auto stream = std::make_shared<StreamingTask>();
        const ServoStreamTarget streamed = streamTo(target, 2.0, 50.0);
        ReferenceAxis ref(start[2], c.kp, c.kd, 1.0, static_cast<std::size_t>(c.smooth), 2.0, 50.0);
        double lawPeak = start[2];
        double commandPeak = start[2];
        for (int k = 0; k < 1500; ++k) {
            if (c.streamed) {
                ASSERT_EQ(follower.follow(stream, streamed), 0);
                ASSERT_EQ(follower.execute(stream), 0) << "tick " << k;
            } else {
                ASSERT_EQ(tick(follower, move), 0) << "tick " << k;
            }
            ref.step(high);
            lawPeak = std::max(lawPeak, ref.q);
            commandPeak = std::max(commandPeak, state.commandPosition[2]);
        }
        EXPECT_GT(lawPeak - high, c.overshoot) << "the law alone passes the bound";
        EXPECT_LE(commandPeak, high) << "the command passed the bound by " << commandPeak - high << " rad";
        // At rest on the bound (within the follower's joint tolerance).
        EXPECT_NEAR(state.commandPosition[2], high, 1e-5);
        EXPECT_NEAR(state.commandVelocity[2], 0.0, 1e-9);
        if (!c.streamed) { EXPECT_EQ(move->getTaskState(), Task::Finished); }
        EXPECT_TRUE(drainErrors().empty());
    }
}

// Reduced safety limits narrower than the joint file: a target between the
// two is the range's to admit (taken, no record), but the safety monitor
// stops the arm beyond the limits in force, so the joint slows down onto
// their bound as onto a target (its speed never rises as it comes within a
// step of it). A servo move at rest there ends in error with the
// joint-limit record naming the joint, its target and the bound in force
// (a caller waiting for it would otherwise wait for ever); a stream stays
// held on the bound, running, without a record. A target beyond the joint
// file is refused with the record naming the joint file's range, as ever.
TEST_F(ServoMoveFollowerTest, ATargetBeyondTheLimitsInForceHoldsTheJointOnTheirBound) {
    const Joints start = commanded();
    const double fileHigh = start[2] + 0.3;
    const double inForceHigh = start[2] + 0.1;
    narrowJoint3(start[2] - 0.3, fileHigh);
    model.jointPosMin[2] = start[2] - 0.2;
    model.jointPosMax[2] = inForceHigh;
    // A pose reached in joint space is held on its solution's bound alike.
    const struct {
        const char* name;
        bool streamed;
        std::int32_t type;
    } kinds[] = {{"a servo move", false, ServoMoveTask::kServoJ},
                 {"a stream", true, ServoMoveTask::kServoJ},
                 {"a pose servo move in joint space", false, ServoMoveTask::kServoJPos}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        Joints target = start;
        target[2] = start[2] + 0.2;
        const bool pose = k.type == ServoMoveTask::kServoJPos;
        auto move = servo(k.type, pose ? flangeOf(chain, target) : target, 2.0, 50.0);
        auto stream = std::make_shared<StreamingTask>();
        double commandPeak = start[2];
        // How far the speed exceeds sqrt(2 a d), the fastest the joint may
        // go d before the limit and still stop on it at the move's 50
        // rad/s^2; a cycle's change of speed, a T, is the sampling's.
        constexpr double kAcc = 50.0, kT = 0.004;
        double worstApproach = -1.0;
        // The follower's rest threshold, 0.1 deg/s.
        const double still = 0.1 * deg2rad;
        int restTick = -1;
        int endTick = -1;
        for (int k2 = 0; k2 < 1500; ++k2) {
            if (k.streamed) {
                ASSERT_EQ(follower.follow(stream, streamTo(target, 2.0, kAcc)), 0);
                ASSERT_EQ(follower.execute(stream), 0) << "tick " << k2;
            } else if (endTick < 0) {
                ASSERT_EQ(tick(follower, move), 0) << "tick " << k2;
                if (move->getTaskState() == Task::Error) endTick = k2;
            }
            commandPeak = std::max(commandPeak, state.commandPosition[2]);
            const double way = std::max(0.0, inForceHigh - state.commandPosition[2]);
            worstApproach = std::max(worstApproach, state.commandVelocity[2] - std::sqrt(2.0 * kAcc * way));
            const bool atRest = std::fabs(state.commandVelocity[2]) < still && way < 1e-3;
            if (atRest && restTick < 0) restTick = k2;
        }
        EXPECT_LE(commandPeak, inForceHigh) << "the command passed the limit by " << commandPeak - inForceHigh;
        EXPECT_LE(worstApproach, kAcc * kT) << "the joint ran onto the limit too fast to stop on it";
        // At rest on the limit (within the follower's joint tolerance).
        EXPECT_NEAR(state.commandPosition[2], inForceHigh, 1e-5);
        EXPECT_NEAR(state.commandVelocity[2], 0.0, 1e-9);
        ASSERT_GE(restTick, 0) << "the joint never came to rest on the limit";
        const std::vector<RCError> held = drainErrors();
        if (k.streamed) {
            EXPECT_EQ(stream->getTaskState(), Task::Running);
            EXPECT_EQ(follower.getCurrentTask(), stream);
            EXPECT_TRUE(held.empty()) << "a stream held on the limit raises nothing";
        } else {
            // Ends once at rest: the stop ramp from below the rest
            // threshold takes a few ticks, not the rest of the run.
            EXPECT_EQ(move->getTaskState(), Task::Error);
            ASSERT_GE(endTick, restTick);
            EXPECT_LE(endTick - restTick, 50) << "ended long after coming to rest";
            EXPECT_EQ(follower.getCurrentTask(), nullptr);
            ASSERT_EQ(held.size(), 1u);
            EXPECT_EQ(held[0].code & 0xFFFFFFu, kJointLimitCode);
            EXPECT_STREQ(held[0].message, "Single move error");
            char bound[96];
            std::snprintf(bound, sizeof bound, "Target joint position exceeds joint limit,joint 3: %.4f rad not in "
                          "[%.4f, %.4f]", target[2], start[2] - 0.2, inForceHigh);
            EXPECT_NE(std::string(held[0].detail).find(bound), std::string::npos) << held[0].detail;
        }

        // Beyond the joint file: refused, with the joint file's range.
        Joints beyond = start;
        beyond[2] = fileHigh + 0.05;
        const int refused =
            k.streamed ? follower.follow(stream, streamTo(beyond, 2.0, 50.0))
                       : follower.init(servo(k.type, pose ? flangeOf(chain, beyond) : beyond, 2.0, 50.0));
        EXPECT_NE(refused, 0);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        char range[64];
        std::snprintf(range, sizeof range, "joint 3: %.4f rad not in [%.4f, %.4f]", beyond[2], start[2] - 0.3,
                      fileHigh);
        EXPECT_NE(std::string(errors[0].detail).find(range), std::string::npos) << errors[0].detail;
    }
    {
        // Stopped on its way to the limit, the move ends finished as any
        // stopped move, with no record: it was not held there.
        SCOPED_TRACE("a servo move stopped on the way");
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        Joints target = start;
        target[2] = start[2] + 0.2;
        auto move = servo(ServoMoveTask::kServoJ, target, 2.0, 50.0);
        for (int k2 = 0; k2 < 40; ++k2) ASSERT_EQ(tick(follower, move), 0);
        ASSERT_LT(state.commandPosition[2], inForceHigh - 1e-3) << "already at the limit";
        move->setTaskStateCommand(TSC_Stop);
        EXPECT_GT(runToEnd(follower, move), 0);
        EXPECT_TRUE(drainErrors().empty());
    }
    model.jointPosMin[2] = model.jointPosMax[2] = 0.0;
}

// However little the law averages the target, and however stiff it is, a
// joint servo move to a target beyond the limits in force runs onto their
// bound no faster than sqrt(2 a r) + a T (r the room left, a the move's
// acceleration, T the cycle), so it comes to rest on the bound rather than
// being stood there at speed, which the drive's lag would carry past it
// (with the default gains and no averaging the law's own overshoot met the
// bound at 0.003 rad/s, and the drive passed it by 2e-5 rad into the
// safety monitor's stop). Each row then ends in error with the joint-limit
// record.
TEST_F(ServoMoveFollowerTest, AJointServoMoveBrakesOntoALimitInForceAtEverySmoothing) {
    const Joints start = commanded();
    constexpr double kT = 0.004;
    constexpr double kVel = 1.0;  // rad/s
    constexpr double kAcc = 5.0;  // rad/s^2
    const double inForceHigh = start[2] + 0.1;
    narrowJoint3(start[2] - 0.3, start[2] + 0.3);
    model.jointPosMin[2] = start[2] - 0.2;
    model.jointPosMax[2] = inForceHigh;
    const struct {
        const char* name;
        double smooth, kp, kd;
    } rows[] = {
        {"default gains, smoothing 100", 100.0, 200.0, 25.0}, {"default gains, smoothing 10", 10.0, 200.0, 25.0},
        {"default gains, smoothing 1", 1.0, 200.0, 25.0},     {"stiff gains, smoothing 100", 100.0, 1000.0, 60.0},
        {"stiff gains, smoothing 10", 10.0, 1000.0, 60.0},    {"stiff gains, smoothing 1", 1.0, 1000.0, 60.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        Joints target = start;
        target[2] = start[2] + 0.2;
        auto move = servo(ServoMoveTask::kServoJ, target, kVel, kAcc);
        move->smooth = r.smooth;
        move->kp = r.kp;
        move->kd = r.kd;
        double peak = start[2];
        double worstApproach = -1.0;  // rad/s above sqrt(2 a r) + a T
        // The last approach fades out: the joint reaches the bound (within
        // the follower's joint tolerance) slower than its rest threshold.
        constexpr double kTolerance = 1e-5;                  // rad
        const double kStill = 0.1 * deg2rad;  // rad/s
        double landing = 0.0;
        int endTick = -1;
        for (int k = 0; k < 3000 && endTick < 0; ++k) {
            const double room = std::max(0.0, inForceHigh - state.commandPosition[2]);
            const double before = state.commandPosition[2];
            ASSERT_EQ(tick(follower, move), 0) << "tick " << k;
            const double speed = (state.commandPosition[2] - before) / kT;
            worstApproach = std::max(worstApproach, speed - std::sqrt(2.0 * kAcc * room) - kAcc * kT);
            worstApproach = std::max(worstApproach, state.commandVelocity[2] - std::sqrt(2.0 * kAcc * room) - kAcc * kT);
            if (inForceHigh - state.commandPosition[2] < kTolerance) landing = std::max(landing, speed);
            peak = std::max(peak, state.commandPosition[2]);
            if (move->getTaskState() == Task::Error || move->getTaskState() == Task::Finished) endTick = k;
        }
        ASSERT_GE(endTick, 0) << "the move never ended";
        EXPECT_LE(peak, inForceHigh) << "rad past the limit: " << peak - inForceHigh;
        EXPECT_LE(landing, kStill) << "rad/s onto the limit";
        EXPECT_LE(worstApproach, 0.0) << "rad/s: the joint ran onto the limit too fast to stop on it";
        EXPECT_NEAR(state.commandPosition[2], inForceHigh, 1e-5);
        EXPECT_EQ(state.commandVelocity[2], 0.0);
        EXPECT_EQ(move->getTaskState(), Task::Error);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code & 0xFFFFFFu, kJointLimitCode);
    }
    model.jointPosMin[2] = model.jointPosMax[2] = 0.0;
}

// A linear servo move whose line needs joint 6 past its limit in force (the
// joint file admits it) follows the line, slowed along it, and joint 6
// comes to rest before the limit: its speed never passes sqrt(2 a r), the
// fastest it may go r before the limit and still stop at its deceleration
// limit a, nor does it slow faster than a. Its last approach closes in on
// the limit with the time constant tau = 40 ms (speed = room / tau), so it
// rests where the speed falls below the follower's rest threshold w, within
// w tau of the limit. The move then ends in error with the joint-limit
// record naming joint 6, its value at the line's end and the limit. A line
// that stays inside is followed to its end as ever.
TEST_F(ServoMoveFollowerTest, ALinearTargetBeyondTheLimitsInForceRestsBeforeThem) {
    const Joints start = commanded();
    constexpr double kT = 0.004;
    const double still = 0.1 * deg2rad;  // rad/s
    const Joints target{start[0] + 0.05, start[1] - 0.04, start[2] + 0.03, start[3], start[4], start[5] + 0.2};
    const Pose from = flangeOf(chain, start);
    const Pose to = flangeOf(chain, target);
    const struct {
        const char* name;
        double limit;  // rad above the start
        double acc;    // joint 6's deceleration limit, rad/s^2 (0: none)
    } cases[] = {
        {"a limit on the way, 10 rad/s^2", 0.1, 10.0},
        {"a limit on the way, 40 rad/s^2", 0.1, 40.0},
        {"a limit on the way, no deceleration limit", 0.1, 0.0},
        {"a limit beyond the line's end", 0.3, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        placeAt(start);
        const double limit = start[5] + c.limit;
        model.jointPosMin[5] = start[5] - 0.3;
        model.jointPosMax[5] = limit;
        model.jointAccLimit[5] = c.acc;
        const bool held = limit < target[5];
        ServoMoveFollower follower(&model, &state);
        // The law's own limits well above the joint's: the joint's binds.
        auto move = servo(ServoMoveTask::kServoL, to, 0.1, 100.0);
        std::array<double, 3> d{to[0] - from[0], to[1] - from[1], to[2] - from[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        double peak = start[5];
        double offLine = 0.0;
        double worstApproach = -1.0;  // rad/s above sqrt(2 a r)
        double steepest = 0.0;        // rad/s^2, joint 6's deceleration
        double lastStep = 0.0;
        int restTick = -1;
        int endTick = -1;
        for (int k = 0; k < 3000 && endTick < 0; ++k) {
            const double before = state.commandPosition[5];
            ASSERT_EQ(tick(follower, move), 0) << "tick " << k;
            const double step = state.commandPosition[5] - before;
            const Task::StateTask now = move->getTaskState();
            if (now == Task::Error || now == Task::Finished) endTick = k;
            peak = std::max(peak, state.commandPosition[5]);
            const Pose p = flangeOf(chain, commanded());
            std::array<double, 3> w{p[0] - from[0], p[1] - from[1], p[2] - from[2]};
            const double along = (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / len;
            double off2 = 0.0;
            for (std::size_t a = 0; a < 3; ++a) off2 += std::pow(w[a] - along * d[a] / len, 2);
            offLine = std::max(offLine, std::sqrt(off2));
            if (c.acc > 0.0) {
                const double room = std::max(0.0, limit - state.commandPosition[5]);
                worstApproach = std::max(worstApproach, step / kT - std::sqrt(2.0 * c.acc * room));
                steepest = std::max(steepest, (lastStep - step) / (kT * kT));
            }
            lastStep = step;
            if (restTick < 0 && std::fabs(state.commandVelocity[5]) < still && step < still * kT && k > 10)
                restTick = k;
        }
        ASSERT_GE(endTick, 0) << "the move never ended";
        EXPECT_LT(offLine, kIkPrecision) << "m off the line";
        const std::vector<RCError> errors = drainErrors();
        if (!held) {
            EXPECT_EQ(move->getTaskState(), Task::Finished);
            EXPECT_TRUE(errors.empty());
            EXPECT_NEAR(state.commandPosition[5], target[5], 0.05 * 0.2 + 1e-5);
            continue;
        }
        EXPECT_LE(peak, limit) << "joint 6 passed the limit by " << peak - limit << " rad";
        const double rest = limit - state.commandPosition[5];
        EXPECT_GE(rest, 0.0);
        constexpr double kTail = 0.04;  // s
        EXPECT_LE(rest, still * kTail) << "at rest short of the limit";
        if (c.acc > 0.0) {
            EXPECT_LE(worstApproach, c.acc * kT) << "joint 6 ran onto the limit too fast to stop before it";
            EXPECT_LE(steepest, c.acc * 1.01) << "rad/s^2";
        }
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_EQ(state.commandVelocity[j], 0.0) << j;
        EXPECT_EQ(move->getTaskState(), Task::Error);
        ASSERT_GE(restTick, 0);
        EXPECT_LE(endTick - restTick, 50) << "ended long after coming to rest";
        EXPECT_EQ(follower.getCurrentTask(), nullptr);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code & 0xFFFFFFu, kJointLimitCode);
        char bound[96];
        std::snprintf(bound, sizeof bound, "joint 6: %.4f rad not in [%.4f, %.4f]", target[5], start[5] - 0.3, limit);
        EXPECT_NE(std::string(errors[0].detail).find(bound), std::string::npos) << errors[0].detail;
    }
    model.jointPosMin[5] = model.jointPosMax[5] = 0.0;
    model.jointAccLimit[5] = 0.0;
}

// The Cartesian law of a line knows nothing of the joints' speeds: a
// reduced speed of joint 1 (the safety configuration's less its tolerance,
// and at most nine tenths of the limit, which the soft monitor checks the
// measured speed against whatever the tolerance) is kept by slowing the whole line,
// so the flange stays on it and the move reaches its end with no record. A
// speed the line never reaches leaves every set-point as it was.
TEST_F(ServoMoveFollowerTest, ALinearServoKeepsEveryJointWithinItsSpeed) {
    const Joints start = commanded();
    const Joints target{start[0] + 0.05, start[1] - 0.04, start[2] + 0.03, start[3], start[4], start[5] + 0.2};
    const Pose from = flangeOf(chain, start);
    const Pose to = flangeOf(chain, target);
    const std::array<double, 3> d{to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);

    // Every tick's joints, until the move has ended; the flange on the
    // line all the way.
    const auto run = [&](std::vector<Joints>& ticks) {
        placeAt(start);
        ticks.clear();
        double offLine = 0.0;
        ServoMoveFollower follower(&model, &state);
        auto move = servo(ServoMoveTask::kServoL, to, 0.1, 100.0);
        Task::StateTask end = Task::Running;
        for (int k = 0; k < 5000 && end == Task::Running; ++k) {
            if (tick(follower, move) != 0) return Task::Error;
            ticks.push_back(commanded());
            const Pose p = flangeOf(chain, commanded());
            const std::array<double, 3> w{p[0] - from[0], p[1] - from[1], p[2] - from[2]};
            const double along = (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / len;
            double off2 = 0.0;
            for (std::size_t a = 0; a < 3; ++a) off2 += std::pow(w[a] - along * d[a] / len, 2);
            offLine = std::max(offLine, std::sqrt(off2));
            const Task::StateTask now = move->getTaskState();
            if (now == Task::Finished || now == Task::Error) end = now;
        }
        EXPECT_LT(offLine, kIkPrecision) << "m off the line";
        return end;
    };
    // The re-solved slowed step follows the share only to first order; the
    // whole line slows with it: it takes at least its length at the
    // joint's speed.
    expectJoint1WithinItsSpeed(start, target, run, 1e-3, 1.0);
}

// The joint law keeps each joint to the speed a line keeps it to: a
// reduced speed of joint 1 below the tolerance's floor (which leaves the
// planner's kept speed, the limit less its tolerance floored at the
// tolerance, above the limit itself) is kept to nine tenths of the limit,
// so that the soft monitor, which checks the measured speed against the
// limit whatever the tolerance, sees no breach. Each joint servo kind
// (joint target, pose reached in joint space, offset in the tool frame)
// still reaches its target with no record; a speed the move never reaches
// leaves every set-point as it was.
TEST_F(ServoMoveFollowerTest, JointServoKindsKeepEveryJointWithinItsSpeed) {
    const Joints start = commanded();
    const Joints target{start[0] + 0.05, start[1] - 0.04, start[2] + 0.03, start[3], start[4], start[5] + 0.2};
    // The tool is the flange here: the offset is the target's flange seen
    // from the start's.
    const struct {
        const char* name;
        std::int32_t type;
        Pose goal;
    } kinds[] = {
        {"a joint target", ServoMoveTask::kServoJ, target},
        {"a pose reached in joint space", ServoMoveTask::kServoJPos, flangeOf(chain, target)},
        {"an offset in the tool frame", ServoMoveTask::kServoTcp,
         relative(flangeOf(chain, start), flangeOf(chain, target))},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Every tick's joints, until the move has ended.
        const auto run = [&](std::vector<Joints>& ticks) {
            placeAt(start);
            ticks.clear();
            ServoMoveFollower follower(&model, &state);
            auto move = servo(kind.type, kind.goal, 1.0, 10.0);
            for (int k = 0; k < 20000; ++k) {
                if (tick(follower, move) != 0) return Task::Error;
                ticks.push_back(commanded());
                const Task::StateTask now = move->getTaskState();
                if (now == Task::Finished || now == Task::Error) return now;
            }
            return Task::Running;
        };
        // The joint law keeps the speed to rounding.
        expectJoint1WithinItsSpeed(start, target, run, 1e-9, 0.95);
    }
}

// Limits in force narrowed under a joint that stands beyond them: a joint
// servo move (joint target or pose) takes it back by its law, never onto
// the bound in one tick (a jump the drive cannot follow): to a target
// inside, which it reaches with no record, or to the bound, on which it
// rests and ends with the joint-limit record, for a target beyond.
TEST_F(ServoMoveFollowerTest, AJointServoMoveBringsAJointBeyondNarrowedLimitsBackByItsLaw) {
    const Joints start = commanded();
    constexpr double kVel = 1.0;  // rad/s
    const double bound = start[5] - 0.1;
    model.jointPosMin[5] = start[5] - 0.5;
    model.jointPosMax[5] = bound;
    const struct {
        const char* name;
        std::int32_t type;
        double to;  // joint 6's target, rad
        bool inside;
    } cases[] = {
        {"a joint target inside", ServoMoveTask::kServoJ, start[5] - 0.2, true},
        {"a pose inside", ServoMoveTask::kServoJPos, start[5] - 0.2, true},
        {"a joint target where it stands", ServoMoveTask::kServoJ, start[5], false},
        {"a joint target further out", ServoMoveTask::kServoJ, start[5] + 0.1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        Joints target = start;
        target[5] = c.to;
        auto move = servo(c.type, c.type == ServoMoveTask::kServoJ ? target : flangeOf(chain, target), kVel, 10.0);
        double longestStep = 0.0;
        double farthest = start[5];
        for (int k = 0; k < 3000 && move->getTaskState() != Task::Finished && move->getTaskState() != Task::Error;
             ++k) {
            const double before = state.commandPosition[5];
            ASSERT_EQ(tick(follower, move), 0) << "tick " << k;
            longestStep = std::max(longestStep, std::fabs(state.commandPosition[5] - before));
            farthest = std::max(farthest, state.commandPosition[5]);
        }
        // The law's speed is at most kVel: a tick's travel.
        EXPECT_LE(longestStep, kVel * kT * (1.0 + 1e-9)) << "a jump";
        EXPECT_LE(farthest, start[5]) << "further out";
        const std::vector<RCError> errors = drainErrors();
        if (c.inside) {
            EXPECT_EQ(move->getTaskState(), Task::Finished);
            EXPECT_TRUE(errors.empty());
            EXPECT_NEAR(state.commandPosition[5], c.to, 0.05 * std::fabs(c.to - start[5]) + kIkPrecision);
        } else {
            EXPECT_EQ(move->getTaskState(), Task::Error);
            EXPECT_TRUE(onlyJointLimitRecord(errors, 6));
            EXPECT_NEAR(state.commandPosition[5], bound, 1e-5);
        }
    }
    model.jointPosMin[5] = model.jointPosMax[5] = 0.0;
}

// Limits in force narrowed under a joint that stands beyond them: a line
// that brings it back inside is followed (to its end, or stopped on the
// way on its ramps), with no record and no jump onto the limit.
TEST_F(ServoMoveFollowerTest, ALineBringingAJointBackInsideTheLimitsInForceIsFollowed) {
    const Joints start = commanded();
    const Joints target{start[0] + 0.05, start[1] - 0.04, start[2] + 0.03, start[3], start[4], start[5] - 0.2};
    model.jointPosMin[5] = start[5] - 0.5;
    model.jointPosMax[5] = start[5] - 0.1;
    model.jointAccLimit[5] = 10.0;
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped on the way" : "to its end");
        placeAt(start);
        ServoMoveFollower follower(&model, &state);
        auto move = servo(ServoMoveTask::kServoL, flangeOf(chain, target), 0.1, 1.0);
        double longestStep = 0.0;
        for (int k = 0; k < 3000 && move->getTaskState() != Task::Finished && move->getTaskState() != Task::Error;
             ++k) {
            if (stopped && k == 40) move->setTaskStateCommand(TSC_Stop);
            const double before = state.commandPosition[5];
            ASSERT_EQ(tick(follower, move), 0) << "tick " << k;
            longestStep = std::max(longestStep, std::fabs(state.commandPosition[5] - before));
        }
        EXPECT_EQ(move->getTaskState(), Task::Finished);
        EXPECT_TRUE(drainErrors().empty());
        // The law's joint speed stays below 1 rad/s here: a tick's travel.
        EXPECT_LT(longestStep, 1.0 * 0.004) << "a jump";
        if (!stopped) { EXPECT_NEAR(state.commandPosition[5], target[5], 0.05 * 0.2 + 1e-5); }
    }
    model.jointPosMin[5] = model.jointPosMax[5] = 0.0;
    model.jointAccLimit[5] = 0.0;
}

// A stop asked while a joint runs fast towards its limit in force ends
// before the limit: the stop ramp the motion alone would choose (passing
// the limit by 0.014 rad for a joint move with the default gains and no
// averaging, by 0.005 rad for a braked line) gives way to a steeper one of
// the ramp's range; where even the steepest cannot stop the joint in time
// (a stiff law at 2 rad/s, 0.07 rad past on the chosen ramp, 0.02 rad on
// the steepest) it stands on the limit, as the law's own overshoot does.
// Each case stops the move on every tick of its approach, and the move
// ends finished with no record.
TEST_F(ServoMoveFollowerTest, AStopNearALimitInForceEndsBeforeIt) {
    const Joints start = commanded();
    const struct {
        const char* name;
        std::int32_t type;
        std::size_t joint;
        double kp, kd, smooth, vel, acc;
    } cases[] = {
        {"a joint move, default gains, no averaging", ServoMoveTask::kServoJ, 2, 200.0, 25.0, 1.0, 0.5, 5.0},
        {"a joint move, stiff, lightly damped", ServoMoveTask::kServoJ, 2, 2000.0, 10.0, 10.0, 2.0, 50.0},
        {"a linear move", ServoMoveTask::kServoL, 5, 200.0, 25.0, 1.0, 0.5, 5.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double limit = start[c.joint] + 0.1;
        model.jointPosMin[c.joint] = start[c.joint] - 0.3;
        model.jointPosMax[c.joint] = limit;
        model.jointAccLimit[c.joint] = 10.0;
        Joints target = start;
        target[c.joint] += 0.2;
        const bool linear = c.type == ServoMoveTask::kServoL;
        double worst = -1.0;
        int stops = 0;
        for (int stopAt = 1; stopAt < 300; ++stopAt) {
            placeAt(start);
            ServoMoveFollower follower(&model, &state);
            auto move = servo(c.type, linear ? flangeOf(chain, target) : target, c.vel, c.acc);
            move->kp = c.kp;
            move->kd = c.kd;
            move->smooth = c.smooth;
            double peak = start[c.joint];
            for (int k = 0; k < 2000 && move->getTaskState() != Task::Finished && move->getTaskState() != Task::Error;
                 ++k) {
                if (k == stopAt) move->setTaskStateCommand(TSC_Stop);
                ASSERT_EQ(tick(follower, move), 0);
                peak = std::max(peak, state.commandPosition[c.joint]);
            }
            // Only stops asked before the move has come to rest count.
            if (move->getTaskState() == Task::Error) break;
            ++stops;
            EXPECT_EQ(move->getTaskState(), Task::Finished) << "stopped at tick " << stopAt;
            EXPECT_EQ(state.commandVelocity[c.joint], 0.0);
            worst = std::max(worst, peak - limit);
            EXPECT_TRUE(drainErrors().empty());
        }
        EXPECT_GT(stops, 10);
        EXPECT_LE(worst, 0.0) << "a stop carried the joint past the limit by " << worst << " rad";
        drainErrors();
        model.jointPosMin[c.joint] = model.jointPosMax[c.joint] = 0.0;
        model.jointAccLimit[c.joint] = 0.0;
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
