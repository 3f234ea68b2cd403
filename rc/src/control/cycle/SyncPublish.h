#pragma once
// The arm cycle's share of the dual-robot sync link: while the sync is
// active it writes this robot's registers of the sync block every 4 ms. A
// server (role 0) writes its safety state, robot state and handshake step
// and, as 4-byte floats, the commanded joint positions and velocities of
// joint slots 1 to 7 (command plus offset), the TCP pose and velocity in
// the work object, and the flange pose and velocity in the base (set-point
// plus offset); a client (role 1) writes only its three states.
//
// Threading: called on the arm cycle's thread; reads the live state and the
// published record it fills, writes single-word registers; allocates nothing.
#include <cstdint>

namespace rc::control {

class SyncRegisters;
class RobotState;
class DataBlock;

void publishSyncRegisters(SyncRegisters& block, int role, std::uint32_t safetyState, std::uint32_t robotState,
                          std::uint32_t step, const RobotState* state, const DataBlock& data);

}  // namespace rc::control
