#pragma once
// Way points of a joint-space detour through a singular stretch of a
// Cartesian segment, as the singularity look-ahead finds them: one row per
// way point, one column per axis (the six arm joints, or the six pose
// components x, y, z in mm and rx, ry, rz in deg, use columns 0..5).
//
// A plain record copied by value; every field is zero or false after
// construction and after clear(). Row 0 belongs to the caller (the start
// state of the detour); the look-ahead writes rows 1 .. kRows - 1 in order.
// No threading of its own.
#include <cstdint>

namespace v {
namespace tpl {

class SingularityOutPut {
public:
    static constexpr int kRows = 100;
    static constexpr int kColumns = 10;

    // Everything back to zero and false.
    void clear() {
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                jointPos[r][c] = 0.0;
                jointVel[r][c] = 0.0;
                jointAcc[r][c] = 0.0;
                tcpPose[r][c] = 0.0;
                tcpVel[r][c] = 0.0;
                tcpAcc[r][c] = 0.0;
            }
        }
        for (double& l : stopPathLength) l = 0.0;
        pointCount = 0;
        endsAtRest = false;
    }

    // Joint positions (deg), velocities (deg/s), accelerations (deg/s^2).
    double jointPos[kRows][kColumns] = {};
    double jointVel[kRows][kColumns] = {};
    double jointAcc[kRows][kColumns] = {};
    // Cartesian pose (mm, deg), velocity (mm/s, deg/s) and acceleration of
    // each way point; the look-ahead only ever zeroes rows of tcpAcc.
    double tcpPose[kRows][kColumns] = {};
    double tcpVel[kRows][kColumns] = {};
    double tcpAcc[kRows][kColumns] = {};
    // Lengths of the path axes (0 position in mm, 1..3 orientation in deg)
    // at an appended end row; entries 4..9 stay 0.
    double stopPathLength[kColumns] = {};
    // Valid rows, row 0 included; never above kRows.
    uint32_t pointCount = 0;
    // The last row is a rest point that ends the move: the path end was
    // reached, or the search stopped in front of a singular or unreachable
    // end.
    bool endsAtRest = false;
};

}  // namespace tpl
}  // namespace v
