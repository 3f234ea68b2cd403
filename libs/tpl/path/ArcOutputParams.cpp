/*
 * Resets an arc's values to zero and carries a start orientation round the arc by turning it about
 * the axis held in the frame, so the frame must be set before the turn is asked for.
 */
#include "tpl/path/ArcOutputParams.h"

#include "mbl/Rotation.h"

namespace v {
namespace tpl {

void ArcOutputParams::clear() {
    startPoint = v::mbl::Vector3();
    viaPoint = startPoint;
    endPoint = startPoint;
    center = startPoint;
    radius = 0.0;
    angle = 0.0;
    viaAngle = 0.0;
    angleDeg = 0.0;
    length = 0.0;
    halfLength = 0.0;
    viaLength = 0.0;
}

v::mbl::Vector3 ArcOutputParams::carriedRpy(const v::mbl::Vector3& startRpyDeg, double angleDeg) const {
    const v::mbl::Vector3 start = startRpyDeg * v::mbl::deg2rad;
    const v::mbl::Rotation s = v::mbl::Rotation::fromRPY(start[0], start[1], start[2], v::mbl::XYZ_FIXED);
    const v::mbl::Vector3 axis{frame(0, 2), frame(1, 2), frame(2, 2)};
    const v::mbl::Rotation turn = v::mbl::Rotation::fromAngleAxis(axis, angleDeg * v::mbl::deg2rad);
    v::mbl::Vector3 rpy;
    // The turn stands on the left because its axis is given in base coordinates.
    v::mbl::Rotation(turn.matrix * s.matrix).toRPY(rpy[0], rpy[1], rpy[2], v::mbl::XYZ_FIXED);
    return rpy * v::mbl::rad2deg;
}

}  // namespace tpl
}  // namespace v
