/*
 * Binds six float variables in init and hands out the latest values through sensorValue on each
 * getSensorRawValue call.
 */
#include "busdevice/image/SensorBaseReal.h"

namespace v::busdevice {

SensorBaseReal::SensorBaseReal(const unsigned short& incrementalAddress, const std::string& name)
    : SensorBase(NameMapDriver::SensorBaseRealType, incrementalAddress, name) {}

SensorBaseReal::~SensorBaseReal() = default;

void SensorBaseReal::init() { pdoConfig(); }

void SensorBaseReal::pdoConfig() {
    const pdo::Binder bind(m_driver, m_nameMap, m_name);
    for (std::size_t k = 0; k < kAxes; ++k) bind(forceTorque[k], kSuffixes[k], pdo::kSingle);
}

float* SensorBaseReal::getSensorRawValue() {
    if (m_bound) pdo::readEach(forceTorque, pdoValue);
    // Kept apart from the read, so a throw halfway through the six variables cannot leave
    // sensorValue with mixed old and new axes.
    for (std::size_t k = 0; k < kAxes; ++k) sensorValue[k] = pdoValue[k];
    return sensorValue;
}

void SensorBaseReal::setPdoOutputs() {}

}  // namespace v::busdevice
