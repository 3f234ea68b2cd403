#pragma once
// PROFINET IO device of the controller.
//
// Only the default station name is here so far: a machine builder's vendor
// record may replace it at start-up, before the device reads it when it
// starts. The device itself joins this class with the field-bus layer.
#include <string>

namespace rc::control {

class ProfinetSlave {
public:
    // Station name the device announces until a PLC assigns another one.
    static std::string APP_DEFAULT_STATION_NAME;
};

}  // namespace rc::control
