// The category-1 stop ramp: each joint and external axis decelerates on its
// own jerk-limited ramp from its commanded motion to rest, the Cartesian
// command follows the joints, and the external-axis flag reports the end of
// the external ramps. Expected stop times and distances are the closed form
// of a jerk-limited deceleration from constant speed: with deceleration D
// and jerk J (v0 >= D^2/J) the stop lasts v0/D + D/J and, the velocity curve
// being point-symmetric about its middle, covers v0/2 times that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "AllocCounter.h"
#include "EAxisFixture.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/Stop1Interface.h"
#include "rtl/planner/test/PlannerTestArm.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using rc::control::GlobalValue;
using rc::control::RobotModel;
using rc::control::RobotState;
using rc::control::Stop1Interface;

constexpr double kCycle = 0.004;
using v::mbl::rad2deg;
constexpr double kMinDec = 100.0;    // deg/s^2, the ramp's floor
constexpr double kMinJerk = 5000.0;  // deg/s^3, the ramp's floor

class Stop1InterfaceTest : public ::testing::Test {
protected:
    Stop1InterfaceTest() : chain(plannertest::buildArm()) {
        savedJoints = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_eaxis_scheme_vec.clear();
        GlobalValue::s_virtual_eaxis_scheme.clear();
        rc::control::publishEAxisSchemeLists();
        (void)rc::control::takeEAxisSchemeLists();
        model.chain = &chain;
        for (std::size_t j = 0; j < 6; ++j) {
            model.jointAccLimit[j] = 200.0 / rad2deg;    // rad/s^2
            model.jointJerkLimit[j] = 8000.0 / rad2deg;  // rad/s^3
            state.commandPosition[j] = plannertest::kStartJoints[j] / rad2deg;
        }
    }
    ~Stop1InterfaceTest() override { GlobalValue::s_joint_count = savedJoints; }

    // Runs the stop until every joint rests (bounded); the commanded
    // position of each tick, per joint, in deg.
    std::vector<std::array<double, 6>> runStop(Stop1Interface& stop, int ticks = 1000) {
        std::vector<std::array<double, 6>> track;
        stop.init();
        for (int k = 0; k < ticks; ++k) {
            stop.execute();
            std::array<double, 6> q{};
            for (std::size_t j = 0; j < 6; ++j) q[j] = state.commandPosition[j] * rad2deg;
            track.push_back(q);
        }
        return track;
    }
    // Index of the first tick from which joint j's commanded velocity is 0.
    static std::size_t restTick(const std::vector<double>& vel) {
        std::size_t k = vel.size();
        while (k > 0 && vel[k - 1] == 0.0) --k;
        return k;
    }

    int savedJoints = 0;
    v::kdl::Chain chain;
    RobotModel model;
    RobotState state;
};

TEST_F(Stop1InterfaceTest, MovingJointsStopOnTheirOwnRampsAndRestingJointsStay) {
    struct Case {
        const char* name;
        std::size_t joint;
        double speed;  // deg/s at the stop
        double dec;    // deg/s^2, the model's limit
        double jerk;   // deg/s^3
    } const cases[] = {
        {"fast joint, limits above the floors", 0, 120.0, 300.0, 9000.0},
        {"slow deceleration limit raised to the floor", 1, 60.0, 20.0, 9000.0},
        {"jerk limit raised to the floor", 2, 90.0, 250.0, 100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t j = 0; j < 6; ++j) {
            state.commandVelocity[j] = 0.0;
            state.commandAcceleration[j] = 0.0;
            state.commandPosition[j] = plannertest::kStartJoints[j] / rad2deg;
        }
        state.commandVelocity[c.joint] = c.speed / rad2deg;
        model.jointAccLimit[c.joint] = c.dec / rad2deg;
        model.jointJerkLimit[c.joint] = c.jerk / rad2deg;
        Stop1Interface stop(&model, &state);
        const double start = state.commandPosition[c.joint] * rad2deg;
        std::vector<double> vel;
        std::vector<double> acc;
        stop.init();
        for (int k = 0; k < 1000; ++k) {
            stop.execute();
            vel.push_back(state.commandVelocity[c.joint] * rad2deg);
            acc.push_back(state.commandAcceleration[c.joint] * rad2deg);
            for (std::size_t j = 0; j < 6; ++j) {
                if (j == c.joint) continue;
                ASSERT_DOUBLE_EQ(state.commandPosition[j] * rad2deg, plannertest::kStartJoints[j]) << j;
                ASSERT_EQ(state.commandVelocity[j], 0.0) << j;
            }
        }
        const double D = std::max(c.dec, kMinDec);
        const double J = std::max(c.jerk, kMinJerk);
        ASSERT_GE(c.speed, D * D / J);  // the closed form below needs a full ramp
        const double stopTime = c.speed / D + D / J;
        const double distance = c.speed / 2.0 * stopTime;
        const std::size_t rest = restTick(vel);
        EXPECT_NEAR(static_cast<double>(rest) * kCycle, stopTime, 2 * kCycle);
        EXPECT_NEAR(state.commandPosition[c.joint] * rad2deg - start, distance, c.speed * 2 * kCycle);
        for (std::size_t k = 0; k < vel.size(); ++k) {
            ASSERT_GE(vel[k], -1e-9) << "reversed at tick " << k;
            ASSERT_LE(std::fabs(acc[k]), D * (1 + 1e-9)) << k;
            if (k == 0) continue;
            ASSERT_LE(vel[k], vel[k - 1] + 1e-9) << k;
            // The ramp's last step drops the remaining deceleration at once.
            if (k != rest) {
                ASSERT_LE(std::fabs(acc[k] - acc[k - 1]) / kCycle, J * (1 + 1e-6)) << k;
            }
        }
    }
}

