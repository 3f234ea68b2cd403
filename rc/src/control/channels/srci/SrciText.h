#pragma once
// The texts of the SRCI server's enumerations. They appear in the
// controller's log and in the messages the PLC reads, so they are fixed.
// The first four answer "Unknown" outside their tables; the others a fixed
// prefix and the value in decimal.
#include <cstdint>
#include <string>

#include "control/channels/srci/CommandRegister.h"
#include "control/channels/srci/api/SrciTypes.h"

namespace srci {

std::string msgTypeToString(api::MessageType type);
std::string severityToString(api::Severity severity);
std::string layerToString(api::Layer layer);
std::string cmdTypeToString(std::uint16_t cmdType);
std::string cmdStateToStr(std::uint8_t state);
std::string transactionToStr(std::uint8_t transaction);
std::string raPowerToStr(std::uint8_t state);
std::string raSeqToStr(std::uint8_t state);
std::string RiToStr(std::uint8_t state);
std::string telStateToStr(std::uint8_t state);
// One line on the register entry of a command ID; an ID outside 1 to 50
// gives "  ACR<id>> no such entry".
std::string acrEntryToString(const SRCITypes::ACR::Register& acr, std::uint16_t cmdId);

}  // namespace srci
