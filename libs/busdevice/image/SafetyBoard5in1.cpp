#include "busdevice/image/SafetyBoard5in1.h"

namespace v::busdevice {

SafetyBoard5in1::SafetyBoard5in1(const unsigned short& incrementalAddress, const std::string& name)
    : EcSlave(NameMapDriver::SafetyBoard5in1Type, name, incrementalAddress) {}

SafetyBoard5in1::~SafetyBoard5in1() = default;

void SafetyBoard5in1::pdoConfig() {
    bindShared(*this, m_driver, m_nameMap);
    safetyHomePositionSignal.bind(variableName(".safetyHomePositionSignal", m_nameMap), m_driver);
}

}  // namespace v::busdevice
