#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "AllocCounter.h"
#include "SafetyBoardDoubles.h"
#include "busdevice/control/safety/SafetyControlReduce.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using namespace v::busdevice;
using brix::test::ReduceImage;
using Access = brix::test::MailboxBoard::Access;

namespace {

constexpr double kCycle = 0.004;
constexpr int kUnassignedChannel = 255;
using Channels = std::vector<std::pair<std::string, std::uint8_t>>;

// The arm monitor as the test scripts it.
struct Monitor {
    unsigned char result = 0;
    bool stop2 = false;
    unsigned int errorId = 0;
    unsigned char operator()(unsigned int& id, unsigned short&, NCAxis::NCAxisStatus* axes, bool&, bool&,
                             bool& stop2Flag) {
        for (int i = 0; i < SafetyControl::kMonitorAxes; ++i) axes[i] = NCAxis::Enabled;
        if (errorId != 0) id = errorId;
        stop2Flag = stop2;
        return result;
    }
};

SafetyControl::MonitorCallback bind(Monitor& m) {
    return [p = &m](unsigned int& id, unsigned short& code, NCAxis::NCAxisStatus* axes, bool& home, bool& stop1,
                    bool& stop2) { return (*p)(id, code, axes, home, stop1, stop2); };
}

void cycle(SafetyControlReduce& c, Monitor& m) {
    c.inputUpdate();
    c.safetyFunctionMonitor(bind(m));
    c.outputSend();
}

// Each input is set when either of its channels is.
TEST(ReduceSafetyInputTest, DualChannelGetters) {
    struct Case {
        const char* name;
        Channels board;
        bool (SafetyControl::*getter)();
        bool expected;
    };
    const Channels closedLoop = {{"safetyProtect1", 1}, {"safetyProtect2", 1}};
    auto with = [&](Channels extra) {
        Channels c = closedLoop;
        c.insert(c.end(), extra.begin(), extra.end());
        return c;
    };
    const Case cases[] = {
        {"external estop channel 1", with({{"safetyEStopUser1", 1}}), &SafetyControl::getExternalEmergencyStop, true},
        {"external estop channel 2", with({{"safetyEStopUser2", 1}}), &SafetyControl::getExternalEmergencyStop, true},
        {"external estop not on teach", with({{"safetyEStopTeach1", 1}}), &SafetyControl::getExternalEmergencyStop,
         false},
        {"system estop channel 2", with({{"safetyEStopTeach2", 1}}), &SafetyControl::getSystemEmergencyStop, true},
        {"estop output from any channel", with({{"safetyEStopTeach1", 1}}), &SafetyControl::getEmergencyStopOutput,
         true},
        {"estop output quiet", closedLoop, &SafetyControl::getEmergencyStopOutput, false},
        {"protect loop closed", closedLoop, &SafetyControl::getReservedProtectiveStopInput, false},
        {"protect channel 2 open", {{"safetyProtect1", 1}}, &SafetyControl::getReservedProtectiveStopInput, true},
        {"protect channel 1 open", {{"safetyProtect2", 1}}, &SafetyControl::getReservedProtectiveStopInput, true},
        {"protect open is a protective stop", {{"safetyProtect1", 1}}, &SafetyControl::getProtectiveStopInput, true},
        {"config input 0 channel 2", with({{"safetyConfigIO1_2", 1}}), &SafetyControl::getConfigInput0, true},
        {"config input 0 not input 1", with({{"safetyConfigIO2_1", 1}}), &SafetyControl::getConfigInput0, false},
        {"config input 1 channel 1", with({{"safetyConfigIO2_1", 1}}), &SafetyControl::getConfigInput1, true},
        {"enable channel 2", with({{"safetyEnable2", 1}}), &SafetyControl::getSafetyEnableIO, true},
        {"mode channel 1", with({{"safetyMode1", 1}}), &SafetyControl::getSafetyModeIO, true},
        {"config protective stop never", {}, &SafetyControl::getConfigProtectiveStopInput, false},
    };
    for (const Case& c : cases) {
        ReduceImage image;
        SafetyControlReduce control(&image.board, kCycle);
        for (const auto& ch : c.board) image.set(ch.first, ch.second);
        control.inputUpdate();
        EXPECT_EQ((control.*c.getter)(), c.expected) << c.name;
    }
}

TEST(ReduceSafetyInputTest, ProtectiveStopInEitherModeAndSimulatedChannels) {
    for (auto mode : {SafetyControl::Manual, SafetyControl::Automatic}) {
        SafetyControlReduce control(nullptr, kCycle);
        control.setRobotOpModeUI(mode);
        Monitor m;
        control.safetyFunctionMonitor(bind(m));
        EXPECT_EQ(control.getSafetyOperationMode(), mode);
        control.setSimConfigInput(false, false, false);  // channels at 0: the loop is open
        EXPECT_TRUE(control.getProtectiveStopInput()) << mode;
        control.setSimConfigInput(true, true, false);
        EXPECT_FALSE(control.getProtectiveStopInput()) << mode;
        EXPECT_TRUE(control.getConfigInput0());
        EXPECT_FALSE(control.getConfigInput1());
    }
    ReduceImage image;
    SafetyControlReduce bound(&image.board, kCycle);
    bound.setSimConfigInput(true, true, true);  // a bound board's channels are the board's
    EXPECT_FALSE(bound.getConfigInput0());
}

// The commands act on the control's own state at once, bound or not.
TEST(ReduceSafetyCommandTest, SoftwareStateCommands) {
    struct Case {
        const char* name;
        bool (SafetyControl::*command)();
        int state;
        int configState;
    };
    const Case cases[] = {
        {"enter config", &SafetyControl::enterConfig, 3, 0},
        {"boot loader", &SafetyControl::switchToBootByPdo, 13, 0},
        {"arm boot", &SafetyControl::switchToArmBootByPdo, 15, 0},
        {"cancel write rom", &SafetyControl::configCancelWriteROM, 2, 1},
        {"write rom", &SafetyControl::configWriteROM, 2, 5},
        {"cancel config", &SafetyControl::configCancelConfig, 2, 0},
        {"download finish", &SafetyControl::configDownloadFinish, 0, 3},
        {"dynamic monitor", nullptr, 0, 0},
    };
    for (bool bound : {false, true}) {
        for (const Case& c : cases) {
            ReduceImage image(bound);
            SafetyControlReduce control(&image.board, kCycle);
            if (c.command) {
                EXPECT_TRUE((control.*c.command)()) << c.name;
            } else {
                EXPECT_TRUE(control.switchDynamicMonitor(false));
            }
            EXPECT_EQ(control.getSafetyStateByPdo(), c.state) << c.name << (bound ? " bound" : "");
            EXPECT_EQ(control.getSafetyConfigState(), c.configState) << c.name;
        }
        ReduceImage image(bound);
        SafetyControlReduce control(&image.board, kCycle);
        EXPECT_EQ(control.switchToBootBySdo(), 0);
        EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::BooT);
        EXPECT_EQ(control.switchToArmBootBySdo(), 0);
        EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Armboot);
        SafetyControl::SafetyState state = SafetyControl::Init;
        EXPECT_EQ(control.getSafetyStateBySdo(state), 0);
        EXPECT_EQ(state, SafetyControl::Armboot);
    }
}

