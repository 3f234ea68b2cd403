#include "busdevice/image/NBITForceSensor.h"

namespace v::busdevice {

NBITForceSensor::NBITForceSensor(const unsigned short& incrementalAddress, const std::string& name)
    : SensorBaseInt(NameMapDriver::NBITForceSensorType, incrementalAddress, name) {}

NBITForceSensor::~NBITForceSensor() = default;

}  // namespace v::busdevice