TEST_F(Stop1InterfaceTest, StartsFromTheCommandPlusItsBiasAndAJointAtRestStays) {
    state.commandPosition[3] = 0.5;
    state.offsetPosition[3] = 0.1;
    state.commandVelocity[3] = 0.2;
    state.offsetVelocity[3] = -0.2;  // together at rest
    Stop1Interface stop(&model, &state);
    stop.init();
    for (int k = 0; k < 50; ++k) stop.execute();
    EXPECT_DOUBLE_EQ(state.commandPosition[3], 0.6);
    EXPECT_EQ(state.commandVelocity[3], 0.0);
}

TEST_F(Stop1InterfaceTest, JointsWithLowerLimitsComeToRestLater) {
    for (std::size_t j = 0; j < 6; ++j) state.commandVelocity[j] = 60.0 / rad2deg;
    model.jointAccLimit[4] = 120.0 / rad2deg;
    std::vector<std::vector<double>> vel(6);
    Stop1Interface stop(&model, &state);
    stop.init();
    for (int k = 0; k < 400; ++k) {
        stop.execute();
        for (std::size_t j = 0; j < 6; ++j) vel[j].push_back(state.commandVelocity[j]);
    }
    for (std::size_t j = 0; j < 6; ++j) {
        if (j == 4) continue;
        EXPECT_LT(restTick(vel[j]), restTick(vel[4])) << j;
    }
}

TEST_F(Stop1InterfaceTest, TheCartesianCommandFollowsTheJointsInMetresAndRadians) {
    const double speeds[6] = {40, -30, 25, 50, -45, 60};
    for (std::size_t j = 0; j < 6; ++j) state.commandVelocity[j] = speeds[j] / rad2deg;
    Stop1Interface stop(&model, &state);
    stop.init();
    std::vector<RobotState> ticks;
    for (int k = 0; k < 60; ++k) {
        stop.execute();
        ticks.push_back(state);
    }
    // The commanded velocity is the time derivative of the commanded pose
    // (central differences), in the same units; the ramp integrates one
    // step explicitly, so they may differ by one tick's change of velocity.
    for (std::size_t k = 1; k + 1 < ticks.size(); k += 7) {
        for (std::size_t c = 0; c < 6; ++c) {
            const double diff = (ticks[k + 1].cartCommandPose[c] - ticks[k - 1].cartCommandPose[c]) / (2 * kCycle);
            double step = 0.0;
            for (std::size_t i = k - 1; i <= k + 1; ++i)
                step = std::max(step, std::fabs(ticks[i].cartCommandAcceleration[c]) * kCycle);
            EXPECT_NEAR(ticks[k].cartCommandVelocity[c], diff, step + 1e-4) << "tick " << k << " component " << c;
        }
    }
    // Positions are metres: the test arm's flange is within 2 m of its base.
    for (std::size_t c = 0; c < 3; ++c) EXPECT_LT(std::fabs(state.cartCommandPose[c]), 2.0) << c;
}

TEST_F(Stop1InterfaceTest, ASecondStopStartsWhereTheFirstLeftTheCommands) {
    state.commandVelocity[0] = 80.0 / rad2deg;
    Stop1Interface stop(&model, &state);
    stop.init();
    for (int k = 0; k < 20; ++k) stop.execute();  // cut short while still moving
    const double q = state.commandPosition[0];
    const double v = state.commandVelocity[0];
    ASSERT_GT(v, 0.0);
    stop.init();
    stop.execute();
    EXPECT_GT(state.commandPosition[0], q);
    EXPECT_LT(state.commandPosition[0], q + v * kCycle * 1.01);
    EXPECT_LE(state.commandVelocity[0], v);
}