TEST(ReduceSafetyCommandTest, Stop0ResetClearsTheErrorOnlyInStop0) {
    SafetyControlReduce control(nullptr, kCycle);
    Monitor m;
    for (int i = 0; i < 3; ++i) cycle(control, m);
    ASSERT_EQ(control.getSafetyStateByPdo(), SafetyControl::Run);
    EXPECT_TRUE(control.resetStop0ByPdo());
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Run);
    m.result = 9;
    m.errorId = 0xB8040001u;  // Stop0, position limit, joint 3
    cycle(control, m);
    ASSERT_EQ(control.getSafetyStateByPdo(), SafetyControl::Stop0);
    EXPECT_EQ(control.getSafetyStopType(), SafetyControl::kStopType0);
    EXPECT_EQ(control.getErrIdByPdo(), 0x13050007u);
    char text[SafetyControl::kErrorTextSize] = {};
    control.getErrMsgByPdo(text);
    EXPECT_STREQ(text, "Stop0 triggered - Position limit violation-Joint 3");
    unsigned int id = 0;
    char mailboxText[SafetyControl::kErrorTextSize] = {};
    EXPECT_EQ(control.getErrInfoBySDO(id, mailboxText), 0);
    EXPECT_EQ(id, 0x13050007u);
    EXPECT_STREQ(mailboxText, text);
    m.result = 0;
    cycle(control, m);
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Stop0);  // only a reset leaves it
    EXPECT_EQ(control.resetStop0BySdo(), 0);
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Wait);
    EXPECT_EQ(control.getOriginalErrid(), 0u);
    EXPECT_EQ(control.getErrInfoBySDO(id, mailboxText), 0);
    EXPECT_EQ(id, 0u);
    EXPECT_STREQ(mailboxText, "");
}

