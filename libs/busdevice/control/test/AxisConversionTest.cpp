// Unit conversions of a joint on a bound drive: encoder counts to joint
// position and speed (resolution, gear ratio, direction, calibration bias),
// commands back to counts, motor current to joint torque with friction and
// inertia, and the feed-forward current with its limits and delay. Expected
// values are worked out by hand from the drive's scalings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "AxisDoubles.h"
#include "busdevice/control/AxisControlOld.h"
#include "busdevice/control/NCAxis.h"
#include "busdevice/image/Axis.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::busdevice::Axis;
using v::busdevice::Axis402;
using v::busdevice::AxisControlOld;
using v::busdevice::NCAxis;
using brix::test::ScriptedDrive;

constexpr double kCycle = 0.004;
using v::mbl::PI;
using v::mbl::deg2rad;
constexpr double kAbs19 = 2.0 * PI / 524288.0;  // 19-bit absolute encoder at the joint
// 2500-line incremental encoder, four-fold, behind a 101:1 gear.
constexpr double kInc = 2.0 * PI / (2500.0 * 4.0 * 101.0);
constexpr std::uint16_t kEnabledWord = 0x0237;

NCAxis::MotorParam motor(double ratedCurrent, double maxCurrent, double kt, bool invert = false) {
    NCAxis::MotorParam m;
    m.ratedCurrent = ratedCurrent;
    m.maxCurrent = maxCurrent;
    m.kt = kt;
    m.invert = invert;
    return m;
}

NCAxis::JointParam joint(double ratio) {
    NCAxis::JointParam j;
    j.ratio = ratio;
    return j;
}

struct FeedbackCase {
    const char* name;
    double scale;
    double bias;
    bool invert;
    std::int32_t counts;
    std::int32_t countsPerSecond;
    double position;
    double velocity;
};

TEST(AxisConversionTest, CountsBecomeJointPositionAndSpeed) {
    const FeedbackCase cases[] = {
        {"QuarterTurn", kAbs19, 0.0, false, 131072, 43690, PI / 2, 43690.0 / 524288.0 * 2 * PI},
        {"CalibrationBias", kAbs19, 0.1, false, 131072, 0, PI / 2 - 0.1, 0.0},
        {"InvertedCounts", kAbs19, 0.1, true, 131072, 43690, -PI / 2 - 0.1, -43690.0 / 524288.0 * 2 * PI},
        {"NegativeCounts", kAbs19, 0.0, false, -262144, -524288, -PI, -2 * PI},
    };
    for (const FeedbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive<Axis402> drive;
        NCAxis axis(&drive, kCycle);
        NCAxis::EncoderParam enc;
        enc.scale = c.scale;
        enc.bias = c.bias;
        enc.invert = c.invert;
        axis.setPrimaryEncoderParam(enc);
        axis.switchPower(true);
        drive.in.statusWord = kEnabledWord;
        drive.in.actualPos = c.counts;
        drive.in.actualVel = c.countsPerSecond;
        axis.inputUpdate();
        EXPECT_NEAR(axis.getPosition(), c.position, 1e-12);
        EXPECT_NEAR(axis.getVelocity(), c.velocity, 1e-12);
    }
}

TEST(AxisConversionTest, MotorSideEncoderConvertsThroughTheGear) {
    ScriptedDrive<Axis402> drive;
    NCAxis axis(&drive, kCycle);
    NCAxis::EncoderParam aux;
    aux.scale = kInc;
    aux.invert = true;
    axis.setAuxiliaryEncoderParam(aux);
    drive.in.statusWord = kEnabledWord;
    drive.in.auxiliaryPos = 1010000;  // 101 motor turns: one joint turn
    drive.in.auxiliaryVel = 505000;   // half a joint turn per second
    axis.inputUpdate();
    EXPECT_NEAR(axis.getAuxiliaryPosition(), -2 * PI, 1e-12);
    EXPECT_NEAR(axis.getAuxiliaryVelocity(), -PI, 1e-12);
    // The first difference starts from rest.
    EXPECT_NEAR(axis.getAuxiliaryAcceleration(), -PI / kCycle, 1e-9);
    axis.inputUpdate();
    EXPECT_NEAR(axis.getAuxiliaryAcceleration(), 0.0, 1e-9);
}

