#include "tpl/segment/TrajectoryBaseNew.h"

namespace v {
namespace tpl {

void TrajectoryBaseNew::setMaxMotionParams(const MaxJointMotion& joint, const MaxCartMotion& cart,
                                           const MaxEAxisMotion& eaxis) {
    maxJointMotion = joint;
    maxCartMotion = cart;
    maxEAxisMotion = eaxis;
}

}  // namespace tpl
}  // namespace v
