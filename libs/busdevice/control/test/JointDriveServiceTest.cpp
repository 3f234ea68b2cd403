// Joint drive services through the drive's command mailbox, run step by step
// on the simulated stack: the words each service writes, how replies become
// values, the list, monitoring, brake, loop and compensation sequences, and
// failures; then the services without a bound drive, the error texts, the
// drive temperature model and the torque band.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "AxisDoubles.h"
#include "MailboxDrive.h"
#include "busdevice/control/AxisControlOld.h"
#include "busdevice/control/AxisSafeControl.h"
#include "busdevice/image/Axis.h"
#include "busdevice/image/AxisSafe.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::busdevice::Axis;
using v::busdevice::AxisControl;
using v::busdevice::AxisControlOld;
using v::busdevice::AxisSafe;
using v::busdevice::AxisSafeControl;
using v::busdevice::NameMapDriver;
using v::busdevice::NCAxis;
using brix::test::MailboxDrive;
using brix::test::runService;
using brix::test::ScriptedDrive;
using W = std::vector<std::uint32_t>;

constexpr double kCycle = 0.004;
constexpr std::uint32_t kWrite = 0x02016301;
constexpr std::uint32_t kRead = 0x02046301;
constexpr std::uint32_t kReadLength = 0x00020000;
constexpr std::uint32_t kReadGo = 0x07046300;

