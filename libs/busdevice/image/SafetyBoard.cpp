#include "busdevice/image/SafetyBoard.h"

namespace v::busdevice {

SafetyBoard::SafetyBoard(const unsigned short& incrementalAddress, const std::string& name)
    : EcSlave(NameMapDriver::SafetyBoardType, name, incrementalAddress) {}

SafetyBoard::~SafetyBoard() = default;

void SafetyBoard::pdoConfig() { bindShared(*this, m_driver, m_nameMap); }

}  // namespace v::busdevice
