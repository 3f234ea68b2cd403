#include "rtl/calibration/UserCalibrate.h"

namespace v {
namespace rtl {

int UserCalibrate::execute(const CalibPoses& points, const OriType& o) {
    if (static_cast<int>(points.size()) < kPointCount) return kOriRejected;
    // The orientation builder reads frames 3 to 5; frames 0 to 2 hold the
    // origin.
    for (int i = 0; i < kFrameCount; ++i) {
        const CalibPose& p = points[i < kPointCount ? 0 : i - kPointCount];
        framePos[i] = v::mbl::Vector3{p[0], p[1], p[2]};
    }
    resultPose[0] = points[0][0];
    resultPose[1] = points[0][1];
    resultPose[2] = points[0][2];
    return calori(o);
}

}  // namespace rtl
}  // namespace v
