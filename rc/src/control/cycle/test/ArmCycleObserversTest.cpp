// The arm cycle's observers and identifiers: what it creates and publishes
// with the model and state, the dual-encoder parameters from the model,
// tracking while not enabled and observing while enabled, the dynamics
// interface re-initialised only on the rise into Disable, the convergence
// monitors stepped only while identifying, and no allocation in a tick.
#include <gtest/gtest.h>

#include <cstring>

#include "AllocCounter.h"
#include "ArmCycleFixture.h"
#include "FileScope.h"

namespace rc::control::cycletest {
namespace { namespace BRIX_UNITY_ID {
namespace {

// Values the tests write to GlobalValue::s_state_robot. Their order matters: reaching 5 from 4 is
// a rise, reaching it from 6 is a fall, and the two are expected to behave differently.
constexpr int kPowerOff = 4;
constexpr int kDisable = 5;
constexpr int kEnable = 6;

// Only widens access: the using-declarations let tests call single steps of the cycle and read the
// objects it owns. It adds no state and overrides nothing, so the cycle's own code is what runs.
class ObserverArm : public ArmCycle6 {
public:
    using ArmCycle6::ArmCycle6;
    using ArmCycle::adaptiveFriction;
    using ArmCycle::adaptiveKinematicError;
    using ArmCycle::adaptiveMass;
    using ArmCycle::adaptiveStiffness;
    using ArmCycle::convergence;
    using ArmCycle::dualEncoderObservers;
    using ArmCycle::dynamicStateObserver;
    using ArmCycle::dynamicsInterface;
    using ArmCycle::kinematicErrorCorrection;
    using ArmCycle::kinematicErrorRestarts;
    using ArmCycle6::kinematicErrorModelFunction;
};

// A motion controller that only reports a mode.
class ModeOnlyController : public FastControlStep {
public:
    void init() override {}
    void execute() override {}
    int activeMode() const override { return mode; }
    // Starts at 0, the value with which identification runs in the monitor test; that test later
    // sets it to 5 to force restarts.
    int mode = 0;
};

// Gives every test a six-joint arm with a filled model. The joint count and robot state are
// process-wide globals, so they are saved before each test and put back afterwards.
class ArmCycleObserversTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedJoints = GlobalValue::s_joint_count.load();
        savedRobot = GlobalValue::s_state_robot.load();
        // Set before the arm receives its model, because the tests expect only the first six of
        // the ten joint slots to be served.
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_state_robot = kPowerOff;
        model.coordinate.publish({});
        model.coordinate.update([&](auto& r) { r.gravity = {0.0, 0.0, -9.81}; });
        fillArmTables(model);
        // Link entries are filled from index 1, not 0. Masses fall from 7.0 at link 1 to 2.0 at
        // link 6, so each link loads the joints differently.
        for (std::size_t k = 1; k <= 6; ++k) {
            model.links[k].mass = 8.0 - static_cast<double>(k);
            model.links[k].cog = v::kdl::Vector3{0.05, 0.01, 0.02};
        }
        // Constant stiffness per joint (negative and positive direction),
        // and a velocity coefficient.
        for (std::size_t j = 0; j < 10; ++j)
            model.reducerStiffness[j] = {0, 0, 0, kNegStiffness + j, 0, 0, 0, kPosStiffness + j, kVelCoeff};
        arm.setRobotModelAndRobotState(&model, &state);
        // A fatal failure here makes gtest skip the test body, which matters because a test
        // dereferences dynamicsInterface without checking it again.
        ASSERT_TRUE(arm.initParam());
        ASSERT_TRUE(arm.dynamicsInterface);
    }
    // Runs while the fixture's members are still alive: arm is destroyed only after these globals
    // have been restored.
    void TearDown() override {
        GlobalValue::s_joint_count = savedJoints;
        GlobalValue::s_state_robot = savedRobot;
        CycleLinks::s_motion_controller = nullptr;
    }
    // One observer tick in the given state. The state goes into the global first because
    // dynamicStateObserver takes no argument. The kinematic error step is not part of it; tests
    // that need it call kinematicErrorModelFunction themselves.
    void tick(int robotState) {
        GlobalValue::s_state_robot = robotState;
        arm.dynamicStateObserver();
    }

