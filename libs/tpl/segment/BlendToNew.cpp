/*
 * Takes the motion limits into the decorator before the wrapped segment receives the same ones;
 * with nothing wrapped, only the decorator is updated.
 */
#include "tpl/segment/BlendToNew.h"

namespace v {
namespace tpl {

void BlendToNew::setMaxMotionParams(const MaxJointMotion& joint, const MaxCartMotion& cart,
                                    const MaxEAxisMotion& eaxis) {
    TrajectoryBaseNew::setMaxMotionParams(joint, cart, eaxis);
    eAxisMaxTail[0] = eaxis.eAxisMaxJerk[8];
    eAxisMaxTail[1] = eaxis.eAxisMaxJerk[9];
    if (wrappedTraj != nullptr) wrappedTraj->setMaxMotionParams(joint, cart, eaxis);
}

}  // namespace tpl
}  // namespace v
