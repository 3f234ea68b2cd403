#pragma once
// Base of the six-axis force/torque sensors on the bus. Whatever the sensor
// delivers (32-bit integers or floats, in its own units), getSensorRawValue
// hands out six floats in the order Fx, Fy, Fz, Tx, Ty, Tz. Zero offsets and
// sensor parameters are applied by the arm cycle, not here. No device type
// creates a plain SensorBase.
//
// Ownership: the sensor owns its variables and values; the master's slave
// list owns the sensor. Threading: bound on the topology thread; then
// getSensorRawValue runs on the arm cycle's real-time thread, allocates
// nothing and takes no lock. The address it returns stays valid for the
// sensor's life; the next call overwrites the values behind it.
#include <cstddef>
#include <string>

#include "busdevice/ethercat/EcSlave.h"
#include "common/CartesianAxes.h"

namespace v::busdevice {

class SensorBase : public EcSlave {
public:
    static constexpr std::size_t kAxes = v::common::kCartesianAxes;
    // Binding and reading order of the six variables.
    static constexpr const char* kSuffixes[kAxes] = {".Fx", ".Fy", ".Fz", ".Tx", ".Ty", ".Tz"};

    ~SensorBase() override;

    // Reads the sensor when it is bound and returns the address of
    // sensorValue (kAxes floats). An unbound sensor never touches the bus.
    virtual float* getSensorRawValue() = 0;
    // A sensor has no outputs: does nothing.
    virtual void setPdoOutputs() = 0;

    // The last values handed out, Fx, Fy, Fz, Tx, Ty, Tz.
    float sensorValue[kAxes] = {};

protected:
    SensorBase(NameMapDriver::DeviceType const& type, const unsigned short& incrementalAddress,
               const std::string& name);
};

}  // namespace v::busdevice
