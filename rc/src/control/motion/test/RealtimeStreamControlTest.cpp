// The real-time streaming controller on the six-axis test arm. Expected
// values come from the stream filters' own difference equations written out
// here (first order y = c y' + (1 - c) x with c = exp(-2 pi fc T); second
// order y = (1 + a1 + a2) x - a1 y' - a2 y'' with a1 = -2 e cos(w T
// sqrt(1 - z^2)), e = exp(-z w T), a2 = exp(-2 z w T)), their steady ramp lag
// L = -(a1 + 2 a2) / (1 + a1 + a2) samples, backward differences, the
// extrapolation rule for missing records, the stop ramp's closed form and an
// independent forward kinematics of the chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "MotionTestSupport.h"
#include "StreamFilterReference.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/model/RealtimeControlData.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/RealtimeStreamControl.h"
#include "control/task/motion/RealtimeControlTask.h"
#include "rtl/planner/test/PlannerTestArm.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using motiontest::drainErrors;
using v::mbl::PI;
using v::mbl::rad2deg;
using TaskPtr = std::shared_ptr<RealtimeControlTask>;

constexpr double kT = 0.004;
constexpr std::uint32_t kStreamErrorCode = 0x00030009;
constexpr double kRoomy = 1e9;

// The controller with its channels and steps in view, torque and force
// streams switched on so that their own steps can be tested (the controller
// refuses them while the drives' torque mode and a force consumer are
// missing; see EffortStreamsAreRefusedWhileUnavailable).
class Probe : public RealtimeStreamControl {
public:
    Probe(RobotModel* model, RobotState* state) : RealtimeStreamControl(model, state) {
        effortStreamsAvailable_ = true;
    }
    using RealtimeStreamControl::cartPosFiltered_;
    using RealtimeStreamControl::cartPosHandle;
    using RealtimeStreamControl::cartPosRaw_;
    using RealtimeStreamControl::cartPosSet_;
    using RealtimeStreamControl::dampIntegral_;
    using RealtimeStreamControl::jointAccSet_;
    using RealtimeStreamControl::jointJerkSet_;
    using RealtimeStreamControl::jointPosFiltered_;
    using RealtimeStreamControl::jointPosRaw_;
    using RealtimeStreamControl::jointPosSet_;
    using RealtimeStreamControl::jointTorqRaw_;
    using RealtimeStreamControl::jointVelRaw_;
    using RealtimeStreamControl::jointVelSet_;
};

// The second-order stream filter at the controller's damping and cycle.
motiontest::StreamFilterReference secondOrder(double fc, double y0) {
    return motiontest::StreamFilterReference(fc, RealtimeStreamControl::kFilterDamping, kT, y0);
}

double firstOrderGain(double fc) { return std::exp(-2.0 * v::mbl::PI * fc * kT); }

// A signal and its first three backward differences, the differences
// starting from the given previous values.
struct Derived {
    std::vector<double> y, v, a, j;
};
Derived differences(const std::vector<double>& y, double y0, double v0, double a0) {
    Derived d{y, {}, {}, {}};
    double py = y0, pv = v0, pa = a0;
    for (double x : y) {
        const double v = (x - py) / kT;
        const double a = (v - pv) / kT;
        d.v.push_back(v);
        d.a.push_back(a);
        d.j.push_back((a - pa) / kT);
        py = x;
        pv = v;
        pa = a;
    }
    return d;
}

class RealtimeStreamControlTest : public ::testing::Test {
protected:
    RealtimeStreamControlTest() : chain(plannertest::buildArm()) {
        savedJoints = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
        model.chain = &chain;
        roomyLimits();
        for (std::size_t j = 0; j < RobotModel::kMaxJoints; ++j) {
            model.joints[j].ratedTorque = 100.0 + 10.0 * j;
            model.joints[j].maxTorque = 300.0;
        }
        for (std::size_t j = 0; j < 6; ++j) {
            start[j] = plannertest::kStartJoints[j] / v::mbl::rad2deg;
            state.commandPosition[j] = start[j];
            state.jointPosition[j] = start[j];
        }
        state.motionMode.fill(RealtimeStreamControl::kCyclicPositionMode);
        state.motionModeCommand.fill(RealtimeStreamControl::kCyclicPositionMode);
        startPose = flangePose(state.commandPosition);
        state.cartCommandPose = startPose;
        state.flangePose = startPose;
        drainErrors();
    }
    ~RealtimeStreamControlTest() override {
        GlobalValue::s_joint_count = savedJoints;
        drainErrors();
    }

    void roomyLimits() {
        model.jointPosMax.fill(3.0);
        model.jointPosMin.fill(-3.0);
        model.jointSpeedLimit.fill(kRoomy);
        model.jointAccLimit.fill(kRoomy);
        model.jointJerkLimit.fill(kRoomy);
        model.jointTorqueLimit.fill(kRoomy);
        model.tcpSpeedLimit = kRoomy;
        model.tcpAccLimit = kRoomy;
        model.tcpJerkLimit = kRoomy;
        model.tcpForceLimit = kRoomy;
    }
    // The flange pose of the first six joints by the chain's own forward
    // kinematics (m, rad).
    std::array<double, 6> flangePose(const JointVector& q) const { return motiontest::flangePoseSi(chain, q); }
    static TaskPtr task(int mode, double bandwidth, double lostTime = 0.0) {
        auto t = std::make_shared<RealtimeControlTask>();
        t->mode = mode;
        t->filter_bandwidth = bandwidth;
        t->com_lost_time = lostTime;
        return t;
    }
    // One tick as the task runs it: the record, init, execute.
    static int tick(Probe& c, const TaskPtr& t, RealtimeControlData record) {
        c.setRtControlData(record);
        c.init(t);
        return c.execute(t);
    }
    static RealtimeControlData silent() { return RealtimeControlData{}; }
    RealtimeControlData jointRecord() const {
        RealtimeControlData d;
        for (std::size_t j = 0; j < 6; ++j) d.joint_pos_cmd[j] = start[j];
        d.status = true;
        return d;
    }
    RealtimeControlData poseRecord() const {
        RealtimeControlData d;
        for (std::size_t c = 0; c < 6; ++c) d.cart_pos_tool_wobj_cmd[c] = startPose[c];
        d.status = true;
        return d;
    }

    int savedJoints = 0;
    v::kdl::Chain chain;
    RobotModel model;
    RobotState state;
    JointVector start{};
    std::array<double, 6> startPose{};
};

