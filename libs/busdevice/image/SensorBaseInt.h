#pragma once
// A force/torque sensor that delivers its six values as 32-bit integers. Each
// value becomes the nearest float (integers beyond 2^24 in magnitude lose
// their lowest bits). Base of the ATI and NBIT sensor classes, which differ
// only in their device type. Ownership and threading as SensorBase.
#include <cstdint>
#include <string>

#include "busdevice/image/ProcessDataGroups.h"
#include "busdevice/image/SensorBase.h"

namespace v::busdevice {

class SensorBaseInt : public SensorBase {
public:
    void init() override;
    ~SensorBaseInt() override;
    // Binds the six variables in the order of kSuffixes. Call after
    // setBusDriver.
    void pdoConfig() override;
    // Bound: the six variables into pdoValue first. Then, bound or not, each
    // pdoValue entry converted into sensorValue. A read that throws leaves
    // sensorValue as it was.
    float* getSensorRawValue() override;
    void setPdoOutputs() override;

    pdo::In<std::int32_t> forceTorque[kAxes];
    // The last raw values read, in the same order.
    std::int32_t pdoValue[kAxes] = {};

protected:
    SensorBaseInt(NameMapDriver::DeviceType const& type, const unsigned short& incrementalAddress,
                  const std::string& name);
};

}  // namespace v::busdevice
