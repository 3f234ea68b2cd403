#pragma once
// Force-sensor configuration (sensor_config.json in the topology folder or in
// <util>): the parameter sets of the base and the end force/torque sensor.
// Read once at start-up and handed to the two sensors.
#include "control/filesystem/SerializeInterface.h"
#include "control/model/ForceSensor.h"

namespace rc::control {

class SensorConfig : public SerializeInterface {
public:
    // "base_sensor_parameters", then "end_sensor_parameters".
    void toDom(rapidjson::Document& doc) override;
    // Fills the sets present in the document. "mass", the matrix, the zero
    // bias and the protection limits are rounded to single precision, the
    // resolution of the sensor's calibration data; the filter bandwidth
    // keeps the file's value. A set without "mass" gets mass 0; a missing array
    // or element keeps its value. Values of the wrong kind count as missing;
    // a value beyond single precision's range is no usable calibration and
    // is ignored too.
    void fromDom(rapidjson::Document& doc) override;

    ForceSensor::ForceSensorParam baseSensorParam;
    ForceSensor::ForceSensorParam endSensorParam;
};

}  // namespace rc::control
