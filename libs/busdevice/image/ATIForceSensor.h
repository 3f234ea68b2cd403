#pragma once
// The ATI six-axis force/torque sensor (device type NameMapDriver::ATIForceSensorType):
// six 32-bit integer values, read as SensorBaseInt does. Ownership and
// threading as SensorBase.
#include <string>

#include "busdevice/image/SensorBaseInt.h"

namespace v::busdevice {

class ATIForceSensor : public SensorBaseInt {
public:
    ATIForceSensor(const unsigned short& incrementalAddress, const std::string& name);
    ~ATIForceSensor() override;
};

}  // namespace v::busdevice
