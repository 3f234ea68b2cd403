#include "busdevice/image/SafetyBoard5in1.h"

#include "busdevice/image/SafetyBoard.h"

namespace v::busdevice {

SafetyBoard5in1::SafetyBoard5in1(const unsigned short& incrementalAddress, const std::string& name)
    : EcSlave(NameMapDriver::SafetyBoard5in1Type, name, incrementalAddress) {}

SafetyBoard5in1::~SafetyBoard5in1() = default;

void SafetyBoard5in1::pdoConfig() {
    SafetyBoard::bindShared(*this, m_driver, m_nameMap);
    const std::string composed = std::string(kDeviceName) + ".safetyHomePositionSignal";
    safetyHomePositionSignal.bind(m_nameMap ? m_nameMap->findName(composed) : composed, m_driver);
}

}  // namespace v::busdevice
