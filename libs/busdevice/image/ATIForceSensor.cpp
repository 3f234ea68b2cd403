/*
 * Fixes the device type and leaves all reading and binding to SensorBaseInt.
 */
#include "busdevice/image/ATIForceSensor.h"

namespace v::busdevice {

ATIForceSensor::ATIForceSensor(const unsigned short& incrementalAddress, const std::string& name)
    : SensorBaseInt(NameMapDriver::ATIForceSensorType, incrementalAddress, name) {}

ATIForceSensor::~ATIForceSensor() = default;

}  // namespace v::busdevice
