#pragma once
// External axis of the EtherCAT bus (an extra CiA 402 drive such as a linear
// track or a rotary positioner).
//
// Only the parameter record is here so far: the external-axis configuration
// document stores it per axis name. The axis control itself (drive binding,
// unit conversion, limits) joins this class with the bus device layer.
#include <array>
#include <cstdint>

namespace v::busdevice {

class EAxisControl {
public:
    // Field names are the keys of the external-axis configuration document.
    struct EAxisParam {
        std::int32_t type = 0;  // 0 linear (through screw_lead), 1 rotary (radians)
        std::int32_t mode = 0;
        double ref_velo = 1.0;
        double ref_acc = 2.0;
        double ref_jerk = 10.0;
        double max_velo = 0.25;
        double max_acc = 1.0;
        double derivedVelo = 0.0;  // derived by the axis control when applied; never stored
        std::int32_t encoder_type = 0;
        std::uint32_t encoder_resolution = 524288;  // counts per motor revolution
        double position_bias = 0.0;
        double screw_lead = 0.01;  // travel per motor revolution of a linear axis
        bool invert = false;
        std::array<double, 2> position_limit{-3.0, 3.0};  // lower, upper
    };
};

}  // namespace v::busdevice
