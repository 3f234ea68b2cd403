#pragma once
// The NBIT six-axis force/torque sensor (device type NameMapDriver::NBITForceSensorType):
// six 32-bit integer values, read as SensorBaseInt does. Ownership and
// threading as SensorBase.
#include <string>

#include "busdevice/image/SensorBaseInt.h"

namespace v::busdevice {

class NBITForceSensor : public SensorBaseInt {
public:
    NBITForceSensor(const unsigned short& incrementalAddress, const std::string& name);
    ~NBITForceSensor() override;
};

}  // namespace v::busdevice
