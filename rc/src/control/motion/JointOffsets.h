#pragma once
// The joint offsets a Cartesian correction becomes: the corrected joints an
// inverse kinematics solved (degrees) less the planned joints, with their
// rates by differences over one cycle. The force and conveyor controllers
// both correct the planned motion this way, on the arm cycle's thread.
#include <array>
#include <cstddef>

#include "control/model/RobotState.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"

namespace rc::control {

// Writes the offsets of the first `joints` joints into `state` from the
// solved joints `qDeg`; `lastOffset` and `lastVelocity` hold the previous
// cycle's (rad, rad/s) and are updated. `cycle` in seconds.
template <std::size_t N>
void writeJointOffsets(RobotState& state, const v::kdl::Vector6& qDeg, std::size_t joints, double cycle,
                       std::array<double, N>& lastOffset, std::array<double, N>& lastVelocity) {
    for (std::size_t j = 0; j < joints && j < N; ++j) {
        const double offset = qDeg[static_cast<int>(j)] * v::mbl::deg2rad - state.commandPosition[j];
        const double vel = (offset - lastOffset[j]) / cycle;
        state.offsetPosition[j] = offset;
        state.offsetVelocity[j] = vel;
        state.offsetAcceleration[j] = (vel - lastVelocity[j]) / cycle;
        lastOffset[j] = offset;
        lastVelocity[j] = vel;
    }
}

}  // namespace rc::control
