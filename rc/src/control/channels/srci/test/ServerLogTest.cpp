/*
 * Checks how the server builds its texts and what it does with its messages. The first tests cover
 * brace replacement and the text form of values, codes and timestamps. The others log through an
 * alarm log whose two outlets are recorded, the messages handed to the manager and the
 * transactions it raises, and also look at the entries it stores. The motion error and function
 * result tests go through the helpers that turn robot-side results into codes and messages, so
 * they check the returned value and the trace in the log together.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/Conversions.h"
#include "control/channels/srci/SrciFormat.h"
#include "control/channels/srci/server/FunctionResultCheck.h"
#include "control/channels/srci/server/MotionErrors.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using srci::AlarmLog;
using srci::api::Layer;
using srci::api::LogMessage;
using srci::api::MessageType;
using srci::api::Severity;

struct RecordingManager : srci::api::ISrciManager {
    mutable std::vector<LogMessage> written;
    // Keeps a copy of the message and drops the layer, so these tests do not tell on which layer
    // something was logged.
    void writeLogs(const LogMessage& message, Layer) const override { written.push_back(message); }
};

struct ServerLogFixture : ::testing::Test {
    RecordingManager manager;
    std::vector<std::uint8_t> transactions;
    // The callback only notes the transaction number; nothing answers it, so a test sees exactly
    // what the log raised.
    AlarmLog log{&manager, [this](std::uint8_t t) { transactions.push_back(t); }};
    // Runs once per test and not once per case; a test that resets the log in a loop has to set
    // the level again.
    void SetUp() override { log.setLogLevel(3); }
    std::vector<AlarmLog::Entry> stored() const {
        std::vector<AlarmLog::Entry> out;
        for (const auto& e : log.entries()) {
            // The store also holds unused slots, marked Empty, so its size says nothing about how
            // many messages there are.
            if (e.messageType != MessageType::Empty) out.push_back(e);
        }
        return out;
    }
};

TEST(SrciFormatTest, BracesTakeTheArgumentsInOrder) {
    struct Case {
        const char* name;
        const char* pattern;
        std::vector<std::string> args;
        const char* expected;
    } const cases[] = {
        {"two args", "a {} b {} c", {"1", "2"}, "a 1 b 2 c"},
        {"surplus braces vanish", "first {} second {} end", {"x"}, "first x second  end"},
        {"surplus arguments are ignored", "only {}", {"1", "2"}, "only 1"},
        {"no escaping of doubled braces", "{{ toolNo: {}, frameNo: {} }}", {"3", "4"},
         "{{ toolNo: 3, frameNo: 4 }}"},
        {"lone braces stay", "{ } {x} }{", {"1"}, "{ } {x} }{"},
        {"brace at the end", "end {}", {}, "end "},
        {"nested pair after a lone brace", "{{}", {"v"}, "{v"},
        {"empty pattern", "", {"1"}, ""},
    };
    for (const auto& c : cases) {
        // Only an opening brace directly followed by a closing one is a placeholder. In "{{}" the
        // pair starts at the second character, so "v" goes there and the first brace stays: "{v".
        EXPECT_EQ(srci::fmt::replaceBracesWithArgs(c.pattern, c.args), c.expected) << c.name;
    }
    // The arguments may be of different types; the byte 7 must come out as a number and not as a
    // control character.
    EXPECT_EQ(srci::fmt::format("{} and {}", {std::uint8_t{7}, "seven"}), "7 and seven");
}

TEST(SrciFormatTest, ValueTexts) {
    using srci::fmt::toString;
    EXPECT_EQ(toString(true), "1");
    EXPECT_EQ(toString(false), "0");
    EXPECT_EQ(toString(std::uint8_t{65}), "65");  // a number, not 'A'
    EXPECT_EQ(toString(std::int8_t{-3}), "-3");
    EXPECT_EQ(toString(std::uint16_t{65535}), "65535");
    EXPECT_EQ(toString(std::int32_t{-2147483647 - 1}), "-2147483648");
    EXPECT_EQ(toString(std::uint32_t{4294967295u}), "4294967295");
    // The output stream's default: six significant digits, exponent form
    // for large and small values.
    EXPECT_EQ(toString(1.5f), "1.5");
    EXPECT_EQ(toString(3.14159265f), "3.14159");
    // Six digits round 1234567 to 1.23457e+06, so large floats lose their last digits in log
    // texts.
    EXPECT_EQ(toString(1234567.0f), "1.23457e+06");
    EXPECT_EQ(toString(0.00001f), "1e-05");
    EXPECT_EQ(toString(std::string("text")), "text");
    // The elements of a byte array are written as numbers too, separated by a comma and a space.
    EXPECT_EQ(toString(std::array<std::uint8_t, 3>{1, 2, 255}), "{1, 2, 255}");
    EXPECT_EQ(toString(std::array<std::int8_t, 2>{-1, 5}), "{-1, 5}");
    EXPECT_EQ(toString(std::array<float, 2>{0.5f, -2.0f}), "{0.5, -2}");
    // 2021-03-04 05:06:07.890 UTC = 1614834367890 ms after the Unix epoch.
    const srci::TimePoint t{std::chrono::milliseconds(1614834367890LL)};
    // The date form cuts off the 890 ms and does not round up to the next second; the duration
    // form below keeps them.
    EXPECT_EQ(toString(t), "2021-03-04 05:06:07");
    EXPECT_EQ(toString(std::chrono::milliseconds(1614834367890LL)), "1614834367890ms");
}

TEST(SrciFormatTest, ErrorCodesAreUpperCaseHexWithoutLeadingZeros) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0x6C02, "0x6C02"}, {5, "0x5"}, {0, "0x0"}, {0x00AB, "0xAB"}, {0xFFFF, "0xFFFF"}, {0x8F11, "0x8F11"},
    };
    // Leading zeros are dropped but one digit is always left, so 0x00AB gives "0xAB" and 0 gives
    // "0x0".
    for (const auto& [code, text] : cases) EXPECT_EQ(srci::fmt::errorCodeToString(code), text) << code;
}

TEST(SrciFormatTest, TimestampTextShowsDateAndMillisecondsSince1970) {
    // Day 11385 after 1990-01-01 is 2021-03-04; 18367890 ms is 05:06:07.890.
    // 631152000000 + 11385 * 86400000 + 18367890 = 1614834367890.
    const srci::Timestamp ts{11385, 18367890};
    // Both halves describe the same instant, and only the second one shows the 890 ms.
    EXPECT_EQ(ts.toString(), "In date format: 2021-03-04 05:06:07, in milliseconds format: 1614834367890ms");
}

TEST_F(ServerLogFixture, TheServersOwnMessagesReachTheProcessLogOnly) {
    log.logInfo(Layer::CmdManagement, "New RI state '{}' via transaction '{}'", "INITIALIZED", "RI_INITIALIZE");
    log.logWarn(Layer::Network, "count {}", 3);
    // A debug message gets through at the level 3 set in SetUp. The bool appears as 1, by the same
    // rule as in toString.
    log.logDebug(Layer::Transport, "debug {}", true);
    log.logError(Layer::Application, "LifeSignTimeOut must be at least {} ms", std::uint16_t{32});
    ASSERT_EQ(manager.written.size(), 4u);
    EXPECT_EQ(manager.written[0].text, "New RI state 'INITIALIZED' via transaction 'RI_INITIALIZE'");
    EXPECT_EQ(manager.written[0].severity, Severity::Info);
    EXPECT_EQ(manager.written[1].text, "count 3");
    EXPECT_EQ(manager.written[1].severity, Severity::Warn);
    EXPECT_EQ(manager.written[2].text, "debug 1");
    EXPECT_EQ(manager.written[3].text, "LifeSignTimeOut must be at least 32 ms");
    EXPECT_EQ(manager.written[3].severity, Severity::Error);
    for (const auto& m : manager.written) {
        // These calls name no message type, code or command, so the message goes out as Internal
        // with all numbers 0.
        EXPECT_EQ(m.messageType, MessageType::Internal);
        EXPECT_EQ(m.code, 0u);
        EXPECT_EQ(m.cmdType, 0u);
        EXPECT_EQ(m.cmdId, 0u);
    }
    // That holds for the Error message as well: being an error is not enough to be stored for the
    // PLC or to raise a transaction.
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(transactions.empty());
}

TEST_F(ServerLogFixture, BracesInsideAnInsertedTextVanish) {
    // The braces come from the inserted text and not from the pattern. They are treated like a
    // surplus pair and vanish, which leaves two spaces between "axis" and "blocked".
    log.logError(Layer::Application, "Robot says: {}", std::string("axis {} blocked"));
    // The form that carries a message type and codes must give the same text as the plain one.
    log.logError(Layer::Application, MessageType::RA, 7, 0, 0, "Robot says: {}", std::string("axis {} blocked"));
    ASSERT_EQ(manager.written.size(), 2u);
    EXPECT_EQ(manager.written[0].text, "Robot says: axis  blocked");
    EXPECT_EQ(manager.written[1].text, "Robot says: axis  blocked");
}

TEST_F(ServerLogFixture, LogFatalRaisesTheRiErrorTransaction) {
    log.logFatal(Layer::CmdManagement, "initiateEnable failed: {}", 36863);
    ASSERT_EQ(manager.written.size(), 1u);
    EXPECT_EQ(manager.written[0].text, "initiateEnable failed: 36863");
    // Exactly one transaction, number 83, for one fatal message. The log also remembers that it
    // happened, which the server can ask for later.
    EXPECT_EQ(transactions, std::vector<std::uint8_t>{83});
    EXPECT_TRUE(log.fatalErrorRaised());
}

TEST_F(ServerLogFixture, MotionErrorsMapToSrciCodesAndAreStoredForThePlc) {
    using srci::api::MotionErrorCode;
    struct Case {
        // The robot's code is the input and srciCode the value returned. 0x6C01 and 0x6C02 both
        // become 0x6C02, 0x6C03 and 0x6C04 stay, and codes without a counterpart, such as 0x6C05,
        // become 0x8FFF.
        std::uint16_t robotCode;
        std::uint16_t srciCode;
        const char* stored;  // nullptr: nothing logged
    } const cases[] = {
        {0, 0, nullptr},
        {0x6C01, 0x6C02, "[MoveLinearAbsolute] [cmdID:3] Error during motion: robot text"},
        {0x6C02, 0x6C02, "[MoveLinearAbsolute] [cmdID:3] Error during motion: robot text"},
        {0x6C03, 0x6C03, "[MoveLinearAbsolute] [cmdID:3] Target position not reachable: robot text"},
        {0x6C04, 0x6C04, "[MoveLinearAbsolute] [cmdID:3] Softwarelimits reached: robot text"},
        {0x6C05, 0x8FFF, "[MoveLinearAbsolute] [cmdID:3] Internal error: robot text"},
        {0x1234, 0x8FFF, "[MoveLinearAbsolute] [cmdID:3] Internal error: robot text"},
    };
    for (const auto& c : cases) {
        // Empties the store, so that each case finds only its own entry; the level is set again
        // after the reset.
        log.reset();
        log.setLogLevel(3);
        manager.written.clear();
        // The cast lets a plain number such as 0x1234 through, to show that an unknown code is
        // handled as well.
        const srci::api::MotionError error{static_cast<MotionErrorCode>(c.robotCode), "robot text"};
        EXPECT_EQ(srci::convertToSrciErrorCode(error.code), c.srciCode) << c.robotCode;
        // The handler must return the same code as the plain conversion, besides logging the
        // error.
        EXPECT_EQ(srci::handleMotionError(log, error, 2103, 3), c.srciCode) << c.robotCode;
        const auto entries = stored();
        // Code 0 means that no error occurred: the handler returns 0 and must leave no trace in
        // the store or in the process log.
        if (c.stored == nullptr) {
            EXPECT_TRUE(entries.empty());
            EXPECT_TRUE(manager.written.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1u) << c.robotCode;
        // The text is put together from the command's name, its id, the meaning of the code and
        // the robot's own words.
        EXPECT_EQ(entries[0].text, c.stored);
        EXPECT_EQ(entries[0].severity, Severity::Error);
        EXPECT_EQ(entries[0].messageType, MessageType::RA);
        EXPECT_EQ(entries[0].code, c.robotCode);  // the robot's own code, 0x6C01 stays
        EXPECT_EQ(entries[0].cmdType, 2103u);
        EXPECT_EQ(entries[0].cmdId, 3u);
    }
    // Never cleared in the loop, so this covers all cases: a motion error is logged as Error and
    // does not raise a transaction.
    EXPECT_TRUE(transactions.empty());
}

TEST(SrciErrorTextsTest, TheCodesAMotionErrorLeaves) {
    const auto& texts = srci::ErrorTexts();
    // The table has no text for 0x8FFF, the code for an unknown motion error, nor for the robot's
    // 0x6C01, which is converted to 0x6C02 first.
    EXPECT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts.at(0x6C02), "Error occurred during motion. Check the message buffer for more information");
    EXPECT_EQ(texts.at(0x6C03), "Target position not reachable");
    EXPECT_EQ(texts.at(0x6C04), "Softwarelimits reached");
}

TEST_F(ServerLogFixture, RobotSideResultsAreReadAlikeByEveryHandler) {
    using srci::FunctionOutcome;
    using srci::api::SrciFunctionResult;
    using srci::api::SrciFunctionState;
    struct Case {
        const char* name;
        SrciFunctionResult result;
        // What the server had asked for when the result came in: 0 nothing, 1 an interrupt, 2 an
        // abort. It decides whether Interrupted and Aborted are expected answers or errors.
        std::uint32_t request;
        FunctionOutcome::Kind kind;
        std::uint16_t errorCode;
        // A failure the robot side reports itself is only passed on, while an answer that breaks
        // the agreement, such as Aborted after an interrupt request, is logged as fatal.
        const char* fatal;  // nullptr: nothing logged
    } const cases[] = {
        {"done", {SrciFunctionState::Done, 0, 0, 0}, 0, FunctionOutcome::Done, 0, nullptr},
        {"busy", {SrciFunctionState::Busy, 0, 0, 0}, 0, FunctionOutcome::Busy, 0, nullptr},
        {"error with code", {SrciFunctionState::Error, 0x8C15, 0, 0}, 0, FunctionOutcome::Failed, 0x8C15, nullptr},
        {"error without code", {SrciFunctionState::Error, 0, 0, 0}, 0, FunctionOutcome::Failed, 0x8FFF, nullptr},
        {"not implemented", {SrciFunctionState::NotImplemented, 0, 0, 0}, 0, FunctionOutcome::Failed, 0x8FFF,
         "WriteToolData: Firmware function is not implemented: setToolData"},
        {"interrupted on request", {SrciFunctionState::Interrupted, 0, 0, 0}, 1, FunctionOutcome::Interrupted, 0,
         nullptr},
        {"interrupted unasked", {SrciFunctionState::Interrupted, 0, 0, 0}, 0, FunctionOutcome::Failed, 0x8FFF,
         "WriteToolData: Firmware Function returned Interrupted State without an Interrupt Request : setToolData"},
        {"aborted on request", {SrciFunctionState::Aborted, 0, 0, 0}, 2, FunctionOutcome::Aborted, 0, nullptr},
        {"aborted on an interrupt request", {SrciFunctionState::Aborted, 0, 0, 0}, 1, FunctionOutcome::Failed, 0x8FFF,
         "WriteToolData: Firmware Function returned Aborted State without an Abort Request : setToolData"},
    };
    for (const auto& c : cases) {
        // Both recorders are emptied for each case, as a quiet case must leave nothing and a fatal
        // one exactly one message and one transaction.
        manager.written.clear();
        transactions.clear();
        // The command number 5205 supplies the name WriteToolData in front of the text, and the
        // function name given here ends it.
        const FunctionOutcome out = srci::checkFunctionResult(log, c.result, 5205, "setToolData", c.request);
        EXPECT_EQ(out.kind, c.kind) << c.name;
        // A failure never comes back with code 0: if the robot side gives none, 0x8FFF takes its
        // place. An interrupt or abort that was asked for is no failure and keeps 0.
        EXPECT_EQ(out.errorCode, c.errorCode) << c.name;
        if (c.fatal == nullptr) {
            EXPECT_TRUE(manager.written.empty()) << c.name;
            EXPECT_TRUE(transactions.empty()) << c.name;
        } else {
            ASSERT_EQ(manager.written.size(), 1u) << c.name;
            EXPECT_EQ(manager.written[0].text, c.fatal) << c.name;
            EXPECT_EQ(manager.written[0].severity, Severity::Fatal) << c.name;
            EXPECT_EQ(transactions, std::vector<std::uint8_t>{83}) << c.name;
        }
    }
    // Warning and additional codes pass through whatever the state.
    const SrciFunctionResult withCodes{SrciFunctionState::Error, 0x8C16, 0x9101, 0x44};
    // Called without a request, which the last parameter allows.
    const FunctionOutcome out = srci::checkFunctionResult(log, withCodes, 5100, "getActualPosition");
    EXPECT_EQ(out.warningCode, 0x9101u);
    EXPECT_EQ(out.infoCode, 0x44u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
