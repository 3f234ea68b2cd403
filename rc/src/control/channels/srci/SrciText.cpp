/*
 * Maps numeric codes to fixed texts by searching small constant tables. The enumeration functions
 * each pick a table and one of two fallbacks: textOrUnknown() drops a value that is not listed,
 * textOr() appends it to a prefix so that the number still reaches the reader. acrEntryToString()
 * uses two of these functions to describe one command register entry on a single line. Nothing
 * here keeps state, and the results are strings of their own.
 */
#include "control/channels/srci/SrciText.h"

namespace srci {
namespace {

// The value is unsigned so that one entry type serves 8-bit states, 16-bit command types and the
// api enumerations; the callers widen to it without loss.
struct TextEntry {
    unsigned value;
    const char* text;
};

// Takes the table by reference to keep its length N, so a row can be added without touching a
// count. The scan needs neither sorted nor gapless values; if a value were listed twice, the first
// row would win. Returns null when nothing matches, and both callers test for that before making a
// string, since a std::string must not be built from a null pointer.
template <std::size_t N>
const char* lookup(const TextEntry (&table)[N], unsigned value) {
    for (const TextEntry& e : table) {
        if (e.value == value) {
            return e.text;
        }
    }
    return nullptr;
}

// With kCmdStates, 4 gives "ACTIVE", while 7 has no row and gives "Unknown CMD State: 7".
template <std::size_t N>
std::string textOr(const TextEntry (&table)[N], unsigned value, const char* unknownPrefix) {
    if (const char* text = lookup(table, value)) {
        return text;
    }
    return std::string(unknownPrefix) + std::to_string(value);
}

template <std::size_t N>
std::string textOrUnknown(const TextEntry (&table)[N], unsigned value) {
    const char* text = lookup(table, value);
    return text != nullptr ? text : "Unknown";
}

constexpr TextEntry kMessageTypes[] = {
    {0, "Empty"}, {1, "RI"}, {2, "RC"}, {3, "RA"}, {4, "CMD"}, {5, "Internal"},
};

constexpr TextEntry kSeverities[] = {
    {3, "Trace"}, {4, "Debug"}, {5, "Info"}, {20, "Warn"}, {28, "Error"}, {29, "Fatal"}, {255, "Delete"},
};

constexpr TextEntry kLayers[] = {
    {1, "Application"}, {2, "CmdManagement"}, {3, "Transport"}, {4, "Network"},
};

// The numbering has gaps: 1002, for example, has no row and reads "Unknown", without its number.
constexpr TextEntry kCmdTypes[] = {
    {1000, "EnableRobot"},
    {1001, "GroupReset"},
    {1004, "SetSequence"},
    {2000, "ChangeSpeedOverride"},
    {2001, "GroupContinue"},
    {2002, "GroupInterrupt"},
    {2003, "GroupStop"},
    {2100, "GroupJog"},
    {2101, "MoveAxesAbsolute"},
    {2102, "MoveDirectAbsolute"},
    {2103, "MoveLinearAbsolute"},
    {2104, "ReturnToPrimary"},
    {5100, "ReadActualPosition"},
    {5102, "ReadFrameData"},
    {5103, "ReadLoadData"},
    {5104, "ReadDefaultDynamics"},
    {5105, "ReadReferenceDynamics"},
    {5106, "ReadRobotSWLimits"},
    {5107, "ReadToolData"},
    {5200, "WriteFrameData"},
    {5201, "WriteLoadData"},
    {5202, "WriteDefaultDynamics"},
    {5203, "WriteReferenceDynamics"},
    {5204, "WriteSWLimits"},
    {5205, "WriteToolData"},
    {9000, "ExchangeConfig"},
    {9001, "ReadMessages"},
    {9002, "ReadRobotData"},
};

constexpr TextEntry kCmdStates[] = {
    {0, "EMPTY"},  {1, "CREATED"},       {2, "BUFFERED"}, {3, "IN_PLANNER"}, {4, "ACTIVE"},
    {5, "INTERRUPTED"}, {6, "ABORT_REQUEST"}, {10, "DONE"}, {14, "ABORTED"},   {15, "ERROR"},
};

// 117 has no row between 116 and 118, so it reads "Unknown transaction: 117".
constexpr TextEntry kTransactions[] = {
    {80, "RI_INITIALIZE"},
    {81, "RI_NOT_SYNCHRONIZED"},
    {82, "RI_SYNCHRONIZED"},
    {83, "RI_ERROR"},
    {112, "RA_SEQ_SEQUENCE_EMPTY"},
    {113, "RA_SEQ_INTERRUPT"},
    {114, "RA_SEQ_STOP"},
    {115, "RA_SEQ_CONTINUE"},
    {116, "RA_SEQ_CMDS_IN_SEQUENCE"},
    {118, "RA_SEQ_STOP_COMPLETED"},
    {119, "RA_SEQ_INTERRUPT_COMPLETED"},
    {208, "RA_POWER_DISABLE_COMPLETE"},
    {209, "RA_POWER_ENABLE_COMPLETE"},
    {210, "RA_POWER_ENABLE"},
    {211, "RA_POWER_ERROR"},
    {217, "RA_POWER_DISABLE"},
};

constexpr TextEntry kPowerStates[] = {
    {0, "POWER_NOT_ENABLED"}, {1, "POWER_ENABLING"}, {2, "POWER_ENABLED"}, {3, "POWER_DISABLING"},
};

constexpr TextEntry kSequenceStates[] = {
    {91, "SEQ_IDLE"},         {92, "SEQ_EXECUTING"},    {93, "SEQ_INTERRUPT_ACTIVE"},
    {94, "SEQ_STOPPING_GROUP"}, {95, "SEQ_INTERRUPTING"}, {96, "SEQ_CONTINUING"},
};

// The undefined state 255 is left out on purpose of the lookup's fallback: it prints as "Unknown
// riState: 255".
constexpr TextEntry kRiStates[] = {
    {0, "NOT_INITIALIZED"}, {71, "INITIALIZED"}, {72, "SYNCHRONIZED"},
};

// These rows are in decimal, whereas the handshake's failure text shows the code in hexadecimal:
// 163 here is 0xA3 there.
constexpr TextEntry kTelStates[] = {
    {0, "NOT_INITIALIZED"},
    {161, "ERR_CMD_DOES_NOT_MATCH_STATE"},
    {162, "ERR_INITIALIZATION_LOST"},
    {163, "ERR_INVALID_TELEGRAM_LENGTH"},
    {164, "ERR_SRCI_MAJOR_VERSION_NOT_SUPPORTED"},
    {165, "ERR_LIFESIGN_TIMEOUT"},
    {166, "ERR_NOT_ENOUGH_SPACE_FOR_OPT_CYCLIC_DATA"},
    {167, "ERR_RESET_AFTER_INITIALIZED"},
    {168, "ERR_SEQUENCE_TIMEOUT"},
    {169, "ERR_TELEGRAM_NR_CHANGED_AFTER_INIT"},
    {170, "ERR_INVALID_AXES_GROUP_ID"},
    {171, "ERR_INVALID_TELEGRAM_NUMBER"},
    {172, "ERR_TELEGRAM_NUMBER_NOTSUPPORTED"},
    {173, "ERR_CONNECTION_LOST"},
    {200, "CLIENT_RI_ERROR"},
    {253, "READY_FOR_RESUME"},
    {254, "READY_FOR_INIT"},
    {255, "INITIALIZED"},
};

}  // namespace

std::string msgTypeToString(api::MessageType type) {
    return textOrUnknown(kMessageTypes, static_cast<unsigned>(type));
}
std::string severityToString(api::Severity severity) {
    return textOrUnknown(kSeverities, static_cast<unsigned>(severity));
}
std::string layerToString(api::Layer layer) { return textOrUnknown(kLayers, static_cast<unsigned>(layer)); }
std::string cmdTypeToString(std::uint16_t cmdType) { return textOrUnknown(kCmdTypes, cmdType); }
std::string cmdStateToStr(std::uint8_t state) { return textOr(kCmdStates, state, "Unknown CMD State: "); }
std::string transactionToStr(std::uint8_t transaction) {
    return textOr(kTransactions, transaction, "Unknown transaction: ");
}
std::string raPowerToStr(std::uint8_t state) { return textOr(kPowerStates, state, "Unknown raPowerState: "); }
std::string raSeqToStr(std::uint8_t state) { return textOr(kSequenceStates, state, "Unknown raSequenceState: "); }
std::string RiToStr(std::uint8_t state) { return textOr(kRiStates, state, "Unknown riState: "); }
std::string telStateToStr(std::uint8_t state) { return textOr(kTelStates, state, "Unknown telState: "); }

std::string acrEntryToString(const SRCITypes::ACR::Register& acr, std::uint16_t cmdId) {
    std::string out = "  ACR" + std::to_string(cmdId) + "> ";
    // The range test must come before the register access below, which uses the ID directly as the
    // index. ID 0 is refused as well, because command IDs start at 1.
    if (cmdId == 0 || cmdId > SRCITypes::ACR::kMaxCmdId) {
        return out + "no such entry";
    }
    const SRCITypes::ACR::ACREntries& e = acr[cmdId];
    out += "cmd: " + cmdTypeToString(e.cmd.type);
    out += "  orderNum: " + std::to_string(e.cmdActive.orderNum);
    out += "  state: " + cmdStateToStr(e.state);
    // Just the low four bits are the printed value, here and for the execution mode: a byte of
    // 0x23 prints 3. The mask also makes the operand an int, so it prints as a number.
    out += "  prio: " + std::to_string(e.cmd.prio & 0x0F);
    out += "  execMode: " + std::to_string(e.cmd.execMode & 0x0F);
    return out;
}

}  // namespace srci