// The words that write parameter id with value word v.
W paramWrite(std::uint32_t id, std::uint32_t v) { return {kWrite, v, id + 0x10000}; }
// The words that ask for parameter id.
W paramRead(std::uint32_t id) { return {kRead, (id + 100) * 256, kReadLength, kReadGo}; }
W concat(std::initializer_list<W> parts) {
    W out;
    for (const W& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class JointDriveServiceTest : public ::testing::Test {
protected:
    MailboxDrive stack;
    ScriptedDrive<AxisSafe> drive{NameMapDriver::AxisSafeType};
    AxisSafeControl axis{&drive, kCycle};
    bool done = false;
};

struct WordCase {
    const char* name;
    double value;
    int qfmt;
    std::uint32_t word;
};

TEST_F(JointDriveServiceTest, SingleParameterWriteSendsCommandValueAndId) {
    const WordCase cases[] = {
        {"PositiveSixFractionBits", 1.5, 6, 0x00000060},
        {"NegativeCarriesSignFlag", -1.5, 6, 0x00010060},
        {"ZeroCountsAsNegative", 0.0, 6, 0x00010000},
        {"Integer", 65535.0, 0, 0x0000FFFF},
        {"TruncatedFraction", 2.999, 0, 0x00000002},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
        stack.writes.clear();
        const int r = runService(
            stack, [&](bool run, bool& d) { return axis.servoSingleParamDownload(run, 17, c.qfmt, c.value, d); }, done);
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(done);
        EXPECT_EQ(stack.writesTo(0x2020), paramWrite(17, c.word));
        EXPECT_TRUE(stack.reads.empty());
    }
}

struct ReplyCase {
    const char* name;
    std::uint32_t reply;
    int qfmt;
    double value;
};

TEST_F(JointDriveServiceTest, SingleParameterReadTurnsTheReplyIntoAValue) {
    const ReplyCase cases[] = {
        {"NegativeFlag", 0x00100040, 6, -1.0},
        {"Positive", 0x00000040, 6, 1.0},
        {"UpperBitsIgnored", 0x00AB1234, 0, 4660.0},
        {"Fraction", 0x00000050, 6, 1.25},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        stack.writes.clear();
        stack.reads.clear();
        stack.queueReply(c.reply);
        stack.queueReply(0xFFFFFFFF);  // the two trailing words change nothing
        stack.queueReply(0xFFFFFFFF);
        double value = 99.0;
        const int r = runService(
            stack, [&](bool run, bool& d) { return axis.servoSingleParamUpload(run, 17, c.qfmt, value, d); }, done);
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(done);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(stack.writesTo(0x2020), paramRead(17));
        EXPECT_EQ(stack.reads.size(), 3u);
    }
}

TEST_F(JointDriveServiceTest, VersionWordSplitsIntoMajorMinorPatch) {
    stack.queueReply(0x1A35);
    unsigned char version[3] = {9, 9, 9};
    const int r = runService(stack, [&](bool run, bool& d) { return axis.getServoVersion(run, version, d); }, done);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(stack.writesTo(0x2020), W{0x01046300});
    EXPECT_EQ(version[0], 3);
    EXPECT_EQ(version[1], 35);
    EXPECT_EQ(version[2], 5);
}

TEST_F(JointDriveServiceTest, ListDownloadSkipsFreeEntriesThenApplies) {
    axis.setServoParamList({{"kp", 10, 0, 3.0f}, {"free", -1, 0, 7.0f}, {"ki", 12, 2, 0.5f}});
    const int r = runService(stack, [&](bool run, bool& d) { return axis.servoParamListDownload(run, d); }, done);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(done);
    EXPECT_EQ(stack.writesTo(0x2020), concat({paramWrite(10, 3), paramWrite(12, 2), paramWrite(2, 1)}));
}

TEST_F(JointDriveServiceTest, MonitoringSelectsEachCodeAndReadsItsValue) {
    const int codes[15] = {23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 21, 11, 33, 17, 3};
    W expected;
    for (int i = 0; i < 15; ++i) {
        stack.queueReply(static_cast<std::uint32_t>(100 + i));
        stack.queueReply(0);
        stack.queueReply(0);
        expected = concat({expected, paramWrite(63, static_cast<std::uint32_t>(codes[i])), paramRead(62)});
    }
    stack.queueReply(0x00100080);  // the sixteenth value, 6 fraction bits: -2.0
    expected = concat({expected, paramRead(75)});
    double values[16] = {};
    const int r = runService(stack, [&](bool run, bool& d) { return axis.getServoMonitoringCode(run, values, d); },
                             done, 200000);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(stack.writesTo(0x2020), expected);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(values[i], 100.0 + i) << i;
    EXPECT_EQ(values[15], -2.0);
}

TEST_F(JointDriveServiceTest, BrakeModesWriteParameter60) {
    struct BrakeCase {
        const char* name;
        AxisControl::BrakeMode mode;
        std::uint32_t word;
    };
    const BrakeCase cases[] = {
        {"Engaged", AxisControl::kBrakeEngaged, 1},
        {"ModeOne", AxisControl::kBrakeMode1, 0x10000},
        {"Released", AxisControl::kBrakeReleased, 65535},
    };
    for (const BrakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        stack.writes.clear();
        EXPECT_EQ(runService(stack, [&](bool run, bool& d) { return axis.setBrakeMode(run, c.mode, d); }, done), 0);
        EXPECT_EQ(stack.writesTo(0x2020), paramWrite(60, c.word));
    }
}

TEST_F(JointDriveServiceTest, CurrentLoopModeGoesToItsObject) {
    EXPECT_EQ(runService(stack,
                         [&](bool run, bool& d) { return axis.currentLoopControl(run, AxisControl::kCurrentLoopMode0, d); },
                         done),
              0);
    EXPECT_EQ(runService(stack,
                         [&](bool run, bool& d) { return axis.currentLoopControl(run, AxisControl::kCurrentLoopMode1, d); },
                         done),
              0);
    EXPECT_EQ(stack.writesTo(0x6076), (W{1, 0}));
    EXPECT_TRUE(stack.writesTo(0x2020).empty());
}

TEST_F(JointDriveServiceTest, VoltagesAndTemperatureBySdo) {
    stack.queueReply(48);
    double v = 0.0;
    EXPECT_EQ(runService(stack, [&](bool run, bool& d) { return axis.getPeakVoltageBySdo(run, v, d); }, done), 0);
    EXPECT_EQ(v, 48.0);
    EXPECT_EQ(stack.writesTo(0x2020), concat({paramWrite(63, 35), paramRead(62)}));

    stack.writes.clear();
    stack.replies.clear();
    stack.queueReply(31);
    EXPECT_EQ(runService(stack, [&](bool run, bool& d) { return axis.getValleyVoltageBySdo(run, v, d); }, done), 0);
    EXPECT_EQ(v, 31.0);
    EXPECT_EQ(stack.writesTo(0x2020), concat({paramWrite(63, 34), paramRead(62)}));

    stack.writes.clear();
    stack.replies.clear();
    stack.queueReply(0x0C00);  // 48 V with 6 fraction bits
    EXPECT_EQ(runService(stack, [&](bool run, bool& d) { return axis.getCurrentVoltageBySdo(run, v, d); }, done), 0);
    EXPECT_EQ(v, 48.0);
    EXPECT_EQ(stack.writesTo(0x2020), paramRead(74));

    // 40 degrees C measured; the model 40 e^(0.005 t) gives 48.86.
    NCAxis::JointParam j;
    j.tempA = 40.0;
    j.tempB = 0.005;
    axis.setJointParam(j);
    stack.writes.clear();
    stack.replies.clear();
    stack.queueReply(0x0A00);
    double t = 0.0;
    EXPECT_EQ(runService(stack, [&](bool run, bool& d) { return axis.getTemperatureBySdo(run, t, d); }, done), 0);
    EXPECT_NEAR(t, 40.0 * std::exp(0.2), 1e-12);
    EXPECT_EQ(stack.writesTo(0x2020), paramRead(69));
}

TEST_F(JointDriveServiceTest, CompensationModeAndPositionLoopAreWrittenAndApplied) {
    AxisControl::ServoKeyParam key;
    key.value[AxisControl::ServoKeyParam::kPositionLoopIndex] = 7.0;
    axis.setServoKeyParams(key);
    EXPECT_EQ(runService(stack, [&](bool run, bool& d) { return axis.setAbsCompMode(run, false, d); }, done), 0);
    EXPECT_EQ(stack.writesTo(0x2020), concat({paramWrite(95, 0x10000), paramWrite(2, 1)}));
    EXPECT_EQ(axis.getServoKeyParams().value[AxisControl::ServoKeyParam::kAbsCompIndex], 0.0);

    struct LoopCase {
        const char* name;
        AxisControl::PositionControlLoop loop;
        std::uint32_t word;
    };
    const LoopCase cases[] = {{"LoopOneWritesZero", AxisControl::kPositionLoop1, 0x10000},
                              {"OtherRestoresKeyValue", AxisControl::kPositionLoopConfigured, 7}};
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        stack.writes.clear();
        EXPECT_EQ(runService(stack, [&](bool run, bool& d) { return axis.setPositionControlLoop(run, c.loop, d); }, done),
                  0);
        EXPECT_EQ(stack.writesTo(0x2020), concat({paramWrite(24, c.word), paramWrite(2, 1)}));
        EXPECT_EQ(axis.positionControlLoop(), c.loop);
    }
}

TEST_F(JointDriveServiceTest, CompensationParametersAndFlashCommand) {
    const unsigned char index = 3;
    const float value = 1.5f;
    EXPECT_EQ(runService(stack, [&](bool run, bool& d) { return axis.setAbsCompParam(run, index, value, d); }, done), 0);
    EXPECT_EQ(runService(stack, [&](bool run, bool& d) { return axis.writeAbsCompParamFlash(run, d); }, done), 0);
    EXPECT_EQ(stack.writesTo(0x7010, 3), W{0x3FC00000});  // IEEE 754 single 1.5
    EXPECT_EQ(stack.writesTo(0x7010, 0x0B), W{2063});
}

TEST_F(JointDriveServiceTest, OlderDriveHasNoCompensationObjects) {
    ScriptedDrive<Axis> old;
    AxisControlOld control(&old, kCycle);
    bool d = false;
    EXPECT_EQ(control.setAbsCompMode(false, false, d), 0);
    EXPECT_TRUE(d);
    EXPECT_EQ(control.getServoKeyParams().value[AxisControl::ServoKeyParam::kAbsCompIndex], 0.0);
    EXPECT_EQ(control.setPositionControlLoop(true, AxisControl::kPositionLoop1, d), 0);
    EXPECT_TRUE(d);
    EXPECT_EQ(control.setAbsCompParam(true, 1, 1.0f, d), 0);
    EXPECT_TRUE(d);
    EXPECT_EQ(control.writeAbsCompParamFlash(false, d), 0);
    EXPECT_FALSE(d);
    EXPECT_TRUE(stack.writes.empty());
}

TEST_F(JointDriveServiceTest, FailedTransferEndsTheServiceWithItsCode) {
    struct FailCase {
        const char* name;
        bool present;
        bool writable;
        std::uint32_t code;
    };
    const FailCase cases[] = {
        {"SlaveGone", false, true, 0x98110000},
        {"DriveRefusesObject", true, false, 0x98110030},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        stack.setSlavePresent(0, c.present);
        stack.setObject(0, 0x2020, 0, 0, c.writable);
        const int r = runService(
            stack, [&](bool run, bool& d) { return axis.servoSingleParamDownload(run, 5, 0, 1.0, d); }, done);
        EXPECT_EQ(static_cast<std::uint32_t>(r), c.code);
        EXPECT_FALSE(done);
        stack.setSlavePresent(0, true);
        stack.emSetSlaveState(0, v::busdevice::eEcatState_PREOP, 0);
        stack.setObject(0, 0x2020, 0, 0, true);
    }
}

// Without a bound drive every service finishes at once with zero readings.
TEST(UnboundJointDriveTest, ServicesFinishAtOnceWithZeroReadings) {
    ScriptedDrive<AxisSafe> unbound(NameMapDriver::AxisSafeType, "axis2", false);
    AxisSafeControl bound(&unbound, kCycle);
    AxisSafeControl none(nullptr, kCycle);
    for (AxisSafeControl* axis : {&bound, &none}) {
        for (bool run : {false, true}) {
            bool done = !run;
            double value = 5.0;
            EXPECT_EQ(axis->servoSingleParamDownload(run, 3, 0, 1.0, done), 0);
            EXPECT_EQ(done, run);
            EXPECT_EQ(axis->servoSingleParamUpload(run, 3, 0, value, done), 0);
            EXPECT_EQ(done, run);
            EXPECT_EQ(value, 0.0);
            unsigned char version[3] = {1, 2, 3};
            EXPECT_EQ(axis->getServoVersion(run, version, done), 0);
            EXPECT_EQ(version[0] + version[1] + version[2], 0);
            double values[16];
            for (double& x : values) x = 1.0;
            EXPECT_EQ(axis->getServoMonitoringCode(run, values, done), 0);
            for (double x : values) EXPECT_EQ(x, 0.0);
            value = 5.0;
            EXPECT_EQ(axis->getPeakVoltageBySdo(run, value, done), 0);
            EXPECT_EQ(value, 0.0);
            done = false;
            EXPECT_EQ(axis->servoParamListDownload(run, done), 0);
            EXPECT_TRUE(done);
        }
        // The model temperature of 0 degrees C: 1 e^0 is limited to 25.
        NCAxis::JointParam j;
        j.tempA = 1.0;
        axis->setJointParam(j);
        double t = 0.0;
        bool done = false;
        EXPECT_EQ(axis->getTemperatureBySdo(true, t, done), 0);
        EXPECT_EQ(t, 25.0);
        // The switch is still kept for the next power-on.
        EXPECT_EQ(axis->setAbsCompMode(true, false, done), 0);
        EXPECT_EQ(axis->getServoKeyParams().value[AxisControl::ServoKeyParam::kAbsCompIndex], 0.0);
    }
}

// What puts the axis into error: the drive's error code, or one of the
// controller's own checks.
enum class ErrorCause { kDriveCode, kFollowingError, kIllegalTransition, kRefusedCommand };

struct TextCase {
    const char* name;
    std::uint32_t code;
    ErrorCause cause;
    const char* text;
};

TEST(ServoErrorTextTest, HighestErrorBitNamesTheFault) {
    const TextCase cases[] = {
        {"FirstBit", 0x00000001, ErrorCause::kDriveCode, "Under voltage soft"},
        {"HighestOfTwo", 0x00000401, ErrorCause::kDriveCode, "Current u sensor error"},
        {"Eighteenth", 0x00020000, ErrorCause::kDriveCode, "Servo program stucked"},
        {"TopBit", 0x80000000, ErrorCause::kDriveCode, "Brake over current"},
        {"FollowingError", 0, ErrorCause::kFollowingError, "Position error exceed NC limitation"},
        {"IllegalTransition", 0, ErrorCause::kIllegalTransition, "Drive state transition illegal"},
        {"RefusedCommand", 0, ErrorCause::kRefusedCommand, "Drive command refused"},
        {"NoError", 0, ErrorCause::kDriveCode, ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive<Axis> drive;
        AxisControlOld axis(&drive, kCycle);
        axis.switchPower(true);
        switch (c.cause) {
            case ErrorCause::kFollowingError: {
                NCAxis::EncoderParam enc;
                enc.scale = 1e-3;
                axis.setPrimaryEncoderParam(enc);
                drive.in.statusWord = 0x0233;
                axis.inputUpdate();
                axis.reset();
                axis.setMotionMode(NCAxis::kCyclicPosition);
                axis.outputSend();
                drive.in.statusWord = 0x0237;
                drive.in.actualMode = NCAxis::kCyclicPosition;
                drive.in.actualPos = 1000;  // 1 rad off
                break;
            }
            case ErrorCause::kIllegalTransition:
                drive.in.statusWord = 0x0231;  // ready to switch on
                axis.inputUpdate();
                axis.reset();
                drive.in.statusWord = 0x0237;  // enabled without passing switched on
                break;
            case ErrorCause::kRefusedCommand:
                drive.in.statusWord = 0x0231;  // ready to switch on
                axis.inputUpdate();
                axis.reset();
                axis.enable();                 // asks for switch-on
                drive.in.statusWord = 0x0250;  // the drive drops back to switch on disabled first,
                axis.inputUpdate();            // which takes only shutdown
                axis.outputSend();
                break;
            case ErrorCause::kDriveCode:
                drive.in.statusWord = 0x0218;
                drive.in.errorcode = c.code;
                break;
        }
        if (c.cause != ErrorCause::kRefusedCommand) axis.inputUpdate();
        if (c.cause != ErrorCause::kDriveCode || c.code != 0) {
            EXPECT_EQ(axis.getAxisStatus(), NCAxis::Error);
            EXPECT_NE(axis.getErrId(), 0u) << "an axis in error names its cause";
        }
        char text[AxisControl::kServoErrTextSize] = "untouched";
        axis.getServoErrMsg(text);
        EXPECT_STREQ(text, c.text);
    }
    for (int n = 1; n <= 32; ++n) EXPECT_LT(std::strlen(AxisControl::servoErrorText(n)), AxisControl::kServoErrTextSize);
    EXPECT_STREQ(AxisControl::servoErrorText(0), "");
    EXPECT_STREQ(AxisControl::servoErrorText(33), "");
}

struct TemperatureCase {
    const char* name;
    std::uint8_t measured;
    double a, b;
    bool manual;
    double manualValue;
    double model;
};

TEST(DriveTemperatureTest, ModelTemperatureFromTheProcessData) {
    const TemperatureCase cases[] = {
        {"BelowRangeLimitedTo25", 80, 1.0, 0.0, false, 0.0, 25.0},
        {"InsideRange", 40, 40.0, 0.005, false, 0.0, 40.0 * std::exp(0.2)},
        {"AboveRangeLimitedTo50", 40, 60.0, 0.0, false, 0.0, 50.0},
        {"ManualValue", 90, 60.0, 0.0, true, 30.0, 30.0},
        {"ManualValueLimited", 90, 60.0, 0.0, true, 70.0, 50.0},
    };
    for (const TemperatureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive<Axis> drive;
        AxisControlOld axis(&drive, kCycle);
        NCAxis::JointParam j;
        j.tempA = c.a;
        j.tempB = c.b;
        axis.setJointParam(j);
        axis.switchManualTemperature(c.manual);
        axis.setManualTemperture(c.manualValue);
        drive.in.digitalInputs = (static_cast<std::uint32_t>(c.measured) << 8) | 48u;
        drive.in.actualTorq = -321;
        axis.inputUpdate();
        EXPECT_NEAR(axis.getTemperature(), c.model, 1e-12);
        EXPECT_EQ(axis.getVoltage(), 48.0);
        EXPECT_EQ(axis.getCurrent(), -321.0);
    }
}

struct BandCase {
    const char* name;
    double lower, upper;
    bool invert;
    std::uint32_t word;
};

TEST(TorqueBandTest, BandBecomesCurrentWordForTheDrive) {
    // 2 A rated, 4 A max (2000 per mille), 0.5 N m/A, 100:1: 1 N m = 10 per mille.
    const BandCase cases[] = {
        {"Plain", -50.0, 60.0, false, (600u << 16) | (static_cast<std::uint32_t>(-500) & 0xFFFF)},
        {"InvertedMotor", -50.0, 60.0, true, (500u << 16) | (static_cast<std::uint32_t>(-600) & 0xFFFF)},
        {"LimitedToMaxCurrent", -300.0, 300.0, false, (2000u << 16) | (static_cast<std::uint32_t>(-2000) & 0xFFFF)},
        {"Off", 5e-5, -5e-5, false, 0u},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive<AxisSafe> safe(NameMapDriver::AxisSafeType);
        AxisSafeControl safeAxis(&safe, kCycle);
        ScriptedDrive<Axis> old;
        AxisControlOld oldAxis(&old, kCycle);
        NCAxis::MotorParam m = brix::test::testMotor();
        m.invert = c.invert;
        NCAxis::JointParam j;
        j.ratio = 100.0;
        safe.torqueBand = 0xDEADBEEF;
        old.setTorqueBandPdo(0xDEADBEEF);
        for (AxisControl* axis : {static_cast<AxisControl*>(&safeAxis), static_cast<AxisControl*>(&oldAxis)}) {
            axis->setMotorParam(m);
            axis->setJointParam(j);
            double lower = c.lower, upper = c.upper;
            axis->setTorqueBand(lower, upper);
        }
        EXPECT_EQ(safe.torqueBand, c.word);
        EXPECT_EQ(old.getTorqueBandPdo(), c.word);
    }
}

TEST(TorqueBandTest, BandWidensAtOnceAndNarrowsAfterSevenCycles) {
    ScriptedDrive<AxisSafe> drive(NameMapDriver::AxisSafeType);
    AxisSafeControl axis(&drive, kCycle);
    axis.setMotorParam(brix::test::testMotor());
    NCAxis::JointParam j;
    j.ratio = 100.0;
    axis.setJointParam(j);
    auto band = [&](double lo, double hi) {
        axis.setTorqueBand(lo, hi);
        return std::pair<int, int>(static_cast<std::int16_t>(drive.torqueBand & 0xFFFF),
                                   static_cast<std::int16_t>(drive.torqueBand >> 16));
    };
    EXPECT_EQ(band(-50, 50), (std::pair<int, int>(-500, 500)));
    for (int k = 2; k <= 7; ++k) EXPECT_EQ(band(-10, 10), (std::pair<int, int>(-500, 500))) << k;
    EXPECT_EQ(band(-10, 10), (std::pair<int, int>(-100, 100)));
    EXPECT_EQ(band(-80, 80), (std::pair<int, int>(-800, 800)));
    // Simulation writes nothing; without a bound drive nothing is done.
    bool on = true;
    axis.switchSimulation(on);
    drive.torqueBand = 0x1234;
    band(-20, 20);
    EXPECT_EQ(drive.torqueBand, 0x1234u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
