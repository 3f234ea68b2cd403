#pragma once
// The motion of one 4 ms interpolation step as a planner produces it
// (millimetres and degrees) and as a set-point carries it to the arm cycle
// (metres and radians). MotionState and TrajPlanResult are one record.
//
// A trivially copyable value without pointers: the planners own theirs, the
// set-point ring copies it between the slow and the arm cycle by plain
// assignment. No threading of its own.
#include <cstdint>

#include "common/ArmJoints.h"
#include "mbl/Matrix.h"

namespace v {
namespace rtl {

using v::common::kJointSlots;
constexpr int kEAxisSchemeSlots = 3;
constexpr int kVirtualEAxisSchemeSlots = 9;
constexpr int kSchemeAxisSlots = 3;

// Motion of the (up to three) axes of one external-axis scheme. Linear axes
// (type 0) are in mm inside the planners and in m in a set-point; every
// other type is rotary, degrees and radians.
struct EAxisSchemeState {
    int32_t axis_type[kSchemeAxisSlots] = {};
    v::mbl::Vector3 pos;
    v::mbl::Vector3 vel;
    v::mbl::Vector3 acc;
};

class MotionState {
public:
    // Every field zero (also those a planner fills before it is read:
    // ik_aux, the virtual schemes and the frames).
    MotionState() = default;

    v::mbl::Vector10 joint_pos;  // arm joints 1 to 6 first
    v::mbl::Vector10 joint_vel;
    v::mbl::Vector10 joint_acc;
    v::mbl::Vector6 flange_pos;  // flange in the base frame
    v::mbl::Vector6 flange_vel;
    v::mbl::Vector6 flange_acc;
    v::mbl::Vector6 cart_aux;    // the planner's; converted like a pose, not interpreted
    v::mbl::Vector6 tcp_pos;     // TCP in the work-object frame
    v::mbl::Vector6 tcp_vel;
    v::mbl::Vector6 tcp_acc;
    // Written by the main planner's per-cycle inverse kinematics (the passed
    // path length, mm); never converted.
    double ik_aux = 0.0;
    EAxisSchemeState eaxis_states[kEAxisSchemeSlots];
    EAxisSchemeState virtual_eaxis_states[kVirtualEAxisSchemeSlots];
    // Kind of motion of the step as the planner reports it (1 for the
    // Cartesian paths); 0 after a configuration or reset.
    int32_t motion_mode = 0;
    v::mbl::Vector6 tool_frame;
    v::mbl::Vector6 wobj_frame;
    v::mbl::Vector6 base_frame;
};

using TrajPlanResult = MotionState;

// Planner step (mm, deg) to set-point units (m, rad): lengths x 0.001,
// angles x pi/180, external axes by their axis_type; ik_aux, the axis types
// and motion_mode are copied. in and out may be the same record.
void toSetPointUnits(const TrajPlanResult& in, TrajPlanResult& out);
// The reverse (m, rad to mm, deg), with the same factors inverted; used where
// a set-point becomes a planner's start state.
void toPlannerUnits(const TrajPlanResult& in, TrajPlanResult& out);

}  // namespace rtl
}  // namespace v
