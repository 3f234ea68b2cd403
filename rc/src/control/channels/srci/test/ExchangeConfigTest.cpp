/*
 * Feeds a 20-byte big-endian command payload straight to ExchangeConfigHandler and compares the
 * response, the handler's settings, the log level and the shared server states. The fake robot
 * supplies the working hours and collects the log messages that tests look up by text. A test
 * first changes payload bytes, configuration or change flags and then calls the handler, whose
 * settings persist between calls. A refused, check-only or interrupted call must leave the log
 * level at 3, the value set before each test.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/server/ExchangeConfigHandler.h"

namespace {

using srci::api::LogMessage;
using srci::api::Severity;
using srci::api::SrciFunctionResult;

// Stands in for the robot side: it keeps each message in order and returns whatever result and
// hours a test stored. The vector is mutable because writeLogs is const in the interface.
struct HoursRobot : srci::api::ISrciManager {
    mutable std::vector<LogMessage> logs;
    SrciFunctionResult result = SrciFunctionResult::done();
    srci::api::WorkingHours hours{0x01020304, 0x0A0B0C0D};

    void writeLogs(const LogMessage& m, srci::api::Layer) const override { logs.push_back(m); }
    SrciFunctionResult getWorkingHours(srci::api::WorkingHours& out) const override {
        out = hours;
        return result;
    }
    bool logged(Severity severity, const std::string& text) const {
        for (const auto& m : logs) {
            if (m.severity == severity && m.text == text) return true;
        }
        return false;
    }
};

// struct.pack(">HBBBBHHHHBBBBBB", 9000, 1, 0x12, 20, 0x02, 250, 3, 32, 100, 1, 0, 0x01, 0, 0x03, 0):
// execMode 1, prio 2, parSeq 1, logLevel 20, enable, delayTime 250,
// waitForNrOfCmd 3, lifeSignTimeOut 32, syncDelay 100, syncReaction 1,
// inSyncClient tool, enableSync tool and frame.
constexpr std::array<std::uint8_t, 20> kPayload{0x23, 0x28, 0x01, 0x12, 0x14, 0x02, 0x00, 0xFA, 0x00, 0x03,
                                                0x00, 0x20, 0x00, 0x64, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00};
// Offsets count from the start of the payload, so the four header bytes are included: kLogLevel
// points at 0x14, which is 20. The fields at 8 and 10 are two bytes wide and need setU16. In the
// byte at kModes, bit 0 is the blending-zone wait and bit 1 is enable.
constexpr std::size_t kLogLevel = 4;
constexpr std::size_t kModes = 5;
constexpr std::size_t kWaitForNrOfCmd = 8;
constexpr std::size_t kLifeSign = 10;
constexpr std::size_t kSyncReaction = 14;
constexpr std::size_t kInSync = 16;
constexpr std::size_t kEnableSync = 18;

// Declaration order is construction order here: log needs robot, states needs log and robot, and
// handler needs all of them plus the configuration. Moving a member above one it uses would hand
// over an object that isn't constructed yet.
struct ExchangeFixture : ::testing::Test {
    HoursRobot robot;
    srci::AlarmLog log{&robot, nullptr};
    srci::ServerStates states{log, robot};
    srci::api::SrciConfiguration configuration = srci::api::robotConfiguration();
    srci::ExchangeConfigHandler handler{configuration, log, states, robot};
    srci::SrciCommandParameters params;

    void SetUp() override {
        log.setLogLevel(3);
        std::copy(kPayload.begin(), kPayload.end(), params.payload.begin());
    }
    // Writes the high byte first, as the payload is big-endian: 47 becomes 0x00 at offset and 0x2F
    // at offset + 1.
    void setU16(std::size_t offset, std::uint16_t v) {
        params.payload[offset] = static_cast<std::uint8_t>(v >> 8);
        params.payload[offset + 1] = static_cast<std::uint8_t>(v & 0xFF);
    }
    // The response starts fresh on each call, while params and handler carry over, so a second run
    // in one test sees the first one's settings.
    srci::SrciCommandResponse run() {
        srci::SrciCommandResponse rsp;
        handler.exchangeConfiguration(params, rsp);
        return rsp;
    }
};

// Checking goes on after a failure and a later code replaces an earlier one, so rows with two
// faults pin the order of the checks. The lifesign limit is twice the cycle time but at least 10
// ms: a cycle of 16 gives 32, a cycle of 4 gives 8 and is raised to 10. Code 0 means accepted.
TEST_F(ExchangeFixture, ChecksRefuseWithTheLastFailingCode) {
    struct Case {
        const char* name;
        std::uint16_t lifeSign;
        std::uint16_t waitForNrOfCmd;
        std::uint8_t logLevel;
        bool waitAtBlendingZone;
        std::uint8_t syncReaction;
        std::uint16_t cycleTime;
        std::uint16_t code;
    } const cases[] = {
        {"all in range", 32, 46, 29, false, 3, 16, 0},
        {"lifesign one short of twice the cycle", 31, 3, 20, false, 1, 16, 0x8D14},
        {"short cycle: at least 10 ms", 10, 3, 20, false, 1, 4, 0},
        {"short cycle: 9 ms refused", 9, 3, 20, false, 1, 4, 0x8D14},
        {"47 commands to wait for", 32, 47, 20, false, 1, 16, 0x8D39},
        {"log level 30", 32, 3, 30, false, 1, 16, 0x8D18},
        {"blending-zone wait not supported", 32, 3, 20, true, 1, 16, 0x8E21},
        {"sync reaction 4", 32, 3, 20, false, 4, 16, 0x8D33},
        {"sync reaction 4 wins over a short lifesign", 20, 3, 20, false, 4, 16, 0x8D33},
        {"log level wins over too many commands", 32, 50, 31, false, 1, 16, 0x8D18},
    };
    for (const auto& c : cases) {
        configuration.cycleTime = c.cycleTime;
        setU16(kLifeSign, c.lifeSign);
        setU16(kWaitForNrOfCmd, c.waitForNrOfCmd);
        params.payload[kLogLevel] = c.logLevel;
        params.payload[kModes] = static_cast<std::uint8_t>(c.waitAtBlendingZone ? 0x01 : 0x00);
        params.payload[kSyncReaction] = c.syncReaction;
        params.validateOnly = true;
        // A new handler per row keeps the exchangeConfigError of the row before out of the
        // comparison. The log and states are shared by the rows, so the checks after the loop
        // cover all of them.
        srci::ExchangeConfigHandler fresh{configuration, log, states, robot};
        srci::SrciCommandResponse rsp;
        fresh.exchangeConfiguration(params, rsp);
        EXPECT_EQ(rsp.errorCode, c.code) << c.name;
        EXPECT_EQ(rsp.error, c.code != 0) << c.name;
        EXPECT_FALSE(rsp.busy || rsp.done) << c.name;
        EXPECT_EQ(fresh.settings().exchangeConfigError, c.code) << c.name;
    }
    EXPECT_TRUE(robot.logged(Severity::Error, "LifeSignTimeOut must be at least 32 ms"));
    EXPECT_TRUE(robot.logged(Severity::Error, "LifeSignTimeOut must be at least 10 ms"));
    EXPECT_EQ(log.logLevel(), 3);  // nothing applied
    EXPECT_EQ(states.syncReaction, 0);
}

TEST_F(ExchangeFixture, TheCheckCallLogsTheCommandAndAppliesNothing) {
    params.validateOnly = true;
    const auto rsp = run();
    EXPECT_FALSE(rsp.busy || rsp.done || rsp.error || rsp.aborted || rsp.interrupted);
    EXPECT_EQ(rsp.length, 0);
    EXPECT_EQ(log.logLevel(), 3);
    ASSERT_FALSE(robot.logs.empty());
    EXPECT_EQ(robot.logs[0].severity, Severity::Debug);
    // The dump is compared whole, doubled braces included. The flag bytes are spelled out from bit
    // 0: enableSync 0x03 prints as tool 1, frame 1, and byte 5 with 0x02 prints as enable 1.
    EXPECT_EQ(robot.logs[0].text,
              "ExchangeConfig command data:\n{{\n  header: {{ type: 9000, execMode: 1, prio: 2, parSeq: 1 }},\n"
              "  logLevel: 20,\n  waitAtBlendingZone: 0,\n  enable: 1,\n  allowSecSeqWhileSubprogram: 0,\n"
              "  allowDynamicBlending: 0,\n  delayTime: 250,\n  waitForNrOfCmd: 3,\n  lifeSignTimeOut: 32,\n"
              "  syncDelay: 100,\n  syncReaction: 1,\n  reserved_15: 0,\n"
              "  inSyncClient: {{ tool: 1, frame: 0, load: 0, workArea: 0, swLimits: 0, defaultDynamics: 0, "
              "referenceDynamics: 0, reserved_0_7: 0 }},\n  reserved_17: 0,\n"
              "  enableSync: {{ tool: 1, frame: 1, load: 0, workArea: 0, swLimits: 0, defaultDynamics: 0, "
              "referenceDynamics: 0, reserved_0_7: 0 }},\n  reserved_19: 0\n}}");
}

TEST_F(ExchangeFixture, AnExchangeAppliesTheSettingsAndAnswersTheCapabilities) {
    const auto rsp = run();
    EXPECT_TRUE(rsp.busy);  // enable set: stays active
    EXPECT_FALSE(rsp.done || rsp.error);
    // struct.pack(">4xBBHBBBBBBBBBBIBBI", 1, 0, 50, 19, 19, 19, 0, 0x08, 0, 19, 19, 19, 0,
    //             0x01020304, 0x19, 0, 0x0A0B0C0D): after start-up every number 1 to 19, the
    // limits and both dynamics count as changed.
    const std::array<std::uint8_t, 28> expected{0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x32, 0x13, 0x13,
                                                0x13, 0x00, 0x08, 0x00, 0x13, 0x13, 0x13, 0x00, 0x01, 0x02,
                                                0x03, 0x04, 0x19, 0x00, 0x0A, 0x0B, 0x0C, 0x0D};
    ASSERT_EQ(rsp.length, 28);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rsp.payload.begin()));
    EXPECT_TRUE(std::all_of(rsp.payload.begin() + 28, rsp.payload.end(), [](std::uint8_t b) { return b == 0; }));

    const auto& s = handler.settings();
    EXPECT_EQ(log.logLevel(), 20);
    EXPECT_EQ(states.syncReaction, 1);
    EXPECT_EQ(s.waitTimeout, 250);
    EXPECT_EQ(s.waitNrOfCmd, 3);
    EXPECT_EQ(s.lifesignTimeout, 32);
    EXPECT_EQ(s.syncLossTime, 100);
    // The mask is the enableSync byte and the status is the inSyncClient byte. 0x03 & 0x01 leaves
    // 0x01, which isn't the full mask, so syncConfigured stays false.
    EXPECT_EQ(s.syncRequestMask, 0x03);
    EXPECT_EQ(s.syncStatus, 0x01);
    EXPECT_FALSE(s.syncConfigured);  // frame requested, not held
    EXPECT_EQ(s.exchangeConfigError, 0);

    params.payload[kModes] = 0x00;  // enable clear
    EXPECT_TRUE(run().done);
}

TEST_F(ExchangeFixture, DataSyncBitsFollowTheChangedFlags) {
    // The flags have to be cleared first, because after start-up they count as changed and would
    // hide the ones set below.
    states.toolChanged.fill(false);
    states.frameChanged.fill(false);
    states.loadChanged.fill(false);
    states.softLimitsChanged = false;
    states.defaultDynamicsChanged = false;
    states.referenceDynamicsChanged = true;
    states.toolChanged[4] = true;
    states.toolChanged[2] = true;
    states.loadChanged[0] = true;
    handler.stepMode2Active = true;
    handler.collisionLatch = true;
    configuration.statusBit21Supported = true;
    configuration.sixthFlagSupported = true;
    const auto rsp = run();
    // tool and load pending, frame, work area, limits, default dynamics in sync.
    EXPECT_EQ(rsp.payload[12], 0x3A);
    // Tools 2 and 4 are both changed and the higher number is reported. A 0 is ambiguous by
    // itself: frame has nothing pending and load has number 0 pending, and only bits 1 (set) and 2
    // (clear) of byte 12 tell them apart.
    EXPECT_EQ(rsp.payload[14], 4);  // highest tool
    EXPECT_EQ(rsp.payload[15], 0);  // no frame
    EXPECT_EQ(rsp.payload[16], 0);  // load 0
    // With the switches above left off, the exchange test gets 0x19 and 0 in these two bytes. Here
    // they become 0x7B and 1.
    EXPECT_EQ(rsp.payload[22], 0x19 | 0x02 | 0x20 | 0x40);
    EXPECT_EQ(rsp.payload[23], 1);
}

TEST_F(ExchangeFixture, SyncIsConfiguredWhenThePlcHoldsAllItRequests) {
    // Sync counts as configured when inSync covers each requested bit: 0x7F & 0x05 is 0x05, so
    // that row passes. Bit 7 is reserved and is ignored, which makes 0x80 pass with nothing in
    // sync, while 0x40 is a real request and fails.
    struct Case {
        std::uint8_t inSync;
        std::uint8_t enableSync;
        bool configured;
    } const cases[] = {
        {0x01, 0x03, false}, {0x03, 0x03, true}, {0x7F, 0x05, true}, {0x00, 0x80, true}, {0x00, 0x40, false},
    };
    for (const auto& c : cases) {
        params.payload[kInSync] = c.inSync;
        params.payload[kEnableSync] = c.enableSync;
        run();
        EXPECT_EQ(handler.settings().syncConfigured, c.configured) << +c.inSync << " " << +c.enableSync;
    }
}

TEST_F(ExchangeFixture, AbortAndInterruptEndTheCallFirst) {
    // Level 40 exceeds the limit of 29, so a missing error proves that abort and interrupt are
    // handled before the checks. Both can be reported in one response.
    params.payload[kLogLevel] = 40;  // would be refused
    params.abortRequested = true;
    params.interruptActive = true;
    auto rsp = run();
    EXPECT_TRUE(rsp.aborted && rsp.interrupted);
    EXPECT_FALSE(rsp.error);
    params.abortRequested = false;
    rsp = run();
    EXPECT_TRUE(rsp.interrupted);
    EXPECT_FALSE(rsp.aborted || rsp.error);
    EXPECT_EQ(log.logLevel(), 3);
}

TEST_F(ExchangeFixture, WorkingHoursMustBeKnownAndNotZero) {
    // An error without its own code falls back to 0x8FFF. The first three rows use non-zero hours,
    // so their failure comes from the result alone.
    struct Case {
        const char* name;
        SrciFunctionResult result;
        srci::api::WorkingHours hours;
        std::uint16_t code;
        const char* fatal;
    } const cases[] = {
        {"not implemented", SrciFunctionResult::notImplemented(), {1, 1}, 0x8FFF,
         "ExchangeConfiguration: Firmware function is not implemented: getWorkingHours"},
        {"error with code", SrciFunctionResult::error(0x1234), {1, 1}, 0x1234, nullptr},
        {"error without code", SrciFunctionResult::error(0), {1, 1}, 0x8FFF, nullptr},
        {"first zero", SrciFunctionResult::done(), {0, 5}, 0x8FFF, "ExchangeConfiguration: Working hours cannot be zero"},
        {"second zero", SrciFunctionResult::done(), {5, 0}, 0x8FFF,
         "ExchangeConfiguration: Working hours cannot be zero"},
    };
    for (const auto& c : cases) {
        robot.result = c.result;
        // Set after the copy, which would overwrite it. The warning has to reach the response in
        // the failing rows too.
        robot.result.warningCode = 0x7001;
        robot.hours = c.hours;
        robot.logs.clear();
        log.setLogLevel(3);
        const auto rsp = run();
        EXPECT_TRUE(rsp.error) << c.name;
        EXPECT_EQ(rsp.errorCode, c.code) << c.name;
        EXPECT_EQ(rsp.warningCode, 0x7001) << c.name;
        EXPECT_EQ(handler.settings().exchangeConfigError, c.code) << c.name;
        EXPECT_EQ(states.syncReaction, 0) << c.name;  // nothing applied
        EXPECT_EQ(log.logLevel(), 3) << c.name;
        if (c.fatal != nullptr) { EXPECT_TRUE(robot.logged(Severity::Fatal, c.fatal)) << c.name; }
        EXPECT_EQ(log.fatalErrorRaised(), c.fatal != nullptr) << c.name;
        // The raised flag lasts until it is cleared, and the row after "not implemented" expects
        // it to be false.
        log.clearFatalError();
    }
}

}  // namespace
