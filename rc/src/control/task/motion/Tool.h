#pragma once
// The tool and the work object a move names for itself instead of the active
// ones: a name in a fixed field (at most 31 characters and the terminating
// zero, as the planner package carries it) and the frame, x, y, z in metres
// and roll, pitch, yaw in radians.
//
// Ownership and threading: plain values inside the move data record; written
// before the move is submitted, read afterwards without a lock.
#include <array>
#include <cstddef>
#include <string>

#include "common/CartesianAxes.h"
#include "control/task/NameField.h"

namespace rc::control {

struct Tool {
    static constexpr std::size_t kNameSize = 32;

    char name[kNameSize] = {};
    std::array<double, v::common::kCartesianAxes> bias{};  // TCP relative to the flange
    double mass = 0.0;                                     // kg
    std::array<double, 3> centroid{};                      // payload centre of gravity, m

    void clear() {
        name[0] = '\0';
        bias.fill(0.0);
        mass = 0.0;
        centroid.fill(0.0);
    }
    bool setName(const std::string& n) { return fitName(name, n); }
};

struct Wobj {
    static constexpr std::size_t kNameSize = 32;

    char name[kNameSize] = {};
    std::array<double, v::common::kCartesianAxes> bias{};  // the user frame

    void clear() {
        name[0] = '\0';
        bias.fill(0.0);
    }
    bool setName(const std::string& n) { return fitName(name, n); }
};

}  // namespace rc::control
