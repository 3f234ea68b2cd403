/*
 * Construction registers the participant with its cycle; a null cycle leaves it unattached.
 */
#include "control/cycle/RtExecuteInterface.h"

#include "control/cycle/RtCycle.h"

namespace rc::control {

RtExecuteInterface::RtExecuteInterface(RtCycle* cycle) {
    if (cycle) cycle->addRtCycle(this);
}

}  // namespace rc::control
