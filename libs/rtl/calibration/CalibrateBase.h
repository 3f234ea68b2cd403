#pragma once
// Common ground of the frame calibration solvers: an operator teaches a few
// robot poses, a solver turns them into a tool or user frame.
//
// Each taught pose is (x, y, z, rx, ry, rz) in the robot base frame: metres
// and RPY angles in radians (R = Rz(rz) Ry(ry) Rx(rx)), as the robot reported
// it with the tool bias active.
//
// Ownership and threading: a solver is a plain value owned by the task that
// creates it; one calculation at a time on that task's thread, no locks.
// Solvers raise no error records and throw nothing: the calling task turns a
// non-zero status into its own error.
#include <array>
#include <vector>

#include "mbl/Matrix.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

// Which frame axes the two taught directions define. Of three direction
// points, a runs from the first to the second and b from the second to the
// third. The first letter names the axis laid along a; the second names the
// axis on whose positive side b lies. The remaining axis is the normal of the
// plane of a and b, so every choice is right-handed.
enum OriType : int {
    ORI_X_THEN_Y = 0,  // X along a, Z = a x b
    ORI_X_THEN_Z = 1,  // X along a, Y = b x a
    ORI_Y_THEN_X = 2,  // Y along a, Z = b x a
    ORI_Y_THEN_Z = 3,  // Y along a, X = a x b
    ORI_Z_THEN_X = 4,  // Z along a, Y = a x b
    ORI_Z_THEN_Y = 5,  // Z along a, X = b x a
};

using CalibPose = std::array<double, v::common::kCartesianAxes>;  // x, y, z, rx, ry, rz
using CalibPoses = std::vector<CalibPose>;

struct CalibResult {
    CalibPose pose{};       // the calibrated frame, RPY angles as above
    double maxError = 0.0;  // metres; spread of the TCP over the touch poses
    double minError = 0.0;
    double meanError = 0.0;
};

class CalibrateBase {
public:
    // Status of calori: 0 success, kOriRejected when the taught displacements
    // do not define a frame.
    static constexpr int kOriRejected = 1;
    // Shortest taught displacement that defines a direction (m).
    static constexpr double kMinDisplacement = 0.001;
    // Smallest sine of the angle between the two taught directions: below
    // it they are parallel and leave the plane normal undefined.
    static constexpr double kMinDirectionSine = 1e-6;
    static constexpr int kFrameCount = 6;

    CalibrateBase();

    // Result pose, errors and tool bias to zero.
    virtual void init();
    // Runs the calibration on the taught poses (the derived class says how
    // many it needs; surplus ones are ignored). Returns the derived class's
    // status, 0 on success.
    virtual int execute(const CalibPoses& poses, const OriType& o) = 0;
    virtual CalibResult getResult() const;
    virtual ~CalibrateBase() = default;
    // TCP position solver; 0 on success.
    virtual int calpos() = 0;

    // Frame of the tool that was active while the poses were taught,
    // relative to the flange (x, y, z, rx, ry, rz).
    void settoolbias(const CalibPose& bias);

    // Orientation from the positions of taught frames 3, 4 and 5 (a = p4 - p3,
    // b = p5 - p4), written into the result angles. Returns 0, or
    // kOriRejected (result angles unchanged) when a displacement is shorter
    // than kMinDisplacement or not finite, when a and b are parallel, or for
    // an OriType outside 0..5.
    int calori(const OriType& o);

protected:
    // The orientation calori describes, without writing the result.
    int orientationOf(const OriType& o, v::mbl::Matrix3& r) const;
    // RPY angles (rx, ry, rz) of r; at the gimbal position (pitch within
    // 1e-9 of +-pi/2) the pitch is exactly +-pi/2 and the yaw 0.
    static std::array<double, v::common::kRotationAxes> anglesOf(const v::mbl::Matrix3& r);
    void setResultAngles(const std::array<double, v::common::kRotationAxes>& a);
    // Result pose and errors to zero.
    void clearResult();

    CalibPose resultPose{};
    double maxError = 0.0;
    double minError = 0.0;
    double meanError = 0.0;
    std::array<v::mbl::Matrix3, kFrameCount> frameRot{};
    std::array<v::mbl::Vector3, kFrameCount> framePos{};
    CalibPose toolBias{};
    v::mbl::Vector3 tcpPosition;
    v::mbl::Matrix4 toolBiasInverse;

public:
    // Tool orientation for the four-point method (rx, ry, rz, radians),
    // written by the calling task.
    std::array<double, v::common::kRotationAxes> givenOrientation{};
};

}  // namespace rtl
}  // namespace v
