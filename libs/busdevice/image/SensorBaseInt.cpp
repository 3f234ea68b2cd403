/*
 * Binds six integer variables in init and turns the latest raw values into floats on each
 * getSensorRawValue call.
 */
#include "busdevice/image/SensorBaseInt.h"

namespace v::busdevice {

SensorBaseInt::SensorBaseInt(NameMapDriver::DeviceType const& type, const unsigned short& incrementalAddress,
                             const std::string& name)
    : SensorBase(type, incrementalAddress, name) {}

SensorBaseInt::~SensorBaseInt() = default;

void SensorBaseInt::init() { pdoConfig(); }

void SensorBaseInt::pdoConfig() {
    const pdo::Binder bind(m_driver, m_nameMap, m_name);
    // The suffixes already tell the axes apart, so each is bound without a number.
    for (std::size_t k = 0; k < kAxes; ++k) bind(forceTorque[k], kSuffixes[k], pdo::kSingle);
}

float* SensorBaseInt::getSensorRawValue() {
    if (m_bound) pdo::readEach(forceTorque, pdoValue);
    // Before the first bound read this yields zeros; 16777217 comes out as 16777216.
    for (std::size_t k = 0; k < kAxes; ++k) sensorValue[k] = static_cast<float>(pdoValue[k]);
    return sensorValue;
}

void SensorBaseInt::setPdoOutputs() {}

}  // namespace v::busdevice
