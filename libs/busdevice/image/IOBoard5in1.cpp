#include "busdevice/image/IOBoard5in1.h"

namespace v::busdevice {

IOBoard5in1::IOBoard5in1(const unsigned short& incrementalAddress, const std::string& name)
    : EcSlave(NameMapDriver::IOBoard5in1Type, name, incrementalAddress) {}

IOBoard5in1::~IOBoard5in1() = default;

void IOBoard5in1::pdoConfig() { forEachVariable(pdo::Binder(m_driver, m_nameMap, m_name)); }

}  // namespace v::busdevice