TEST_F(RealtimeStreamControlTest, JointRampIsFollowedWithTheFilterLagAndItsExactSpeed) {
    struct Case {
        const char* name;
        double bandwidth;  // Hz
        std::size_t joint;
        double rate;  // rad/s
    } const cases[] = {
        {"10 Hz on joint 1", 10.0, 0, 0.2},
        {"25 Hz on joint 3, downwards", 25.0, 2, -0.3},
        {"100 Hz (the default) on joint 6", 100.0, 5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.commandPosition = start;
        Probe ctl(&model, &state);
        const TaskPtr t = task(RealtimeControlTask::kJointPosition, c.bandwidth);
        auto filter = secondOrder(c.bandwidth, start[c.joint]);
        double previous = start[c.joint];
        constexpr int kTicks = 400;
        for (int k = 1; k <= kTicks; ++k) {
            RealtimeControlData d = jointRecord();
            d.joint_pos_cmd[c.joint] = start[c.joint] + c.rate * k * kT;
            ASSERT_EQ(0, tick(ctl, t, d)) << k;
            const double y = filter.step(d.joint_pos_cmd[c.joint]);
            // The filter's recursion from the primed start, tick by tick.
            ASSERT_NEAR(y, ctl.jointPosFiltered_[c.joint], 1e-12) << k;
            ASSERT_NEAR((y - previous) / kT, ctl.jointVelSet_[c.joint], 1e-8) << k;
            previous = y;
        }
        const double raw = start[c.joint] + c.rate * kTicks * kT;
        EXPECT_NEAR(raw - c.rate * kT * filter.lagSamples(), state.commandPosition[c.joint], 1e-9);
        EXPECT_NEAR(c.rate, state.commandVelocity[c.joint], 1e-9);
        EXPECT_NEAR(0.0, state.commandAcceleration[c.joint], 1e-6);
        EXPECT_NEAR(0.0, ctl.jointJerkSet_[c.joint], 1e-3);
        for (std::size_t j = 0; j < 6; ++j) {
            if (j == c.joint) continue;
            // A held joint: the filter gives its value back to rounding.
            EXPECT_NEAR(start[j], state.commandPosition[j], 1e-12) << j;
            EXPECT_NEAR(0.0, state.commandVelocity[j], 1e-9) << j;
        }
        const std::array<double, 6> pose = flangePose(state.commandPosition);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(pose[i], state.cartCommandPose[i], 1e-9) << i;
        EXPECT_EQ(Task::Running, t->getTaskState());
    }
}

// A velocity stream's speed passes the first-order filter (y_k = v (1 -
// c^k) from rest) and its position is the running sum T (y_1 + ... + y_k) =
// T v (k - c (1 - c^k) / (1 - c)) from where the command stood.
TEST_F(RealtimeStreamControlTest, VelocityStreamsIntegrateTheirFilteredSpeed) {
    struct Case {
        const char* name;
        int mode;
        std::size_t channel;
        double speed;  // rad/s or m/s
    } const cases[] = {
        {"joint 2 velocity", RealtimeControlTask::kJointVelocity, 1, -0.4},
        {"flange z velocity", RealtimeControlTask::kCartesianVelocity, 2, 0.05},
    };
    constexpr double kBw = 12.0;
    constexpr int kTicks = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.commandPosition = start;
        state.commandVelocity.fill(0.0);
        state.cartCommandPose = startPose;
        state.cartCommandVelocity.fill(0.0);
        Probe ctl(&model, &state);
        const TaskPtr t = task(c.mode, kBw);
        RealtimeControlData d;
        d.joint_vel_cmd[c.channel] = c.speed;
        d.cart_vel_tool_wobj_cmd[c.channel] = c.speed;
        d.status = true;
        for (int k = 0; k < kTicks; ++k) ASSERT_EQ(0, tick(ctl, t, d)) << k;
        const double g = firstOrderGain(kBw);
        const double speed = c.speed * (1.0 - std::pow(g, kTicks));
        const double travel = kT * c.speed * (kTicks - g * (1.0 - std::pow(g, kTicks)) / (1.0 - g));
        if (c.mode == RealtimeControlTask::kJointVelocity) {
            EXPECT_NEAR(start[c.channel] + travel, state.commandPosition[c.channel], 1e-12);
            EXPECT_NEAR(speed, state.commandVelocity[c.channel], 1e-12);
        } else {
            EXPECT_NEAR(startPose[c.channel] + travel, state.cartCommandPose[c.channel], 1e-12);
            EXPECT_NEAR(speed, state.cartCommandVelocity[c.channel], 1e-12);
            const std::array<double, 6> pose = flangePose(state.commandPosition);
            for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(state.cartCommandPose[i], pose[i], 1e-6) << i;
        }
    }
}

// After three fresh records x3, x4, x5 of a channel a missing record moves
// it by T v + T^2 a / 2 (v and a the last two differences), every missing
// record alike; a velocity stream moves by T times its last slope; a torque
// stream holds.
TEST_F(RealtimeStreamControlTest, MissingRecordsAreBridgedByTheLastEstimates) {
    enum Kind { kPosition, kVelocity, kHold };
    struct Case {
        const char* name;
        int mode;
        Kind kind;
        int gaps;
    } const cases[] = {
        {"joint position, one missing", RealtimeControlTask::kJointPosition, kPosition, 1},
        {"joint position, three missing", RealtimeControlTask::kJointPosition, kPosition, 3},
        {"joint velocity, two missing", RealtimeControlTask::kJointVelocity, kVelocity, 2},
        {"joint torque, two missing", RealtimeControlTask::kJointTorque, kHold, 2},
        {"flange x, two missing", RealtimeControlTask::kCartesianPose, kPosition, 2},
    };
    constexpr std::size_t kChannel = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.commandPosition = start;
        state.cartCommandPose = startPose;
        Probe ctl(&model, &state);
        const TaskPtr t = task(c.mode, 30.0);
        const double base = c.mode == RealtimeControlTask::kCartesianPose ? startPose[kChannel] : start[kChannel];
        std::vector<double> x;
        for (int k = 1; k <= 6; ++k) {
            RealtimeControlData d = c.mode == RealtimeControlTask::kCartesianPose ? poseRecord() : jointRecord();
            const double value = base + 0.001 * k + 0.0002 * k * k;
            x.push_back(value);
            d.joint_pos_cmd[kChannel] = value;
            d.joint_vel_cmd[kChannel] = value;
            d.joint_torq_cmd[kChannel] = value;
            d.cart_pos_tool_wobj_cmd[kChannel] = value;
            ASSERT_EQ(0, tick(ctl, t, d)) << k;
        }
        const double x5 = x[5], x4 = x[4], x3 = x[3];
        for (int g = 1; g <= c.gaps; ++g) {
            ASSERT_EQ(0, tick(ctl, t, silent())) << g;
            double expected = x5;
            if (c.kind == kPosition) {
                const double v = (x5 - x4) / kT;
                const double a = (x5 - 2.0 * x4 + x3) / (kT * kT);
                expected = x5 + g * (kT * v + 0.5 * kT * kT * a);
            } else if (c.kind == kVelocity) {
                expected = x5 + g * kT * (x5 - x4) / kT;
            }
            const double raw = c.mode == RealtimeControlTask::kJointPosition   ? ctl.jointPosRaw_[kChannel]
                               : c.mode == RealtimeControlTask::kJointVelocity ? ctl.jointVelRaw_[kChannel]
                               : c.mode == RealtimeControlTask::kJointTorque   ? ctl.jointTorqRaw_[kChannel]
                                                                                : ctl.cartPosRaw_[kChannel];
            EXPECT_NEAR(expected, raw, 1e-12) << "gap " << g;
        }
        EXPECT_TRUE(drainErrors().empty());
    }
}

