#pragma once
// The ExchangeConfig command (20 bytes) and its response (28 bytes) in the
// SRCI wire format. Multi-byte fields are big-endian on the wire and in
// host order in the records.
#include <cstdint>
#include <string>

#include "control/channels/srci/CommandRegister.h"
#include "control/channels/srci/CommandRegistration.h"
#include "control/channels/srci/server/DataPayloads.h"
#include "control/channels/srci/server/ResponseSerialization.h"

namespace srci {

namespace CMD {

// Kinds of data the PLC holds or wants kept in sync, one bit each from
// bit 0 upwards.
struct SyncBits {
    bool tool = false;
    bool frame = false;
    bool load = false;
    bool workArea = false;
    bool swLimits = false;
    bool defaultDynamics = false;
    bool referenceDynamics = false;
    bool reserved_0_7 = false;

    static SyncBits fromByte(std::uint8_t byte);
    std::uint8_t toByte() const;
    std::string toString() const;
};

struct ExchangeConfig {
    static constexpr std::uint16_t kLength = 20;

    SRCITypes::ACR::ACREntries::Cmd header;
    std::uint8_t logLevel = 0;  // lowest severity the memory keeps
    bool waitAtBlendingZone = false;
    bool enable = false;
    bool allowSecSeqWhileSubprogram = false;
    bool allowDynamicBlending = false;
    std::uint16_t delayTime = 0;       // ms, longest wait for blending partners
    std::uint16_t waitForNrOfCmd = 0;  // moves to wait for before planning
    std::uint16_t lifeSignTimeOut = 0;  // ms
    std::uint16_t syncDelay = 0;        // ms
    std::uint8_t syncReaction = 0;
    std::uint8_t reserved_15 = 0;
    SyncBits inSyncClient;
    std::uint8_t reserved_17 = 0;
    SyncBits enableSync;
    std::uint8_t reserved_19 = 0;

    // Every field on a line of its own, in payload order.
    std::string toString() const;
};

}  // namespace CMD

namespace RSP {

struct ExchangeConfig {
    static constexpr std::uint16_t kLength = 28;
    static constexpr std::uint16_t kCommandEntries = 50;
    static constexpr std::uint8_t kHighestDataNumber = 19;

    std::uint8_t enable = 0;
    std::uint8_t dataSyncBits = 0;
    std::uint8_t highestChangedTool = 0;
    std::uint8_t highestChangedFrame = 0;
    std::uint8_t highestChangedLoad = 0;
    std::uint32_t hoursFirst = 0;
    std::uint8_t featureBits = 0;
    std::uint8_t statusBit21Supported = 0;
    std::uint32_t hoursSecond = 0;
};

}  // namespace RSP

template <>
CMD::ExchangeConfig deserializeCommand<CMD::ExchangeConfig>(const std::uint8_t* bytes);

// Bytes 0-3 (the response header's place) are written as zeros.
template <>
std::uint16_t serializeResponse<RSP::ExchangeConfig>(const RSP::ExchangeConfig& response, std::uint8_t* out);

}  // namespace srci
