#pragma once
// What an accepted Connect sets up, as the connection manager decoded it
// from the request's blocks: the AR, its two IO CRs and its alarm CR. The
// cyclic exchange and the alarm channel run from these records only, so
// they never see a request's bytes. Fixed sizes: a device of 14 slots with
// at most 4 subslots each.
#include <array>
#include <cstdint>

#include "pnio/Ethernet.h"

namespace v::pnio {

using Uuid = std::array<std::uint8_t, 16>;

// One submodule's place in a cyclic frame's data: its data start at
// dataOffset (length bytes, 0 for a submodule without data in this
// direction), followed by its provider status at dataOffset + length; the
// peer's consumer status for it at iocsOffset.
struct FrameEntry {
    std::uint16_t slot = 0;
    std::uint16_t subslot = 0;
    std::uint16_t dataOffset = 0;
    std::uint16_t length = 0;
    std::uint16_t iocsOffset = 0;
};

constexpr int kMaxFrameEntries = 64;

struct IocrSetup {
    // Input: the device sends (provider); output: the controller sends.
    enum class Type : std::uint16_t { Input = 1, Output = 2 };
    Type type = Type::Input;
    std::uint16_t reference = 0;
    std::uint16_t frameId = 0;
    // The frame's C_SDU: data, IOPS and IOCS bytes, at least 40.
    std::uint16_t dataLength = 40;
    // Send clock in 31.25 us units (32 = 1 ms), reduction ratio, phase.
    std::uint16_t sendClockFactor = 32;
    std::uint16_t reductionRatio = 1;
    std::uint16_t phase = 1;
    std::uint32_t frameSendOffset = 0xFFFFFFFFu;
    // In cycles of sendClockFactor * reductionRatio.
    std::uint16_t watchdogFactor = 3;
    std::uint16_t dataHoldFactor = 3;
    std::uint16_t vlanId = 0;
    MacAddress peer{};
    int entryCount = 0;
    std::array<FrameEntry, kMaxFrameEntries> entries{};
};

struct AlarmCrSetup {
    std::uint16_t localAlarmReference = 0;
    std::uint16_t remoteAlarmReference = 0;
    std::uint16_t maxAlarmDataLength = 200;
    // In 100 ms units.
    std::uint16_t rtaTimeoutFactor = 1;
    std::uint16_t rtaRetries = 3;
    std::uint16_t tagHeaderHigh = 0xC000;
    std::uint16_t tagHeaderLow = 0xA000;
};

struct ArSetup {
    std::uint16_t arType = 1;
    Uuid arUuid{};
    std::uint16_t sessionKey = 0;
    MacAddress controllerMac{};
    Uuid controllerObjectUuid{};
    std::uint16_t controllerActivityTimeout100ms = 0;
    std::uint16_t controllerUdpPort = 0x8894;
    std::uint32_t controllerIp = 0;  // host order
    int iocrCount = 0;
    std::array<IocrSetup, 2> iocrs{};
    AlarmCrSetup alarmCr;
};

}  // namespace v::pnio