// With the power stage off the encoders still count: the joint reads where
// it stands (or where a hand moved it), with the same conversion.
TEST(AxisConversionTest, DriveOffReportsWhereTheEncodersStand) {
    ScriptedDrive<Axis402> drive;
    NCAxis axis(&drive, kCycle);
    NCAxis::EncoderParam enc;
    enc.scale = kAbs19;
    enc.bias = 0.1;
    axis.setPrimaryEncoderParam(enc);
    NCAxis::EncoderParam aux;
    aux.scale = kInc;
    axis.setAuxiliaryEncoderParam(aux);
    drive.in.statusWord = 0x0000;
    drive.in.actualPos = 131072;      // a quarter turn
    drive.in.actualVel = 0;
    drive.in.auxiliaryPos = 1010000;  // 101 motor turns: one joint turn
    axis.inputUpdate();
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Off);
    EXPECT_NEAR(axis.getPosition(), PI / 2 - 0.1, 1e-12);
    EXPECT_EQ(axis.getVelocity(), 0.0);
    EXPECT_NEAR(axis.getAuxiliaryPosition(), 2 * PI, 1e-12);
}

struct TargetCase {
    const char* name;
    double scale;
    double bias;
    bool invert;
    double position;
    double velocity;
    std::int32_t targetPos;
    std::int32_t targetVel;
};

TEST(AxisConversionTest, CommandsBecomeCountsTruncatedTowardZero) {
    const TargetCase cases[] = {
        // (pi/4 + 0.1) / (2 pi / 2^19) = 73880.9..., 1.5 / (2 pi / 2^19) = 125164.9...
        {"Forward", kAbs19, 0.1, false, PI / 4, 1.5, 73880, 125164},
        {"Inverted", kAbs19, 0.1, true, PI / 4, 1.5, -73880, -125164},
        {"TruncatedNegative", 1.0, 0.0, false, -2.7, -0.9, -2, 0},
        {"OutOfRangeSaturates", 1e-9, 0.0, false, 10.0, -10.0, INT32_MAX, INT32_MIN},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive<Axis402> drive;
        NCAxis axis(&drive, kCycle);
        NCAxis::EncoderParam enc;
        enc.scale = c.scale;
        enc.bias = c.bias;
        enc.invert = c.invert;
        axis.setPrimaryEncoderParam(enc);
        axis.setPosition(c.position);
        axis.setVelocity(c.velocity);
        axis.outputSend();
        EXPECT_EQ(drive.out.targetPos, c.targetPos);
        EXPECT_EQ(drive.out.targetVel, c.targetVel);
        EXPECT_EQ(drive.writes, 1);
    }
}

struct TorqueCase {
    const char* name;
    std::int16_t current;  // per mille
    bool invertMotor;
    double fc;
    double inertia;
    double torque;  // N m after the second input step
};

TEST(AxisConversionTest, MotorCurrentBecomesJointTorque) {
    // 2 A rated, 0.5 N m/A, 100:1; the motor side turns at 10 deg/s, where the
    // speed sign function with slope 0.2 is tanh(1).
    const TorqueCase cases[] = {
        {"RatedFraction", 500, false, 0.0, 0.0, 50.0},
        {"InvertedMotor", 500, true, 0.0, 0.0, -50.0},
        {"CoulombFrictionRemoved", 500, false, 100.0, 0.0, (500.0 - 100.0 * std::tanh(1.0)) / 1000.0 * 100.0},
        // The first cycle's acceleration is 10 deg/s / 4 ms.
        {"InertiaOfLastAcceleration", 500, false, 0.0, 0.002, 50.0 - 0.002 * (10 * deg2rad / kCycle)},
    };
    for (const TorqueCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive<Axis402> drive;
        NCAxis axis(&drive, kCycle);
        NCAxis::MotorParam m = motor(2.0, 4.0, 0.5, c.invertMotor);
        m.inertia = c.inertia;
        axis.setMotorParam(m);
        NCAxis::JointParam j = joint(100.0);
        j.fc = c.fc;
        axis.setJointParam(j);
        NCAxis::EncoderParam aux;
        aux.scale = 10 * deg2rad / 1000.0;
        aux.flucCoe = 0.2;
        axis.setAuxiliaryEncoderParam(aux);
        drive.in.statusWord = kEnabledWord;
        drive.in.actualTorq = c.current;
        drive.in.auxiliaryTorq = c.current;
        drive.in.auxiliaryVel = 1000;
        axis.inputUpdate();
        axis.inputUpdate();
        EXPECT_NEAR(axis.getTorque(), c.torque, 1e-9);
        EXPECT_NEAR(axis.getAuxiliaryTorque(), c.torque, 1e-9);
    }
}

// A joint with every friction term and a temperature factor of its own.
NCAxis::JointParam frictionJoint() {
    NCAxis::JointParam j = joint(100.0);
    j.fc = 50;
    j.fv = 2;
    j.fvv = 0.05;
    j.fvvv = 0.001;
    j.tfvp = 0.02;
    j.tfvn = 0.5;
    return j;
}

