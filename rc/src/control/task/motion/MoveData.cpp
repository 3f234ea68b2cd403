/*
 * Puts a move record into its starting state, for the constructor as well as later calls.
 */
#include "control/task/motion/MoveData.h"

namespace rc::control {

namespace {
constexpr double kDefaultReplayInterval = 1.0;  // s
}  // namespace

// The scalar fields have no initialisers, so one missing here would start indeterminate.
void MoveData::clear() {
    target_pos.fill(0.0);
    target_pose.fill(0.0);
    cross_pose.fill(0.0);
    single_eaxis_name.clear();
    eaxis_scheme_name.clear();
    eaxis_pos.clear();
    eaxis_vel.clear();
    joints_data.clear();
    pose_data.clear();
    point_ops.clear();
    eaxis_pos_data.clear();
    q_near.fill(0.0);
    use_q_near = false;
    q_eaxis_near.clear();
    vel = 0.0;
    // Zero passes kPercentJoint's 0 to 100 range but fails kAbsoluteJoint, kCartesian and kSpline,
    // whose minimum is above zero.
    acc = 0.0;
    rad = 0.0;
    tcp.clear();
    use_tcp = false;
    wobj.clear();
    use_wobj = false;
    op = Op();
    mode = 0;
    circle = false;
    interval = kDefaultReplayInterval;
    eaxis_motion_type = 0;
    defined_acc = true;
    axis = 0;
    timer = 0;
    timed_points = false;
    dwell_time.clear();
    arc_rad = 0.0;
}

}  // namespace rc::control
