#pragma once
// A force/torque sensor that delivers its six values as 32-bit floats
// (device type 12); they are handed out bit for bit. Ownership and threading
// as SensorBase.
#include <string>

#include "busdevice/image/ProcessDataGroups.h"
#include "busdevice/image/SensorBase.h"

namespace v::busdevice {

class SensorBaseReal : public SensorBase {
public:
    SensorBaseReal(const unsigned short& incrementalAddress, const std::string& name);

    void init() override;
    ~SensorBaseReal() override;
    // Binds the six variables in the order of kSuffixes. Call after
    // setBusDriver.
    void pdoConfig() override;
    // Bound: the six variables into pdoValue first. Then, bound or not,
    // pdoValue copied into sensorValue. A read that throws leaves sensorValue
    // as it was.
    float* getSensorRawValue() override;
    void setPdoOutputs() override;

    pdo::In<float> forceTorque[kAxes];
    float pdoValue[kAxes] = {};
};

}  // namespace v::busdevice
