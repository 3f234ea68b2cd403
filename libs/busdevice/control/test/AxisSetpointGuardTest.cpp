// The output guard of a joint: a set-point value that is not a number or
// endless never becomes a drive target. The drive keeps the last good target
// at rest, the axis reports Error with its own id until reset, and the guard
// allocates nothing on the tick that refuses.
#include <gtest/gtest.h>

#include <limits>

#include "AllocCounter.h"
#include "AxisDoubles.h"
#include "busdevice/control/AxisControlOld.h"
#include "busdevice/control/NCAxis.h"
#include "busdevice/image/Axis.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::busdevice::Axis;
using v::busdevice::AxisControlOld;
using v::busdevice::NCAxis;
using v::busdevice::NameMapDriver;
using brix::test::Cia402Model;
using brix::test::ScriptedDrive;

constexpr double kCycle = 0.004;
constexpr double kScale = 1.0 / 1024.0;  // rad per count, exact in binary
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kGuardId = NCAxis::kErrIdBase + NCAxis::kErrIdUnusableSetpoint;

enum class Value { kPosition, kVelocity, kAcceleration, kTorque, kFFPosition, kFFVelocity, kFFAcceleration, kFFTorque };

struct BadSetpoint {
    const char* name;
    Value value;
    double bad;
};

void set(AxisControlOld& axis, Value which, double v) {
    switch (which) {
        case Value::kPosition: axis.setPosition(v); break;
        case Value::kVelocity: axis.setVelocity(v); break;
        case Value::kAcceleration: axis.setAcceleration(v); break;
        case Value::kTorque: axis.setTorque(v); break;
        case Value::kFFPosition: axis.setFFPosition(v); break;
        case Value::kFFVelocity: axis.setFFVelocity(v); break;
        case Value::kFFAcceleration: axis.setFFAcceleration(v); break;
        case Value::kFFTorque: axis.setFFTorque(v); break;
    }
}

// A joint on a CiA 402 drive model, enabled, in cyclic position mode.
struct EnabledJoint {
    ScriptedDrive<Axis> drive{NameMapDriver::AxisType, "axis1"};
    Cia402Model model{drive.in, drive.out, kCycle};
    AxisControlOld axis{&drive, kCycle};

    EnabledJoint() {
        NCAxis::EncoderParam enc;
        enc.scale = kScale;
        axis.setPrimaryEncoderParam(enc);
        axis.setAuxiliaryEncoderParam(enc);
        axis.setMotorParam(brix::test::testMotor());
        axis.switchPower(true);
        for (int k = 0; k < 20 && axis.getAxisStatus() != NCAxis::Enabled; ++k) cycle(0.25, 0.0);
    }

    // One arm-cycle step with a good set-point at `position` (rad), moving
    // at `velocity` (rad/s).
    void cycle(double position, double velocity) {
        model.tick();
        axis.inputUpdate();
        axis.enable();
        goodSetpoint(position, velocity);
        axis.outputSend();
    }
    void goodSetpoint(double position, double velocity) {
        axis.setMotionMode(NCAxis::kCyclicPosition);
        axis.setPosition(position);
        axis.setVelocity(velocity);
        axis.setAcceleration(0.0);
        axis.setTorque(2.0);
        axis.setFFPosition(position);
        axis.setFFVelocity(velocity);
        axis.setFFAcceleration(0.0);
        axis.setFFTorque(2.0);
    }
};

TEST(AxisSetpointGuardTest, UnusableValueKeepsTheLastGoodTargetAndLatchesTheFault) {
    const BadSetpoint cases[] = {
        {"position NaN", Value::kPosition, kNaN},
        {"position +inf", Value::kPosition, kInf},
        {"position -inf", Value::kPosition, -kInf},
        {"velocity NaN", Value::kVelocity, kNaN},
        {"velocity -inf", Value::kVelocity, -kInf},
        {"acceleration NaN", Value::kAcceleration, kNaN},
        {"torque +inf", Value::kTorque, kInf},
        {"feed-forward position NaN", Value::kFFPosition, kNaN},
        {"feed-forward velocity +inf", Value::kFFVelocity, kInf},
        {"feed-forward acceleration NaN", Value::kFFAcceleration, kNaN},
        {"feed-forward torque -inf", Value::kFFTorque, -kInf},
    };
    for (const BadSetpoint& c : cases) {
        SCOPED_TRACE(c.name);
        EnabledJoint j;
        ASSERT_EQ(j.axis.getAxisStatus(), NCAxis::Enabled);
        j.cycle(0.25, 0.5);
        // 0.25 rad at 1024 counts per rad.
        const std::int32_t goodCounts = j.drive.out.targetPos;
        ASSERT_EQ(goodCounts, 256);

        j.model.tick();
        j.axis.inputUpdate();
        j.goodSetpoint(0.25, 0.5);
        set(j.axis, c.value, c.bad);
        {
            brix::test::ThreadAllocScope scope;
            j.axis.outputSend();
            EXPECT_EQ(scope.count(), 0u);
        }
        EXPECT_EQ(j.drive.out.targetPos, goodCounts);
        EXPECT_EQ(j.drive.out.targetVel, 0);
        EXPECT_EQ(j.axis.getAxisStatus(), NCAxis::Error);
        EXPECT_EQ(j.axis.getErrId(), kGuardId);

        // Good set-points after the fault do not move the joint either: the
        // fault stays until reset, through the drive's own status.
        for (int k = 0; k < 5; ++k) j.cycle(0.5, 0.5);
        EXPECT_EQ(j.drive.out.targetPos, goodCounts);
        EXPECT_EQ(j.axis.getAxisStatus(), NCAxis::Error);
        EXPECT_EQ(j.axis.getErrId(), kGuardId);

        j.axis.reset();
        EXPECT_EQ(j.axis.getErrId(), 0u);
        j.cycle(0.5, 0.0);
        EXPECT_EQ(j.drive.out.targetPos, 512);
        EXPECT_NE(j.axis.getAxisStatus(), NCAxis::Error);
    }
}

TEST(AxisSetpointGuardTest, SimulatedJointHoldsItsPositionOnAnUnusableSetpoint) {
    AxisControlOld axis(nullptr, kCycle);
    axis.switchPower(true);
    axis.enable();
    for (int k = 0; k < 400; ++k) {
        axis.inputUpdate();
        axis.setPosition(0.3);
        axis.outputSend();
    }
    const double settled = axis.getPosition();
    ASSERT_NEAR(settled, 0.3, 1e-6);
    for (int k = 0; k < 100; ++k) {
        axis.inputUpdate();
        axis.setPosition(kNaN);
        axis.outputSend();
    }
    EXPECT_NEAR(axis.getPosition(), settled, 1e-9);
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Error);
    EXPECT_EQ(axis.getErrId(), kGuardId);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