// A client that falls silent mid-motion: the missing records are bridged
// at the last speed v for the silence its loss check allows, at most 0.5 s
// (125 ticks), and that long when the check is off; then the channel runs
// down the stop ramp's closed form from v at rest acceleration (D = 100
// deg/s^2, J = 5000 deg/s^3, a length in mm): v sqrt(v / J) up to
// v = D^2 / J, else v^2 / (2 D) + v D / (2 J). The arm
// comes to rest there and holds while the silence lasts; a velocity
// stream's first-order filter adds its lag, c / (1 - c) T v. The task runs
// on, no error is raised.
TEST_F(RealtimeStreamControlTest, AStreamSilentPastItsBridgeComesToRestAndHolds) {
    struct Case {
        const char* name;
        int mode;
        std::size_t channel;
        double speed;     // rad/s or m/s
        double unit;      // the ramp's units per rad or m
        double lostTime;  // s
        int bridged;      // ticks
    } const cases[] = {
        {"joint 3 position at 10 deg/s", RealtimeControlTask::kJointPosition, 2, 10.0 / rad2deg, rad2deg, 0.0, 125},
        {"joint 5 position at 1.5 deg/s, the ramp's short form", RealtimeControlTask::kJointPosition, 4,
         -1.5 / rad2deg, rad2deg, 0.0, 125},
        {"joint 2 velocity at 12 deg/s", RealtimeControlTask::kJointVelocity, 1, 12.0 / rad2deg, rad2deg, 0.0, 125},
        {"flange x position at 20 mm/s", RealtimeControlTask::kCartesianPose, 0, 0.02, 1000.0, 0.0, 125},
        {"joint 3 position, a loss time of 1e9 s", RealtimeControlTask::kJointPosition, 2, 10.0 / rad2deg, rad2deg,
         1e9, 125},
    };
    constexpr double kBw = 30.0;
    constexpr int kRecords = 100;
    constexpr int kSilentTicks = 800;
    constexpr double kRampDecel = 100.0;  // per s^2, in the ramp's units
    constexpr double kRampJerk = 5000.0;  // per s^3
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.commandPosition = start;
        state.commandVelocity.fill(0.0);
        state.commandAcceleration.fill(0.0);
        state.cartCommandPose = startPose;
        state.cartCommandVelocity.fill(0.0);
        state.cartCommandAcceleration.fill(0.0);
        Probe ctl(&model, &state);
        const TaskPtr t = task(c.mode, kBw, c.lostTime);
        const bool cartesian = c.mode == RealtimeControlTask::kCartesianPose;
        const bool velocity = c.mode == RealtimeControlTask::kJointVelocity;
        const double base = cartesian ? startPose[c.channel] : start[c.channel];
        for (int k = 1; k <= kRecords; ++k) {
            RealtimeControlData d = cartesian ? poseRecord() : jointRecord();
            d.joint_pos_cmd[c.channel] = base + c.speed * k * kT;
            d.joint_vel_cmd[c.channel] = c.speed;
            d.cart_pos_tool_wobj_cmd[c.channel] = base + c.speed * k * kT;
            ASSERT_EQ(0, tick(ctl, t, d)) << k;
        }
        auto position = [&] { return cartesian ? ctl.cartPosSet_[c.channel] : ctl.jointPosSet_[c.channel]; };
        const double last = velocity ? position() : base + c.speed * kRecords * kT;
        std::vector<double> held;
        for (int k = 0; k < kSilentTicks; ++k) {
            ASSERT_EQ(0, tick(ctl, t, silent())) << k;
            ASSERT_EQ(Task::Running, t->getTaskState());
            if (k >= kSilentTicks - 10) held.push_back(position());
        }
        const double v = std::fabs(c.speed) * c.unit;
        const double ramp = v <= kRampDecel * kRampDecel / kRampJerk
                                ? v * std::sqrt(v / kRampJerk)
                                : v * v / (2.0 * kRampDecel) + v * kRampDecel / (2.0 * kRampJerk);
        const double g = firstOrderGain(kBw);
        const double lag = velocity ? g / (1.0 - g) * kT * v : 0.0;
        const double travel = (c.bridged * kT * v + ramp + lag) / c.unit;
        const double direction = c.speed > 0.0 ? 1.0 : -1.0;
        // The ramp's and a velocity stream's integrator's sampling: a tick
        // of travel each.
        EXPECT_NEAR(last + direction * travel, held.back(), 2.0 * std::fabs(c.speed) * kT)
            << "rest past the last record, expected travel " << travel;
        for (double p : held) EXPECT_NEAR(held.back(), p, 1e-12) << "held at rest";
        EXPECT_TRUE(drainErrors().empty());
    }
}

