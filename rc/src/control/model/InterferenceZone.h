#pragma once
// One interference zone as the project configures it: a Cartesian volume
// around the tool centre point, the range of one arm joint or the range of
// one external axis, with the I/O it reads and drives. The project settings
// read and write it; the robot model keeps the six the arm cycle watches.
//
// A value record without behaviour; whoever holds one owns it, copies are
// handed across threads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rc::control {

// type: 0 Cartesian space zone, 1 joint range, 2 external-axis range.
struct InterferenceZone {
    // I/O numbers: 0 none, 1 to 16 the general digital inputs and outputs,
    // 17 to 80 the bool registers (number - 17).
    struct SignalPair {
        std::int32_t hook = 0;     // input read into the zone's input flag
        std::int32_t trigger = 0;  // output that follows the zone's flag
    };
    std::string name;
    bool active = false;
    std::int32_t type = 0;
    // Shape of a Cartesian zone: v::mbl::SpaceShape type (0 plane, 1 cuboid,
    // 2 cylinder, 3 sphere) and its nine parameters (m, rad, base frame).
    std::int32_t zone_type = 0;
    std::string ref_frame = "world";
    std::array<double, 2> ref_param{};
    std::array<double, 9> zone_coe{};
    double zone_tolerance = 0.05;  // m
    std::int32_t axis_num = 0;     // joint index 0..5
    std::array<double, 2> axis_range{};  // lower, upper (rad)
    double axis_tolerance = 0.0;         // rad
    std::string eaxis_name;
    std::int32_t eaxis_type = 0;
    std::array<double, 2> eaxis_range{};  // lower, upper
    double eaxis_tolerance = 0.0;
    std::array<SignalPair, 2> signals{};
    // 0: the zone's flag means inside the zone; 1: outside it.
    std::int32_t active_option = 0;
};

// The zones a project configures and the arm cycle watches, and the table
// of them that the project settings, the robot model, the hand-over to the
// 4 ms monitor and the zone tasks share.
inline constexpr std::size_t kInterferenceZones = 6;
using InterferenceZoneTable = std::array<InterferenceZone, kInterferenceZones>;

}  // namespace rc::control