    // The two directions differ so that using the wrong one shows up as a wrong torque; adding the
    // joint index to each also exposes a mix-up between joints.
    static constexpr double kNegStiffness = 9000.0, kPosStiffness = 12000.0, kVelCoeff = 0.001;

    RobotModel model;
    RobotState state;
    // Declared after model and state, so it is destroyed before them and the pointers it was given
    // stay valid through its destructor.
    ObserverArm arm{nullptr};
    int savedJoints = 0;
    int savedRobot = 0;
};

// Every published pointer is one of `a`'s objects (all of them exist).
void expectPublished(const ObserverArm& a) {
    for (std::size_t j = 0; j < 10; ++j) {
        SCOPED_TRACE(j);
        // Existence is asserted first, since a null owner and a null global would otherwise
        // compare equal and pass.
        ASSERT_TRUE(a.dualEncoderObservers[j] && a.adaptiveStiffness[j] && a.convergence[j]);
        EXPECT_EQ(GlobalValue::s_dual_encoder_observer[j].load(), a.dualEncoderObservers[j].get());
        EXPECT_EQ(GlobalValue::s_adaptive_stiffness[j].load(), a.adaptiveStiffness[j].get());
        EXPECT_EQ(GlobalValue::s_convergence[j].load(), a.convergence[j].get());
        for (std::size_t k = 0; k < 10; ++k) {
            ASSERT_TRUE(a.adaptiveKinematicError[j][k]);
            EXPECT_EQ(GlobalValue::s_adaptive_kinematic_error[j][k].load(), a.adaptiveKinematicError[j][k].get());
        }
    }
    ASSERT_TRUE(a.adaptiveFriction && a.adaptiveMass);
    EXPECT_EQ(GlobalValue::s_adaptive_friction.load(), a.adaptiveFriction.get());
    EXPECT_EQ(GlobalValue::s_adaptive_mass.load(), a.adaptiveMass.get());
}

// Compares addresses without dereferencing them, so it can run after the objects that were
// published are gone.
void expectNothingPublished() {
    for (std::size_t j = 0; j < 10; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(GlobalValue::s_dual_encoder_observer[j].load(), nullptr);
        EXPECT_EQ(GlobalValue::s_adaptive_stiffness[j].load(), nullptr);
        EXPECT_EQ(GlobalValue::s_convergence[j].load(), nullptr);
        for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ(GlobalValue::s_adaptive_kinematic_error[j][k].load(), nullptr);
    }
    EXPECT_EQ(GlobalValue::s_adaptive_friction.load(), nullptr);
    EXPECT_EQ(GlobalValue::s_adaptive_mass.load(), nullptr);
}

TEST_F(ArmCycleObserversTest, ObserversAndIdentifiersArePublishedUntilTheirCycleGoes) {
    {
        SCOPED_TRACE("first cycle");
        expectPublished(arm);
    }
    {
        // Declared before the second cycle so that it outlives it.
        RobotState other;
        ObserverArm second{nullptr};
        // initParam is not called on this cycle: handing over the model and state is enough to
        // create and publish its objects, replacing the first cycle's pointers.
        second.setRobotModelAndRobotState(&model, &other);
        SCOPED_TRACE("a second cycle given a model");
        expectPublished(second);
    }
    SCOPED_TRACE("the second cycle destroyed");
    // The slots must be null even though the first cycle is still alive; its pointers are not put
    // back.
    expectNothingPublished();
}

TEST_F(ArmCycleObserversTest, TheServedJointsTakeTheirStiffnessFromTheModel) {
    for (std::size_t j = 0; j < 10; ++j) {
        SCOPED_TRACE(j);
        const DualEncoderObserverParam& p = arm.dualEncoderObservers[j]->getDualEncoderObserverParam();
        // SetUp fills all ten table rows, so the zeros expected from index 6 on come from the
        // joint limit, not from empty data. Index 2 must read 9002 and 12002; index 6 must read 0
        // although its row holds 9006 and 12006.
        const bool served = j < 6;
        EXPECT_EQ(p.negCoeff[3], served ? kNegStiffness + j : 0.0);
        EXPECT_EQ(p.posCoeff[3], served ? kPosStiffness + j : 0.0);
        EXPECT_EQ(p.velCoeff, served ? kVelCoeff : 0.0);
        // Lower coefficients are zero in the table, so a value here would mean that the row was
        // split at the wrong place.
        EXPECT_EQ(p.negCoeff[0], 0.0);
        EXPECT_EQ(p.posCoeff[2], 0.0);
    }
}

TEST_F(ArmCycleObserversTest, NotEnabledTheObservedTorqueIsThisTicksModelTorque) {
    const double q[6] = {0.3, -1.2, 1.0, 0.4, 0.8, -0.2};
    for (int robot : {kPowerOff, kDisable}) {
        SCOPED_TRACE(robot);
        // Each pass uses another pose, for example 0.7 and then 0.8 for the first joint, so a
        // torque left over from the earlier tick would not match.
        for (std::size_t j = 0; j < 6; ++j) state.jointPosition[j] = q[j] + 0.1 * robot;
        tick(robot);
        bool anyLoad = false;
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_EQ(state.observedTorque[j], state.dynamicTorque[j]);
            // Without one clearly loaded joint, the equality above could hold simply because both
            // arrays were zero.
            anyLoad = anyLoad || std::fabs(state.dynamicTorque[j]) > 1.0;
        }
        EXPECT_TRUE(anyLoad) << "the arm's own weight loads its joints";
    }
}

TEST_F(ArmCycleObserversTest, EnabledTheObserversSeeTheTwistOfMovingJointsOnly) {
    for (std::size_t j = 0; j < 6; ++j) {
        state.jointPosition[j] = 0.2 * static_cast<double>(j);
        state.auxPosition[j] = 1.0;
    }
    tick(kDisable);  // aligned: the twist explains this tick's model torque
    double aligned[6];
    // Copied because the expectations below refer to the aligning tick, while state.dynamicTorque
    // is a live field that later ticks may rewrite.
    for (std::size_t j = 0; j < 6; ++j) aligned[j] = state.dynamicTorque[j];

    // Joint 2 moves positive, joint 4 negative, the others stand; every
    // second encoder shows 1 mrad more twist.
    const double twist = 0.001;
    for (std::size_t j = 0; j < 6; ++j) state.auxPosition[j] += twist;
    state.jointVelocity[1] = 0.3;
    state.jointVelocity[3] = -0.2;
    tick(kEnable);
    for (std::size_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        const double v = state.jointVelocity[j];
        // Alignment uses the negative stiffness for every joint, whichever way it moves later. For
        // j = 3 the difference is aligned/9003 + 0.001 - 0.0002, so the torque is aligned + 9003 *
        // 0.0008, about 7.2 above the aligned value.
        const double negK = kNegStiffness + j, posK = kPosStiffness + j;
        // Offset from the aligning tick: model torque / K_neg.
        const double diff = aligned[j] / negK + twist + kVelCoeff * v;
        EXPECT_NEAR(state.observedEncoderDiff[j], diff, 1e-12);
        if (j == 1) {
            // Moving positive switches the whole difference to the positive stiffness, including
            // the part aligned with the negative one. For j = 1 that is 12001 * (aligned/9001 +
            // 0.0013). The tolerance is wider than for the difference because the stiffness
            // multiplies its rounding error by about ten thousand.
            EXPECT_NEAR(state.observedTorque[j], posK * diff, 1e-8);
        } else if (j == 3) {
            EXPECT_NEAR(state.observedTorque[j], negK * diff, 1e-8);
        } else {
            // The encoder difference checked above still follows the extra twist at zero velocity;
            // only the torque is held, and exactly.
            EXPECT_EQ(state.observedTorque[j], aligned[j]) << "standing joints hold their torque";
        }
    }
}

TEST_F(ArmCycleObserversTest, OnlyARiseIntoDisableReInitialisesTheDynamics) {
    // This reference is kept through all the steps, so the test relies on re-initialisation
    // keeping the same observer object.
    v::rtl::MomentumObserver& momentum = arm.dynamicsInterface->momentumObserver();
    // Gives the momentum observer an estimate that init would clear.
    auto push = [&momentum]() {
        v::rtl::MomentumObserverInputs in;
        in.cutoffFrequency = 5.0;
        in.joints[0].torque = 50.0;
        momentum.setInput(in);
        for (int k = 0; k < 20; ++k) ASSERT_EQ(momentum.execute(), 0);
        // Proves the estimate is non-zero before the tick, so a zero read afterwards can only mean
        // it was cleared. An ASSERT here leaves the lambda, not the test.
        ASSERT_NE(momentum.getExtForce()[0], 0.0);
    };
    // The robot column reads 4, 5, 5, 6, 5, 4, 5. Only the two moves from 4 to 5 may clear the
    // estimate; staying at 5 or coming down from 6 must keep it, so testing for Disable alone is
    // not enough.
    struct Step {
        const char* name;
        int robot;
        bool reInitialised;
    } const steps[] = {
        {"first tick, powered off", kPowerOff, false},
        {"rise into Disable", kDisable, true},
        {"staying in Disable", kDisable, false},
        {"rise into Enable", kEnable, false},
        {"back to Disable (a fall)", kDisable, false},
        {"down to power off", kPowerOff, false},
        {"rise into Disable again", kDisable, true},
    };
    // An unchecked tick, so that the first row already has a power-off tick before it and is not a
    // change of state.
    tick(kPowerOff);
    momentum.init(v::kdl::Vector10(), 6, 0.004);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Repeated before every step, so that a clear in one step cannot be mistaken for a clear
        // in the next.
        push();
        tick(s.robot);
        EXPECT_EQ(momentum.getExtForce()[0] == 0.0, s.reInitialised);
    }
}