TEST_F(Stop1InterfaceTest, WithNoSchemeTheExternalAxesCountAsStoppedAtOnceAndNothingAllocates) {
    state.commandVelocity[1] = 50.0 / rad2deg;
    Stop1Interface stop(&model, &state);
    brix::test::ThreadAllocScope allocations;
    stop.init();
    EXPECT_FALSE(stop.eaxisStopped);
    stop.execute();
    EXPECT_TRUE(stop.eaxisStopped);
    for (int k = 0; k < 100; ++k) stop.execute();
    stop.init();
    stop.execute();
    EXPECT_EQ(allocations.count(), 0u);
}

// Two schemes on the bus axes of the parser fixture: "rail" moving, a
// refused scheme that must be left alone.
class Stop1SchemeTest : public parsetest::EAxisFixture {
protected:
    Stop1SchemeTest() {
        savedJoints = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
    }
    ~Stop1SchemeTest() override { GlobalValue::s_joint_count = savedJoints; }
    int savedJoints = 0;
};

TEST_F(Stop1SchemeTest, ValidSchemesRampToRestInvalidOnesAreLeftAndTheFlagHolds) {
    auto rail = scheme("rail", 0, {0, 1, -1});
    auto refused = std::make_shared<parsetest::PlacedScheme>(list, 0.004);  // never configured: invalid
    ASSERT_TRUE(rail->getEAxisSchemeValidState());
    ASSERT_FALSE(refused->getEAxisSchemeValidState());
    configure({rail, refused});
    state.eaxisCommandPosition[0] = 0.5;
    state.eaxisCommandVelocity[0] = 0.25;  // m/s, the track
    state.eaxisCommandPosition[3] = 1.0;   // the refused scheme's first entry
    state.eaxisCommandVelocity[3] = 0.3;
    Stop1Interface stop(&model, &state);
    stop.init();
    int ticks = 0;
    while (!stop.eaxisStopped && ticks < 1000) {
        stop.execute();
        ++ticks;
        ASSERT_DOUBLE_EQ(state.eaxisCommandPosition[3], 1.0);
        ASSERT_DOUBLE_EQ(state.eaxisCommandVelocity[3], 0.3);
    }
    ASSERT_TRUE(stop.eaxisStopped);
    // The track's limits (ref_jerk 6, max_acc left at its default 1) are
    // below the ramp's floors: 100 per s^2 and 5000 per s^3 decide. From
    // 0.25, below D^2/J = 2, the deceleration never reaches D: the ramp is
    // two jerk phases of sqrt(v0/J) each.
    ASSERT_LT(0.25, kMinDec * kMinDec / kMinJerk);
    EXPECT_NEAR(ticks * kCycle, 2.0 * std::sqrt(0.25 / kMinJerk), 2 * kCycle);
    EXPECT_EQ(state.eaxisCommandVelocity[0], 0.0);
    EXPECT_GT(state.eaxisCommandPosition[0], 0.5);
    for (int k = 0; k < 20; ++k) {
        stop.execute();
        EXPECT_TRUE(stop.eaxisStopped);
    }
}

