#pragma once
// The online planner's feedback made from the set-point under assembly,
// converted only when the set-point changed. While the arm stands, a
// planning step's planner steps all start from the same set-point, and
// converting it into planner units again each time was a third of an idle
// step's instructions.
//
// The feedback is the planner's public field: the controller's own jog,
// speed and recovery paths and the planner's tests write it too. So the
// cache keeps the conversion's result itself and, when the set-point is
// byte for byte the one it converted last, copies that result back into the
// feedback, whatever was written there since. Any other set-point (one bit
// of one joint, -0 for +0, a frame, a NaN's payload) is converted. The
// comparison takes the record's padding too, which can only make it convert
// where it need not. The result is kept from a set-point's second
// conversion on, so that a moving arm, whose set-point changes every step,
// pays for no more than the comparison and the set-point's copy.
//
// Ownership and threading: a value the motion controller owns; used on the
// slow cycle's thread only. Allocates nothing.
#include "rtl/planner/TrajPlanResult.h"

namespace rc::control {

class OnlineFeedbackCache {
public:
    // Leaves `feedback` as MoveControl6NewOnlineSteps::toOnlineState(setPoint,
    // feedback) leaves it. True when it converted, false when it copied the
    // conversion it kept (from the third call with one set-point on).
    bool write(const v::rtl::TrajPlanResult& setPoint, v::rtl::TrajPlanResult& feedback);

private:
    bool held_ = false;  // setPoint_ holds the set-point converted last
    bool kept_ = false;  // feedback_ holds setPoint_'s conversion
    v::rtl::TrajPlanResult setPoint_;
    v::rtl::TrajPlanResult feedback_;
};

}  // namespace rc::control
