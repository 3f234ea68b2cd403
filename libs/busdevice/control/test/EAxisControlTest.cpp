// External axes: parameters applied to the axis records, length units of a
// linear axis through the screw lead, and which drive services an external
// axis offers on which drive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "AxisDoubles.h"
#include "MailboxDrive.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/image/AxisSafe.h"
#include "busdevice/image/EAxis_402.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::busdevice::Axis402;
using v::busdevice::AxisControl;
using v::busdevice::AxisSafe;
using v::busdevice::EAxis_402;
using v::busdevice::EAxisControl;
using v::busdevice::NameMapDriver;
using v::busdevice::NCAxis;
using brix::test::MailboxDrive;
using brix::test::runService;
using brix::test::ScriptedDrive;

constexpr double kCycle = 0.004;
using v::mbl::PI;

// Exposes the records the parameters are applied to.
class EAxisProbe : public EAxisControl {
public:
    using EAxisControl::EAxisControl;
    const JointParam& jointParam() const { return m_joint; }
    const EncoderParam& primary() const { return m_primaryEncoder; }
    const EncoderParam& auxiliary() const { return m_auxiliaryEncoder; }
    const MotorParam& motorParam() const { return m_motor; }
};

TEST(EAxisControlTest, ParametersApplyToTheAxisRecords) {
    ScriptedDrive<EAxis_402> drive(NameMapDriver::EAxis402Type, "eaxis_track");
    EAxisProbe axis(&drive, kCycle);
    EXPECT_EQ(axis.getName(), "eaxis_track");
    EAxisControl::EAxisParam p;
    p.ref_velo = 0.8;
    p.position_bias = 0.25;
    p.invert = true;
    p.position_limit = {-1.5, 2.5};
    p.encoder_resolution = 524288;
    axis.setEAxisParam(p);
    EXPECT_DOUBLE_EQ(axis.primary().scale, 1.1984224905356572e-05);  // 2 pi / 2^19
    EXPECT_EQ(axis.primary().bias, 0.25);
    EXPECT_TRUE(axis.primary().invert);
    EXPECT_TRUE(axis.auxiliary().invert);
    EXPECT_TRUE(axis.motorParam().invert);
    EXPECT_EQ(axis.jointParam().ratedSpeed, 0.8);
    EXPECT_EQ(axis.jointParam().maxPosErr, 0.0);
    EXPECT_EQ(axis.jointParam().posRange[0], -1.5);
    EXPECT_EQ(axis.jointParam().posRange[1], 2.5);
    EXPECT_EQ(axis.getName(), "eaxis_track");
    EXPECT_EQ(axis.getEAxisParam().ref_velo, 0.8);
}

TEST(EAxisControlTest, RotaryAxisDerivesItsSpeed) {
    struct DerivedCase {
        const char* name;
        std::int32_t type;
        double maxVelo;
        double derived;
    };
    const DerivedCase cases[] = {
        {"SlowRotaryGetsFiveDegrees", 1, 0.5, 5.0 * PI / 180.0},
        {"FastRotaryGetsTenth", 1, 2.0, 0.2},
        {"RotaryWithoutSpeed", 1, 0.0, 0.0},
        {"Linear", 0, 2.0, 0.0},
    };
    for (const DerivedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EAxisControl axis(nullptr, kCycle);
        EAxisControl::EAxisParam p;
        p.type = c.type;
        p.max_velo = c.maxVelo;
        p.derivedVelo = 123.0;  // never taken from the caller
        axis.setEAxisParam(p);
        EXPECT_NEAR(axis.getEAxisParam().derivedVelo, c.derived, 1e-15);
    }
}

TEST(EAxisControlTest, LinearAxisWorksInLengthUnits) {
    struct UnitCase {
        const char* name;
        std::int32_t type;
        double command;
        double stored;  // rad at the motor
    };
    const UnitCase cases[] = {
        {"LinearHalfLead", 0, 0.005, PI},  // screw lead 0.01 per turn
        {"Rotary", 1, 0.005, 0.005},
        {"NoConversion", 7, 0.005, 0.005},
    };
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EAxisControl axis(nullptr, kCycle);
        EAxisControl::EAxisParam p;
        p.type = c.type;
        p.screw_lead = 0.01;
        axis.setEAxisParam(p);
        bool on = true;
        axis.switchSimulation(on);
        axis.setPosition(c.command);
        axis.setVelocity(2 * c.command);
        axis.setAcceleration(3 * c.command);
        axis.outputSend();
        axis.inputUpdate();
        // The axis itself works in radians; the getters convert back.
        EXPECT_NEAR(axis.NCAxis::getPosition(), c.stored, 1e-12);
        EXPECT_NEAR(axis.NCAxis::getVelocity(), 2 * c.stored, 1e-12);
        EXPECT_NEAR(axis.NCAxis::getAcceleration(), 3 * c.stored, 1e-12);
        EXPECT_NEAR(axis.getPosition(), c.command, 1e-15);
        EXPECT_NEAR(axis.getVelocity(), 2 * c.command, 1e-15);
        EXPECT_NEAR(axis.getAuxiliaryAcceleration(), 3 * c.command, 1e-15);
    }
    // A full motor turn on a 0.01 lead is 0.01.
    EAxisControl axis(nullptr, kCycle);
    bool on = true;
    axis.switchSimulation(on);
    axis.NCAxis::setPosition(2 * PI);
    axis.outputSend();
    axis.inputUpdate();
    EXPECT_NEAR(axis.getPosition(), 0.01, 1e-15);
}

