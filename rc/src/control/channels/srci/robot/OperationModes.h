#pragma once
// The controller's operation mode (0 manual, 1 automatic, 2 remote) as the
// SRCI operation mode the server reports and checks: 4 automatic (the PLC
// runs its sequences and may continue them), 5 manual. A mode the
// controller does not define is taken as manual, the mode that lets the
// PLC run nothing on its own. Pure function, any thread.
#include <cstdint>

namespace srci::robot {

namespace SrciOperationMode {
constexpr std::uint8_t kAutomatic = 4;
constexpr std::uint8_t kManual = 5;
}  // namespace SrciOperationMode

std::uint8_t srciOperationMode(int controllerMode);

}  // namespace srci::robot
