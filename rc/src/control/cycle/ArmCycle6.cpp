#include "control/cycle/ArmCycle6.h"

#include "control/cycle/RtCycle.h"

namespace rc::control {

ArmCycle6::ArmCycle6(RtCycle* cycle) : ArmCycle(cycle) {
    if (cycle) cycle->ports()->addPort(robotInfoPort).doc("robot_info output");
}

ArmCycle6::~ArmCycle6() = default;

}  // namespace rc::control
