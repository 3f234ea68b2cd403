/*
 * Zeroes the per-calculation data of a corner-blend record, so that no pose, tangent, speed or
 * failure flag left by an earlier calculation is taken for a result of the next one.
 */
#include "rtl/blend/BlendOutputNew.h"

namespace v {
namespace tpl {

void BlendOutputNew::reset() {
    const v::mbl::Vector10 zero10;
    const v::mbl::Vector6 zero6;
    axisRatioLow = zero10;
    blendVelLow = zero10;
    blendVelHigh = zero10;
    blendAccLow = zero10;
    blendAccHigh = zero10;
    tailJoint = zero10;
    headJoint = zero10;
    tailPose = zero6;
    tailTangent = zero6;
    tailNormal = zero6;
    headPose = zero6;
    headTangent = zero6;
    headNormal = zero6;
    pathRadius = 0.0;
    blendPointDistance = 0.0;
    remainLeadLength = 0.0;
    leadAxis = 0;
    failed = false;
}

}  // namespace tpl
}  // namespace v
