#pragma once
// Test helpers: the home's bus files, a PropertyFile.cpf writer and the slave
// list built by hand from the home name map the way the topology does it
// (one plain slave per device, linked devices at 0, 0xFFFF, ...).
#include <cstdint>
#include <memory>
#include <string>

#include "TempDir.h"
#include "busdevice/ethercat/EcMaster.h"
#include "busdevice/ethercat/EcSlave.h"

namespace homebus {

inline const std::string kNameMap = std::string(BRIX_SOURCE_DIR) + "/rc/home-template/util/SIM6/name_map.xml";
inline const std::string kEni = std::string(BRIX_SOURCE_DIR) + "/rc/home-template/util/SIM6/eni.xml";

// Devices of the home name map, in file order, and the station addresses
// the ENI gives them (PhysAddr).
constexpr std::size_t kDevices = 9;
constexpr std::size_t kSafety = 0;
constexpr std::size_t kAxis1 = 1;
constexpr std::size_t kIo = 7;
constexpr std::size_t kTool = 8;
constexpr std::uint16_t kFirstStation = 1001;

inline std::string propertyFile(const std::string& simples) {
    return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<properties>" + simples + "</properties>\n";
}

inline std::string simple(const std::string& name, const std::string& value) {
    return "<simple name=\"" + name + "\" value=\"" + value + "\"/>";
}

// Slaves for every device of the master's device list.
inline void buildSlaves(v::busdevice::EcMaster& master) {
    std::uint16_t position = 0;
    for (const auto& device : master.getDeviceList()) {
        auto slave = std::make_unique<v::busdevice::EcSlave>(device.type, device.name, position);
        slave->setBusDriver(master.getBusDataDriver(), master.getNameMapDriver());
        slave->init();
        if (device.binding)
            position = static_cast<std::uint16_t>(position - 1);
        else
            slave->setIncrementalAddr(1);
        master.appendSlave(std::move(slave));
    }
}

}  // namespace homebus
