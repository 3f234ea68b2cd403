// A joint without hardware: the power and enable requests become its
// status at once, the joint follows its command through a second-order lag
// (damping 0.5, 15 Hz at the joint, 30 Hz at the motor), reports its
// commanded torque and mode while enabled, holds its set-points between
// output steps, and flags a set-point generator that stopped. On a bound
// drive: the following-error check and the drive's error ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "AxisDoubles.h"
#include "busdevice/control/NCAxis.h"
#include "busdevice/sim/JointLag.h"
#include "mbl/Constants.h"
#include "mbl/Filter.h"

namespace {

using v::busdevice::Axis402;
using v::busdevice::NameMapDriver;
using v::busdevice::NCAxis;
using brix::test::ScriptedDrive;

constexpr double kCycle = 0.004;
using v::mbl::PI;
constexpr double kAbs19 = 2.0 * PI / 524288.0;

void cycle(NCAxis& axis) {
    axis.inputUpdate();
    axis.outputSend();
}

TEST(AxisSimulationTest, PowerAndEnableRequestsBecomeTheStatus) {
    NCAxis axis(nullptr, kCycle);
    axis.inputUpdate();
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Off);
    axis.switchPower(true);
    axis.inputUpdate();
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Powered);
    EXPECT_TRUE(axis.enable());
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Enabled);
    axis.inputUpdate();
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Enabled);
    EXPECT_TRUE(axis.disable());
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Powered);
    EXPECT_TRUE(axis.enable());
    EXPECT_TRUE(axis.reset());
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Powered);
    axis.switchPower(false);
    axis.inputUpdate();
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Off);
}

TEST(AxisSimulationTest, UnboundDriveIsSimulatedLikeNoDrive) {
    ScriptedDrive<Axis402> drive(NameMapDriver::AxisType, "axis1", false);
    drive.in.statusWord = 0x0237;  // never read: the drive is not bound
    NCAxis axis(&drive, kCycle);
    axis.switchPower(true);
    axis.inputUpdate();
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Powered);
    EXPECT_EQ(axis.driveState(), NCAxis::kNotReadyToSwitchOn);
    EXPECT_TRUE(axis.enable());
    axis.inputUpdate();
    axis.setPosition(2.5);
    axis.outputSend();
    EXPECT_EQ(drive.writes, 0);
    EXPECT_EQ(axis.lastOutputs().targetPos, 2);  // formed, never sent
}

// A drive that goes unbound mid-run leaves the joint to the model, which
// starts from the command of the last step the drive was bound in (not an
// older one, not zero) and follows the commands from there through the lag.
// The expected values come from lags of their own, preset and stepped alike.
TEST(AxisSimulationTest, ModelTakesOverFromTheLastBoundCommand) {
    using v::busdevice::JointLag;
    ScriptedDrive<Axis402> drive;
    NCAxis axis(&drive, kCycle);
    const auto command = [](int k, double& p, double& v, double& a) {
        p = 0.1 * k + 0.05;
        v = 0.2 * k - 0.5;
        a = 0.3 * k + 0.25;
    };
    constexpr int kBoundSteps = 10;
    double p = 0.0, v = 0.0, a = 0.0;
    for (int k = 0; k < kBoundSteps; ++k) {
        axis.inputUpdate();
        command(k, p, v, a);
        axis.setPosition(p);
        axis.setVelocity(v);
        axis.setAcceleration(a);
        axis.outputSend();
    }
    // The last bound input step worked with the command of the step before it.
    command(kBoundSteps - 2, p, v, a);
    v::mbl::TransferFunction position(kCycle), velocity(kCycle), acceleration(kCycle), auxPosition(kCycle);
    position.init(p, p);
    velocity.init(v, v);
    acceleration.init(a, a);
    auxPosition.init(p, p);
    drive.setDeviceBinding(false);
    for (int k = kBoundSteps - 1; k < kBoundSteps + 4; ++k) {
        command(k, p, v, a);  // the command the step follows: the last one sent
        axis.inputUpdate();
        double expected[4] = {};
        position.secondOrderTrans(JointLag::kDamping, JointLag::kPrimaryHz, p, expected[0]);
        velocity.secondOrderTrans(JointLag::kDamping, JointLag::kPrimaryHz, v, expected[1]);
        acceleration.secondOrderTrans(JointLag::kDamping, JointLag::kPrimaryHz, a, expected[2]);
        auxPosition.secondOrderTrans(JointLag::kDamping, JointLag::kAuxiliaryHz, p, expected[3]);
        EXPECT_EQ(axis.getPosition(), expected[0]) << "step " << k;
        EXPECT_EQ(axis.getVelocity(), expected[1]) << "step " << k;
        EXPECT_EQ(axis.getAcceleration(), expected[2]) << "step " << k;
        EXPECT_EQ(axis.getAuxiliaryPosition(), expected[3]) << "step " << k;
        command(k + 1, p, v, a);
        axis.setPosition(p);
        axis.setVelocity(v);
        axis.setAcceleration(a);
        axis.outputSend();
    }
}

