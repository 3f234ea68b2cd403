// The 4 ms steps of every kind of axis run under the allocation counter: a
// joint on the drive model, a joint without hardware, a simulated joint and
// an external axis, with every filter type in use.
#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "AxisDoubles.h"
#include "busdevice/control/AxisControlOld.h"
#include "busdevice/control/AxisSafeControl.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/image/Axis.h"
#include "busdevice/image/AxisSafe.h"
#include "busdevice/image/EAxis_402.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::busdevice;
using brix::test::Cia402Model;
using brix::test::ScriptedDrive;

constexpr double kCycle = 0.004;

// Runs again for each filter type on the same axes, so every call has to set all the parameters a
// pass depends on.
void configure(AxisControl& axis, std::uint32_t filterType) {
    NCAxis::MotorParam m = brix::test::testMotor();
    m.inertia = 0.001;
    axis.setMotorParam(m);
    NCAxis::JointParam j;
    j.fc = 20;
    j.fv = 1;
    axis.setJointParam(j);
    NCAxis::EncoderParam enc;
    enc.scale = 1e-5;
    axis.setPrimaryEncoderParam(enc);
    axis.setAuxiliaryEncoderParam(enc);
    axis.switchPower(true);
    NCAxis::AxisFilterParam f;
    // Every channel gets the same type together with cutoff, Kalman and median values, so
    // whichever type is selected finds its parameters set.
    for (auto& ch : f.channel) {
        ch.type = filterType;
        ch.cutoff = 20;
        ch.kalmanQ = 0.01;
        ch.kalmanR = 0.1;
        ch.medianLength = 5;
    }
    axis.setFilterParam(f);
    NCAxis::CtrlParam ctrl;
    // Two cycles of 4 ms, so the feed-forward current passes through the delay line instead of
    // going out undelayed.
    ctrl.ffCurrentDelay = 0.008;
    axis.setControlParam(ctrl);
}

// What the arm cycle calls per joint, in its order.
double armCycle(AxisControl& axis, int k) {
    // Adds up what the getters return and hands it back, so the reads have a use in the caller.
    double sink = 0.0;
    axis.inputUpdate();
    sink += axis.getPosition() + axis.getVelocity() + axis.getAcceleration() + axis.getTorque() +
            axis.getCurrent() + axis.getAuxiliaryPosition() + axis.getAuxiliaryVelocity() +
            axis.getAuxiliaryAcceleration() + axis.getAuxiliaryTorque() + axis.getAxisStatus() +
            axis.getMotionMode() + axis.getTemperature() + axis.getVoltage();
    axis.enable();
    // The position advances 0.001 per 0.004 s cycle, which matches the commanded velocity of 0.25.
    axis.setPosition(1e-3 * k);
    axis.setVelocity(0.25);
    axis.setAcceleration(0.0);
    axis.setTorque(3.0);
    axis.setFFPosition(1e-3 * k);
    axis.setFFVelocity(0.25);
    axis.setFFAcceleration(0.0);
    axis.setFFTorque(3.0);
    axis.setMotionMode(NCAxis::kCyclicPosition);
    double lower = -20.0, upper = 20.0;
    axis.setTorqueBand(lower, upper);
    axis.outputSend();
    return sink + axis.getErrId();
}

TEST(AxisRealTimeTest, CycleStepsAllocateNothing) {
    ScriptedDrive<AxisSafe> safeDrive(NameMapDriver::AxisSafeType);
    // Holds references to the drive's process data, so the drive must be declared before the model
    // and outlive it.
    Cia402Model model(safeDrive.in, safeDrive.out, kCycle);
    AxisSafeControl safe(&safeDrive, kCycle);
    ScriptedDrive<Axis> oldDrive(NameMapDriver::AxisType, "axis2", false);
    AxisControlOld unbound(&oldDrive, kCycle);
    AxisControlOld none(nullptr, kCycle);
    AxisControlOld simulated(nullptr, kCycle);
    bool on = true;
    simulated.switchSimulation(on);
    ScriptedDrive<EAxis_402> eDrive(NameMapDriver::EAxis402Type, "eaxis1");
    Cia402Model eModel(eDrive.in, eDrive.out, kCycle);
    EAxisControl eaxis(&eDrive, kCycle);
    AxisControl* axes[] = {&safe, &unbound, &none, &simulated, &eaxis};

    // Axes and drive models are built once and carry their state from one filter type to the next;
    // only the first pass starts with the drives not ready.
    for (std::uint32_t filterType = 0; filterType <= 5; ++filterType) {
        SCOPED_TRACE(filterType);
        for (AxisControl* a : axes) configure(*a, filterType);
        eaxis.setEAxisParam(EAxisControl::EAxisParam{});
        double sink = 0.0;
        // Opened after configuration and the trace message, so only allocations of the 200 cycles
        // count.
        brix::test::ThreadAllocScope scope;
        for (int k = 0; k < 200; ++k) {
            // The models tick first: they answer the control words sent in the previous cycle, and
            // the axes then read the fresh status in inputUpdate.
            model.tick();
            eModel.tick();
            for (AxisControl* a : axes) sink += armCycle(*a, k);
        }
        EXPECT_EQ(scope.count(), 0u);
        // Shows that the model was brought up to operation enabled, so the count covers enabled
        // steps too.
        EXPECT_EQ(safe.getAxisStatus(), NCAxis::Enabled);
        EXPECT_EQ(eaxis.getAxisStatus(), NCAxis::Enabled);
        (void)sink;
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
