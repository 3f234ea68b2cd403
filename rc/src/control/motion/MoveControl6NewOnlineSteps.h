#pragma once
// What the six-axis controller does for the online speed and jog planner
// besides calling it: the planner's current state built from a set-point,
// the per-cycle feedback, the vibration filter settings handed over with a
// new move, and the external-axis scheme records of the speed, jog and
// external-axis jog packages.
//
// Units: set-points are in metres and radians, the planner and the package in
// millimetres and degrees; linear external axes convert by 1000, rotary ones
// by 180/pi.
//
// Ownership and threading: stateless functions over the caller's controller
// and package (the feedback's cache is the controller's); called on the
// slow cycle's thread only. The state conversion
// and the feedback run every planning cycle and allocate nothing; the scheme
// records are written while a move is parsed (the scheme names they read are
// the only text copies).
#include <cstdint>

#include "rtl/planner/PlanResult.h"
#include "rtl/planner/TrajPlanResult.h"
#include "rtl/planner/trajPlanPackage.h"

namespace v::rtl {
class OnlineMovePlanner;
}

namespace rc::control {

class MoveControl6New;

class MoveControl6NewOnlineSteps {
public:
    // Unit factor of an external axis of `axisType` into the package (0 a
    // linear axis in metres, any other a rotary axis in radians).
    static double eaxisUnit(std::int32_t axisType);

    // `setPoint` (m, rad) as the online planner's state (mm, deg): joints,
    // the seven Cartesian six-vectors and every scheme axis by its type are
    // converted; the three frames, the passed length and the motion mode are
    // copied as they are (the planner's inverse kinematics reads the frames
    // in metres and radians).
    static void toOnlineState(const v::rtl::TrajPlanResult& setPoint, v::rtl::TrajPlanResult& state);

    // The online planner of `control` as the speed and jog planner; null
    // when the controller has none.
    static v::rtl::OnlineMovePlanner* planner(MoveControl6New& control);

    // Every planning cycle: the set-point under assembly becomes the online
    // planner's feedback, whichever planner runs; converted through the
    // controller's cache, so an unchanged set-point costs a comparison and a
    // copy.
    static void feedBack(MoveControl6New& control);

    // With a new online move: the two natural frequencies for the current
    // load and the two damping ratios of the robot model's vibration
    // settings.
    static void setVibrationFilters(MoveControl6New& control);

    // Scheme records of a speed move: configured schemes counted, the valid
    // ones described at their list position with their axes' positions from
    // `last` (m, rad) and every limit zero, a missing axis's way-point row
    // zeroed; then the virtual schemes as for a jog.
    static void speedSchemes(v::rtl::trajPlanPackage& package, const PlanResult& last);

    // Scheme records of an external-axis jog: every configured scheme
    // counted and the valid ones described at their list position, each axis
    // at rest with its own acceleration and jerk limits; the axis named
    // `name` gets its reference speed, negated unless `direction` is 1. The
    // virtual schemes follow (first slot only). 0, or the refusal's code
    // when the named axis is not enabled (the records after it are then not
    // written).
    static int eaxisJogSchemes(v::rtl::trajPlanPackage& package, const v::rtl::TrajPlanResult& last,
                               const char* name, std::int32_t direction);
};

}  // namespace rc::control
