#pragma once
// Six-axis force/torque sensor.
//
// Only the parameter record is here so far: the sensor configuration
// document fills one per sensor. The sensor's processing (calibration,
// filters, liveness and limit watch) joins this class with the force control.
#include "mbl/Matrix.h"

namespace rc::control {

class ForceSensor {
public:
    // Six-element vectors follow the reading's order: force x, y, z, moment x, y, z.
    struct ForceSensorParam {
        double mass = 0.0;
        v::mbl::Matrix6 transform_matrix;  // calibrated = transform_matrix * raw
        v::mbl::Vector6 zero_bias;         // per-axis change band of the liveness watch
        v::mbl::Vector6 protection_force_torque;  // <= 1e-4 switches the axis' limit off
        v::mbl::Vector6 filter_bandwidth;  // low-pass cut-off, Hz; <= 1e-4 unfiltered
    };
};

}  // namespace rc::control
