/*
 * Checks the functions that turn SRCI protocol codes into text: message types, severities, layers,
 * command codes, state bytes and the one-line description of a command register entry. The tests
 * walk tables of number and expected text, cast the number to the type the function takes and
 * compare the strings. Neighbours and gaps between the named codes are listed as well, so the
 * default texts are pinned along with the names. The last test combines these lookups, since the
 * register line contains both a command name and a state name. The tests share no state, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "control/channels/srci/SrciText.h"
#include "control/channels/srci/server/CommandDispatch.h"
#include "control/channels/srci/server/CommandScheduler.h"
#include "control/channels/srci/server/DataCommands.h"
#include "control/channels/srci/server/ExchangeConfigHandler.h"
#include "control/channels/srci/server/GroupCommands.h"

namespace {

namespace CmdType = srci::CmdType;
namespace DataCommandType = srci::DataCommandType;
namespace GroupCommandType = srci::GroupCommandType;
using srci::ExchangeConfigHandler;
using srci::api::Layer;
using srci::api::MessageType;
using srci::api::Severity;

// The value is a plain unsigned so that a table can hold codes that have no enumerator, and so
// that a failure message prints it as a number; a std::uint8_t would be streamed as a character.
struct TextCase {
    unsigned value;
    const char* text;
};

// Each table lists every named value and a few outside values.
TEST(SrciTextTest, MessageTypesSeveritiesAndLayers) {
    // Zero is a named message type here ("Empty"), while 6 is the first code after the last name
    // and 255 lies far outside.
    const TextCase types[] = {{0, "Empty"}, {1, "RI"},       {2, "RC"},      {3, "RA"},
                              {4, "CMD"},   {5, "Internal"}, {6, "Unknown"}, {255, "Unknown"}};
    // EXPECT rather than ASSERT lets the loop go on after a wrong row, and the streamed value
    // tells which row failed.
    for (const auto& c : types) {
        EXPECT_EQ(srci::msgTypeToString(static_cast<MessageType>(c.value)), c.text) << c.value;
    }
    // The severities have gaps: 21 lies between Warn (20) and Error (28) and must not be rounded
    // to either. Here 255 has a name of its own, so it cannot serve as the outside value as it
    // does for the message types.
    const TextCase severities[] = {{3, "Trace"}, {4, "Debug"}, {5, "Info"},    {20, "Warn"},   {28, "Error"},
                                   {29, "Fatal"}, {255, "Delete"}, {0, "Unknown"}, {21, "Unknown"}};
    for (const auto& c : severities) {
        EXPECT_EQ(srci::severityToString(static_cast<Severity>(c.value)), c.text) << c.value;
    }
    // Layers start at 1, so 0 falls to the default text, unlike message type 0.
    const TextCase layers[] = {{1, "Application"}, {2, "CmdManagement"}, {3, "Transport"},
                               {4, "Network"},     {5, "Unknown"},       {0, "Unknown"}};
    for (const auto& c : layers) {
        EXPECT_EQ(srci::layerToString(static_cast<Layer>(c.value)), c.text) << c.value;
    }
}

// Each command the server dispatches, by the code its own handler declares,
// is named by that command's name, so that a log line names the command
// that ran; a code between them, or outside, is "Unknown".
TEST(SrciTextTest, CommandTypes) {
    // The codes are taken from the handlers' constants and not written as numbers, so a renumbered
    // command is still checked against its name. The text is not simply the constant without its
    // k: kReadSWLimits gives "ReadRobotSWLimits", while kWriteSWLimits gives "WriteSWLimits".
    const TextCase commands[] = {
        {GroupCommandType::kEnableRobot, "EnableRobot"},
        {GroupCommandType::kGroupReset, "GroupReset"},
        {GroupCommandType::kSetSequence, "SetSequence"},
        {GroupCommandType::kChangeSpeedOverride, "ChangeSpeedOverride"},
        {GroupCommandType::kGroupContinue, "GroupContinue"},
        {GroupCommandType::kGroupInterrupt, "GroupInterrupt"},
        {GroupCommandType::kGroupStop, "GroupStop"},
        {GroupCommandType::kGroupJog, "GroupJog"},
        {GroupCommandType::kReadMessages, "ReadMessages"},
        {CmdType::kMoveAxesAbsolute, "MoveAxesAbsolute"},
        {CmdType::kMoveDirectAbsolute, "MoveDirectAbsolute"},
        {CmdType::kMoveLinearAbsolute, "MoveLinearAbsolute"},
        {CmdType::kReturnToPrimary, "ReturnToPrimary"},
        {DataCommandType::kReadActualPosition, "ReadActualPosition"},
        {DataCommandType::kReadFrameData, "ReadFrameData"},
        {DataCommandType::kReadLoadData, "ReadLoadData"},
        {DataCommandType::kReadDefaultDynamics, "ReadDefaultDynamics"},
        {DataCommandType::kReadReferenceDynamics, "ReadReferenceDynamics"},
        {DataCommandType::kReadSWLimits, "ReadRobotSWLimits"},
        {DataCommandType::kReadToolData, "ReadToolData"},
        {DataCommandType::kWriteFrameData, "WriteFrameData"},
        {DataCommandType::kWriteLoadData, "WriteLoadData"},
        {DataCommandType::kWriteDefaultDynamics, "WriteDefaultDynamics"},
        {DataCommandType::kWriteReferenceDynamics, "WriteReferenceDynamics"},
        {DataCommandType::kWriteSWLimits, "WriteSWLimits"},
        {DataCommandType::kWriteToolData, "WriteToolData"},
        {ExchangeConfigHandler::kCmdType, "ExchangeConfig"},
        {DataCommandType::kReadRobotData, "ReadRobotData"},
    };
    // Ties the table to the dispatcher: when kCommands grows, this fails until a row is added
    // above. It compares counts and not contents, so the rows have to be different commands.
    EXPECT_EQ(std::size(commands), srci::CommandDispatch::kCommands) << "every command the server dispatches";
    for (const auto& c : commands) {
        EXPECT_EQ(srci::cmdTypeToString(static_cast<std::uint16_t>(c.value)), c.text) << c.value;
    }
    // 0 and 65535 are the two ends of the 16-bit command code; the others must fall to the default
    // as well. 5101 serves again as the unknown command in the register test below.
    for (const unsigned unnamed : {0u, 999u, 1002u, 2004u, 2099u, 2105u, 5101u, 5108u, 5206u, 9003u, 65535u}) {
        EXPECT_EQ(srci::cmdTypeToString(static_cast<std::uint16_t>(unnamed)), "Unknown") << unnamed;
    }
}

using TextFn = std::string (*)(std::uint8_t);

// Six functions share one signature, so a function pointer lets a single table and loop cover
// them. The name is there for the failure message, because a pointer would not tell which function
// failed.
struct ByteTableCase {
    const char* name;
    TextFn fn;
    TextCase entry;
};

// Unlike the lookups above, these defaults carry the number: 7 must give "Unknown CMD State: 7".
// That also pins that the byte is formatted as a decimal number and not as the character with that
// code.
TEST(SrciTextTest, StateAndTransactionTablesWithTheirDefaults) {
    // The unnamed rows sit in gaps or right beside a block: 7 lies between the command states 6
    // and 10, 117 between the transactions 116 and 118, 90 and 97 enclose the sequence states, 160
    // and 174 enclose the telegram errors.
    const ByteTableCase cases[] = {
        {"cmd state", srci::cmdStateToStr, {0, "EMPTY"}},
        {"cmd state", srci::cmdStateToStr, {1, "CREATED"}},
        {"cmd state", srci::cmdStateToStr, {2, "BUFFERED"}},
        {"cmd state", srci::cmdStateToStr, {3, "IN_PLANNER"}},
        {"cmd state", srci::cmdStateToStr, {4, "ACTIVE"}},
        {"cmd state", srci::cmdStateToStr, {5, "INTERRUPTED"}},
        {"cmd state", srci::cmdStateToStr, {6, "ABORT_REQUEST"}},
        {"cmd state", srci::cmdStateToStr, {7, "Unknown CMD State: 7"}},
        {"cmd state", srci::cmdStateToStr, {10, "DONE"}},
        {"cmd state", srci::cmdStateToStr, {14, "ABORTED"}},
        {"cmd state", srci::cmdStateToStr, {15, "ERROR"}},
        {"cmd state", srci::cmdStateToStr, {255, "Unknown CMD State: 255"}},
        {"transaction", srci::transactionToStr, {80, "RI_INITIALIZE"}},
        {"transaction", srci::transactionToStr, {81, "RI_NOT_SYNCHRONIZED"}},
        {"transaction", srci::transactionToStr, {82, "RI_SYNCHRONIZED"}},
        {"transaction", srci::transactionToStr, {83, "RI_ERROR"}},
        {"transaction", srci::transactionToStr, {112, "RA_SEQ_SEQUENCE_EMPTY"}},
        {"transaction", srci::transactionToStr, {113, "RA_SEQ_INTERRUPT"}},
        {"transaction", srci::transactionToStr, {114, "RA_SEQ_STOP"}},
        {"transaction", srci::transactionToStr, {115, "RA_SEQ_CONTINUE"}},
        {"transaction", srci::transactionToStr, {116, "RA_SEQ_CMDS_IN_SEQUENCE"}},
        {"transaction", srci::transactionToStr, {117, "Unknown transaction: 117"}},
        {"transaction", srci::transactionToStr, {118, "RA_SEQ_STOP_COMPLETED"}},
        {"transaction", srci::transactionToStr, {119, "RA_SEQ_INTERRUPT_COMPLETED"}},
        {"transaction", srci::transactionToStr, {208, "RA_POWER_DISABLE_COMPLETE"}},
        {"transaction", srci::transactionToStr, {209, "RA_POWER_ENABLE_COMPLETE"}},
        {"transaction", srci::transactionToStr, {210, "RA_POWER_ENABLE"}},
        {"transaction", srci::transactionToStr, {211, "RA_POWER_ERROR"}},
        {"transaction", srci::transactionToStr, {217, "RA_POWER_DISABLE"}},
        {"transaction", srci::transactionToStr, {0, "Unknown transaction: 0"}},
        {"power", srci::raPowerToStr, {0, "POWER_NOT_ENABLED"}},
        {"power", srci::raPowerToStr, {1, "POWER_ENABLING"}},
        {"power", srci::raPowerToStr, {2, "POWER_ENABLED"}},
        {"power", srci::raPowerToStr, {3, "POWER_DISABLING"}},
        {"power", srci::raPowerToStr, {4, "Unknown raPowerState: 4"}},
        {"sequence", srci::raSeqToStr, {90, "Unknown raSequenceState: 90"}},
        {"sequence", srci::raSeqToStr, {91, "SEQ_IDLE"}},
        {"sequence", srci::raSeqToStr, {92, "SEQ_EXECUTING"}},
        {"sequence", srci::raSeqToStr, {93, "SEQ_INTERRUPT_ACTIVE"}},
        {"sequence", srci::raSeqToStr, {94, "SEQ_STOPPING_GROUP"}},
        {"sequence", srci::raSeqToStr, {95, "SEQ_INTERRUPTING"}},
        {"sequence", srci::raSeqToStr, {96, "SEQ_CONTINUING"}},
        {"sequence", srci::raSeqToStr, {97, "Unknown raSequenceState: 97"}},
        {"ri", srci::RiToStr, {0, "NOT_INITIALIZED"}},
        {"ri", srci::RiToStr, {71, "INITIALIZED"}},
        {"ri", srci::RiToStr, {72, "SYNCHRONIZED"}},
        {"ri", srci::RiToStr, {255, "Unknown riState: 255"}},
        {"telegram", srci::telStateToStr, {0, "NOT_INITIALIZED"}},
        {"telegram", srci::telStateToStr, {1, "Unknown telState: 1"}},
        {"telegram", srci::telStateToStr, {160, "Unknown telState: 160"}},
        {"telegram", srci::telStateToStr, {161, "ERR_CMD_DOES_NOT_MATCH_STATE"}},
        {"telegram", srci::telStateToStr, {162, "ERR_INITIALIZATION_LOST"}},
        {"telegram", srci::telStateToStr, {163, "ERR_INVALID_TELEGRAM_LENGTH"}},
        {"telegram", srci::telStateToStr, {164, "ERR_SRCI_MAJOR_VERSION_NOT_SUPPORTED"}},
        {"telegram", srci::telStateToStr, {165, "ERR_LIFESIGN_TIMEOUT"}},
        {"telegram", srci::telStateToStr, {166, "ERR_NOT_ENOUGH_SPACE_FOR_OPT_CYCLIC_DATA"}},
        {"telegram", srci::telStateToStr, {167, "ERR_RESET_AFTER_INITIALIZED"}},
        {"telegram", srci::telStateToStr, {168, "ERR_SEQUENCE_TIMEOUT"}},
        {"telegram", srci::telStateToStr, {169, "ERR_TELEGRAM_NR_CHANGED_AFTER_INIT"}},
        {"telegram", srci::telStateToStr, {170, "ERR_INVALID_AXES_GROUP_ID"}},
        {"telegram", srci::telStateToStr, {171, "ERR_INVALID_TELEGRAM_NUMBER"}},
        {"telegram", srci::telStateToStr, {172, "ERR_TELEGRAM_NUMBER_NOTSUPPORTED"}},
        {"telegram", srci::telStateToStr, {173, "ERR_CONNECTION_LOST"}},
        {"telegram", srci::telStateToStr, {174, "Unknown telState: 174"}},
        {"telegram", srci::telStateToStr, {200, "CLIENT_RI_ERROR"}},
        {"telegram", srci::telStateToStr, {253, "READY_FOR_RESUME"}},
        {"telegram", srci::telStateToStr, {254, "READY_FOR_INIT"}},
        {"telegram", srci::telStateToStr, {255, "INITIALIZED"}},
    };
    // The values have to stay within 0 to 255, since the cast would turn a larger one into another
    // code, for example 256 into 0.
    for (const auto& c : cases) {
        EXPECT_EQ(c.fn(static_cast<std::uint8_t>(c.entry.value)), c.entry.text) << c.name << " " << c.entry.value;
    }
}

// The number after "ACR" is the index passed in, and the order number comes from cmdActive while
// type, priority and mode come from cmd.
TEST(SrciTextTest, CommandRegisterEntryLine) {
    // Value initialisation leaves the fields that are not set below at zero; the line for entry 50
    // relies on this for its execMode 0.
    srci::SRCITypes::ACR::Register acr{};
    auto& e = acr[3];
    e.cmd.type = 2003;
    e.cmd.prio = 0;
    e.cmd.execMode = 1;
    e.cmdActive.orderNum = 12;
    e.state = srci::SRCITypes::ACR::ACTIVE;
    EXPECT_EQ(srci::acrEntryToString(acr, 3), "  ACR3> cmd: GroupStop  orderNum: 12  state: ACTIVE  prio: 0  execMode: 1");

    // Entry 50 is the last one. An unnamed type and an unnamed state must appear as their default
    // texts inside the line, with the other fields still printed.
    acr[50].cmd.type = 5101;
    acr[50].state = 7;
    acr[50].cmd.prio = 15;
    // This is the largest unsigned 64-bit value, so the line must print the order number unsigned
    // and at full width; a signed conversion would show -1.
    acr[50].cmdActive.orderNum = 18446744073709551615ULL;
    EXPECT_EQ(srci::acrEntryToString(acr, 50),
              "  ACR50> cmd: Unknown  orderNum: 18446744073709551615  state: Unknown CMD State: 7  prio: 15  execMode: 0");
    // One past the last entry gives a text of its own; the function has to check the index before
    // it reads the register.
    EXPECT_EQ(srci::acrEntryToString(acr, 51), "  ACR51> no such entry");
}

}  // namespace