// A virtual scheme's axes ramp to rest in the virtual command slots: each
// on its own ramp (both limits below the ramp's floors, so D = 100 and
// J = 5000 per s^2 and s^3 decide), slots past the scheme's axes are left
// alone, and the flag is raised only when the slower axis rests.
TEST_F(Stop1SchemeTest, VirtualSchemeAxesRampToRestOnTheirOwn) {
    GlobalValue::s_virtual_eaxis_scheme = {scheme("rail", 0, {0, 1, -1})};
    handOverSchemes();
    ASSERT_EQ(GlobalValue::s_virtual_eaxis_scheme[0]->getEAxisSchemeDof(), 2);
    struct Axis {
        const char* name;
        double v0;
        double stopTime;  // s, closed form
    } const axes[] = {
        // Above D^2/J = 2: a full ramp, v0/D + D/J.
        {"track, fast", 5.0, 5.0 / kMinDec + kMinDec / kMinJerk},
        // Below D^2/J: two jerk phases of sqrt(v0/J).
        {"lift, slow", 1.0, 2.0 * std::sqrt(1.0 / kMinJerk)},
    };
    const double start[2] = {0.5, -0.2};
    for (std::size_t k = 0; k < 2; ++k) {
        state.virtualEaxisCommandPosition[k] = start[k];
        state.virtualEaxisCommandVelocity[k] = axes[k].v0;
    }
    state.virtualEaxisCommandPosition[2] = 0.7;  // no axis of the scheme
    state.virtualEaxisCommandVelocity[2] = 0.3;
    Stop1Interface stop(&model, &state);
    stop.init();
    int restTicks[2] = {-1, -1};
    double lastVelocity[2] = {axes[0].v0, axes[1].v0};
    int ticks = 0;
    while (!stop.eaxisStopped && ticks < 1000) {
        stop.execute();
        ++ticks;
        for (std::size_t k = 0; k < 2; ++k) {
            // Decelerating: the speed falls towards 0 and never below.
            const double velocity = state.virtualEaxisCommandVelocity[k];
            ASSERT_GE(velocity, 0.0) << axes[k].name;
            ASSERT_LE(velocity, lastVelocity[k]) << axes[k].name;
            ASSERT_LE(state.virtualEaxisCommandAcceleration[k], 0.0) << axes[k].name;
            lastVelocity[k] = velocity;
            if (restTicks[k] < 0 && velocity == 0.0) restTicks[k] = ticks;
        }
        ASSERT_DOUBLE_EQ(state.virtualEaxisCommandPosition[2], 0.7);
        ASSERT_DOUBLE_EQ(state.virtualEaxisCommandVelocity[2], 0.3);
    }
    ASSERT_TRUE(stop.eaxisStopped);
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(axes[k].name);
        ASSERT_GT(restTicks[k], 0);
        EXPECT_NEAR(restTicks[k] * kCycle, axes[k].stopTime, 2 * kCycle);
        // The velocity curve is point-symmetric about its middle.
        EXPECT_NEAR(state.virtualEaxisCommandPosition[k] - start[k], axes[k].v0 * axes[k].stopTime / 2,
                    axes[k].v0 * kCycle);
        EXPECT_EQ(state.virtualEaxisCommandVelocity[k], 0.0);
    }
    // Raised with the slower axis's rest, not before (at most a tick after).
    const int slower = std::max(restTicks[0], restTicks[1]);
    EXPECT_GE(ticks, slower);
    EXPECT_LE(ticks, slower + 1);
    for (int k = 0; k < 20; ++k) {
        stop.execute();
        EXPECT_TRUE(stop.eaxisStopped);
    }
}

// Several virtual schemes: every axis of every one has a command entry of
// its own, in list order, and runs one ramp step per tick. The limits are
// below the ramp's floors (D = 100, J = 5000 per s^2 and s^3 decide).
TEST_F(Stop1SchemeTest, EveryVirtualSchemeAxisRampsInItsOwnEntry) {
    GlobalValue::s_virtual_eaxis_scheme = {scheme("rail", 0, {0, 1, -1}), scheme("turn", 1, {2, -1})};
    handOverSchemes();
    struct Entry {
        const char* name;
        double p0, v0;
        double stopTime;  // s, closed form
    } const entries[] = {
        {"rail's track", 0.5, 5.0, 5.0 / kMinDec + kMinDec / kMinJerk},
        {"rail's lift", -0.2, 1.0, 2.0 * std::sqrt(1.0 / kMinJerk)},
        {"turn's own axis", 0.1, 3.0, 3.0 / kMinDec + kMinDec / kMinJerk},
    };
    constexpr std::size_t kEntries = 3;
    for (std::size_t k = 0; k < kEntries; ++k) {
        state.virtualEaxisCommandPosition[k] = entries[k].p0;
        state.virtualEaxisCommandVelocity[k] = entries[k].v0;
    }
    state.virtualEaxisCommandPosition[kEntries] = 0.7;  // past every axis
    state.virtualEaxisCommandVelocity[kEntries] = 0.3;
    Stop1Interface stop(&model, &state);
    stop.init();
    int restTicks[kEntries] = {-1, -1, -1};
    for (int tick = 1; tick <= 1000 && !(stop.eaxisStopped && restTicks[2] > 0); ++tick) {
        stop.execute();
        for (std::size_t k = 0; k < kEntries; ++k)
            if (restTicks[k] < 0 && state.virtualEaxisCommandVelocity[k] == 0.0) restTicks[k] = tick;
        ASSERT_DOUBLE_EQ(state.virtualEaxisCommandVelocity[kEntries], 0.3);
    }
    for (std::size_t k = 0; k < kEntries; ++k) {
        SCOPED_TRACE(entries[k].name);
        ASSERT_GT(restTicks[k], 0);
        EXPECT_NEAR(restTicks[k] * kCycle, entries[k].stopTime, 2 * kCycle);
        EXPECT_NEAR(state.virtualEaxisCommandPosition[k] - entries[k].p0, entries[k].v0 * entries[k].stopTime / 2,
                    entries[k].v0 * kCycle);
    }
    EXPECT_TRUE(stop.eaxisStopped);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
