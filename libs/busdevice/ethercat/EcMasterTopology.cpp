// The slave list built from the name map's device list (part of EcMaster).
#include <cstdint>
#include <memory>
#include <string>

#include "busdevice/ethercat/EcMaster.h"
#include "busdevice/image/ATIForceSensor.h"
#include "busdevice/image/Axis.h"
#include "busdevice/image/AxisSafe.h"
#include "busdevice/image/CommonSlave.h"
#include "busdevice/image/EAxis_402.h"
#include "busdevice/image/IOBoard.h"
#include "busdevice/image/IOBoard5in1.h"
#include "busdevice/image/NBITForceSensor.h"
#include "busdevice/image/ReduceBoard.h"
#include "busdevice/image/SafetyBoard.h"
#include "busdevice/image/SafetyBoard5in1.h"
#include "busdevice/image/SensorBaseReal.h"
#include "busdevice/image/TcpBoard.h"

namespace v::busdevice {

namespace {

using Type = NameMapDriver::DeviceType;
using Maker = std::unique_ptr<EcSlave> (*)(Type, const std::string&, std::uint16_t);

// How the object is named. The object name, not the name in the file, is
// what the slave looks its binding and variables up under.
enum class Naming {
    kFixed,          // the class's own name (one board of its kind per bus)
    kDevice,         // the device's name in the file
    kJointOrDevice,  // a joint drive: axis1, axis2, ...; an external axis keeps its name
};

// Classes whose constructor takes the type code.
template <class T>
std::unique_ptr<EcSlave> makeTyped(Type type, const std::string& name, std::uint16_t position) {
    return std::make_unique<T>(type, name, position);
}
// Classes that know their own type code.
template <class T>
std::unique_ptr<EcSlave> makeOwnTyped(Type, const std::string& name, std::uint16_t position) {
    return std::make_unique<T>(position, name);
}

struct DeviceClass {
    Type type;
    Maker make;
    Naming naming;
    const char* fixedName;  // kFixed only
};

// Type code to device class, one row per code the name map may give.
const DeviceClass kDeviceClasses[] = {
    {NameMapDriver::SafetyBoardType, makeOwnTyped<SafetyBoard>, Naming::kFixed, SafetyBoard::kDeviceName},
    {NameMapDriver::IOBoardType, makeOwnTyped<IOBoard>, Naming::kFixed, IOBoard::kDeviceName},
    {NameMapDriver::AxisType, makeTyped<Axis>, Naming::kJointOrDevice, nullptr},
    {NameMapDriver::TcpBoardType, makeOwnTyped<TcpBoard>, Naming::kFixed, TcpBoard::kDeviceName},
    {NameMapDriver::ATIForceSensorType, makeOwnTyped<ATIForceSensor>, Naming::kDevice, nullptr},
    {NameMapDriver::NBITForceSensorType, makeOwnTyped<NBITForceSensor>, Naming::kDevice, nullptr},
    {NameMapDriver::SafetyBoard5in1Type, makeOwnTyped<SafetyBoard5in1>, Naming::kFixed,
     SafetyBoard5in1::kDeviceName},
    {NameMapDriver::IOBoard5in1Type, makeOwnTyped<IOBoard5in1>, Naming::kFixed, IOBoard5in1::kDeviceName},
    {NameMapDriver::AxisSafeType, makeTyped<AxisSafe>, Naming::kJointOrDevice, nullptr},
    {NameMapDriver::ReduceBoardType, makeOwnTyped<ReduceBoard>, Naming::kDevice, nullptr},
    {NameMapDriver::EAxis402Type, makeTyped<EAxis_402>, Naming::kDevice, nullptr},
    {NameMapDriver::SensorBaseRealType, makeOwnTyped<SensorBaseReal>, Naming::kDevice, nullptr},
    {NameMapDriver::CommonSlaveType, makeOwnTyped<CommonSlave>, Naming::kDevice, nullptr},
};

const DeviceClass* classOf(Type type) {
    for (const DeviceClass& c : kDeviceClasses)
        if (c.type == type) return &c;
    return nullptr;
}

constexpr const char* kExternalAxisMark = "eaxis";
constexpr const char* kJointPrefix = "axis";
// An unbound device sits on no cable position.
constexpr std::uint16_t kUnboundPosition = 1;

}  // namespace

int EcMaster::createEcTopologyFromNameMap() {
    constexpr int kNoDevices = 1;
    constexpr int kBuilt = 0;
    clearSlaveList();
    if (m_deviceList.empty()) return kNoDevices;

    std::uint16_t position = 0;
    int jointNumber = 0;
    for (const NameMapDriver::DeviceInfo& device : m_deviceList) {
        const DeviceClass* cls = classOf(device.type);
        if (!cls) continue;  // no class for the code: nothing created, the position stays

        std::string name;
        switch (cls->naming) {
            case Naming::kFixed: name = cls->fixedName; break;
            case Naming::kDevice: name = device.name; break;
            case Naming::kJointOrDevice:
                if (device.name.find(kExternalAxisMark) != std::string::npos)
                    name = device.name;
                else
                    name = kJointPrefix + std::to_string(++jointNumber);
                break;
        }

        std::unique_ptr<EcSlave> slave = cls->make(device.type, name, position);
        slave->setBusDriver(m_busDriver.get(), m_nameMap.get());
        slave->init();
        EcSlave* added = appendSlave(std::move(slave));
        // The file's binding moves the position, not the object's own flag:
        // under global simulation the objects keep their hardware positions.
        if (device.binding)
            position = static_cast<std::uint16_t>(position - 1u);
        else
            added->setIncrementalAddr(kUnboundPosition);
    }

    if (m_nameMap->getGlobalSimMode())
        m_hardware = false;
    else if (m_nameMap->existDeviceBinding())
        m_hardware = true;
    return kBuilt;
}

}  // namespace v::busdevice
