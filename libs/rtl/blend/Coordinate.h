#pragma once
// Named frames with an optional refining bias, and the robot's current tool.
// Plain data holders; angles in radians, RPY type 0 (R = Rz Ry Rx).
#include <array>
#include <string>

#include "kdl/Chain.h"

namespace v {
namespace rtl {

class Coordinate {
public:
    virtual ~Coordinate() = default;

    bool getBiasActive() const { return biasActive; }

    std::string name;
    std::array<double, 6> pose{};  // x, y, z, rx, ry, rz
    std::array<double, 6> bias{};  // in the frame of pose
    bool biasActive = false;
};

class RobotTool {
public:
    virtual ~RobotTool() = default;

    Coordinate coordinate;  // tool frame relative to the flange
    v::kdl::RigidBodyDyParam tool;
    v::kdl::RigidBodyDyParam payload;
};

}  // namespace rtl
}  // namespace v
