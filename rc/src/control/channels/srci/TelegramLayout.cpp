/*
 * Turns the two telegram lengths and telegram numbers of a client header into byte offsets for
 * both directions. initRLServerTelegramVersion runs the whole chain: it stores the four values,
 * splits the numbers into flags, then lays out each direction by moving a running offset on from
 * the end of its header. What the optional areas leave over goes to the sequence records. All
 * results land in the caller's CalculatedConfig. A telegram too short for its areas does not
 * change the return value; it shows in the record lengths, which sequencesFit checks.
 */
#include "control/channels/srci/TelegramLayout.h"

#include <algorithm>

#include "control/channels/srci/PositionBlocks.h"

namespace srci {
namespace {

using namespace SRCITypes;

constexpr std::uint32_t kUnfilledAreaBytes = 24;  // areas of bits 3, 4 and 11
constexpr auto kServerHeaderBytes = static_cast<std::uint32_t>(ServerHeader::kBytes);
constexpr auto kClientHeaderBytes = static_cast<std::uint32_t>(ClientHeader::kBytes);

// Places an area at offset when present and advances offset by its length.
Area place(std::uint32_t& offset, bool present, std::uint32_t length) {
    // An absent area has length 0 but still records where it would start; offset stays put, so the
    // next area begins at that same byte.
    Area a{0, offset};
    if (present) {
        a.length = length;
        offset += length;
    }
    return a;
}

// The sequence block from start to the byte before the consistency byte,
// split in two halves (the second the larger) with two sequences.
void placeSequences(std::uint16_t telegramLength, std::uint32_t start, bool two, Area& block,
                    std::array<SequenceRecord, 2>& sequences) {
    // Signed, because start can lie beyond the telegram: length 20 with start 22 gives -3, which
    // unsigned arithmetic would wrap to a huge length. The block is clamped to 0 while the records
    // keep the negative value.
    const std::int32_t n = static_cast<std::int32_t>(telegramLength) - static_cast<std::int32_t>(start) - 1;
    block = Area{static_cast<std::uint32_t>(std::max(n, 0)), start};
    sequences = {};
    if (two) {
        sequences[0] = SequenceRecord{n / 2, start};
        // n - n / 2 keeps the odd byte: length 64 and start 12 give n = 51, so 25 bytes at offset
        // 12 and 26 at offset 37.
        sequences[1] = SequenceRecord{n - n / 2, start + static_cast<std::uint32_t>(std::max(n / 2, 0))};
    } else {
        sequences[0] = SequenceRecord{n, start};
    }
}

bool recordsFit(const std::array<SequenceRecord, 2>& sequences, bool two) {
    // Compared as signed; against an unsigned 4 a negative length would convert to a large number
    // and pass. The second record counts only with two sequences, since otherwise it is zeroed and
    // would fail.
    const auto need = static_cast<std::int32_t>(SequenceRecord::kHeaderBytes);
    return sequences[0].length >= need && (!two || sequences[1].length >= need);
}

}  // namespace

bool CalculatedConfig::sequencesFit() const {
    return recordsFit(cs.sequences, cs.twoSequences) && recordsFit(sc.sequences, sc.twoSequences);
}

void splitTelegramNoCS(std::int32_t number, TelegramDataClientServer& r) {
    r.bit1 = (number & TelegramBits::CARTESIAN_CYCLIC) != 0;
    r.bit2 = (number & TelegramBits::SHORT_JOINT) != 0;
    r.bit3 = (number & TelegramBits::BIT3) != 0;
    r.twoSequences = (number & TelegramBits::TWO_SEQUENCES) != 0;
    r.bit9 = (number & TelegramBits::EXTENDED_CARTESIAN) != 0;
    r.bit10 = (number & TelegramBits::EXTENDED_JOINT) != 0;
}

void splitTelegramNoSC(std::int32_t number, TelegramDataServerClient& r) {
    r.cartesianCyclic = (number & TelegramBits::CARTESIAN_CYCLIC) != 0;
    r.shortJoint = (number & TelegramBits::SHORT_JOINT) != 0;
    r.bit3 = (number & TelegramBits::BIT3) != 0;
    r.bit4 = (number & TelegramBits::BIT4) != 0;
    r.twoSequences = (number & TelegramBits::TWO_SEQUENCES) != 0;
    r.extendedCartesian = (number & TelegramBits::EXTENDED_CARTESIAN) != 0;
    r.extendedJoint = (number & TelegramBits::EXTENDED_JOINT) != 0;
    r.bit11 = (number & TelegramBits::BIT11) != 0;
    // Kept as a flag only; the server layout reserves no room for it.
    r.bit12 = (number & TelegramBits::BIT12) != 0;
}

// The area of bit 4 is reserved twice, after bit 3 and again after bit 11,
// and its recorded offset is the second: PLCs configured against this
// server's layout expect the sequence block behind both reservations.
std::int16_t initRLTelegramServerClient(CalculatedConfig& config) {
    TelegramDataServerClient& r = config.sc;
    r.header = Area{kServerHeaderBytes, 0};
    std::uint32_t o = kServerHeaderBytes;
    r.cartesianCyclicArea = place(o, r.cartesianCyclic, PositionBlockBytes::CARTESIAN_CYCLIC);
    r.shortJointArea = place(o, r.shortJoint, PositionBlockBytes::SHORT_JOINT_AREA);
    r.areaBit3 = place(o, r.bit3, kUnfilledAreaBytes);
    r.areaBit4 = place(o, r.bit4, kUnfilledAreaBytes);
    r.extendedCartesianArea = place(o, r.extendedCartesian, PositionBlockBytes::EXTENDED);
    r.extendedJointArea = place(o, r.extendedJoint, PositionBlockBytes::EXTENDED);
    r.areaBit11 = place(o, r.bit11, kUnfilledAreaBytes);
    // With bit 4 alone the first reservation starts at the header's end, this one 24 bytes later,
    // and the sequence block 48 bytes after the header.
    r.areaBit4 = place(o, r.bit4, kUnfilledAreaBytes);
    r.optionalCyclic = Area{o - kServerHeaderBytes, kServerHeaderBytes};
    placeSequences(r.telegramLength, o, r.twoSequences, r.sequenceBlock, r.sequences);
    return 0;
}

std::int16_t initRLTelegramClientServer(CalculatedConfig& config) {
    TelegramDataClientServer& r = config.cs;
    r.header = Area{kClientHeaderBytes, 0};
    std::uint32_t o = kClientHeaderBytes;
    // The switch is the server's flag, not bit1 of this direction, so splitTelegramNoSC must have
    // run before this function.
    r.positionSelectors = place(o, config.sc.cartesianCyclic, 2);
    r.areaBit1 = Area{0, o};
    r.areaBit2 = Area{0, o};
    r.areaBit3 = Area{0, o};
    r.areaBit9 = Area{0, o};
    r.areaBit10 = Area{0, o};
    r.optionalCyclic = Area{o - kClientHeaderBytes, kClientHeaderBytes};
    placeSequences(r.telegramLength, o, r.twoSequences, r.sequenceBlock, r.sequences);
    return 0;
}

std::int16_t initRLServerTelegramVersion(const ClientHeader& header, CalculatedConfig& config) {
    config.cs.telegramLength = header.telegramLengthCS;
    config.cs.telegramNumber = header.telegramNumberCS;
    config.sc.telegramLength = header.telegramLengthSC;
    config.sc.telegramNumber = header.telegramNumberSC;
    splitTelegramNoCS(header.telegramNumberCS, config.cs);
    splitTelegramNoSC(header.telegramNumberSC, config.sc);
    initRLTelegramServerClient(config);
    initRLTelegramClientServer(config);
    return config.cs.twoSequences != config.sc.twoSequences ? kLayoutTwoSequencesDiffer : 0;
}

}  // namespace srci
