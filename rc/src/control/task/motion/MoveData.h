#pragma once
// The move data record: every parameter any planned move kind uses. Each move
// task class fills the fields of its kind and leaves the others cleared; the
// motion command controller reads the record in place when it takes the move
// and turns it into a planner package.
//
// Units are metres, radians and seconds unless a field says otherwise; the
// unit of `vel` and `acc` depends on the move kind (percent of the joint
// limits for the percent joint moves, rad/s for the absolute joint moves, m/s
// for the Cartesian ones).
//
// Ownership and threading: a plain value type owned by its task; strings and
// lists own their storage. The creating thread writes it before the task is
// submitted; afterwards the slow cycle and the controller only read it, with
// no lock (the hand-over through the task queue orders the writes first).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/task/motion/Op.h"
#include "control/task/motion/Tool.h"

namespace rc::control {

using MovePose = std::array<double, v::common::kCartesianAxes>;  // x, y, z, rx, ry, rz
using MoveJoints = std::array<double, v::common::kRecordJoints>;  // joints 1 to 7, rad

struct MoveData {
    // Largest element counts that requests may fill.
    static constexpr std::size_t kJointCount = v::common::kRecordJoints;
    static constexpr std::size_t kPoseCount = v::common::kCartesianAxes;
    // Schemes of external axes a move may name (the planner package's table).
    static constexpr std::size_t kMaxSchemes = 3;

    MoveJoints target_pos;                   // joint target, the controller uses the first six
    MovePose target_pose;                    // pose target; the increment of the tool and work-object moves
    MovePose cross_pose;                     // via pose of arcs and circles
    std::string single_eaxis_name;           // the one axis of a single external-axis move
    std::vector<std::string> eaxis_scheme_name;
    std::vector<MovePose> eaxis_pos;         // per scheme, same order as the names
    std::vector<double> eaxis_vel;           // per scheme, same order as the names
    std::vector<MoveJoints> joints_data;     // recorded joint points of a teach replay
    std::vector<MovePose> pose_data;         // way-points of splines and Cartesian replays
    std::vector<Op> point_ops;               // one trigger record per entry of pose_data
    std::vector<MovePose> eaxis_pos_data;    // external-axis positions per entry of pose_data
    MoveJoints q_near;                       // the pose target is solved near this joint position
    bool use_q_near;
    std::vector<MovePose> q_eaxis_near;      // per scheme
    double vel;
    double acc;
    double rad;                              // blend radius (m); a blend time when timed_points is set
    Tool tcp;
    bool use_tcp;
    Wobj wobj;
    bool use_wobj;
    Op op;
    std::int8_t mode;                        // arc mode of the circular moves; replay mode
    bool circle;                             // full circle instead of an arc through cross_pose
    double interval;                         // teach replay: time from one point to the next
    std::int32_t eaxis_motion_type;
    bool defined_acc;                        // the creator gave the acceleration itself
    std::int32_t axis;                       // axis selection of the fixed move
    std::int32_t timer;                      // duration of the fixed move, ms
    bool timed_points;                       // rad holds a blend time and dwell_time is filled
    std::vector<double> dwell_time;          // per entry of pose_data, in the request's unit
    double arc_rad;

    MoveData() { clear(); }

    // Back to the cleared state: numbers 0, flags false, texts and lists
    // empty, no triggers, interval 1.0 and defined_acc true.
    void clear();
};

}  // namespace rc::control