TEST(ReduceSafetyCommandTest, LocationSuffixNeedsOneSingleBit) {
    struct Case {
        const char* name;
        std::uint32_t word;
        const char* text;
    };
    const Case cases[] = {
        {"joint 3", 0xB8040001u, "Stop0 triggered - Position limit violation-Joint 3"},
        {"two location bits", 0xB8050001u, "Stop0 triggered - Position limit violation"},
    };
    for (const Case& c : cases) {
        SafetyControlReduce control(nullptr, kCycle);
        Monitor m;
        for (int i = 0; i < 3; ++i) cycle(control, m);
        m.result = 9;
        m.errorId = c.word;
        cycle(control, m);
        char text[SafetyControl::kErrorTextSize] = {};
        control.getErrMsgByPdo(text);
        EXPECT_STREQ(text, c.text) << c.name;
    }
}

TEST(ReduceSafetyCommandTest, PowerSwitchByProcessData) {
    ReduceImage image;
    SafetyControlReduce control(&image.board, kCycle);
    image.set("safetyProtect1", 1);
    control.inputUpdate();
    for (int tick = 0; tick < 2; ++tick) {
        EXPECT_FALSE(control.powerOnByPdo());
        control.outputSend();
        EXPECT_EQ(image.out("safetyPowerControl", 2), 1u);
    }
    image.set("safetyPowerFeedback", 1);
    control.inputUpdate();
    EXPECT_TRUE(control.powerOnByPdo());
    control.outputSend();
    EXPECT_EQ(image.out("safetyPowerControl", 2), 0u);
    EXPECT_EQ(control.getSafetyPowerStatusByPdo(), SafetyControl::PowerOn);

    EXPECT_FALSE(control.powerOffByPdo());
    control.outputSend();
    EXPECT_EQ(image.out("safetyPowerControl", 2), 2u);
    image.set("safetyPowerFeedback", 0);
    control.inputUpdate();
    EXPECT_TRUE(control.powerOffByPdo());
    control.outputSend();
    EXPECT_EQ(image.out("safetyPowerControl", 2), 0u);

    SafetyControlReduce sim(nullptr, kCycle);
    EXPECT_TRUE(sim.powerOnByPdo());
    EXPECT_EQ(sim.getSafetyPowerStatusByPdo(), SafetyControl::PowerOn);
    EXPECT_TRUE(sim.powerOffByPdo());
    EXPECT_EQ(sim.getSafetyPowerStatusByPdo(), SafetyControl::PowerOff);
    EXPECT_EQ(sim.powerOnBySdo(), 0);
    EXPECT_EQ(sim.getSafetyPowerStatusByPdo(), SafetyControl::PowerOn);
    EXPECT_EQ(sim.powerOffBySdo(), 0);
    EXPECT_EQ(sim.getSafetyPowerStatusByPdo(), SafetyControl::PowerOff);
}

