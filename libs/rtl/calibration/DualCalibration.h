#pragma once
// Rigid transform between the bases of two robots that are to move in sync.
// The user touches the same four physical points with both robots; each
// robot reports them in its own base frame. The solver checks that each set
// spans a usable tetrahedron and fits the pose of the second robot's base in
// the first robot's base.
//
// Ownership and threading: one object per calibration task, used only on the
// thread that runs the task; no shared state, no locks. Not for the real-time
// cycles (it allocates). Raises no error records and throws nothing: the
// calling task turns a non-zero status into its own error.
#include <vector>

#include "mbl/Frame.h"
#include "mbl/Matrix.h"

namespace v {
namespace rtl {

class DualCalibration {
public:
    // Points read from each list; later points are ignored.
    static constexpr int kPointCount = 4;
    // Shortest edge and lowest height of a usable tetrahedron (mm).
    static constexpr double kMinDistance = 10.0;
    // Band of usable angles between connecting lines: 5 and 175 degrees.
    static constexpr double kMinAngle = 0.08726646259971647;
    static constexpr double kMaxAngle = 3.0543261909900767;
    // |det| of the second set's difference matrix below this (mm^3) leaves
    // the fit undetermined.
    static constexpr double kMinDeterminant = 1e-6;

    // Status of Dual_Calibration, Data_Judge and method_2.
    enum Status : int {
        DUAL_CALIB_OK = 0,
        // 1 to 6: two points closer than kMinDistance, in the order p1-p2,
        // p1-p3, p1-p4, p2-p3, p2-p4, p3-p4.
        DUAL_CALIB_P1_P2_CLOSE = 1,
        DUAL_CALIB_P3_P4_CLOSE = 6,
        // 7 to 10: an angle between connecting lines outside the band, in
        // the order (p2-p1, p3-p2), (p2-p1, p4-p2), (p3-p1, p4-p3),
        // (p3-p2, p4-p3).
        DUAL_CALIB_ANGLE_7 = 7,
        DUAL_CALIB_ANGLE_10 = 10,
        // 11 to 14: point 1, 2, 3 or 4 closer than kMinDistance to the plane
        // of the other three.
        DUAL_CALIB_P1_IN_PLANE = 11,
        DUAL_CALIB_P4_IN_PLANE = 14,
        // The second point set does not determine the fit.
        DUAL_CALIB_DEGENERATE = 15,
        // A list holds fewer than kPointCount points; nothing was computed.
        DUAL_CALIB_TOO_FEW_POINTS = 16,
        // A coordinate, or the fitted pose, is not a finite number.
        DUAL_CALIB_NOT_FINITE = 17,
        // The two sets are mirror images of each other (or the points were
        // given in a different order): no rotation maps one onto the other.
        DUAL_CALIB_MIRRORED = 18,
    };

    using PointList = std::vector<v::mbl::Vector3>;
    // One row per point (rows 0 to 3 are points 1 to 4), columns x, y, z.
    using PointMatrix = v::mbl::Matrix<4, 3>;

    // Both point lists hold four zero points.
    DualCalibration();

    // a and b in metres. On 0, out maps points of b onto the matching points
    // of a (p_a = R p_b + t, t in metres); on any other status out is left as
    // it was. pointsA and pointsB receive the scaled input unless a list was
    // too short.
    int Dual_Calibration(PointList a, PointList b, v::mbl::Frame& out);
    // Checks one list (mm); 0, or the first failing check's status.
    static int Data_Judge(PointList points);
    // Fits A_i ~ R B_i + t (t in the points' unit). Returns 0, or
    // DUAL_CALIB_DEGENERATE, DUAL_CALIB_MIRRORED or DUAL_CALIB_NOT_FINITE
    // with out unchanged.
    static int method_2(PointMatrix A, PointMatrix B, v::mbl::Frame& out);
    // Replaces M by the nearest orthogonal matrix U V^T.
    static void Normalized(v::mbl::Matrix3& M);

    // The last run's points, in millimetres.
    PointList pointsA;
    PointList pointsB;
};

}  // namespace rtl
}  // namespace v
