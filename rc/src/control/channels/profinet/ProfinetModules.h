#pragma once
// The PROFINET device's module and submodule table and its slot plan: which
// module identifiers a controller may plug, with each submodule's direction
// and cyclic sizes (bytes; input is device to controller), and in which slot
// the exchange expects each module. The exchange is bound to the slot
// number: module 0x002F + n carries slot n for n = 1 to 11, 0x0100 the SRCI
// response telegram in slot 12, 0x0101 the SRCI command telegram in
// slot 13; slot 0 is the device access point (DAP).
#include <array>
#include <cstdint>

#include "control/channels/profinet/pnet/PnetTypes.h"

namespace rc::control {

struct ProfinetSubmoduleType {
    std::uint32_t moduleId;
    std::uint32_t submoduleId;
    pnet::Direction direction;
    std::uint16_t inputSize;
    std::uint16_t outputSize;
    int slot;  // where the slot plan puts it
};

struct ProfinetModules {
    static constexpr int kSlots = 14;  // 0 (DAP) to 13
    static constexpr std::uint32_t kDapModule = 0x0001;
    static constexpr std::uint16_t kDapIdentitySubslot = 0x0001;
    static constexpr std::uint16_t kDapInterfaceSubslot = 0x8000;
    static constexpr std::uint16_t kDapPortSubslot = 0x8001;
    static constexpr std::uint16_t kDataSubslot = 1;
    static constexpr int kSrciResponseSlot = 12;
    static constexpr int kSrciCommandSlot = 13;

    static constexpr std::array<ProfinetSubmoduleType, 16> kTypes{{
        {0x0001, 0x0001, pnet::Direction::NoIo, 0, 0, 0},
        {0x0001, 0x8000, pnet::Direction::NoIo, 0, 0, 0},
        {0x0001, 0x8001, pnet::Direction::NoIo, 0, 0, 0},
        {0x0030, 0x0001, pnet::Direction::Input, 10, 0, 1},
        {0x0031, 0x0001, pnet::Direction::Input, 128, 0, 2},
        {0x0032, 0x0001, pnet::Direction::Input, 10, 0, 3},
        {0x0033, 0x0001, pnet::Direction::Input, 64, 0, 4},
        {0x0034, 0x0001, pnet::Direction::Input, 128, 0, 5},
        {0x0035, 0x0001, pnet::Direction::Output, 0, 3, 6},
        {0x0036, 0x0001, pnet::Direction::Output, 0, 10, 7},
        {0x0037, 0x0001, pnet::Direction::Output, 0, 64, 8},
        {0x0038, 0x0001, pnet::Direction::Output, 0, 128, 9},
        {0x0039, 0x0001, pnet::Direction::Input, 64, 0, 10},
        {0x003A, 0x0001, pnet::Direction::Output, 0, 64, 11},
        {0x0100, 0x0001, pnet::Direction::Input, 256, 0, 12},
        {0x0101, 0x0001, pnet::Direction::Output, 0, 256, 13},
    }};

    // The row of a module (its first), or -1 for an unknown module.
    static constexpr int moduleRow(std::uint32_t moduleId) {
        for (std::size_t i = 0; i < kTypes.size(); ++i)
            if (kTypes[i].moduleId == moduleId) return static_cast<int>(i);
        return -1;
    }
    // The row of a module and submodule pair, or -1.
    static constexpr int submoduleRow(std::uint32_t moduleId, std::uint32_t submoduleId) {
        for (std::size_t i = 0; i < kTypes.size(); ++i)
            if (kTypes[i].moduleId == moduleId && kTypes[i].submoduleId == submoduleId) return static_cast<int>(i);
        return -1;
    }
    // The data submodule the slot plan puts in a slot 1 to 13, or null.
    static constexpr const ProfinetSubmoduleType* ofSlot(int slot) {
        for (const ProfinetSubmoduleType& t : kTypes)
            if (slot > 0 && t.slot == slot) return &t;
        return nullptr;
    }
};

}  // namespace rc::control