TEST(ReduceSafetyMailboxTest, PowerPulsesOnOneObjectAndStatusReads) {
    brix::test::MailboxBoard mailbox;
    for (std::uint8_t sub = 1; sub <= 3; ++sub) mailbox.define(0x8001, sub);
    mailbox.define(0x8001, 2, 5);
    mailbox.define(0x8001, 3, 3);
    ReduceImage image;
    brix::test::Fast<SafetyControlReduce> control(&image.board, kCycle);
    control.mailbox = &mailbox;
    EXPECT_EQ(control.powerOnBySdo(), 0);
    EXPECT_EQ(control.powerOffBySdo(), 0);
    EXPECT_EQ(mailbox.writes,
              (std::vector<Access>{{0x8001, 1, 1}, {0x8001, 1, 0}, {0x8001, 1, 2}, {0x8001, 1, 0}}));
    EXPECT_EQ(control.pausesAfterWrites, (std::vector<std::size_t>{1, 3}));
    bool emergency = false;
    EXPECT_EQ(control.getEmergencyStatusBySdo(emergency), 0);
    EXPECT_TRUE(emergency);
    SafetyControl::SafetyPowerStatus power = SafetyControl::PowerOff;
    EXPECT_EQ(control.getSafetyPowerStatusBySdo(power), 0);
    EXPECT_EQ(power, SafetyControl::PowerOn);
    mailbox.reads.clear();
    SafetyControl::SafetyState state = SafetyControl::Run;
    EXPECT_EQ(control.getSafetyStateBySdo(state), 0);
    EXPECT_EQ(state, SafetyControl::Init);
    unsigned int id = 9;
    char text[SafetyControl::kErrorTextSize] = {};
    EXPECT_EQ(control.getErrInfoBySDO(id, text), 0);
    EXPECT_TRUE(mailbox.reads.empty());

    // Fixed answers: no versions, no upgrade, the model always matches.
    char version[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(control.getSoftwareVersion(version), 0);
    EXPECT_EQ(control.getHardwareVersion(version), 0);
    EXPECT_EQ(std::vector<int>(version, version + 8), std::vector<int>(8, 0));
    unsigned int value = 0;
    EXPECT_EQ(control.getUpgradeProgress(value), 0);
    EXPECT_EQ(value, 100u);
    EXPECT_EQ(control.uploadModelParamCRC(value), 0);
    EXPECT_EQ(value, 1u);
    value = 7;
    EXPECT_EQ(control.getDeviceInfo(value), 0);
    EXPECT_EQ(control.getConfigSN(value), 0);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(control.setModelParamDownloadFlag(), 0);
    EXPECT_TRUE(mailbox.reads.empty());
    EXPECT_EQ(mailbox.writes.size(), 4u);
}

// The software state machine runs on the board's inputs and drives its
// outputs, bound or not.
TEST(ReduceSafetyMonitorTest, ReduceModeDrivesBothChannelsOfItsOutput) {
    SafetyFunctionParams5in1 params;
    auto record = params.getSafetyConfigParams();
    record.reduce_mode_output = 1;
    record.protective_stop_output = kUnassignedChannel;
    params.setSafetyConfigParams(record);
    ReduceImage image;
    SafetyControlReduce control(&image.board, kCycle);
    control.setSafetyFunctionParam(&params);
    image.set("safetyProtect1", 1);
    image.set("safetyProtect2", 1);
    image.set("safetyConfigIO2_2", 1);  // input 1: the default reduce input
    Monitor m;
    cycle(control, m);
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Poweroff);
    cycle(control, m);
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Wait);
    cycle(control, m);
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Reduce);
    EXPECT_EQ(image.out("safetyOutput2_1"), 1u);
    EXPECT_EQ(image.out("safetyOutput2_2"), 1u);
    EXPECT_EQ(image.out("safetyOutput1_1"), 0u);
    EXPECT_EQ(image.out("safetyOutput1_2"), 0u);
    control.inputUpdate();
    EXPECT_TRUE(control.getConfigOutput1());
    EXPECT_FALSE(control.getConfigOutput0());
}

