#pragma once
// The arm's base frame, flange pose and flange velocity in the units the
// safety-board monitors compare them in: millimetres and degrees.
//
// Plain values, filled on the arm cycle's real-time thread from the state it
// is reading; nothing allocates.
#include <cstddef>

#include "common/CartesianAxes.h"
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
        constexpr int kRotation = v::common::kFirstRotationAxis;
        ArmMonitorPoses p;
        for (int i = 0; i < v::common::kTranslationAxes; ++i) {
            const std::size_t at = static_cast<std::size_t>(i);
            p.base[i] = state.baseFrameCombined[at] * v::mbl::m2mm;
            p.base[kRotation + i] = state.baseFrameCombined[kRotation + at] * v::mbl::rad2deg;
            p.flange[i] = state.flangePose[at] * v::mbl::m2mm;
            p.flange[kRotation + i] = state.flangePose[kRotation + at] * v::mbl::rad2deg;
            p.flangeVel[i] = state.flangeVelocity[at] * v::mbl::m2mm;
            p.flangeVel[kRotation + i] = state.flangeVelocity[kRotation + at] * v::mbl::rad2deg;
        }
        return p;
    }
};

}  // namespace rc::control
