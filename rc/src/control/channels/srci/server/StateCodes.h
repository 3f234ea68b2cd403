#pragma once
// The numbers of the SRCI server's three state machines and of the
// transactions that change them. The PLC sees the states in every cyclic
// response, so the values are fixed. A transaction's range selects its
// machine: 1 to 100 the RI machine, 101 to 200 the RA sequence machine,
// 201 to 255 the RA power machine.
#include <cstdint>

namespace srci {

namespace RiState {
constexpr std::uint8_t NOT_INITIALIZED = 0;
constexpr std::uint8_t INITIALIZED = 71;
constexpr std::uint8_t SYNCHRONIZED = 72;
constexpr std::uint8_t UNDEFINED = 255;  // left only by RI_ERROR
}  // namespace RiState

namespace RaSequenceState {
constexpr std::uint8_t SEQ_IDLE = 91;
constexpr std::uint8_t SEQ_EXECUTING = 92;
constexpr std::uint8_t SEQ_INTERRUPT_ACTIVE = 93;
constexpr std::uint8_t SEQ_STOPPING_GROUP = 94;
constexpr std::uint8_t SEQ_INTERRUPTING = 95;
constexpr std::uint8_t SEQ_CONTINUING = 96;
}  // namespace RaSequenceState

namespace RaPowerState {
constexpr std::uint8_t POWER_NOT_ENABLED = 0;
constexpr std::uint8_t POWER_ENABLING = 1;
constexpr std::uint8_t POWER_ENABLED = 2;
constexpr std::uint8_t POWER_DISABLING = 3;
}  // namespace RaPowerState

namespace Transaction {
constexpr std::uint8_t RI_INITIALIZE = 80;
constexpr std::uint8_t RI_NOT_SYNCHRONIZED = 81;
constexpr std::uint8_t RI_SYNCHRONIZED = 82;
constexpr std::uint8_t RI_ERROR = 83;
constexpr std::uint8_t RA_SEQ_SEQUENCE_EMPTY = 112;
constexpr std::uint8_t RA_SEQ_INTERRUPT = 113;
constexpr std::uint8_t RA_SEQ_STOP = 114;
constexpr std::uint8_t RA_SEQ_CONTINUE = 115;
constexpr std::uint8_t RA_SEQ_CMDS_IN_SEQUENCE = 116;
constexpr std::uint8_t RA_SEQ_STOP_COMPLETED = 118;
constexpr std::uint8_t RA_SEQ_INTERRUPT_COMPLETED = 119;
constexpr std::uint8_t RA_SEQ_CONTINUE_COMPLETED = 120;  // has no text of its own
constexpr std::uint8_t RA_POWER_DISABLE_COMPLETE = 208;
constexpr std::uint8_t RA_POWER_ENABLE_COMPLETE = 209;
constexpr std::uint8_t RA_POWER_ENABLE = 210;
constexpr std::uint8_t RA_POWER_ERROR = 211;
constexpr std::uint8_t RA_POWER_DISABLE = 217;

constexpr std::uint8_t kLastRiTransaction = 100;
constexpr std::uint8_t kLastSequenceTransaction = 200;
}  // namespace Transaction

}  // namespace srci
