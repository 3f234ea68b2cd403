// The slave list built from the name map's device list (part of EcMaster).
#include <mutex>

#include <spdlog/spdlog.h>

#include "busdevice/ethercat/EcMaster.h"

namespace v::busdevice {

int EcMaster::createEcTopologyFromNameMap() {
    // The device classes are not all built yet: the slave list stays as it
    // was handed in (appendSlave), and nothing pretends it was built.
    constexpr int kNotBuilt = 1;
    static std::once_flag once;
    std::call_once(once, [] { spdlog::info("EcMaster::createEcTopologyFromNameMap: not available yet"); });
    return kNotBuilt;
}

}  // namespace v::busdevice
