/*
 * Holds the result pose, errors and tool bias for the calibration solvers and turns three taught
 * positions into an orientation. In calori, orientationOf builds a rotation matrix from
 * framePos[3] to framePos[5], anglesOf reduces it to RPY angles, and setResultAngles stores them.
 * Those three positions must be filled before calori runs. A rejected input returns before the
 * store, so the earlier angles stay.
 */
#include "rtl/calibration/CalibrateBase.h"

#include <cmath>

#include "mbl/Rotation.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

namespace {

bool finite3(const v::mbl::Vector3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

CalibrateBase::CalibrateBase() : toolBiasInverse(v::mbl::Matrix4::Identity()) {
    for (auto& r : frameRot) r = v::mbl::Matrix3::Identity();
}

void CalibrateBase::init() {
    clearResult();
    toolBias.fill(0.0);
}

CalibResult CalibrateBase::getResult() const {
    CalibResult r;
    r.pose = resultPose;
    r.maxError = maxError;
    r.minError = minError;
    r.meanError = meanError;
    return r;
}

void CalibrateBase::settoolbias(const CalibPose& bias) { toolBias = bias; }

void CalibrateBase::clearResult() {
    resultPose.fill(0.0);
    maxError = minError = meanError = 0.0;
}

void CalibrateBase::setResultAngles(const std::array<double, v::common::kRotationAxes>& a) {
    // Entries 0 to 2 hold the position and are left alone, so position and orientation can be
    // solved separately.
    resultPose[3] = a[0];
    resultPose[4] = a[1];
    resultPose[5] = a[2];
}

std::array<double, v::common::kRotationAxes> CalibrateBase::anglesOf(const v::mbl::Matrix3& r) {
    // The conversion itself puts a pitch within 1e-9 of +-pi/2 exactly there
    // and the yaw at 0.
    std::array<double, v::common::kRotationAxes> a{};
    v::mbl::Rotation(r).toRPY(a[0], a[1], a[2], v::mbl::XYZ_FIXED);
    return a;
}

int CalibrateBase::orientationOf(const OriType& o, v::mbl::Matrix3& r) const {
    const v::mbl::Vector3 a = framePos[4] - framePos[3];
    const v::mbl::Vector3 b = framePos[5] - framePos[4];
    // Must precede the length tests: a NaN length compares false with any limit and would pass
    // them.
    if (!finite3(a) || !finite3(b)) return kOriRejected;
    const double la = a.norm();
    const double lb = b.norm();
    if (la < kMinDisplacement || lb < kMinDisplacement) return kOriRejected;
    // Parallel directions span no plane: any normal would be a guess.
    const v::mbl::Vector3 axb = a.cross(b);
    // The norm is la * lb * sine, so scaling the limit makes this a test of angle alone. Opposite
    // directions fail too, and the division by this norm below cannot be by zero.
    if (axb.norm() < kMinDirectionSine * la * lb) return kOriRejected;

    const v::mbl::Vector3 ah = a / la;
    const v::mbl::Vector3 nab = axb / axb.norm();  // a x b
    const v::mbl::Vector3 nba = -nab;              // b x a
    v::mbl::Vector3 x, y, z;
    // With a = (1,0,0) and b = (0,1,0), ORI_X_THEN_Y gives the identity, while ORI_X_THEN_Z gives
    // y = (0,0,-1) and z = (0,1,0). Taking b = (1,1,0) changes neither, as b only picks the plane
    // and side.
    switch (o) {
        case ORI_X_THEN_Y:
            x = ah;
            z = nab;
            y = z.cross(x);
            break;
        case ORI_X_THEN_Z:
            x = ah;
            y = nba;
            z = x.cross(y);
            break;
        case ORI_Y_THEN_X:
            y = ah;
            z = nba;
            x = y.cross(z);
            break;
        case ORI_Y_THEN_Z:
            y = ah;
            x = nab;
            z = x.cross(y);
            break;
        case ORI_Z_THEN_X:
            z = ah;
            y = nab;
            x = y.cross(z);
            break;
        case ORI_Z_THEN_Y:
            z = ah;
            x = nba;
            y = z.cross(x);
            break;
        default:
            // An unknown choice would otherwise come out as the identity and be
            // taken for a calibrated frame.
            return kOriRejected;
    }
    // Reached only on success, so a rejected call leaves r untouched.
    r.setCol(0, x);
    r.setCol(1, y);
    r.setCol(2, z);
    return 0;
}

int CalibrateBase::calori(const OriType& o) {
    v::mbl::Matrix3 r;
    const int status = orientationOf(o, r);
    if (status != 0) return status;
    setResultAngles(anglesOf(r));
    return 0;
}

}  // namespace rtl
}  // namespace v
