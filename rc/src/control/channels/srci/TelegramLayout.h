#pragma once
// Where each part of the cyclic telegrams lies, computed once at
// initialisation from the two telegram lengths and telegram numbers: the
// headers, the optional cyclic areas switched on by bits of the server's
// telegram number, and one or two sequence areas (bit 8 of both numbers)
// in what is left before the consistency byte. Offsets and lengths in
// bytes from the start of the telegram. Pure functions; no allocation.
#include <array>
#include <cstdint>

#include "control/channels/srci/CyclicTelegram.h"

namespace srci {

namespace SRCITypes {

struct Area {
    std::uint32_t length = 0;
    std::uint32_t offset = 0;
};

// A sequence area: its 4-byte header and the payload after it. length
// counts both; it is negative when the optional areas leave no room.
struct SequenceRecord {
    static constexpr std::uint32_t kHeaderBytes = 4;
    std::int32_t length = 0;
    std::uint32_t offset = 0;
};

// Client to server. Only the two selector bytes take room; the areas of
// the position bits are recorded empty where they would start.
struct TelegramDataClientServer {
    std::uint16_t telegramLength = 0;
    std::uint16_t telegramNumber = 0;
    bool bit1 = false, bit2 = false, bit3 = false, twoSequences = false, bit9 = false, bit10 = false;
    Area header;
    Area optionalCyclic;
    Area positionSelectors;  // present with server bit 1
    Area areaBit1, areaBit2, areaBit3, areaBit9, areaBit10;
    Area sequenceBlock;
    std::array<SequenceRecord, 2> sequences{};
};

// Server to client.
struct TelegramDataServerClient {
    std::uint16_t telegramLength = 0;
    std::uint16_t telegramNumber = 0;
    bool cartesianCyclic = false;  // bit 1
    bool shortJoint = false;       // bit 2
    bool bit3 = false, bit4 = false;
    bool twoSequences = false;       // bit 8
    bool extendedCartesian = false;  // bit 9
    bool extendedJoint = false;      // bit 10
    bool bit11 = false, bit12 = false;
    Area header;
    Area optionalCyclic;
    Area cartesianCyclicArea, shortJointArea, areaBit3, areaBit4, extendedCartesianArea, extendedJointArea,
        areaBit11;
    Area sequenceBlock;
    std::array<SequenceRecord, 2> sequences{};
};

struct CalculatedConfig {
    TelegramDataClientServer cs;
    TelegramDataServerClient sc;
    // Both directions' sequence records hold at least their header.
    bool sequencesFit() const;
};

}  // namespace SRCITypes

namespace TelegramBits {
constexpr std::uint16_t CARTESIAN_CYCLIC = 1u << 1;
constexpr std::uint16_t SHORT_JOINT = 1u << 2;
constexpr std::uint16_t BIT3 = 1u << 3;
constexpr std::uint16_t BIT4 = 1u << 4;
constexpr std::uint16_t TWO_SEQUENCES = 1u << 8;
constexpr std::uint16_t EXTENDED_CARTESIAN = 1u << 9;
constexpr std::uint16_t EXTENDED_JOINT = 1u << 10;
constexpr std::uint16_t BIT11 = 1u << 11;
constexpr std::uint16_t BIT12 = 1u << 12;
}  // namespace TelegramBits

// The result low byte 171 (invalid telegram number) when the two numbers
// disagree on two sequences; the layout is computed in either case.
constexpr std::int16_t kLayoutTwoSequencesDiffer = -85;

void splitTelegramNoCS(std::int32_t number, SRCITypes::TelegramDataClientServer& record);
void splitTelegramNoSC(std::int32_t number, SRCITypes::TelegramDataServerClient& record);
// The area tables from the stored lengths and flags; the client direction
// also reads the server's bit 1 (the selector bytes).
std::int16_t initRLTelegramServerClient(SRCITypes::CalculatedConfig& config);
std::int16_t initRLTelegramClientServer(SRCITypes::CalculatedConfig& config);
// Stores both lengths and numbers of the header, splits the numbers and
// computes both tables. Returns 0 or kLayoutTwoSequencesDiffer.
std::int16_t initRLServerTelegramVersion(const ClientHeader& header, SRCITypes::CalculatedConfig& config);

}  // namespace srci