// The stream's rx or rz crosses +-pi: the channel carries on past pi, the
// filter sees no jump, and the reported set-point is the angle in [-pi, pi].
TEST_F(RealtimeStreamControlTest, OrientationCrossingPiReachesTheFilterWithoutAJump) {
    struct Case {
        const char* name;
        std::size_t component;
        double direction;  // +1 crosses +pi upwards, -1 crosses -pi downwards
    } const cases[] = {
        {"rx upwards across +pi", 3, 1.0},
        {"rz downwards across -pi", 5, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double from = c.direction * (v::mbl::PI - 0.05);
        state.cartCommandPose = startPose;
        state.cartCommandPose[c.component] = from;
        Probe ctl(&model, &state);
        ctl.init(task(RealtimeControlTask::kCartesianPose, 30.0));
        double previousFiltered = from;
        for (int k = 1; k <= 10; ++k) {
            const double unwrappedValue = from + c.direction * 0.01 * k;
            RealtimeControlData d = poseRecord();
            d.cart_pos_tool_wobj_cmd[c.component] = std::atan2(std::sin(unwrappedValue), std::cos(unwrappedValue));
            ctl.setRtControlData(d);
            ctl.cartPosHandle();
            EXPECT_NEAR(unwrappedValue, ctl.cartPosRaw_[c.component], 1e-12) << k;
            const double filtered = ctl.cartPosFiltered_[c.component];
            EXPECT_LT(std::fabs(filtered - previousFiltered), 0.02) << k;
            EXPECT_NEAR(std::atan2(std::sin(filtered), std::cos(filtered)), ctl.cartPosSet_[c.component], 1e-12) << k;
            EXPECT_LE(std::fabs(ctl.cartPosSet_[c.component]), v::mbl::PI) << k;
            previousFiltered = filtered;
        }
        EXPECT_GT(std::fabs(ctl.cartPosRaw_[c.component]), v::mbl::PI);  // really crossed
    }
}

TEST_F(RealtimeStreamControlTest, StreamIsLostOnTheTickTheSilenceReachesTheLimit) {
    struct Case {
        const char* name;
        double lostTime;
        int failingSilentTick;  // 0: never within the run
    } const cases[] = {
        {"default 0.02 s: the sixth silent tick fails", 0.02, 6},
        {"0.1 s: the twenty-sixth", 0.1, 26},
        {"0 switches the watch off", 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.commandPosition = start;
        Probe ctl(&model, &state);
        const TaskPtr t = task(RealtimeControlTask::kJointPosition, 50.0, c.lostTime);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(0, tick(ctl, t, jointRecord()));
        int failed = 0;
        for (int k = 1; k <= 60 && failed == 0; ++k) {
            const JointVector before = state.commandPosition;
            const int rc = tick(ctl, t, silent());
            if (rc != 0) {
                failed = k;
                EXPECT_EQ(static_cast<int>(kStreamErrorCode), rc);
                EXPECT_EQ(before, state.commandPosition);  // nothing else ran
            }
        }
        EXPECT_EQ(c.failingSilentTick, failed);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(c.failingSilentTick == 0 ? 0u : 1u, errors.size());
        if (!errors.empty()) {
            EXPECT_EQ(kStreamErrorCode, errors[0].code);
            EXPECT_STREQ("Realtime control error", errors[0].message);
            EXPECT_STREQ("Realtime communication lost", errors[0].detail);
            EXPECT_FALSE(errors[0].getTarFolder());
            EXPECT_EQ(RCError::STOP, errors[0].getRCErrorEvent());
        }
    }
}

// The first tick whose set-points break a limit fails with that limit's
// record (position, then speed, acceleration and jerk, joint by joint) and
// writes no command. The expected tick comes from the filters written out
// above and the rule's order.
TEST_F(RealtimeStreamControlTest, FirstSetPointBeyondALimitFailsBeforeItIsCommanded) {
    struct Expect {
        int tick;
        const char* detail;
    };
    // First tick of a joint channel breaking position, speed, acceleration or
    // jerk, in the rule's order.
    auto jointRule = [](const Derived& d, double lo, double hi, double speed, double acc, double jerk, bool positions) {
        for (std::size_t k = 0; k < d.y.size(); ++k) {
            if (positions && (d.y[k] > hi || d.y[k] < lo))
                return Expect{static_cast<int>(k) + 1, "Command joint position exceeds limit"};
            if (std::fabs(d.v[k]) > speed) return Expect{static_cast<int>(k) + 1, "Command joint speed exceeds limit"};
            if (std::fabs(d.a[k]) > acc)
                return Expect{static_cast<int>(k) + 1, "Command joint acceleration exceeds limit"};
            if (std::fabs(d.j[k]) > jerk) return Expect{static_cast<int>(k) + 1, "Command joint jerk exceeds limit"};
        }
        return Expect{0, ""};
    };
    constexpr int kTicks = 80;
    constexpr double kBw = 20.0;
    // A step of the second-order filter from p0 to p0 + step.
    auto positionStep = [&](double p0, double step) {
        auto f = secondOrder(kBw, p0);
        std::vector<double> y;
        for (int k = 0; k < kTicks; ++k) y.push_back(f.step(p0 + step));
        return differences(y, p0, 0.0, 0.0);
    };
    // A first-order filter's answer to a step from 0 to `step` (closed form).
    auto firstOrderStep = [&](double step) {
        std::vector<double> y;
        for (int k = 1; k <= kTicks; ++k) y.push_back(step * (1.0 - std::pow(firstOrderGain(kBw), k)));
        return y;
    };
    struct Case {
        const char* name;
        int mode;
        std::function<void(RobotModel&)> limits;
        std::function<void(RealtimeControlData&)> stream;
        std::function<Expect()> expected;
    };
    const std::size_t j3 = 2, j2 = 1, j4 = 3, j5 = 4, j6 = 5, j1 = 0;
    const std::vector<Case> cases = {
        {"joint 3 above its upper position limit", RealtimeControlTask::kJointPosition,
         [&](RobotModel& m) { m.jointPosMax[j3] = start[j3] + 0.03; },
         [&](RealtimeControlData& d) { d.joint_pos_cmd[j3] = start[j3] + 0.05; },
         [&] { return jointRule(positionStep(start[j3], 0.05), -3.0, start[j3] + 0.03, kRoomy, kRoomy, kRoomy, true); }},
        {"joint 2 below its lower position limit", RealtimeControlTask::kJointPosition,
         [&](RobotModel& m) { m.jointPosMin[j2] = start[j2] - 0.02; },
         [&](RealtimeControlData& d) { d.joint_pos_cmd[j2] = start[j2] - 0.05; },
         [&] { return jointRule(positionStep(start[j2], -0.05), start[j2] - 0.02, 3.0, kRoomy, kRoomy, kRoomy, true); }},
        {"joint 4 speed, the position also beyond later", RealtimeControlTask::kJointPosition,
         [&](RobotModel& m) {
             m.jointSpeedLimit[j4] = 3.0;
             m.jointPosMax[j4] = start[j4] + 0.04;
         },
         [&](RealtimeControlData& d) { d.joint_pos_cmd[j4] = start[j4] + 0.1; },
         [&] { return jointRule(positionStep(start[j4], 0.1), -3.0, start[j4] + 0.04, 3.0, kRoomy, kRoomy, true); }},
        {"joint 5 acceleration", RealtimeControlTask::kJointPosition,
         [&](RobotModel& m) { m.jointAccLimit[j5] = 300.0; },
         [&](RealtimeControlData& d) { d.joint_pos_cmd[j5] = start[j5] + 0.05; },
         [&] { return jointRule(positionStep(start[j5], 0.05), -3.0, 3.0, kRoomy, 300.0, kRoomy, true); }},
        {"joint 6 jerk", RealtimeControlTask::kJointPosition,
         [&](RobotModel& m) { m.jointJerkLimit[j6] = 5e4; },
         [&](RealtimeControlData& d) { d.joint_pos_cmd[j6] = start[j6] + 0.02; },
         [&] { return jointRule(positionStep(start[j6], 0.02), -3.0, 3.0, kRoomy, kRoomy, 5e4, true); }},
        {"joint 1 speed of a velocity stream", RealtimeControlTask::kJointVelocity,
         [&](RobotModel& m) { m.jointSpeedLimit[j1] = 1.5; },
         [&](RealtimeControlData& d) { d.joint_vel_cmd[j1] = 2.0; },
         [&] {
             const std::vector<double> v = firstOrderStep(2.0);
             for (std::size_t k = 0; k < v.size(); ++k)
                 if (v[k] > 1.5) return Expect{static_cast<int>(k) + 1, "Command joint speed exceeds limit"};
             return Expect{0, ""};
         }},
        {"joint 2 torque", RealtimeControlTask::kJointTorque,
         [&](RobotModel& m) { m.jointTorqueLimit[j2] = 60.0; },
         [&](RealtimeControlData& d) { d.joint_torq_cmd[j2] = -100.0; },
         [&] {
             const std::vector<double> tq = firstOrderStep(-100.0);
             for (std::size_t k = 0; k < tq.size(); ++k)
                 if (std::fabs(tq[k]) > 60.0) return Expect{static_cast<int>(k) + 1, "Command joint torque exceeds limit"};
             return Expect{0, ""};
         }},
        {"flange velocity norm", RealtimeControlTask::kCartesianVelocity,
         [&](RobotModel& m) { m.tcpSpeedLimit = 0.04; },
         [&](RealtimeControlData& d) {
             d.cart_vel_tool_wobj_cmd[0] = 0.03;
             d.cart_vel_tool_wobj_cmd[1] = 0.04;
         },
         [&] {
             const std::vector<double> n = firstOrderStep(0.05);  // the norm filters like its parts
             for (std::size_t k = 0; k < n.size(); ++k)
                 if (n[k] > 0.04) return Expect{static_cast<int>(k) + 1, "Command cartesian velocity exceeds limit"};
             return Expect{0, ""};
         }},
        {"tool force norm", RealtimeControlTask::kCartesianForce,
         [&](RobotModel& m) { m.tcpForceLimit = 45.0; },
         [&](RealtimeControlData& d) {
             d.cart_ft_cmd[1] = 30.0;
             d.cart_ft_cmd[2] = -40.0;
             d.cart_ft_cmd[4] = 500.0;  // a torque component is not tested
         },
         [&] {
             const std::vector<double> n = firstOrderStep(50.0);
             for (std::size_t k = 0; k < n.size(); ++k)
                 if (n[k] > 45.0) return Expect{static_cast<int>(k) + 1, "Command tool force exceeds limit"};
             return Expect{0, ""};
         }},
        {"a joint value that is not a number", RealtimeControlTask::kJointPosition, [](RobotModel&) {},
         [&](RealtimeControlData& d) { d.joint_pos_cmd[j2] = std::nan(""); },
         [] { return Expect{1, "Command joint position exceeds limit"}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        roomyLimits();
        c.limits(model);
        state.commandPosition = start;
        state.commandVelocity.fill(0.0);
        state.commandAcceleration.fill(0.0);
        state.commandTorque.fill(0.0);
        state.cartCommandPose = startPose;
        state.cartCommandVelocity.fill(0.0);
        state.cartCommandAcceleration.fill(0.0);
        Probe ctl(&model, &state);
        const TaskPtr t = task(c.mode, kBw);
        const Expect e = c.expected();
        ASSERT_GT(e.tick, 0);
        int failed = 0;
        for (int k = 1; k <= kTicks && failed == 0; ++k) {
            RealtimeControlData d = c.mode == RealtimeControlTask::kCartesianPose ? poseRecord() : jointRecord();
            c.stream(d);
            const RobotState before = state;
            if (tick(ctl, t, d) != 0) {
                failed = k;
                EXPECT_EQ(before.commandPosition, state.commandPosition);
                EXPECT_EQ(before.commandTorque, state.commandTorque);
                EXPECT_EQ(before.cartCommandPose, state.cartCommandPose);
            }
        }
        EXPECT_EQ(e.tick, failed);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(kStreamErrorCode, errors[0].code);
        EXPECT_STREQ(e.detail, errors[0].detail);
        EXPECT_TRUE(errors[0].getTarFolder());
        EXPECT_EQ(RCError::STOP, errors[0].getRCErrorEvent());
        for (double q : state.commandPosition) EXPECT_TRUE(std::isfinite(q));
    }
}

// The ramp of the category-1 stop with the limits it picks itself from the
// start speed v0 (deg/s) at rest acceleration: D = v0^2 / 10 kept within
// [100, 3000] (J = 50 D inside, 5000 and 150000 at the bounds). From a steady
// speed the stop lasts v0 / D + D / J and covers v0 / 2 of that time.
TEST_F(RealtimeStreamControlTest, StopAbortAndPauseBringEveryJointToRest) {
    struct Case {
        const char* name;
        TaskStateCommand command;
        Task::StateTask atRest;
    } const cases[] = {
        {"stop finishes", TSC_Stop, Task::Finished},
        {"abort finishes", TSC_Abort, Task::Finished},
        {"pause holds the stream at rest", TSC_Pause, Task::Paused},
    };
    const double rates[6] = {0.5, 0.0, 0.0, -0.8, 0.0, 1.2};  // rad/s
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.commandPosition = start;
        state.commandVelocity.fill(0.0);
        state.commandAcceleration.fill(0.0);
        Probe ctl(&model, &state);
        const TaskPtr t = task(RealtimeControlTask::kJointPosition, 20.0);
        int k = 0;
        auto record = [&] {
            RealtimeControlData d = jointRecord();
            for (std::size_t j = 0; j < 6; ++j) d.joint_pos_cmd[j] = start[j] + rates[j] * k * kT;
            return d;
        };
        for (; k < 300; ++k) ASSERT_EQ(0, tick(ctl, t, record()));
        const JointVector q0 = state.commandPosition;
        t->setTaskStateCommand(c.command);
        std::vector<JointVector> vel;
        while (t->getTaskState() != c.atRest && k < 1000) {
            ++k;
            ASSERT_EQ(0, tick(ctl, t, record()));
            vel.push_back(state.commandVelocity);
        }
        ASSERT_EQ(c.atRest, t->getTaskState());
        EXPECT_EQ(c.atRest == Task::Finished, ctl.idle());
        std::size_t lastMoving = 0;
        for (std::size_t j = 0; j < 6; ++j) {
            const double v0 = rates[j] * v::mbl::rad2deg;
            std::size_t rest = vel.size();
            while (rest > 0 && vel[rest - 1][j] == 0.0) --rest;
            lastMoving = std::max(lastMoving, rest);
            EXPECT_DOUBLE_EQ(0.0, state.commandVelocity[j]) << j;
            if (v0 == 0.0) {
                EXPECT_EQ(0u, rest) << j;
                EXPECT_DOUBLE_EQ(q0[j], state.commandPosition[j]) << j;
                continue;
            }
            double D = std::clamp(v0 * v0 / 10.0, 100.0, 3000.0);
            const double J = D <= 100.0 ? 5000.0 : D >= 3000.0 ? 150000.0 : 50.0 * D;
            const double duration = std::fabs(v0) / D + D / J;
            EXPECT_NEAR(duration, static_cast<double>(rest) * kT, 2 * kT) << j;
            const double travel = (state.commandPosition[j] - q0[j]) * v::mbl::rad2deg;
            EXPECT_NEAR(v0 / 2.0 * duration, travel, std::fabs(v0) * 2 * kT) << j;
        }
        // Finished (or paused) on the tick after the last ramp came to rest.
        EXPECT_EQ(lastMoving + 2, vel.size());
        const std::array<double, 6> pose = flangePose(state.commandPosition);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(pose[i], state.cartCommandPose[i], 1e-9) << i;
        EXPECT_TRUE(drainErrors().empty());
    }
}

// A pause holds the arm where its stop left it, without a stream to watch,
// until a stop ends the task or a resume hands the arm back to the stream.
// Whether the stop had come to rest or was still ramping, the stream
// continues from the commands as they are: the first commanded position is
// the filter's first step from there, p + (1 + a1 + a2)(x - p), never the
// set-point the stream reached meanwhile.
TEST_F(RealtimeStreamControlTest, PausedStreamHoldsAndResumesFromThePresentCommands) {
    struct Case {
        const char* name;
        int pauseTicks;  // ticks under the pause before the resume; 0: until at rest and a silent hold
        TaskStateCommand resume;
    } const cases[] = {
        {"resume in the middle of the ramp", 50, TSC_Resume},
        {"the pause command withdrawn in the middle of the ramp", 50, TSC_None},
        {"resume from the held pause", 0, TSC_Resume},
    };
    const double fc = 20.0;
    const double rates[6] = {0.5, 0.0, -0.3, 0.0, 0.0, 0.7};  // rad/s
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.commandPosition = start;
        state.commandVelocity.fill(0.0);
        state.commandAcceleration.fill(0.0);
        Probe ctl(&model, &state);
        const TaskPtr t = task(RealtimeControlTask::kJointPosition, fc, 0.02);
        int k = 0;
        auto record = [&] {
            RealtimeControlData d = jointRecord();
            for (std::size_t j = 0; j < 6; ++j) d.joint_pos_cmd[j] = start[j] + rates[j] * k * kT;
            return d;
        };
        for (; k < 300; ++k) ASSERT_EQ(0, tick(ctl, t, record()));
        t->setTaskStateCommand(TSC_Pause);
        if (c.pauseTicks == 0) {
            while (t->getTaskState() != Task::Paused && k < 1000) {
                ++k;
                ASSERT_EQ(0, tick(ctl, t, record()));
            }
            ASSERT_EQ(Task::Paused, t->getTaskState());
            // Held: no stream is expected, so silence is no loss, and
            // nothing moves.
            const RobotState held = state;
            for (int i = 0; i < 50; ++i) ASSERT_EQ(0, tick(ctl, t, silent()));
            EXPECT_EQ(Task::Paused, t->getTaskState());
            EXPECT_FALSE(ctl.idle());
            EXPECT_EQ(held.commandPosition, state.commandPosition);
            EXPECT_EQ(held.commandVelocity, state.commandVelocity);
            EXPECT_EQ(held.cartCommandPose, state.cartCommandPose);
        } else {
            for (int i = 0; i < c.pauseTicks; ++i, ++k) ASSERT_EQ(0, tick(ctl, t, record()));
            ASSERT_EQ(Task::Running, t->getTaskState());
        }
        const JointVector p = state.commandPosition;
        t->setTaskStateCommand(c.resume);
        ++k;
        const RealtimeControlData x = record();
        ASSERT_EQ(0, tick(ctl, t, x));
        EXPECT_EQ(Task::Running, t->getTaskState());
        for (std::size_t j = 0; j < 6; ++j) {
            const double expected = secondOrder(fc, p[j]).step(x.joint_pos_cmd[j]);
            EXPECT_NEAR(expected, state.commandPosition[j], 1e-12) << j;
            EXPECT_NEAR((expected - p[j]) / kT, state.commandVelocity[j], 1e-8) << j;
        }
        EXPECT_TRUE(drainErrors().empty());
    }
}

TEST_F(RealtimeStreamControlTest, AStopEndsAHeldPauseOnItsFirstTick) {
    Probe ctl(&model, &state);
    const TaskPtr t = task(RealtimeControlTask::kJointPosition, 20.0, 0.02);
    RealtimeControlData d = jointRecord();
    for (int k = 1; k <= 100; ++k) {
        d.joint_pos_cmd[0] = start[0] + 0.4 * k * kT;
        ASSERT_EQ(0, tick(ctl, t, d));
    }
    t->setTaskStateCommand(TSC_Pause);
    for (int k = 0; k < 500 && t->getTaskState() != Task::Paused; ++k) ASSERT_EQ(0, tick(ctl, t, d));
    ASSERT_EQ(Task::Paused, t->getTaskState());
    const JointVector rest = state.commandPosition;
    for (int k = 0; k < 20; ++k) ASSERT_EQ(0, tick(ctl, t, silent()));
    t->setTaskStateCommand(TSC_Stop);
    ASSERT_EQ(0, tick(ctl, t, silent()));
    EXPECT_EQ(Task::Finished, t->getTaskState());
    EXPECT_TRUE(ctl.idle());
    EXPECT_EQ(rest, state.commandPosition);
    EXPECT_TRUE(drainErrors().empty());
}

// A client's stop meets the stream in whatever state its feed left it: the
// ring run dry for a while (the missing records bridged), records still
// queued behind the stop, a late feed that catches up in a burst, the stop
// on the tick of the last record. The stream is a cycloid of every joint
// (q = A (s - sin(2 pi s) / (2 pi)), s = t / P), stopped while it is well
// under way, with the arm's limits as the arm cycle derives them (speed as
// configured, acceleration 20 times the speed, jerk 20 times the
// acceleration). Each tick takes at most one record, as the task does.
// The commanded joints' backward differences (from the primed rest on)
// never exceed the limits; where late records step the stream back behind
// its bridge, that step is refused before it is commanded. Otherwise the
// stop ends within the ramp's time from
// the fastest joint's speed: 2 sqrt(v / J) up to v = D^2 / J, else
// v / D + D / J at the ramp's own D = 100 deg/s^2 and J = 5000 deg/s^3, plus
// one tick for the rest and two for the acceleration the ramp starts with.
TEST_F(RealtimeStreamControlTest, StopFromAnyFeedStateKeepsTheJointLimitsAndEndsOnTime) {
    static constexpr const char* kJointAcc = "Command joint acceleration exceeds limit";
    struct Case {
        const char* name;
        int dryTicks;      // ticks with an empty ring just before the stop
        int queued;        // records still in the ring when the stop arrives
        int lateBy;        // the feed resumes this many records before where it stopped
        bool skipAhead;    // the resumed feed streams by the client's clock (the missed records are gone)
        const char* refused;  // the limit a step is refused for; none: the stop runs to its end
    } const cases[] = {
        {"steady feed, nothing queued", 0, 0, 0, false, nullptr},
        {"steady feed, a second queued", 0, 250, 0, false, nullptr},
        {"dry for one tick", 1, 0, 0, false, nullptr},
        {"dry for 20 ticks", 20, 0, 0, false, nullptr},
        {"dry for 100 ticks, the stream nearly lost", 100, 0, 0, false, nullptr},
        {"dry for 12 ticks, the feed skips ahead", 12, 30, 0, true, nullptr},
        // The bridge ran on while the late records were on their way: the
        // stream steps back by 20 and 11 ticks of travel (some 0.016 and
        // 0.009 rad of joint 6 at 0.2 rad/s), which the 20 Hz filter answers
        // with an acceleration of about wn^2 times the step (250 and 140
        // rad/s^2 against 78.5): refused before it is commanded.
        {"dry for 20 ticks, the feed resumes where it stopped", 20, 40, 0, false, kJointAcc},
        {"dry for 8 ticks, the feed resumes 3 records before that", 8, 30, 3, false, kJointAcc},
    };
    constexpr std::array<double, 6> kAmplitude{0.15, -0.10, 0.12, 0.20, -0.15, 0.25};  // rad
    constexpr std::array<double, 6> kDuration{2.0, 1.6, 2.4, 2.0, 1.8, 2.2};          // s
    constexpr std::array<double, 6> kSpeed{3.1415, 3.1415, 3.9269, 3.9269, 3.9269, 3.9269};  // rad/s
    constexpr int kStopRecord = 215;  // joint 4 a third of its way
    constexpr double kRampDecel = 100.0;   // deg/s^2
    constexpr double kRampJerk = 5000.0;   // deg/s^3
    constexpr double kSlackTicks = 3.0;
    for (std::size_t j = 0; j < 6; ++j) {
        model.jointSpeedLimit[j] = kSpeed[j];
        model.jointAccLimit[j] = 20.0 * kSpeed[j];
        model.jointJerkLimit[j] = 400.0 * kSpeed[j];
    }
    auto cycloid = [&](int k) {
        RealtimeControlData d = jointRecord();
        for (std::size_t j = 0; j < 6; ++j) {
            const double s = std::min(1.0, k * kT / kDuration[j]);
            d.joint_pos_cmd[j] = start[j] + kAmplitude[j] * (s - std::sin(2.0 * PI * s) / (2.0 * PI));
        }
        return d;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.commandPosition = start;
        state.commandVelocity.fill(0.0);
        state.commandAcceleration.fill(0.0);
        Probe ctl(&model, &state);
        const TaskPtr t = task(RealtimeControlTask::kJointPosition, 20.0, 0.5);
        std::vector<JointVector> commanded{state.commandPosition};
        // A refused step commands nothing: the task's category-1 stop takes
        // the arm from there.
        auto step = [&](const RealtimeControlData& d) {
            const int rc = tick(ctl, t, d);
            if (rc == 0) commanded.push_back(state.commandPosition);
            return rc;
        };
        int k = 0;  // records the client has produced
        while (k < kStopRecord - c.dryTicks) ASSERT_EQ(0, step(cycloid(++k)));
        for (int i = 0; i < c.dryTicks; ++i) ASSERT_EQ(0, step(silent()));
        // The records the feed puts into the ring once it is back.
        std::vector<RealtimeControlData> ring;
        if (c.skipAhead) k += c.dryTicks;
        k -= c.lateBy;
        for (int i = 0; i < c.queued; ++i) ring.push_back(cycloid(++k));
        double v0 = 0.0;  // deg/s, the fastest joint as the stop finds it
        for (std::size_t j = 0; j < 6; ++j) v0 = std::max(v0, std::fabs(state.commandVelocity[j]) * rad2deg);
        ASSERT_GT(v0, 5.0);
        t->setTaskStateCommand(TSC_Stop);
        std::size_t next = 0;
        int ticks = 0;
        int rc = 0;
        while (rc == 0 && t->getTaskState() != Task::Finished && ticks < 500) {
            ++ticks;
            rc = step(next < ring.size() ? ring[next++] : silent());
        }
        const std::vector<RCError> errors = drainErrors();
        if (c.refused == nullptr) {
            EXPECT_EQ(0, rc) << "stop tick " << ticks;
            EXPECT_TRUE(errors.empty());
            ASSERT_EQ(Task::Finished, t->getTaskState());
            const double ramp = v0 <= kRampDecel * kRampDecel / kRampJerk ? 2.0 * std::sqrt(v0 / kRampJerk)
                                                                           : v0 / kRampDecel + kRampDecel / kRampJerk;
            EXPECT_LE(ticks, ramp / kT + kSlackTicks) << "from " << v0 << " deg/s";
        } else {
            EXPECT_EQ(kStreamErrorCode, static_cast<std::uint32_t>(rc));
            ASSERT_EQ(1u, errors.size());
            EXPECT_STREQ(c.refused, errors[0].detail);
            EXPECT_NE(Task::Finished, t->getTaskState());
        }
        double worstV = 0.0, worstA = 0.0, worstJ = 0.0;
        std::vector<double> v(6, 0.0), a(6, 0.0);
        for (std::size_t i = 1; i < commanded.size(); ++i) {
            for (std::size_t j = 0; j < 6; ++j) {
                const double vi = (commanded[i][j] - commanded[i - 1][j]) / kT;
                const double ai = (vi - v[j]) / kT;
                const double ji = (ai - a[j]) / kT;
                worstV = std::max(worstV, std::fabs(vi) / model.jointSpeedLimit[j]);
                worstA = std::max(worstA, std::fabs(ai) / model.jointAccLimit[j]);
                worstJ = std::max(worstJ, std::fabs(ji) / model.jointJerkLimit[j]);
                v[j] = vi;
                a[j] = ai;
            }
        }
        EXPECT_LE(worstV, 1.0) << "speed / limit";
        EXPECT_LE(worstA, 1.0) << "acceleration / limit";
        EXPECT_LE(worstJ, 1.0) << "jerk / limit";
    }
}

// The torque stream's stop holds the measured joints and damps a joint that
// still turns faster than 0.5 deg/s with tau = model torque - K/200 w + K/50
// integral (K the rated torque, integral of -w dt in deg), within the
// maximum torque; a drive back in cyclic position mode counts as at rest.
TEST_F(RealtimeStreamControlTest, TorqueStreamStopHoldsAndDampsUntilTheDrivesAreBackInPositionMode) {
    struct Case {
        const char* name;
        double speed;      // deg/s, measured
        std::uint8_t drive;  // the mode the drive reports
        double maxTorque;  // N m
        bool damped;
        int modeCommand;  // the drive mode commanded after the stop's first tick
        bool finishes;    // the stop is over after its first tick
    } const cases[] = {
        {"turning joint in torque mode is damped, the stop goes on", 10.0, 10, 300.0, true, 10, false},
        {"turning joint whose drive reports position mode counts at rest", -20.0, 8, 300.0, true, 10, true},
        {"slow joint in torque mode is switched to position mode", 0.3, 10, 300.0, false, 8, false},
        {"the damping torque is held to the maximum", 3000.0, 10, 5.0, true, 10, false},
    };
    constexpr std::size_t kJ = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.motionMode.fill(RealtimeStreamControl::kCyclicPositionMode);
        state.motionModeCommand.fill(RealtimeStreamControl::kCyclicPositionMode);
        state.jointVelocity.fill(0.0);
        state.dynamicTorque.fill(0.0);
        model.joints[kJ].maxTorque = c.maxTorque;
        Probe ctl(&model, &state);
        const TaskPtr t = task(RealtimeControlTask::kJointTorque, 20.0);
        RealtimeControlData d = jointRecord();
        d.joint_torq_cmd[kJ] = 4.0;
        ASSERT_EQ(0, tick(ctl, t, d));
        state.motionMode[kJ] = c.drive;
        state.jointVelocity[kJ] = c.speed / v::mbl::rad2deg;
        state.dynamicTorque[kJ] = 7.0;
        state.jointPosition[kJ] = start[kJ] + 0.01;
        state.flangePose[0] = startPose[0] + 0.002;
        state.commandTorque[kJ] = -1.0;
        t->setTaskStateCommand(TSC_Stop);
        ASSERT_EQ(0, tick(ctl, t, d));
        const double K = model.joints[kJ].ratedTorque;
        const double integral = -c.speed * kT;
        const double tau = std::clamp(7.0 - K / 200.0 * c.speed + K / 50.0 * integral, -c.maxTorque, c.maxTorque);
        EXPECT_NEAR(c.damped ? tau : -1.0, state.commandTorque[kJ], 1e-9);
        EXPECT_EQ(c.modeCommand, state.motionModeCommand[kJ]);
        EXPECT_EQ(state.jointPosition, state.commandPosition);
        EXPECT_EQ(state.flangePose, state.cartCommandPose);
        EXPECT_DOUBLE_EQ(0.0, state.commandVelocity[kJ]);
        ASSERT_EQ(0, tick(ctl, t, d));
        EXPECT_EQ(c.finishes ? Task::Finished : Task::Running, t->getTaskState());
        state.jointPosition = start;
        state.flangePose = startPose;
        model.joints[kJ].maxTorque = 300.0;
    }
}

TEST_F(RealtimeStreamControlTest, ASecondDampedStopStartsFromTheIntegralTheFirstLeft) {
    constexpr std::size_t kJ = 0;
    constexpr double kSpeed = 5.0;  // deg/s
    Probe ctl(&model, &state);
    state.motionMode[kJ] = RealtimeStreamControl::kCyclicTorqueMode;
    for (int stop = 1; stop <= 2; ++stop) {
        const TaskPtr t = task(RealtimeControlTask::kJointTorque, 20.0);
        state.jointVelocity[kJ] = 0.0;
        ASSERT_EQ(0, tick(ctl, t, jointRecord()));
        state.jointVelocity[kJ] = kSpeed / v::mbl::rad2deg;
        t->setTaskStateCommand(TSC_Abort);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(0, tick(ctl, t, jointRecord()));
        EXPECT_NEAR(-kSpeed * kT * 3 * stop, ctl.dampIntegral_[kJ], 1e-12) << stop;
    }
}

TEST_F(RealtimeStreamControlTest, TheSameTaskKeepsItsChannelsANewTaskStartsFromThePresentCommands) {
    Probe ctl(&model, &state);
    const TaskPtr first = task(RealtimeControlTask::kJointPosition, 20.0);
    RealtimeControlData d = jointRecord();
    for (int k = 1; k <= 50; ++k) {
        d.joint_pos_cmd[0] = start[0] + 0.3 * k * kT;
        ASSERT_EQ(0, tick(ctl, first, d));
    }
    const double filtered = ctl.jointPosFiltered_[0];
    ASSERT_GT(filtered, start[0]);
    EXPECT_EQ(0, ctl.init(first));
    EXPECT_DOUBLE_EQ(filtered, ctl.jointPosFiltered_[0]);
    EXPECT_DOUBLE_EQ(d.joint_pos_cmd[0], ctl.jointPosRaw_[0]);

    // The stream stops where the commands are: a new task's first record
    // there gives that position with no speed and no acceleration, whatever
    // the old stream was doing.
    const JointVector q = state.commandPosition;
    state.commandVelocity.fill(0.0);
    state.commandAcceleration.fill(0.0);
    const TaskPtr second = task(RealtimeControlTask::kJointPosition, 40.0);
    RealtimeControlData here = jointRecord();
    for (std::size_t j = 0; j < 6; ++j) here.joint_pos_cmd[j] = q[j];
    ASSERT_EQ(0, tick(ctl, second, here));
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_NEAR(q[j], state.commandPosition[j], 1e-12) << j;
        EXPECT_NEAR(0.0, state.commandVelocity[j], 1e-9) << j;
        EXPECT_NEAR(0.0, state.commandAcceleration[j], 1e-6) << j;
    }
}

