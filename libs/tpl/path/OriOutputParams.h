#pragma once
// One orientation plan: 27 doubles, a plain value copied member by member.
// Plan 0 of an orientation planner describes the whole move from start to
// goal; plan i of a multi-point path the rotation from way point i - 1 to
// way point i. Angles in degrees.
#include "mbl/Matrix.h"

namespace v {
namespace tpl {

class OriOutputParams {
public:
    // Rotation of the start orientation, column-major (identity for lines in
    // the tool frame).
    v::mbl::Matrix3 startRot;
    // Plan 0: the increment scaled so that its largest component is +-1.
    // Segment plan: unit axis of the segment's rotation.
    v::mbl::Vector3 dir;
    // Plan 0: the start normalised into [-180, 180]. Segment plan: the
    // previous way point relative to way point 0.
    v::mbl::Vector3 startRpy;
    // Plan 0: the increment from start to goal in the start frame. Segment
    // plan: this way point relative to way point 0.
    v::mbl::Vector3 deltaRpy;
    // Plan 0: the start exactly as the path record gave it.
    v::mbl::Vector3 givenStartRpy;
    double spare0 = 0.0;
    // Plan 0: largest |deltaRpy| component. Segment plan: rotation angle.
    double oriLength = 0.0;
    double startArmAngle = 0.0;
    double goalArmAngle = 0.0;
    double spare1 = 0.0;
    double armAngleDelta = 0.0;
};

static_assert(sizeof(OriOutputParams) == 27 * sizeof(double), "an orientation plan is 27 doubles");

}  // namespace tpl
}  // namespace v
