#pragma once
// Named frames with an optional refining bias, and the robot's current tool.
// Plain data holders; angles in radians, RPY type 0 (R = Rz Ry Rx); lengths
// in whatever unit the owner keeps the frame (metres for tool and user
// frames).
//
// Ownership and threading: values owned by the documents and the robot model
// that fill them; no locking of their own. Whoever shares one between threads
// hands over whole copies.
#include <array>
#include <string>

#include "kdl/Chain.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

class Coordinate {
public:
    virtual ~Coordinate() = default;

    bool getBiasActive() const { return biasActive; }

    // The pose the frame stands for: `pose` itself while the bias is off
    // (bit for bit, whatever `bias` holds), else pose . bias with the bias
    // applied in the frame of the pose, back in position and RPY angles.
    std::array<double, common::kCartesianAxes> getCombineBias() const {
        return getCombineBiasAt(pose);
    }
    // The same for the frame put at `at` instead of `pose`: its bias, when
    // active, still applies.
    std::array<double, common::kCartesianAxes> getCombineBiasAt(
        const std::array<double, common::kCartesianAxes>& at) const;

    std::string name;
    std::array<double, common::kCartesianAxes> pose{};  // x, y, z, rx, ry, rz
    std::array<double, common::kCartesianAxes> bias{};  // in the frame of pose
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
