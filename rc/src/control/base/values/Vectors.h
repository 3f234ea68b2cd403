#pragma once
// Fixed-size vectors of the process-wide values: joint vectors have ten
// elements (arm joints 1 to 6 first), poses are x, y, z, rx, ry, rz.
#include <array>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

using JointVector = std::array<double, v::common::kJointSlots>;
using PoseVector = std::array<double, v::common::kCartesianAxes>;

}  // namespace rc::control
