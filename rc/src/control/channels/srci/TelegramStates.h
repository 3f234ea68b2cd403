#pragma once
// The values the initialisation handshake and the server cycle speak: the
// PLC's telegram control commands, the telegram state the server reports
// in byte 3 of its header. The robot-interface states and the transactions
// the telegram layer starts are the state machines' own (StateCodes.h).
#include <cstdint>

#include "control/channels/srci/server/StateCodes.h"

namespace srci {

namespace TelControl {
constexpr std::uint8_t INITIALIZE = 1;
constexpr std::uint8_t RESUME = 2;
constexpr std::uint8_t RESET = 3;
constexpr std::uint8_t ACK_ERROR = 4;
constexpr std::uint8_t CLIENT_RI_ERROR = 5;
}  // namespace TelControl

namespace TelState {
constexpr std::uint8_t NOT_INITIALIZED = 0;
constexpr std::uint8_t ERR_CMD_DOES_NOT_MATCH_STATE = 161;
constexpr std::uint8_t ERR_INITIALIZATION_LOST = 162;
constexpr std::uint8_t ERR_INVALID_TELEGRAM_LENGTH = 163;
constexpr std::uint8_t ERR_SRCI_MAJOR_VERSION_NOT_SUPPORTED = 164;
constexpr std::uint8_t ERR_LIFESIGN_TIMEOUT = 165;
constexpr std::uint8_t ERR_NOT_ENOUGH_SPACE_FOR_OPT_CYCLIC_DATA = 166;
constexpr std::uint8_t ERR_RESET_AFTER_INITIALIZED = 167;
constexpr std::uint8_t ERR_SEQUENCE_TIMEOUT = 168;
constexpr std::uint8_t ERR_TELEGRAM_NR_CHANGED_AFTER_INIT = 169;
constexpr std::uint8_t ERR_INVALID_AXES_GROUP_ID = 170;
constexpr std::uint8_t ERR_INVALID_TELEGRAM_NUMBER = 171;
constexpr std::uint8_t ERR_CONNECTION_LOST = 173;
constexpr std::uint8_t READY_FOR_RESUME = 253;
constexpr std::uint8_t READY_FOR_INIT = 254;
constexpr std::uint8_t INITIALIZED = 255;
}  // namespace TelState


}  // namespace srci