TEST(EAxisControlTest, PlainDriveRefusesJointDriveServices) {
    MailboxDrive stack;
    ScriptedDrive<EAxis_402> drive(NameMapDriver::EAxis402Type, "eaxis1");
    EAxisControl axis(&drive, kCycle);
    const int refused = static_cast<int>(AxisControl::kBadStep);
    bool done = false;
    unsigned char version[3] = {};
    double values[16] = {};
    double value = 0.0;
    EXPECT_EQ(axis.getServoVersion(true, version, done), refused);
    EXPECT_EQ(axis.getServoMonitoringCode(true, values, done), refused);
    EXPECT_EQ(axis.setBrakeMode(true, AxisControl::kBrakeReleased, done), refused);
    EXPECT_EQ(axis.servoSingleParamDownload(true, 1, 0, 1.0, done), refused);
    EXPECT_EQ(axis.servoSingleParamUpload(true, 1, 0, value, done), refused);
    axis.setServoParamList({{"p", 1, 0, 1.0f}});
    EXPECT_EQ(axis.servoParamListDownload(true, done), refused);
    EXPECT_TRUE(stack.writes.empty());
    char text[AxisControl::kServoErrTextSize] = "kept";
    axis.getServoErrMsg(text);
    EXPECT_STREQ(text, "kept");
    // An empty list is finished whatever the drive.
    axis.setServoParamList({});
    done = false;
    EXPECT_EQ(axis.servoParamListDownload(true, done), 0);
    EXPECT_TRUE(done);
}

TEST(EAxisControlTest, JointFamilyDriveOffersItsServices) {
    MailboxDrive stack;
    ScriptedDrive<AxisSafe> drive(NameMapDriver::AxisSafeType, "eaxis_rotary");
    EAxisControl axis(&drive, kCycle);
    bool done = false;
    EXPECT_EQ(runService(stack, [&](bool run, bool& d) { return axis.setBrakeMode(run, AxisControl::kBrakeReleased, d); },
                         done),
              0);
    EXPECT_EQ(stack.writesTo(0x2020), (std::vector<std::uint32_t>{0x02016301, 65535, 60 + 0x10000}));
    drive.in.statusWord = 0x0218;
    drive.in.errorcode = 0x80000000;
    axis.inputUpdate();
    char text[AxisControl::kServoErrTextSize] = "";
    axis.getServoErrMsg(text);
    EXPECT_STREQ(text, "Brake over current");
}

TEST(EAxisControlTest, DriveSpecificServicesDoNothing) {
    MailboxDrive stack;
    ScriptedDrive<AxisSafe> drive(NameMapDriver::AxisSafeType, "eaxis_rotary");
    EAxisControl axis(&drive, kCycle);
    for (bool run : {false, true}) {
        bool done = !run;
        double v = 7.0;
        EXPECT_EQ(axis.currentLoopControl(run, AxisControl::kCurrentLoopMode0, done), 0);
        EXPECT_TRUE(done);
        EXPECT_EQ(axis.setPositionControlLoop(run, AxisControl::kPositionLoop1, done), 0);
        EXPECT_EQ(axis.setAbsCompMode(run, false, done), 0);
        EXPECT_EQ(axis.setAbsCompParam(run, 1, 2.0f, done), 0);
        EXPECT_EQ(done, run);
        EXPECT_EQ(axis.writeAbsCompParamFlash(run, done), 0);
        EXPECT_EQ(done, run);
        EXPECT_EQ(axis.getPeakVoltageBySdo(run, v, done), 0);
        EXPECT_EQ(v, 0.0);
        v = 7.0;
        EXPECT_EQ(axis.getCurrentVoltageBySdo(run, v, done), 0);
        EXPECT_EQ(v, 0.0);
        double t = 7.0;
        EXPECT_EQ(axis.getTemperatureBySdo(run, t, done), static_cast<int>(AxisControl::kBadStep));
        EXPECT_TRUE(done);
        EXPECT_EQ(t, 0.0);
    }
    double lower = -10.0, upper = 10.0;
    drive.torqueBand = 0x55;
    axis.setTorqueBand(lower, upper);
    EXPECT_EQ(drive.torqueBand, 0x55u);
    EXPECT_EQ(axis.getCurrent(), 0.0);
    EXPECT_EQ(axis.getTemperature(), 0.0);
    EXPECT_TRUE(stack.writes.empty());
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