TEST(AxisConversionTest, FrictionFollowsSpeedAndModelTemperature) {
    ScriptedDrive<Axis> drive;
    AxisControlOld axis(&drive, kCycle);
    axis.setJointParam(frictionJoint());
    // At 20 deg/s, slope 0.1: sigma = 2 / (1 + e^-2) - 1; the speed terms
    // 40 + 20 + 8 = 68; the temperature factor e^((T - 25) 0.02) + 0.5.
    const double sigma = 2.0 / (1.0 + std::exp(-2.0)) - 1.0;
    EXPECT_NEAR(axis.friction(20 * deg2rad, 0.1), sigma * 50 + sigma * 68 * 1.5, 1e-9);
    EXPECT_NEAR(axis.friction(-20 * deg2rad, 0.1), -(sigma * 50 + sigma * 68 * 1.5), 1e-9);
    EXPECT_EQ(axis.friction(0.0, 0.1), 0.0);
    axis.switchManualTemperature(true);
    axis.setManualTemperture(40.0);
    ASSERT_EQ(axis.getTemperature(), 40.0);
    EXPECT_NEAR(axis.friction(20 * deg2rad, 0.1), sigma * 50 + sigma * 68 * (std::exp(0.3) + 0.5), 1e-9);
}

// However it was asked before (the same speeds again, three speeds in
// turn, signed zeros, a new temperature or temperature exponent at the same
// speed), the friction is the model's formula to the bit.
TEST(AxisConversionTest, FrictionIsTheFormulaWhateverWasAskedBefore) {
    ScriptedDrive<Axis> drive;
    AxisControlOld axis(&drive, kCycle);
    NCAxis::JointParam j = frictionJoint();
    axis.setJointParam(j);
    axis.switchManualTemperature(true);
    struct Step {
        double w, k;      // rad/s, per deg/s
        double celsius;   // the model temperature
        double tfvp;      // the temperature exponent
    };
    const double a = 20 * deg2rad, b = -7 * deg2rad, c = 0.3 * deg2rad;
    const Step steps[] = {
        {a, 0.1, 25, 0.02},  {a, 0.1, 25, 0.02},  {b, 0.1, 25, 0.02}, {a, 0.1, 25, 0.02}, {c, 0.1, 25, 0.02},
        {b, 0.1, 25, 0.02},  {a, 0.2, 25, 0.02},  {a, 0.1, 40, 0.02}, {a, 0.1, 40, 0.02}, {a, 0.1, 40, 0.05},
        {0.0, 0.1, 40, 0.05}, {-0.0, 0.1, 40, 0.05}, {a, 0.1, 25, 0.05}, {a, 0.1, 25, 0.02}, {b, 0.3, 48, -0.01},
    };
    int n = 0;
    for (const Step& s : steps) {
        axis.setManualTemperture(s.celsius);
        ASSERT_EQ(axis.getTemperature(), s.celsius);
        j.tfvp = s.tfvp;
        axis.setJointParam(j);
        const double wd = s.w * v::mbl::rad2deg;
        const double sigma = 2.0 / (1.0 + std::exp(-s.k * wd)) - 1.0;
        const double speed = j.fv * std::fabs(wd) + j.fvv * wd * wd + j.fvvv * wd * wd * std::fabs(wd);
        const double factor = std::exp((s.celsius - NCAxis::kFrictionReferenceTemperature) * s.tfvp) + j.tfvn;
        const double want = sigma * j.fc + sigma * speed * factor;
        const double got = axis.friction(s.w, s.k);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "step " << n << ": " << got << " vs " << want;
        ++n;
    }
}

struct FeedForwardCase {
    const char* name;
    double torque;
    double ffAcceleration;
    double ffVelocity;
    double torqueScale;
    double currentScale;
    double fc;
    bool invertMotor;
    std::int16_t current;
};

TEST(AxisConversionTest, FeedForwardCurrentIsScaledLimitedAndSigned) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 2 A rated, 4 A max (limit 2000 per mille), 0.5 N m/A, 100:1, inertia 0.01.
    const FeedForwardCase cases[] = {
        {"TorqueOnly", 50.0, 0.0, 0.0, 1.0, 1.0, 0.0, false, 500},
        {"WithInertia", 50.0, 100.0, 0.0, 1.0, 1.0, 0.0, false, 510},
        {"Scaled", 50.0, 0.0, 0.0, 0.5, 2.0, 0.0, false, 500},
        {"WithFriction", 50.0, 0.0, 10 * deg2rad, 1.0, 1.0, 100.0, false, 576},
        {"InvertedMotor", 50.0, 0.0, 0.0, 1.0, 1.0, 0.0, true, -500},
        {"JustAboveLimit", 200.001, 0.0, 0.0, 1.0, 1.0, 0.0, false, 2000},
        {"BelowLowerLimit", -300.0, 0.0, 0.0, 1.0, 1.0, 0.0, false, -2000},
        {"LimitInverted", 300.0, 0.0, 0.0, 1.0, 1.0, 0.0, true, -2000},
        {"NotANumber", nan, 0.0, 0.0, 1.0, 1.0, 0.0, false, 0},
    };
    for (const FeedForwardCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive<Axis402> drive;
        NCAxis axis(&drive, kCycle);
        NCAxis::MotorParam m = motor(2.0, 4.0, 0.5, c.invertMotor);
        m.inertia = 0.01;
        axis.setMotorParam(m);
        NCAxis::JointParam j = joint(100.0);
        j.fc = c.fc;
        axis.setJointParam(j);
        NCAxis::EncoderParam enc;
        enc.flucCoe = 0.2;
        axis.setPrimaryEncoderParam(enc);
        NCAxis::CtrlParam ctrl;
        ctrl.ffTorqueScale = c.torqueScale;
        ctrl.ffCurrentScale = c.currentScale;
        axis.setControlParam(ctrl);
        axis.setTorque(c.torque);
        axis.setFFAcceleration(c.ffAcceleration);
        axis.setFFVelocity(c.ffVelocity);
        axis.outputSend();
        EXPECT_EQ(drive.out.targetTorq, c.current);
    }
}

