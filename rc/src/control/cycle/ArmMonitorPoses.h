#pragma once
// The arm's base frame, flange pose and flange velocity in the units the
// safety-board monitors compare them in: millimetres and degrees.
//
// Plain values, filled on the arm cycle's real-time thread from the state it
// is reading; nothing allocates.
#include <cstddef>

#include "control/model/RobotState.h"
#include "kdl/KdlTypes.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"

namespace rc::control {

struct ArmMonitorPoses {
    v::kdl::Vector6 base;
    v::kdl::Vector6 flange;
    v::kdl::Vector6 flangeVel;

    static ArmMonitorPoses of(const RobotState& state) {
        ArmMonitorPoses p;
        for (int i = 0; i < 3; ++i) {
            const std::size_t at = static_cast<std::size_t>(i);
            p.base[i] = state.baseFrameCombined[at] * v::mbl::m2mm;
            p.base[i + 3] = state.baseFrameCombined[at + 3] * v::mbl::rad2deg;
            p.flange[i] = state.flangePose[at] * v::mbl::m2mm;
            p.flange[i + 3] = state.flangePose[at + 3] * v::mbl::rad2deg;
            p.flangeVel[i] = state.flangeVelocity[at] * v::mbl::m2mm;
            p.flangeVel[i + 3] = state.flangeVelocity[at + 3] * v::mbl::rad2deg;
        }
        return p;
    }
};

}  // namespace rc::control
