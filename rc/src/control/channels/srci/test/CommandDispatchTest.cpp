/*
 * Calls the command dispatch directly, with no scheduler in between: a payload, a command code, a
 * command ID and flags go into serverTask, and the tests check the returned result, the response
 * bytes and the texts that reached the robot double through the alarm log. Handlers are registered
 * per code with setHandler before the call that should find them. The last test puts the real
 * configuration exchange behind the dispatch instead of a test handler.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/server/CommandDispatch.h"
#include "control/channels/srci/server/ExchangeConfigHandler.h"

namespace {

using srci::CommandFlags;
using srci::SrciCommandParameters;
using srci::SrciCommandResponse;
using srci::api::LogMessage;

// Keeps the messages it is given; logs is mutable because writeLogs is const in the interface. The
// working hours 10 and 20 come back in the exchange response, where the last test looks for them.
struct LogOnly : srci::api::ISrciManager {
    mutable std::vector<LogMessage> logs;
    void writeLogs(const LogMessage& m, srci::api::Layer) const override { logs.push_back(m); }
    srci::api::SrciFunctionResult getWorkingHours(srci::api::WorkingHours& h) const override {
        h = {10, 20};
        return srci::api::SrciFunctionResult::done();
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& m : logs) out.push_back(m.text);
        return out;
    }
};

// Members are built in declaration order: the log takes the robot's address and the dispatch takes
// the log, so this order must stay.
struct DispatchFixture : ::testing::Test {
    LogOnly robot;
    srci::AlarmLog log{&robot, nullptr};
    srci::CommandDispatch dispatch{log};
    std::array<std::uint8_t, 220> payload{};
    std::array<std::uint8_t, 220> response{};

    void SetUp() override {
        log.setLogLevel(3);
        // A non-zero fill makes it visible that serverTask clears the response: bytes a handler
        // leaves alone must come back as 0, not 0xAA.
        response.fill(0xAA);
    }
};

// A refusal returns error and aborted together with 0x8F11 and length 0, and logs two messages:
// first the code in decimal, then the error in hex.
TEST_F(DispatchFixture, ACodeWithoutHandlerIsRefusedAsNotImplemented) {
    struct Case {
        std::uint16_t code;
        bool srciCommand;
    } const cases[] = {{5101, false}, {7001, false}, {0, false}, {1000, true}, {9002, true}};
    for (const auto& c : cases) {
        robot.logs.clear();
        response.fill(0xAA);
        const auto out = dispatch.serverTask(payload.data(), c.code, 4, CommandFlags{}, response.data());
        EXPECT_TRUE(out.error && out.aborted) << c.code;
        EXPECT_FALSE(out.busy || out.done || out.interrupted) << c.code;
        EXPECT_EQ(out.errorCode, 0x8F11) << c.code;
        EXPECT_EQ(out.length, 0) << c.code;
        EXPECT_EQ(robot.texts(), (std::vector<std::string>{"CMD type is not implemented: " + std::to_string(c.code),
                                                           "Command error (0x8F11)"}))
            << c.code;
        EXPECT_EQ(response, (std::array<std::uint8_t, 220>{})) << c.code;  // cleared
        // Asked after the dispatch call, since a successful registration would give the code a
        // handler. Codes 1000 and 9002 are accepted here and merely had no handler yet; 5101, 7001
        // and 0 cannot be given one.
        EXPECT_EQ(dispatch.setHandler(c.code, [](const SrciCommandParameters&, SrciCommandResponse&) {}),
                  c.srciCommand)
            << c.code;
    }
}

TEST_F(DispatchFixture, TheHandlerGetsPayloadAndFlagsInOrder) {
    SrciCommandParameters seen;
    ASSERT_TRUE(dispatch.setHandler(2103, [&](const SrciCommandParameters& p, SrciCommandResponse& r) {
        seen = p;
        r.payload[4] = 0x42;
        r.payload[13] = 0x43;
        r.length = 14;
        r.busy = true;
        r.warningCode = 0x7001;
        r.infoCode = 5;
    }));
    // 0x08 0x37 is 2103, high byte first (8 * 256 + 55). Setting byte 219, the last one, shows
    // that the whole payload reaches the handler.
    payload[0] = 0x08;
    payload[1] = 0x37;
    payload[219] = 0x99;
    // Each of the first six positions is true in one set and false in another, so a flag stuck at
    // one value fails; the seventh stays false.
    const CommandFlags flagSets[] = {
        {true, false, false, false, false, false, false},
        {false, true, true, true, false, true, false},
        {false, false, false, true, true, false, false},
    };
    for (const auto& f : flagSets) {
        const auto out = dispatch.serverTask(payload.data(), 2103, 17, f, response.data());
        EXPECT_EQ(seen.payload, payload);
        EXPECT_EQ(seen.cmdType, 2103);
        EXPECT_EQ(seen.cmdId, 17);
        EXPECT_EQ(seen.validateOnly, f.validateOnly);
        EXPECT_EQ(seen.abortRequested, f.abortRequested);
        EXPECT_EQ(seen.interruptActive, f.interruptActive);
        EXPECT_EQ(seen.firstCall, f.firstCall);
        EXPECT_EQ(seen.addToPlanner, f.addToPlanner);
        EXPECT_EQ(seen.resumesInterruptedPrimary, f.resumesInterruptedPrimary);
        EXPECT_FALSE(seen.reserved);
        EXPECT_TRUE(out.busy);
        EXPECT_FALSE(out.error);
        EXPECT_EQ(out.length, 14);
        EXPECT_EQ(out.warningCode, 0x7001);
        EXPECT_EQ(out.infoCode, 5);
        EXPECT_EQ(response[4], 0x42);
        EXPECT_EQ(response[13], 0x43);
        // The first byte behind the reported length of 14.
        EXPECT_EQ(response[14], 0x00);
    }
    EXPECT_TRUE(robot.logs.empty());
}

// Neither 0 nor 255 is logged, yet 255 is still returned to the caller. The hex text has no
// leading zeros: 5 gives 0x5.
TEST_F(DispatchFixture, ErrorCodesAreLoggedExceptTheClearingCode) {
    struct Case {
        std::uint16_t code;
        const char* logged;
    } const cases[] = {{0, nullptr}, {255, nullptr}, {0x8C15, "Command error (0x8C15)"}, {0x5, "Command error (0x5)"}};
    for (const auto& c : cases) {
        robot.logs.clear();
        // Registering 5205 again replaces the handler of the previous round.
        dispatch.setHandler(5205, [&](const SrciCommandParameters&, SrciCommandResponse& r) { r.errorCode = c.code; });
        const auto out = dispatch.serverTask(payload.data(), 5205, 1, CommandFlags{}, response.data());
        EXPECT_EQ(out.errorCode, c.code);  // passed on unchanged
        if (c.logged == nullptr) {
            EXPECT_TRUE(robot.logs.empty()) << c.code;
        } else {
            EXPECT_EQ(robot.texts(), std::vector<std::string>{c.logged}) << c.code;
        }
    }
}

TEST_F(DispatchFixture, ExchangeConfigAnswersThroughTheDispatch) {
    const srci::api::SrciConfiguration configuration = srci::api::robotConfiguration();
    srci::ServerStates states{log, robot};
    srci::ExchangeConfigHandler exchange{configuration, log, states, robot};
    // The lambda refers to locals of this test while the dispatch belongs to the fixture, so 9000
    // must not be dispatched after the test body ends.
    dispatch.setHandler(9000, [&](const SrciCommandParameters& p, SrciCommandResponse& r) {
        exchange.exchangeConfiguration(p, r);
    });
    // 9000, log level 28, enable clear, lifesign 100 ms.
    const std::uint8_t command[20] = {0x23, 0x28, 0x00, 0x00, 28, 0x00, 0, 0, 0, 0, 0x00, 0x64};
    std::copy(std::begin(command), std::end(command), payload.begin());
    const auto out = dispatch.serverTask(payload.data(), 9000, 1, CommandFlags{}, response.data());
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.length, 28);
    EXPECT_EQ(response[7], 50);
    EXPECT_EQ(response[21], 10);  // hoursFirst, low byte
    EXPECT_EQ(response[27], 20);  // hoursSecond, low byte
    // Was 3 after SetUp; the 28 comes from byte 4 of the command.
    EXPECT_EQ(log.logLevel(), 28);
}

}  // namespace