// A flange pose stream moves joints 1 to 6 only, to joints whose forward
// kinematics give the streamed pose.
TEST_F(RealtimeStreamControlTest, PoseStreamCommandsTheArmJointsThatReachIt) {
    GlobalValue::s_joint_count = 7;
    state.commandPosition[6] = 0.25;  // an extra joint the pose cannot move
    Probe ctl(&model, &state);
    const TaskPtr t = task(RealtimeControlTask::kCartesianPose, 25.0);
    RealtimeControlData d = poseRecord();
    d.cart_pos_tool_wobj_cmd[0] += 0.01;
    d.cart_pos_tool_wobj_cmd[2] -= 0.02;
    d.cart_pos_tool_wobj_cmd[4] += 0.05;
    for (int k = 0; k < 300; ++k) ASSERT_EQ(0, tick(ctl, t, d)) << drainErrors()[0].detail << " tick " << k;
    const std::array<double, 6> pose = flangePose(state.commandPosition);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(d.cart_pos_tool_wobj_cmd[i], pose[i], 1e-6) << i;
        EXPECT_NEAR(d.cart_pos_tool_wobj_cmd[i], state.cartCommandPose[i], 1e-9) << i;
    }
    EXPECT_DOUBLE_EQ(0.25, state.commandPosition[6]);
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(0.0, state.commandVelocity[j], 1e-6) << j;
}