TEST(AxisConversionTest, FeedForwardCurrentWaitsTheConfiguredDelay) {
    struct DelayCase {
        const char* name;
        double delay;
        std::int16_t sent[4];
    };
    // Torques 10, 20, 30, 40 N m give 100, 200, 300, 400 per mille.
    const DelayCase cases[] = {
        {"NoDelay", 0.0, {100, 200, 300, 400}},
        {"TwoCycles", 0.0085, {0, 0, 100, 200}},
        {"TenCyclesSendsNothing", 0.04, {0, 0, 0, 0}},
    };
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive<Axis402> drive;
        NCAxis axis(&drive, kCycle);
        axis.setMotorParam(motor(2.0, 4.0, 0.5));
        axis.setJointParam(joint(100.0));
        NCAxis::CtrlParam ctrl;
        ctrl.ffCurrentDelay = c.delay;
        axis.setControlParam(ctrl);
        for (int k = 0; k < 4; ++k) {
            axis.setTorque(10.0 * (k + 1));
            axis.outputSend();
            EXPECT_EQ(drive.out.targetTorq, c.sent[k]) << "cycle " << k;
        }
    }
}

// What reaches the drive besides the targets, and which steps send at all.
TEST(AxisOutputRecordTest, ModeDigitalOutputsAndControlWordGoOut) {
    ScriptedDrive<Axis402> drive;
    NCAxis axis(&drive, kCycle);
    axis.setMotionMode(NCAxis::kCyclicVelocity);
    axis.setDigitalOutputs(0x0105);
    axis.outputSend();
    EXPECT_EQ(drive.out.targetMode, NCAxis::kCyclicVelocity);
    EXPECT_EQ(drive.out.digitalOutputs, 0x0105);
    EXPECT_EQ(drive.out.controlWord, 0x0006);  // shutdown is requested from construction
    unsigned short word = 0;
    axis.getDigitalOutputs(word);
    EXPECT_EQ(word, 0x0105);
}

TEST(AxisOutputRecordTest, InputStepHoldsTheLastTargetsOnTheDrive) {
    ScriptedDrive<Axis402> drive;
    NCAxis axis(&drive, kCycle);
    NCAxis::EncoderParam enc;
    enc.scale = 1e-3;
    axis.setPrimaryEncoderParam(enc);
    axis.setMotorParam(motor(2.0, 4.0, 0.5));
    axis.setJointParam(joint(100.0));
    drive.in.statusWord = 0x0233;  // powered: the set-point stands still
    axis.inputUpdate();
    const int before = drive.writes;
    axis.setPosition(0.5);
    axis.setTorque(20.0);
    axis.outputSend();
    axis.inputUpdate();
    EXPECT_EQ(drive.writes, before + 2);
    EXPECT_EQ(drive.out.targetPos, 500);
    EXPECT_EQ(drive.out.targetTorq, 200);
}

TEST(AxisOutputRecordTest, SimulatedBoundDriveKeepsItsTargets) {
    ScriptedDrive<Axis402> drive;
    NCAxis axis(&drive, kCycle);
    axis.setPosition(5.0);
    axis.outputSend();
    ASSERT_EQ(drive.out.targetPos, 5);
    bool on = true;
    axis.switchSimulation(on);
    axis.setPosition(9.0);
    axis.setMotionMode(NCAxis::kCyclicTorque);
    const int before = drive.writes;
    axis.outputSend();
    axis.inputUpdate();
    EXPECT_EQ(drive.writes, before + 2);
    EXPECT_EQ(drive.out.targetPos, 5);
    EXPECT_EQ(drive.out.targetMode, NCAxis::kCyclicTorque);
    EXPECT_EQ(axis.getPosition(), 9.0);  // the joint reports its command
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
