#pragma once
// The adapter's objects for the harnesses that feed its CIP stack, as the
// controller's EtherNet/IP set-up makes them: the identity, the produced
// (100), consumed (150) and configuration (151) assemblies, the input-only
// and listen-only heartbeats (152, 153), and the three connection points,
// each with and without the configuration assembly.
#include <cstddef>
#include <cstdint>

#include "control/channels/ethernetip/cip/CipStack.h"

namespace fuzzsupport {

constexpr std::size_t kProducedBytes = 412;
constexpr std::size_t kConsumedBytes = 276;
constexpr std::size_t kConfigBytes = 10;

// The arrays hold at least the sizes above. The network handler's start's
// result (0: ready).
inline int setUpAdapterPoints(std::uint8_t* produced, std::uint8_t* consumed, std::uint8_t* config) {
    using namespace rc::control::cip;
    CipStackInit(0x1234);
    SetIdentity(2023, 43, 200, 1, 4, "fuzz");
    CreateAssemblyInstance(100, produced, kProducedBytes);
    CreateAssemblyInstance(150, consumed, kConsumedBytes);
    CreateAssemblyInstance(151, config, kConfigBytes);
    CreateAssemblyInstance(152, nullptr, 0);
    CreateAssemblyInstance(153, nullptr, 0);
    for (int configuration : {151, kNoConfiguration}) {
        ConfigureExclusiveOwnerConnectionPoint(0, 150, 100, configuration);
        ConfigureInputOnlyConnectionPoint(0, 152, 100, configuration);
        ConfigureListenOnlyConnectionPoint(0, 153, 100, configuration);
    }
    return NetworkHandlerInitialize();
}

}  // namespace fuzzsupport