TEST_F(ArmCycleObserversTest, ATickAllocatesNothing) {
    // Every joint moves, so the enabled ticks compute torque from the twist instead of taking the
    // standing-joint path.
    for (std::size_t j = 0; j < 6; ++j) state.jointVelocity[j] = 0.1;
    // Runs before counting starts, so anything allocated by the very first tick is excluded.
    tick(kPowerOff);
    brix::test::ThreadAllocScope scope;
    // Passes through the rise into Disable twice, at the start and after the drop to power off, so
    // re-initialisation is counted too, along with steady and enabled ticks.
    for (int robot : {kDisable, kDisable, kEnable, kEnable, kPowerOff, kDisable}) {
        tick(robot);
        arm.kinematicErrorModelFunction();
    }
    model.motionPara.adaptive_kinematic_error_para.mode.fill(1);
    for (int k = 0; k < 30; ++k) {
        tick(kEnable);
        arm.kinematicErrorModelFunction();
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST_F(ArmCycleObserversTest, KinematicErrorMonitorsStepOnlyWhileIdentifyingAndRestartOtherwise) {
    // Joint 1 identifies; joint 2 does not and is left alone while enabled.
    model.motionPara.adaptive_kinematic_error_para.mode[0] = 1;
    // Read from the model instead of fixed, so the loop below always runs past the point where the
    // delayed command arrives.
    const int delay = model.motionPara.convergence_para.delay;
    ModeOnlyController controller;
    CycleLinks::s_motion_controller = &controller;
    // Returns the error at index 0 and the reference at index 1; the other two results are
    // dropped.
    auto result = [this](std::size_t j) {
        double error = 0, offset = 0, reference = 0;
        bool converged = false;
        arm.convergence[j]->getresult(error, offset, reference, converged);
        return std::array<double, 2>{error, reference};
    };
    // The monitor's reference is command plus offset, so 0.5 gives 0.6, 0.9 gives 1.0 and 1.5
    // gives 1.6, while the measured position stays at 0.7.
    auto command = [this](double position) {
        for (std::size_t j = 0; j < 6; ++j) {
            state.commandPosition[j] = position;
            state.offsetPosition[j] = 0.1;
            state.jointPosition[j] = 0.7;
        }
    };

    command(0.5);
    GlobalValue::s_state_robot = kDisable;
    arm.kinematicErrorModelFunction();
    for (std::size_t j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(result(j)[1], 0.6) << "restarted at the command";

    // Enabled: the tracking error is the command of `delay` ticks before
    // minus the position now.
    command(0.9);
    GlobalValue::s_state_robot = kEnable;
    for (int k = 1; k <= delay + 2; ++k) {
        SCOPED_TRACE(k);
        arm.kinematicErrorModelFunction();
        // Up to k = delay the restart value 0.6 is still coming out of the delay, giving -0.1.
        // From k = delay + 1 the new 1.0 arrives and the error becomes 0.3.
        EXPECT_NEAR(result(0)[0], (k > delay ? 1.0 : 0.6) - 0.7, 1e-12);
        EXPECT_EQ(result(1)[0], 0.0);
        EXPECT_DOUBLE_EQ(result(1)[1], 0.6) << "neither stepped nor restarted";
    }

    // A motion-controller mode restarts every served joint, every tick.
    controller.mode = 5;
    // The robot is still enabled and the first joint still set to identify, so the restart seen
    // here comes from the controller's mode alone.
    command(1.5);
    arm.kinematicErrorModelFunction();
    for (std::size_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(result(j)[0], 0.0);
        EXPECT_DOUBLE_EQ(result(j)[1], 1.6);
        EXPECT_EQ(arm.adaptiveKinematicError[j][0]->getRampCount(), 0);
    }
    // The controller is a local and TearDown runs only after this body has returned, so the global
    // is cleared before the object goes away.
    CycleLinks::s_motion_controller = nullptr;
}

// What a restart at `position` with the model's settings leaves in a
// monitor, built from a fresh one: the settings read back and the result.
struct MonitorView {
    double low = 0, high = 0, step = 0, ratio = 0, error = 0, offset = 0, reference = 0, scale = 0;
    bool converged = false;
};
MonitorView viewOf(const v::rtl::Convergence& m) {
    MonitorView v;
    m.getlimitconfig(v.low, v.high);
    m.getcalscaleconfig(v.step, v.ratio);
    m.getresult(v.error, v.offset, v.reference, v.converged);
    v.scale = m.getScale();
    return v;
}
bool sameBits(const MonitorView& a, const MonitorView& b) {
    // Compares bits because == treats 0.0 and -0.0 as equal, and one case depends on telling them
    // apart. Fields are compared one by one, since the padding after the bool has no defined
    // content.
    auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    return same(a.low, b.low) && same(a.high, b.high) && same(a.step, b.step) && same(a.ratio, b.ratio) &&
           same(a.error, b.error) && same(a.offset, b.offset) && same(a.reference, b.reference) &&
           same(a.scale, b.scale) && a.converged == b.converged;
}

TEST_F(ArmCycleObserversTest, ADisabledRobotRestartsTheKinematicErrorMonitorsOnlyWhenAnInputChanged) {
    // Disabled, every tick restarts joint 1's monitor at the commanded
    // position; a tick whose restart would change no bit is skipped. Each
    // case changes one input after a first restart and then ticks once.
    struct Inputs {
        // References, so a case changes the fixture's own objects, the ones the next tick reads.
        RobotModel& model;
        RobotState& state;
        ObserverArm& arm;
    };
    struct Case {
        const char* name;
        // A plain function pointer: the lambdas capture nothing and reach everything through
        // Inputs.
        void (*change)(Inputs);
        bool restarts;
    };
    const Case cases[] = {
        {"nothing changed", [](Inputs) {}, false},
        {"the command moved", [](Inputs in) { in.state.commandPosition[0] += 1e-9; }, true},
        {"the offset moved", [](Inputs in) { in.state.offsetPosition[0] = 0.25; }, true},
        {"the command went to minus zero",
         [](Inputs in) {
             // Both terms have to be negative zero. The sum -0.0 + -0.0 is -0.0, but 0.0 + -0.0 is
             // 0.0, which would leave the restart position's bits unchanged.
             in.state.commandPosition[0] = -0.0;
             in.state.offsetPosition[0] = -0.0;
         },
         true},
        {"the speed band's top",
         [](Inputs in) { in.model.motionPara.convergence_para.vel_lim_up[0] = 12.0; }, true},
        {"the scale step",
         [](Inputs in) { in.model.motionPara.convergence_para.dscale[0] = 0.02; }, true},
        {"the identifiers' gain",
         [](Inputs in) { in.model.motionPara.adaptive_kinematic_error_para.db[0] = -6.0; }, true},
        {"the correction limit",
         [](Inputs in) {
             in.model.motionPara.adaptive_kinematic_error_para.compensate_limit[0] = 0.004;
         },
         true},
        {"the correction stepped the monitor's scale",
         [](Inputs in) {
             auto& ke = in.model.motionPara.adaptive_kinematic_error_para;
             // Enabled just for the correction call and switched off again below, so that what
             // remains for the next tick to notice is the monitor's changed scale.
             ke.enable[0] = true;
             ke.mode[0] = 0;  // adaptive scale: the monitor's scale steps
             (void)in.arm.kinematicErrorCorrection(0);
             ke.enable[0] = false;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case's change, so every case starts from the same default settings;
        // the first tick below absorbs the reset.
        model.motionPara = RobotMotionPara{};
        state.commandPosition[0] = 0.0;
        state.offsetPosition[0] = 0.0;
        GlobalValue::s_state_robot = kDisable;
        arm.kinematicErrorModelFunction();
        c.change(Inputs{model, state, arm});
        // Taken after the change, so only the tick that follows is counted.
        const std::uint64_t before = arm.kinematicErrorRestarts;
        arm.kinematicErrorModelFunction();
        // The counter belongs to the whole arm. An increase of exactly one therefore also shows
        // that the other joints, whose inputs did not change, were skipped.
        EXPECT_EQ(arm.kinematicErrorRestarts - before, c.restarts ? 1u : 0u);

        // Skipped or not, the monitor holds what a fresh restart gives.
        const auto& conv = model.motionPara.convergence_para;
        // Built with the same delay and cycle time, and given the current position and settings. A
        // skipped tick must leave the arm's monitor equal to this one bit for bit, which is the
        // condition that makes skipping allowed.
        v::rtl::Convergence fresh(conv.delay, ArmCycle::kCycleTime);
        fresh.init(state.commandPosition[0] + state.offsetPosition[0]);
        fresh.setlimitconfig(conv.vel_lim_down[0], conv.vel_lim_up[0]);
        fresh.setcalscaleconfig(conv.dscale[0], conv.scale_limit[0]);
        EXPECT_TRUE(sameBits(viewOf(*arm.convergence[0]), viewOf(fresh)));
        const auto& ke = model.motionPara.adaptive_kinematic_error_para;
        for (std::size_t k = 0; k < 2; ++k) {
            int steps = 0;
            double gain = 0, quality = 0, limit = 0;
            // The step count is read but not compared; only the settings taken from the model have
            // to match, after a skipped tick as well.
            arm.adaptiveKinematicError[0][k]->getconfig(steps, gain, quality, limit);
            EXPECT_EQ(gain, ke.db[0]);
            EXPECT_EQ(quality, ke.Q[0]);
            EXPECT_EQ(limit, ke.compensate_limit[0]);
        }
    }
}

// Does not use the fixture, whose SetUp would hand the arm a model. The enabled state is set so
// that the tick is not idle merely because the robot is off.
TEST(ArmCycleObserversWithoutModelTest, ATickWithoutModelOrStateDoesNothing) {
    const int saved = GlobalValue::s_state_robot.load();
    ObserverArm bare{nullptr};
    GlobalValue::s_state_robot = kEnable;
    bare.dynamicStateObserver();
    // Neither construction nor the tick may create these objects; they need the model and state
    // first.
    EXPECT_FALSE(bare.dynamicsInterface);
    for (std::size_t j = 0; j < 10; ++j) EXPECT_FALSE(bare.dualEncoderObservers[j]);
    GlobalValue::s_state_robot = saved;
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control::cycletest
