/*
 * Looks the controller's mode up in a constant table and returns the SRCI mode of the matching
 * row: 2 gives 4, while a number without a row, such as 3, gives 5.
 */
#include "control/channels/srci/robot/OperationModes.h"

#include <iterator>

namespace srci::robot {

namespace {

struct ModeRow {
    int controller;
    std::uint8_t srci;
};

constexpr ModeRow kModes[] = {
    {0, SrciOperationMode::kManual},     // manual
    {1, SrciOperationMode::kAutomatic},  // automatic
    {2, SrciOperationMode::kAutomatic},  // remote: automatic under an outside controller
};

}  // namespace

std::uint8_t srciOperationMode(int controllerMode) {
    for (const ModeRow& row : kModes) {
        if (row.controller == controllerMode) return row.srci;
    }
    return SrciOperationMode::kManual;
}

}  // namespace srci::robot
