#pragma once
// The frames of one move as the motion controller hands them to a planner:
// tool, work-object (user) and robot base frame, x, y, z in mm and rx, ry,
// rz in degrees, and whether the work object rides on an external axis.
// A trivially copyable value; no threading of its own.
#include "mbl/Matrix.h"

namespace v {
namespace rtl {

// Order of the frames wherever a planner keeps them as a list.
enum TrajFrame : int {
    TRAJ_FRAME_TOOL = 0,
    TRAJ_FRAME_USER = 1,
    TRAJ_FRAME_BASE = 2,
    TRAJ_FRAME_COUNT = 3,
};

class trajPlanCoordinate {
public:
    v::mbl::Vector6 toolFrame;
    v::mbl::Vector6 userFrame;
    v::mbl::Vector6 baseFrame;
    bool eaxisUser = false;
};

}  // namespace rtl
}  // namespace v
