#include "busdevice/image/SafetyBoard5in1.h"

#include "busdevice/image/SafetyBoard.h"

namespace v::busdevice {

SafetyBoard5in1::SafetyBoard5in1(const unsigned short& incrementalAddress, const std::string& name)
    : EcSlave(NameMapDriver::SafetyBoard5in1Type, name, incrementalAddress) {}

SafetyBoard5in1::~SafetyBoard5in1() = default;

void SafetyBoard5in1::pdoConfig() {
    SafetyBoard::bindShared(*this, m_driver, m_nameMap);
    safetyHomePositionSignal.driver = m_driver;
    const std::string composed = std::string(kDeviceName) + ".safetyHomePositionSignal";
    safetyHomePositionSignal.name = m_nameMap ? m_nameMap->findName(composed) : composed;
}

}  // namespace v::busdevice