TEST_F(RealtimeStreamControlTest, UnreachablePoseFailsAfterTheFlangeCommandAndBeforeTheJoints) {
    std::array<double, 6> far = startPose;
    far[0] = 5.0;  // m, out of the arm's reach
    state.cartCommandPose = far;
    Probe ctl(&model, &state);
    const TaskPtr t = task(RealtimeControlTask::kCartesianPose, 25.0);
    RealtimeControlData d = poseRecord();
    for (std::size_t i = 0; i < 6; ++i) d.cart_pos_tool_wobj_cmd[i] = far[i];
    const JointVector q = state.commandPosition;
    ctl.setRtControlData(d);
    ctl.init(t);  // primed at the far pose: the set-point is that pose
    state.cartCommandPose.fill(0.0);  // so that the step's own write shows
    EXPECT_EQ(static_cast<int>(kStreamErrorCode), ctl.execute(t));
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_STREQ("Inverse kinematic position solve fail", errors[0].detail);
    EXPECT_TRUE(errors[0].getTarFolder());
    EXPECT_EQ(q, state.commandPosition);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(far[i], state.cartCommandPose[i], 1e-12) << i;
}

// The wrist's default zones: within 15 deg of joint 5's zero the arm
// approaches its singularity (the step's joints are written, then the
// stream fails); within 10 deg the inverse kinematics refuses the pose (no
// joint is written).
TEST_F(RealtimeStreamControlTest, PoseStreamNearTheWristSingularityFails) {
    struct Case {
        const char* name;
        double wristDeg;  // joint 5
        const char* detail;
        bool jointsWritten;
    } const cases[] = {
        {"wrist in its warning zone", -12.0, "Robot approaches singularity", true},
        {"wrist in its stop zone", -8.0, "Inverse kinematic position solve fail", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JointVector q = start;
        q[4] = c.wristDeg / v::mbl::rad2deg;
        const std::array<double, 6> pose = flangePose(q);
        state.commandPosition = q;
        state.cartCommandPose = pose;
        Probe ctl(&model, &state);
        const TaskPtr t = task(RealtimeControlTask::kCartesianPose, 25.0);
        RealtimeControlData d;
        for (std::size_t i = 0; i < 6; ++i) d.cart_pos_tool_wobj_cmd[i] = pose[i];
        d.status = true;
        constexpr double kMark = 1e-4;  // rad, so that the step's own write shows
        state.commandPosition[0] += kMark;
        EXPECT_EQ(static_cast<int>(kStreamErrorCode), tick(ctl, t, d));
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(1u, errors.size());
        EXPECT_STREQ(c.detail, errors[0].detail);
        EXPECT_NEAR(c.jointsWritten ? q[0] : q[0] + kMark, state.commandPosition[0], 1e-6);
        for (std::size_t j = 1; j < 6; ++j) EXPECT_NEAR(q[j], state.commandPosition[j], 1e-6) << j;
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(pose[i], state.cartCommandPose[i], 1e-9) << i;
    }
}

TEST_F(RealtimeStreamControlTest, TorqueStreamCommandsModelTorquePlusTheStreamAndHoldsTheMeasuredJoints) {
    Probe ctl(&model, &state);
    const TaskPtr t = task(RealtimeControlTask::kJointTorque, 15.0);
    for (std::size_t j = 0; j < 6; ++j) state.dynamicTorque[j] = 2.0 * j;
    state.motionMode[4] = RealtimeStreamControl::kCyclicTorqueMode;
    state.motionModeCommand[4] = 0;
    state.jointPosition[1] = start[1] + 0.003;
    state.commandVelocity[1] = 0.4;
    RealtimeControlData d = jointRecord();
    for (std::size_t j = 0; j < 6; ++j) d.joint_torq_cmd[j] = 10.0 - 3.0 * j;
    const double c = firstOrderGain(15.0);
    for (int k = 1; k <= 20; ++k) {
        ASSERT_EQ(0, tick(ctl, t, d));
        for (std::size_t j = 0; j < 6; ++j) {
            const double filtered = d.joint_torq_cmd[j] * (1.0 - std::pow(c, k));
            ASSERT_NEAR(2.0 * j + filtered, state.commandTorque[j], 1e-9) << j << " tick " << k;
        }
    }
    for (std::size_t j = 0; j < 6; ++j)
        EXPECT_EQ(j == 4 ? 0 : RealtimeStreamControl::kCyclicTorqueMode, state.motionModeCommand[j]) << j;
    EXPECT_EQ(state.jointPosition, state.commandPosition);
    EXPECT_DOUBLE_EQ(0.0, state.commandVelocity[1]);
    EXPECT_EQ(state.flangePose, state.cartCommandPose);
}

TEST_F(RealtimeStreamControlTest, ForceStreamCommandsNothingWhereItIsAvailable) {
    for (int mode : {static_cast<int>(RealtimeControlTask::kCartesianForce)}) {
        SCOPED_TRACE(mode);
        Probe ctl(&model, &state);
        const TaskPtr t = task(mode, 15.0);
        RealtimeControlData d = jointRecord();
        d.cart_ft_cmd[0] = 20.0;
        d.joint_pos_cmd[0] += 0.1;
        const RobotState before = state;
        for (int k = 0; k < 10; ++k) ASSERT_EQ(0, tick(ctl, t, d));
        EXPECT_EQ(before.commandPosition, state.commandPosition);
        EXPECT_EQ(before.commandTorque, state.commandTorque);
        EXPECT_EQ(before.cartCommandPose, state.cartCommandPose);
        EXPECT_EQ(before.motionModeCommand, state.motionModeCommand);
        // A stop holds the measured joints: all drives report position mode,
        // so it is over at once.
        t->setTaskStateCommand(TSC_Stop);
        ASSERT_EQ(0, tick(ctl, t, d));
        ASSERT_EQ(0, tick(ctl, t, d));
        EXPECT_EQ(Task::Finished, t->getTaskState());
    }
}

TEST_F(RealtimeStreamControlTest, EffortStreamsWhileUnavailableAndUnknownModesAreRefused) {
    struct Case {
        const char* name;
        int mode;
    } const cases[] = {
        {"joint torque", RealtimeControlTask::kJointTorque},
        {"flange force and torque", RealtimeControlTask::kCartesianForce},
        {"a mode past the last", 6},
        {"a negative mode", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealtimeStreamControl ctl(&model, &state);
        ASSERT_FALSE(ctl.effortStreamsAvailable());
        const TaskPtr t = task(c.mode, 20.0);
        RealtimeControlData d = jointRecord();
        d.joint_torq_cmd[0] = 5.0;
        d.cart_ft_cmd[0] = 5.0;
        const RobotState before = state;
        ctl.setRtControlData(d);
        EXPECT_EQ(static_cast<int>(kStreamErrorCode), ctl.init(t));
        EXPECT_TRUE(ctl.idle());
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(kStreamErrorCode, errors[0].code);
        EXPECT_STREQ("Realtime control mode not available", errors[0].detail);
        EXPECT_FALSE(errors[0].getTarFolder());
        EXPECT_EQ(before.commandTorque, state.commandTorque);
        EXPECT_EQ(before.motionModeCommand, state.motionModeCommand);
        // A position stream after the refusal runs.
        const TaskPtr joints = task(RealtimeControlTask::kJointPosition, 20.0);
        ctl.setRtControlData(jointRecord());
        EXPECT_EQ(0, ctl.init(joints));
        EXPECT_EQ(0, ctl.execute(joints));
        EXPECT_FALSE(ctl.idle());
    }
}

// Streaming, gaps, a stop to the end, a pose stream and a torque stop:
// nothing of it allocates.
TEST_F(RealtimeStreamControlTest, InitAndExecuteAllocateNothing) {
    Probe ctl(&model, &state);
    const TaskPtr joints = task(RealtimeControlTask::kJointPosition, 30.0);
    const TaskPtr pose = task(RealtimeControlTask::kCartesianPose, 30.0);
    const TaskPtr torque = task(RealtimeControlTask::kJointTorque, 30.0);
    RealtimeControlData d = jointRecord();
    RealtimeControlData p = poseRecord();
    state.motionMode[2] = RealtimeStreamControl::kCyclicTorqueMode;
    brix::test::ThreadAllocScope scope;
    for (int k = 1; k <= 100; ++k) {
        d.joint_pos_cmd[0] = start[0] + 0.2 * k * kT;
        ASSERT_EQ(0, tick(ctl, joints, k % 7 == 0 ? silent() : d));
    }
    // A pause held at rest, then resumed.
    joints->setTaskStateCommand(TSC_Pause);
    for (int k = 0; k < 200 && joints->getTaskState() != Task::Paused; ++k) ASSERT_EQ(0, tick(ctl, joints, d));
    ASSERT_EQ(Task::Paused, joints->getTaskState());
    ASSERT_EQ(0, tick(ctl, joints, silent()));
    joints->setTaskStateCommand(TSC_Resume);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(0, tick(ctl, joints, d));
    joints->setTaskStateCommand(TSC_Stop);
    for (int k = 0; k < 200 && joints->getTaskState() != Task::Finished; ++k) ASSERT_EQ(0, tick(ctl, joints, d));
    ASSERT_EQ(Task::Finished, joints->getTaskState());
    for (std::size_t i = 0; i < 6; ++i) p.cart_pos_tool_wobj_cmd[i] = state.cartCommandPose[i];
    const double y0 = p.cart_pos_tool_wobj_cmd[1];
    for (int k = 1; k <= 50; ++k) {
        p.cart_pos_tool_wobj_cmd[1] = y0 + 0.0001 * k;
        ASSERT_EQ(0, tick(ctl, pose, p));
    }
    ASSERT_EQ(0, tick(ctl, torque, d));
    state.jointVelocity[2] = 0.2;
    torque->setTaskStateCommand(TSC_Stop);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(0, tick(ctl, torque, d));
    EXPECT_EQ(0u, scope.count());
    EXPECT_TRUE(drainErrors().empty());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