struct StepCase {
    const char* name;
    bool auxiliary;
    double naturalHz;
};

// Step response of the model against the continuous second-order lag it
// stands for: overshoot e^(-pi zeta / sqrt(1 - zeta^2)) = 16.3 % at zeta 0.5,
// first peak at pi / (2 pi fn sqrt(1 - zeta^2)).
TEST(AxisSimulationTest, JointFollowsItsCommandThroughTheLag) {
    const StepCase cases[] = {{"Joint", false, 15.0}, {"Motor", true, 30.0}};
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        NCAxis axis(nullptr, kCycle);
        axis.switchPower(true);
        axis.inputUpdate();
        axis.enable();
        axis.setPosition(1.0);
        axis.outputSend();
        double peak = 0.0;
        int peakCycle = 0;
        double last = 0.0;
        for (int k = 1; k <= 250; ++k) {
            axis.inputUpdate();
            last = c.auxiliary ? axis.getAuxiliaryPosition() : axis.getPosition();
            if (last > peak) {
                peak = last;
                peakCycle = k;
            }
            axis.setPosition(1.0);
            axis.outputSend();
        }
        const double zeta = 0.5;
        const double overshoot = std::exp(-PI * zeta / std::sqrt(1 - zeta * zeta));
        const double peakTime = 1.0 / (2.0 * c.naturalHz * std::sqrt(1 - zeta * zeta));
        EXPECT_NEAR(peak - 1.0, overshoot, 0.02);
        EXPECT_NEAR(peakCycle * kCycle, peakTime, 2 * kCycle);
        EXPECT_NEAR(last, 1.0, 1e-6);
    }
}

TEST(AxisSimulationTest, EnabledJointReportsItsCommandedTorqueAndMode) {
    NCAxis axis(nullptr, kCycle);
    axis.switchPower(true);
    axis.setTorque(12.5);
    axis.setMotionMode(NCAxis::kCyclicPosition);
    cycle(axis);
    cycle(axis);
    EXPECT_EQ(axis.getTorque(), 0.0);
    EXPECT_EQ(axis.getMotionMode(), 0);
    axis.enable();
    cycle(axis);
    EXPECT_EQ(axis.getTorque(), 12.5);
    EXPECT_EQ(axis.getMotionMode(), NCAxis::kCyclicPosition);
}

TEST(AxisSimulationTest, SimulationSwitchReportsTheCommandAtOnce) {
    NCAxis axis(nullptr, kCycle);
    bool on = true;
    axis.switchSimulation(on);
    axis.setPosition(0.7);
    axis.setVelocity(0.2);
    axis.setAcceleration(0.1);
    axis.outputSend();
    axis.inputUpdate();
    EXPECT_EQ(axis.getPosition(), 0.7);
    EXPECT_EQ(axis.getVelocity(), 0.2);
    EXPECT_EQ(axis.getAcceleration(), 0.1);
    EXPECT_EQ(axis.getAuxiliaryPosition(), 0.7);
}

TEST(AxisSimulationTest, SetPointsAreHeldForwardWithoutAnOutputStep) {
    // p_k = k^2 1e-4 rad with its exact speed 2k 1e-4 / T and acceleration
    // 2e-4 / T^2: the backward differences of the set-points give v = (2k - 1)
    // 1e-4 / T and a = 2e-4 / T^2, so the hold p + v T + a T^2 / 2 lands on
    // (k + 1)^2 1e-4 - 1e-4 and the held speed on v + a T.
    NCAxis axis(nullptr, kCycle);
    bool on = true;
    axis.switchSimulation(on);
    axis.switchPower(true);
    axis.inputUpdate();
    axis.enable();
    const int last = 10;
    for (int k = 0; k <= last; ++k) {
        axis.inputUpdate();
        axis.setPosition(k * k * 1e-4);
        axis.setVelocity(2 * k * 1e-4 / kCycle);
        axis.setAcceleration(2e-4 / (kCycle * kCycle));
        axis.outputSend();
    }
    // No output step follows: the first input step holds the set-points
    // forward, the next reports them; the hold does not run away meanwhile.
    axis.inputUpdate();
    axis.inputUpdate();
    EXPECT_NEAR(axis.getPosition(), (last + 1) * (last + 1) * 1e-4 - 1e-4, 1e-12);
    EXPECT_NEAR(axis.getVelocity(), (2 * last - 1) * 1e-4 / kCycle + 2e-4 / kCycle, 1e-9);
    EXPECT_NEAR(axis.getAcceleration(), 2e-4 / (kCycle * kCycle), 1e-6);
}

