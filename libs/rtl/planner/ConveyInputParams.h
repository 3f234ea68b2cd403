#pragma once
// Conveyor-tracking inputs carried by a move package. A trivially copyable
// value, all zero by default; no threading of its own.
#include <cstdint>

#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

class ConveyInputParams {
public:
    double conv_base[common::kCartesianAxes] = {};  // conveyor pose x, y, z, rx, ry, rz
    bool b_using_encoder = false;
    bool b_encoder_coff_define = false;
    double encoder_coff = 0.0;
    double conv_speed = 0.0;
    double limit_distance = 0.0;
    double wait_delay_time = 0.0;
    double wait_delay_distance = 0.0;
    uint32_t digital_input_channel = 0;
    uint32_t mode = 0;
    int32_t conv_type = 0;
};

}  // namespace rtl
}  // namespace v