TEST(ReduceSafetyMonitorTest, OperationModeFromTheDualModeInput) {
    struct Case {
        const char* name;
        Channels board;
        int mode;
    };
    const Case cases[] = {
        {"channel 1", {{"safetyMode1", 1}}, 1},
        {"channel 2", {{"safetyMode2", 1}}, 1},
        {"neither", {}, 0},
    };
    for (const Case& c : cases) {
        SafetyFunctionParams5in1 params;
        auto record = params.getSafetyConfigParams();
        record.robot_operation_mode_2 = 1;
        params.setSafetyConfigParams(record);
        ReduceImage image;
        SafetyControlReduce control(&image.board, kCycle);
        control.setSafetyFunctionParam(&params);
        control.setRobotOpModeUI(SafetyControl::Automatic);  // not consulted
        for (const auto& ch : c.board) image.set(ch.first, ch.second);
        Monitor m;
        cycle(control, m);
        EXPECT_EQ(control.getSafetyOperationMode(), c.mode) << c.name;
    }
}

TEST(ReduceSafetyMonitorTest, SimulatedOutputsAndStopStaysInStop2UntilReleased) {
    SafetyFunctionParams5in1 params;
    auto record = params.getSafetyConfigParams();
    record.protective_stop_reset_input = kUnassignedChannel;
    params.setSafetyConfigParams(record);
    SafetyControlReduce control(nullptr, kCycle);
    control.setSafetyFunctionParam(&params);
    control.setSimConfigInput(true, false, false);
    Monitor m;
    for (int i = 0; i < 3; ++i) cycle(control, m);
    ASSERT_EQ(control.getSafetyStateByPdo(), SafetyControl::Run);
    m.stop2 = true;
    cycle(control, m);
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Stop2);
    bool out0 = false, out1 = true;
    control.getSimConfigOutput(out0, out1);
    EXPECT_TRUE(out0);  // the protective-stop output is output 0 by default
    EXPECT_FALSE(out1);
    m.stop2 = false;
    int released = 0;
    for (int n = 1; n <= 200 && released == 0; ++n) {
        cycle(control, m);
        if (control.getSafetyStateByPdo() != SafetyControl::Stop2) released = n;
    }
    EXPECT_EQ(released, 125);  // no cycle with the cause counted in the timer here
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Run);
}

TEST(ReduceSafetyMonitorTest, CycleStepsAllocateNothing) {
    ReduceImage image;
    SafetyControlReduce bound(&image.board, kCycle);
    SafetyControlReduce sim(nullptr, kCycle);
    image.set("safetyProtect1", 1);
    image.set("safetyProtect2", 1);
    Monitor m;
    long sink = 0;
    {
        brix::test::ThreadAllocScope scope;
        for (int k = 0; k < 400; ++k) {
            m.stop2 = k % 200 < 10;
            m.result = k % 200 == 100 ? 6 : 0;
            for (SafetyControlReduce* c : {&bound, &sim}) {
                cycle(*c, m);
                char text[SafetyControl::kErrorTextSize];
                c->getErrMsgByPdo(text);
                sink += c->getSafetyStateByPdo() + c->getProtectiveStopInput() + c->getReduceInput() +
                        c->getSafetyOperationMode() + c->powerOnByPdo() + text[0];
            }
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_NE(sink, 0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
