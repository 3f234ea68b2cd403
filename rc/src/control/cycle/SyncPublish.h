#pragma once
// The arm cycle's share of the dual-robot sync link: while the sync is
// active it writes this robot's registers of the sync block every 4 ms. A
// server (role 0) writes its safety state, robot state and handshake step
// and, as 4-byte floats, the commanded joint positions and velocities of
// joint slots 1 to 7 (command plus offset), the TCP pose and velocity in
// the work object, and the flange pose and velocity in the base (set-point
// plus offset); a client (role 1) writes only its three states.
//
// A client reads the server's commanded flange pose in its base and its
// first six commanded joint positions back into the record it fills
// (readPartnerRegisters).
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

// The partner's pose and joints, as floats widened to doubles, into
// syncTcpPoseBase and syncJointPosition of `data`; only a client (role 1)
// reads them, a server's record is left as it is.
void readPartnerRegisters(const SyncRegisters& block, int role, DataBlock& data);

}  // namespace rc::control
