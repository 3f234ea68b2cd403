/*
 * Binds 128 numbered variables by passing forEachVariable a Binder that holds the slave's driver,
 * name map and name.
 */
#include "busdevice/image/CommonSlave.h"

namespace v::busdevice {

CommonSlave::CommonSlave(const unsigned short& incrementalAddress, const std::string& name)
    : EcSlave(NameMapDriver::CommonSlaveType, name, incrementalAddress) {}

CommonSlave::~CommonSlave() = default;

void CommonSlave::init() { pdoConfig(); }

void CommonSlave::pdoConfig() { forEachVariable(pdo::Binder(m_driver, m_nameMap, m_name)); }

}  // namespace v::busdevice
