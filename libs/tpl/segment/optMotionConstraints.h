#pragma once
// Velocity and acceleration constraints of the current move, computed by the
// trajectory planner for time-optimal re-planning.
#include "mbl/Matrix.h"

namespace v {
namespace tpl {

class optMotionConstraints {
public:
    v::mbl::Vector10 jointVel;
    v::mbl::Vector10 jointAccA;
    v::mbl::Vector10 jointAccB;
    v::mbl::Vector6 cartVel;
    v::mbl::Vector6 cartAccA;
    v::mbl::Vector6 cartAccB;
    // 1.0 while nothing has scaled the move.
    double veloScale = 1.0;
};

}  // namespace tpl
}  // namespace v
