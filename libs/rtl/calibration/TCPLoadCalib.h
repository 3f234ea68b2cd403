#pragma once
// Identifies the payload an end-of-arm force/torque sensor carries: its mass
// and the position of its centre of mass in the sensor frame, from the
// sensor's readings in four orientations of the tool. Two least-squares
// fits: gravity plus a constant offset in the forces, the lever arm plus a
// constant offset in the torques. Constant offsets in the readings (the
// sensor's own, or the first reading subtracted by the caller) do not change
// the result.
//
// Ownership and threading: no state; callable from any thread, no locks,
// throws nothing.
#include "mbl/Matrix.h"

namespace v {
namespace rtl {

class TCPLoadCalib {
public:
    // Status codes of Load_identification. A pair code means the tool axes
    // of those two poses (numbered 1 to 4) are less than kMinAxisAngleDeg
    // apart.
    enum Status : int {
        LOAD_OK = 0,
        LOAD_POSES_1_2_CLOSE = 1,
        LOAD_POSES_1_3_CLOSE = 2,
        LOAD_POSES_1_4_CLOSE = 3,
        LOAD_POSES_2_3_CLOSE = 4,
        LOAD_POSES_2_4_CLOSE = 5,
        LOAD_POSES_3_4_CLOSE = 6,
        // Two or more triples of tool axes nearly coplanar.
        LOAD_AXES_COPLANAR = 7,
        // A reading or an angle is not a finite number.
        LOAD_INPUT_NOT_FINITE = 8,
    };

    static constexpr int kPoseCount = 4;
    static constexpr double kGravity = 9.8;           // m/s^2
    static constexpr double kMinAxisAngleDeg = 10.0;  // between two tool axes
    static constexpr double kMinTripleProduct = 0.1;  // |z_a . (z_b x z_c)|
    static constexpr int kMaxFlatTriples = 1;         // accepted nearly coplanar triples

    using Wrench = v::mbl::Matrix<kPoseCount, 6>;       // per pose Fx Fy Fz (N), Tx Ty Tz (N m)
    using Orientation = v::mbl::Matrix<kPoseCount, 3>;  // per pose a, b, c (rad)

    TCPLoadCalib() = default;

    // R = Rz(c) Ry(b) Rx(a) of angles = (a, b, c).
    static v::mbl::Matrix3 RotFrame(const v::mbl::Vector3& angles);

    // Mass (kg) and centre of mass (m, sensor frame) from the four poses'
    // readings (sensor frame) and orientations. Returns a Status; the mass
    // and centre are zero on any code but LOAD_OK, and also when the fit
    // gives no number (the readings do not separate lever arm and offset).
    int Load_identification(Wrench wrench, Orientation orientation, double& mass,
                            v::mbl::Vector3& centre) const;
};

}  // namespace rtl
}  // namespace v