struct FrozenCase {
    const char* name;
    double countsPerSecond;  // commanded speed in counts per second
    bool moving;             // the position leaves its count every cycle
    bool error;
};

TEST(AxisSimulationTest, SetPointStuckOnOneCountWhileFastIsAnError) {
    const FrozenCase cases[] = {
        {"StuckAndFast", 600.5, false, true},
        {"StuckJustAboveThreshold", 550.5, false, true},
        {"StuckAtThreshold", 549.5, false, false},
        {"Moving", 600.5, true, false},
    };
    for (const FrozenCase& c : cases) {
        SCOPED_TRACE(c.name);
        NCAxis axis(nullptr, kCycle);
        NCAxis::EncoderParam enc;
        enc.scale = kAbs19;
        axis.setPrimaryEncoderParam(enc);
        axis.switchPower(true);
        axis.inputUpdate();
        axis.enable();
        axis.setVelocity(c.countsPerSecond * kAbs19);
        int errorCycle = 0;
        for (int k = 1; k <= 6 && errorCycle == 0; ++k) {
            axis.setPosition((1000.5 + (c.moving ? 10.0 * k : 0.0)) * kAbs19);
            axis.outputSend();
            if (axis.getAxisStatus() == NCAxis::Error) errorCycle = k;
        }
        if (c.error) {
            // First cycle takes the count; the third cycle on it fails.
            EXPECT_EQ(errorCycle, 4);
            EXPECT_EQ(axis.getErrId(), 0x13030010u);
            EXPECT_EQ(axis.driveErrorCode(), 0x200u);
        } else {
            EXPECT_EQ(errorCycle, 0);
            EXPECT_EQ(axis.getErrId(), 0u);
        }
    }
}

struct FollowingCase {
    const char* name;
    double actual;  // rad
    double maxPosErr;
    NCAxis::MotionMode mode;
    bool simulation;
    bool error;
};

TEST(AxisSimulationTest, FollowingErrorOnABoundDrive) {
    const FollowingCase cases[] = {
        {"Beyond", 0.2, 0.1745, NCAxis::kCyclicPosition, false, true},
        {"BeyondBelow", -0.2, 0.1745, NCAxis::kCyclicPosition, false, true},
        {"Within", 0.17, 0.1745, NCAxis::kCyclicPosition, false, false},
        {"CheckOff", 0.5, 0.0, NCAxis::kCyclicPosition, false, false},
        {"VelocityMode", 0.5, 0.1745, NCAxis::kCyclicVelocity, false, false},
        {"Simulated", 0.5, 0.1745, NCAxis::kCyclicPosition, true, false},
    };
    for (const FollowingCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive<Axis402> drive;
        NCAxis axis(&drive, kCycle);
        NCAxis::EncoderParam enc;
        enc.scale = kAbs19;
        axis.setPrimaryEncoderParam(enc);
        NCAxis::JointParam j;
        j.maxPosErr = c.maxPosErr;
        axis.setJointParam(j);
        bool sim = c.simulation;
        axis.switchSimulation(sim);
        axis.switchPower(true);
        drive.in.statusWord = 0x0233;
        axis.inputUpdate();
        axis.reset();
        axis.setPosition(0.0);
        axis.setMotionMode(c.mode);
        axis.outputSend();
        drive.in.statusWord = 0x0237;
        drive.in.actualMode = c.mode;
        drive.in.actualPos = static_cast<std::int32_t>(c.actual / kAbs19);
        axis.inputUpdate();
        EXPECT_EQ(axis.getAxisStatus(), c.error ? NCAxis::Error : NCAxis::Enabled);
        EXPECT_EQ(axis.getErrId(), c.error ? 0x13030062u : 0u);
    }
}

TEST(AxisSimulationTest, DriveErrorBitsGiveTheHighestBitAsIdUntilReset) {
    struct IdCase {
        const char* name;
        std::uint32_t code;
        std::uint32_t id;
    };
    const IdCase cases[] = {
        {"LowestBit", 0x00000001, 0x13030001},
        {"HighestOfTwo", 0x00000401, 0x1303000B},
        {"TopBit", 0x80000000, 0x13030020},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive<Axis402> drive;
        NCAxis axis(&drive, kCycle);
        axis.switchPower(true);
        drive.in.statusWord = 0x0218;
        drive.in.errorcode = c.code;
        axis.inputUpdate();
        EXPECT_EQ(axis.getErrId(), c.id);
        EXPECT_EQ(axis.getAxisStatus(), NCAxis::Error);
        drive.in.errorcode = 0;  // the id persists
        axis.inputUpdate();
        EXPECT_EQ(axis.getErrId(), c.id);
        axis.reset();
        EXPECT_EQ(axis.getErrId(), 0u);
    }
}

}  // namespace
