#pragma once
// PROFINET IO device of the controller.
//
// Only the default station name and the connection flag are here so far: a
// machine builder's vendor record may replace the name at start-up, before
// the device reads it when it starts. The device itself joins this class
// with the field-bus layer.
#include <atomic>
#include <string>

#include "control/base/values/InterfaceValues.h"

namespace rc::control {

class ProfinetSlave {
public:
    // Station name the device announces until a PLC assigns another one.
    static std::string APP_DEFAULT_STATION_NAME;
    // True while cyclic data are exchanged with a PLC. The storage sits in
    // the base values so that the status publisher, below this folder,
    // reads it.
    static inline std::atomic<bool>& is_connected = InterfaceValues::s_profinet_connected;
};

}  // namespace rc::control
