#pragma once
// External-axis scheme: up to three external axes moving as one kinematic
// unit with the arm.
//
// Only the parameter record is here so far: the scheme document stores it
// per scheme name. The run-time scheme (axis binding, chain, solvers) joins
// this class with the motion layer.
#include <array>
#include <cstdint>
#include <string>

namespace rc::control {

class EAxisScheme {
public:
    // Field names are the keys of the scheme document.
    struct EAxisSchemeParam {
        std::int32_t type = 0;                   // 0 linear axes, 1 rotary axes
        std::array<std::string, 3> axis_name{};  // chain order; empty = free place
        std::array<double, 6> base{};            // x, y, z (m), rx, ry, rz (rad)
        std::array<std::array<double, 4>, 3> dh{};  // one modified DH row per axis
        std::int32_t dof = 0;
        std::int32_t install = 1;
        bool auto_enable = false;
    };
};

}  // namespace rc::control
