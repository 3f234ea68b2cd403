/*
 * Defines the default station name, which code can replace at run time.
 */
#include "control/profinet/ProfinetSlave.h"

namespace rc::control {

std::string ProfinetSlave::APP_DEFAULT_STATION_NAME = "valtor-zuruv-dev";

}  // namespace rc::control
