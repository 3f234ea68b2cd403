#include "rtl/calibration/TCPCalib6.h"

namespace v {
namespace rtl {

int TCPCalib6::execute(const CalibPoses& poses, const OriType& o) {
    if (static_cast<int>(poses.size()) < kPoseCount || !teach(poses, kTouchCount)) {
        clearResult();
        return kUndetermined;
    }
    int status = calpos();
    if (status != 0) return status;
    // The first four are known good here, so a failure is in poses 5 or 6,
    // which only serve the orientation.
    if (!teach(poses, kPoseCount)) return kOriRejected;

    v::mbl::Matrix3 world;
    status = orientationOf(o, world);
    if (status != 0) return status;
    // The tool's world orientation seen from the flange of the last touch,
    // which the direction poses share.
    setResultAngles(anglesOf(frameRot[3].transpose() * world));
    calerr();
    return 0;
}

}  // namespace rtl
}  // namespace v
