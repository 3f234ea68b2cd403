/*
 * Hands the constructor arguments to EcSlave, which takes the name before the address, unlike
 * SensorBase.
 */
#include "busdevice/image/SensorBase.h"

namespace v::busdevice {

SensorBase::SensorBase(NameMapDriver::DeviceType const& type, const unsigned short& incrementalAddress,
                       const std::string& name)
    : EcSlave(type, name, incrementalAddress) {}

SensorBase::~SensorBase() = default;

}  // namespace v::busdevice
