/*
 * Checks how decodeCMD takes a completely received command into the command register: it reads the
 * header bytes, copies the reception to the active command, gives it an order number and marks the
 * reception as taken. The tests put raw bytes into an entry with receive, call decodeCMD and
 * compare the entry, the log and the transactions the log sent. A second reception for a
 * registered entry is an update and has to pass extra rules. Two smaller groups cover the header
 * reader's exception on a null buffer and the placeholder formatter.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "control/channels/srci/CommandRegistration.h"
#include "control/channels/srci/SrciFormat.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using srci::AlarmLog;
using srci::CommandRegistration;
using srci::api::Layer;
using srci::api::LogMessage;
using srci::api::Severity;
namespace ACR = srci::SRCITypes::ACR;
namespace Result = srci::RegistrationResult;

// Keeps whole messages rather than texts, so that severities can be compared as well.
struct RecordingManager : srci::api::ISrciManager {
    mutable std::vector<LogMessage> written;
    void writeLogs(const LogMessage& message, Layer) const override { written.push_back(message); }
};

struct RegistrationFixture : ::testing::Test {
    RecordingManager manager;
    std::vector<std::uint8_t> transactions;
    // The callback writes to transactions, which is declared before the log and so exists for as
    // long as the log does.
    AlarmLog log{&manager, [this](std::uint8_t t) { transactions.push_back(t); }};
    ACR::Register acr{};
    CommandRegistration registration;

    RegistrationFixture() { log.setLogLevel(3); }

    // A completely received CMD in entry id: header bytes, then data bytes
    // 4.. counting up from fill.
    void receive(std::uint16_t id, std::uint16_t type, std::uint8_t byte2, std::uint8_t byte3, std::uint8_t fill) {
        // Touches nothing but the received side of the entry. What is already registered there
        // stays, so a second call for the same id acts as an update by the PLC.
        auto& rx = acr[id].cmdReceived;
        // High byte first: 2103 is 0x0837, stored as 0x08 and 0x37.
        rx.data[0] = type >> 8;
        rx.data[1] = type & 0xFF;
        rx.data[2] = byte2;
        rx.data[3] = byte3;
        // The cast wraps values above 255. With fill 0x10, byte 4 holds 0x14 and byte 9 holds
        // 0x19.
        for (std::size_t i = 4; i < rx.data.size(); ++i) rx.data[i] = static_cast<std::uint8_t>(fill + i);
        rx.state = ACR::CMD_COMPLETE;
        rx.position = 40;
    }
};

TEST_F(RegistrationFixture, ANewTriggerCapableCommandIsRegistered) {
    // The low nibble of byte 2 is the execution mode. Byte 3 carries two values: 0x32 is parallel
    // sequence 3 in the high nibble and priority 2 in the low one.
    receive(6, 2103, 0x01, 0x32, 0x10);
    EXPECT_EQ(registration.decodeCMD(acr, log, 6), Result::OK);
    const auto& e = acr[6];
    EXPECT_EQ(e.cmd.type, 2103);
    EXPECT_EQ(e.cmd.execMode, 1);
    EXPECT_EQ(e.cmd.prio, 2);
    EXPECT_EQ(e.cmd.parSeq, 3);
    // The trigger header is bytes 4 to 9 of the command, here 0x10 + 4 up to 0x10 + 9.
    const std::array<std::uint8_t, 6> trigger{0x14, 0x15, 0x16, 0x17, 0x18, 0x19};
    EXPECT_EQ(e.triggerHeader, trigger);
    EXPECT_EQ(e.cmdActive.orderNum, 1u);
    EXPECT_EQ(e.cmdActive.state, ACR::CREATED);
    EXPECT_EQ(e.cmdActive.position, 40);
    EXPECT_EQ(e.cmdActive.data, e.cmdReceived.data);
    // A taken buffer is ignored by the next decodeCMD, so one reception is not registered twice.
    EXPECT_EQ(e.cmdReceived.state, ACR::BUFFER_TAKEN);
    EXPECT_EQ(e.state, ACR::EMPTY);  // the command side moves it on
    ASSERT_EQ(manager.written.size(), 1u);
    EXPECT_EQ(manager.written[0].severity, Severity::Debug);
    EXPECT_EQ(manager.written[0].text,
              "New CMD: {{ type: MoveLinearAbsolute (2103), orderNumber: 1, prio: 2, execMode: 1, parSeq: 3, "
              "state: CREATED }}");
    EXPECT_TRUE(transactions.empty());
}

// The table picks types on both sides of the limits, such as 3006 with a trigger header and 3007
// without. A type that keeps no header is still registered with OK, even 4711; its trigger header
// just stays zero.
TEST_F(RegistrationFixture, OnlyTriggerCapableTypesKeepATriggerHeader) {
    struct Case {
        std::uint16_t type;
        bool trigger;
    } const cases[] = {
        {2100, false}, {2101, true}, {2103, true}, {2104, false}, {2105, true}, {2112, true},
        {2113, false}, {2999, false}, {3000, true}, {3006, true}, {3007, false}, {5100, true},
        {5101, false}, {5109, true}, {5206, true}, {6099, false}, {6100, true}, {6109, true},
        {6110, false}, {7001, true}, {7008, true}, {7002, false}, {4711, false}, {9001, false},
    };
    for (const auto& c : cases) {
        // Entry 1 must be empty for each type. Left registered, it would make the next reception
        // an update, and a changed type is refused there.
        acr = ACR::Register{};
        receive(1, c.type, 0x00, 0x00, 0x20);
        EXPECT_EQ(registration.decodeCMD(acr, log, 1), Result::OK) << c.type;
        EXPECT_EQ(acr[1].cmd.type, c.type) << c.type;
        const std::array<std::uint8_t, 6> none{};
        const std::array<std::uint8_t, 6> copied{0x24, 0x25, 0x26, 0x27, 0x28, 0x29};
        EXPECT_EQ(acr[1].triggerHeader, c.trigger ? copied : none) << c.type;
    }
}

// In these cases an update may change the data and the parallel sequence but not the type or the
// priority. From mode 2 or 3 the switch to 9 is accepted, while 2 to 1 and 3 to 4 are refused.
// Type and priority are compared first: with both type and mode changed, the result is
// PRIO_OR_TYPE_CHANGED.
TEST_F(RegistrationFixture, UpdatesFollowTheUpdateRule) {
    struct Case {
        const char* name;
        std::uint8_t registeredExecMode;
        std::uint16_t type;
        std::uint8_t byte2;
        std::uint8_t byte3;
        std::uint16_t result;
        std::uint8_t execMode;  // afterwards
        std::uint8_t parSeq;    // afterwards
        std::uint32_t fatalCode;  // 0 none
    } const cases[] = {
        {"mode 1 to 9", 1, 2103, 0x09, 0x32, Result::OK, 9, 3, 0},
        {"mode 4 to 2", 4, 2103, 0x02, 0x32, Result::OK, 2, 3, 0},
        {"mode 2 to 9", 2, 2103, 0x09, 0x32, Result::OK, 9, 3, 0},
        {"mode 3 to 9", 3, 2103, 0x09, 0x32, Result::OK, 9, 3, 0},
        {"mode 2 unchanged", 2, 2103, 0x02, 0x32, Result::OK, 2, 3, 0},
        {"mode 2 to 1", 2, 2103, 0x01, 0x32, Result::EXEC_MODE_CHANGED, 2, 3, 0x9A14},
        {"mode 3 to 4", 3, 2103, 0x04, 0x32, Result::EXEC_MODE_CHANGED, 3, 3, 0x9A14},
        {"high nibble of byte 2 ignored", 2, 2103, 0xF2, 0x32, Result::OK, 2, 3, 0},
        {"parallel sequence may change", 1, 2103, 0x01, 0x72, Result::OK, 1, 7, 0},
        {"priority changed", 1, 2103, 0x01, 0x35, Result::PRIO_OR_TYPE_CHANGED, 1, 3, 0x9A05},
        {"type changed", 1, 2101, 0x01, 0x32, Result::PRIO_OR_TYPE_CHANGED, 1, 3, 0x9A05},
        {"type checked before mode", 2, 2101, 0x01, 0x32, Result::PRIO_OR_TYPE_CHANGED, 2, 3, 0x9A05},
    };
    for (const auto& c : cases) {
        acr = ACR::Register{};
        // Without these resets the order numbers would run on from the previous case, and
        // entries()[0] could be an older message.
        registration.reset();
        log.reset();
        log.setLogLevel(3);
        transactions.clear();
        receive(9, 2103, c.registeredExecMode, 0x32, 0x10);
        ASSERT_EQ(registration.decodeCMD(acr, log, 9), Result::OK) << c.name;
        // decodeCMD leaves the state EMPTY, so the test moves the entry on itself, as if the
        // command were running when the update comes in.
        acr[9].state = ACR::ACTIVE;
        acr[9].cmdActive.state = ACR::BUFFER_TAKEN;  // the command side has run it
        const bool accepted = c.result == Result::OK;

        // The new fill tells old data from new: byte 4 becomes 0x64 if the update is accepted and
        // stays 0x14 if it is refused.
        receive(9, c.type, c.byte2, c.byte3, 0x60);
        EXPECT_EQ(registration.decodeCMD(acr, log, 9), c.result) << c.name;
        const auto& e = acr[9];
        EXPECT_EQ(e.cmd.type, 2103) << c.name;
        EXPECT_EQ(e.cmd.prio, 2) << c.name;
        EXPECT_EQ(e.cmd.execMode, c.execMode) << c.name;
        EXPECT_EQ(e.cmd.parSeq, c.parSeq) << c.name;
        EXPECT_EQ(e.triggerHeader[0], 0x14) << c.name;  // not read again
        // A refused update leaves the command as it was: its data, order
        // number and state; the reception is consumed all the same.
        EXPECT_EQ(e.cmdActive.orderNum, accepted ? 2u : 1u) << c.name;
        EXPECT_EQ(e.cmdActive.state, accepted ? int(ACR::CREATED) : int(ACR::BUFFER_TAKEN)) << c.name;
        EXPECT_EQ(e.cmdActive.data[4], accepted ? 0x64 : 0x14) << c.name;
        EXPECT_EQ(e.cmdReceived.state, ACR::BUFFER_TAKEN) << c.name;
        EXPECT_EQ(registration.lastOrderNumber(), accepted ? 2u : 1u) << c.name;
        EXPECT_EQ(e.state, ACR::ACTIVE) << c.name;
        // A refusal is logged as Fatal, and the log then sends transaction 83 through the
        // fixture's callback. An accepted update sends nothing.
        if (c.fatalCode != 0) {
            EXPECT_EQ(log.entries()[0].code, c.fatalCode) << c.name;
            EXPECT_EQ(log.entries()[0].severity, Severity::Fatal) << c.name;
            EXPECT_EQ(transactions, std::vector<std::uint8_t>{83}) << c.name;
        } else {
            EXPECT_TRUE(transactions.empty()) << c.name;
        }
    }
}

// The result is OK in these cases too, so a caller cannot tell from it whether a command was
// registered; the order number can, as it does not move.
TEST_F(RegistrationFixture, NothingHappensWithoutACompleteCommand) {
    for (std::uint16_t state : {ACR::BUFFER_IDLE, ACR::CMD_RECEIVING, ACR::BUFFER_TAKEN}) {
        acr = ACR::Register{};
        receive(2, 2101, 0x01, 0x00, 0);
        // Overrides the CMD_COMPLETE that receive has just set. The copy for the comparison is
        // taken after this.
        acr[2].cmdReceived.state = state;
        const ACR::ACREntries before = acr[2];
        EXPECT_EQ(registration.decodeCMD(acr, log, 2), Result::OK) << state;
        EXPECT_EQ(acr[2].cmdReceived.state, state);
        EXPECT_EQ(acr[2].cmdActive.orderNum, before.cmdActive.orderNum);
        EXPECT_EQ(acr[2].cmdActive.data, before.cmdActive.data);
        EXPECT_EQ(acr[2].cmd.type, 0);
    }
    EXPECT_EQ(registration.lastOrderNumber(), 0u);
    EXPECT_TRUE(manager.written.empty());
}

// One counter serves the whole register, and it follows the order of the decodeCMD calls, not the
// ids: entry 3 is decoded first and gets 1, entry 1 gets 2.
TEST_F(RegistrationFixture, OrderNumbersCountEveryCompletedCommandUntilReset) {
    receive(3, 2000, 0, 0, 0);
    receive(1, 2003, 0, 0, 0);
    EXPECT_EQ(registration.decodeCMD(acr, log, 3), Result::OK);
    EXPECT_EQ(registration.decodeCMD(acr, log, 1), Result::OK);
    EXPECT_EQ(acr[3].cmdActive.orderNum, 1u);
    EXPECT_EQ(acr[1].cmdActive.orderNum, 2u);
    registration.reset();
    receive(50, 9001, 0, 0, 0);
    EXPECT_EQ(registration.decodeCMD(acr, log, 50), Result::OK);
    EXPECT_EQ(acr[50].cmdActive.orderNum, 1u);
}

TEST(CommandHeaderTest, ANullBufferThrows) {
    // Caught by hand rather than with EXPECT_THROW, because the exact text, including the newline
    // at its end, is compared as well.
    try {
        srci::deserializeCommand<ACR::ACREntries::Cmd>(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "deserialze function parameter is nullptr\n");
    }
}

// Missing arguments leave an empty place and surplus ones are dropped; neither is an error. Unlike
// in std::format, doubled braces are not reduced to single ones, which is why the log texts of
// registered commands show them doubled.
TEST(SrciFormatTest, PlaceholdersTakeTheArgumentsInOrder) {
    struct Case {
        const char* name;
        std::string result;
        const char* expected;
    } const cases[] = {
        {"one integer", srci::fmt::format("CMD ID {} of {}", {51}), "CMD ID 51 of "},
        {"two", srci::fmt::format("[{}..{}]", {1, 50}), "[1..50]"},
        {"negative", srci::fmt::format("position {}", {-7}), "position -7"},
        {"doubled braces stay", srci::fmt::format("{{ a: {} }}", {5}), "{{ a: 5 }}"},
        {"lone braces stay", srci::fmt::format("{ } {x}", {1}), "{ } {x}"},
        {"text", srci::fmt::format("[{}] {}", {"GroupStop", 3}), "[GroupStop] 3"},
        {"no arguments", srci::fmt::format("a{}b{}", {}), "ab"},
        {"more arguments than placeholders", srci::fmt::format("x{}", {1, 2}), "x1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
}

}}  // namespace BRIX_UNITY_ID, namespace
