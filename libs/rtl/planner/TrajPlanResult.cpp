/*
 * Converts a whole planner record between planner units and set-point units. The two public
 * functions instantiate convert with a struct of unit functions, and convert hands that choice
 * down to the helpers for joints, poses and external-axis schemes. The direction is therefore
 * fixed at compile time, and the walk over the fields keeps no state.
 */
#include "rtl/planner/TrajPlanResult.h"

#include "rtl/planner/PlannerUnits.h"

namespace v {
namespace rtl {

namespace {

// Both directions share one walk over the record so that no field can be
// converted one way and forgotten the other.
struct ToSetPoint {
    static double length(double x) { return lengthFromPlanner(x); }
    static double angle(double x) { return angleFromPlanner(x); }
    static double eaxis(double x, int type) { return eaxisFromPlanner(x, type); }
};

struct ToPlanner {
    static double length(double x) { return lengthToPlanner(x); }
    static double angle(double x) { return angleToPlanner(x); }
    static double eaxis(double x, int type) { return eaxisToPlanner(x, type); }
};

template <class Units>
void convertJoints(const v::mbl::Vector10& in, v::mbl::Vector10& out) {
    for (int i = 0; i < kJointSlots; ++i) out(i) = Units::angle(in(i));
}

// A pose holds lengths below kFirstAngle and angles from there up to kPoseSize; velocities and
// accelerations use the same split. Towards a set-point, 500 mm becomes 0.5 and 180 degrees
// becomes pi.
template <class Units>
void convertPose(const v::mbl::Vector6& in, v::mbl::Vector6& out) {
    for (int i = 0; i < kFirstAngle; ++i) out(i) = Units::length(in(i));
    for (int i = kFirstAngle; i < kPoseSize; ++i) out(i) = Units::angle(in(i));
}

template <class Units>
void convertScheme(const EAxisSchemeState& in, EAxisSchemeState& out) {
    for (int k = 0; k < kSchemeAxisSlots; ++k) {
        // The type is read before anything is written, and each element before its own target, so
        // the walk also works when in and out are the same record.
        const int type = in.axis_type[k];
        out.axis_type[k] = type;
        out.pos(k) = Units::eaxis(in.pos(k), type);
        out.vel(k) = Units::eaxis(in.vel(k), type);
        out.acc(k) = Units::eaxis(in.acc(k), type);
    }
}

template <class Units>
void convert(const TrajPlanResult& in, TrajPlanResult& out) {
    // A new field of the record needs its own line in this function; without one, out keeps its
    // old value.
    convertJoints<Units>(in.joint_pos, out.joint_pos);
    convertJoints<Units>(in.joint_vel, out.joint_vel);
    convertJoints<Units>(in.joint_acc, out.joint_acc);
    convertPose<Units>(in.flange_pos, out.flange_pos);
    convertPose<Units>(in.flange_vel, out.flange_vel);
    convertPose<Units>(in.flange_acc, out.flange_acc);
    convertPose<Units>(in.cart_aux, out.cart_aux);
    convertPose<Units>(in.tcp_pos, out.tcp_pos);
    convertPose<Units>(in.tcp_vel, out.tcp_vel);
    convertPose<Units>(in.tcp_acc, out.tcp_acc);
    out.ik_aux = in.ik_aux;
    for (int s = 0; s < kEAxisSchemeSlots; ++s) convertScheme<Units>(in.eaxis_states[s], out.eaxis_states[s]);
    for (int s = 0; s < kVirtualEAxisSchemeSlots; ++s)
        convertScheme<Units>(in.virtual_eaxis_states[s], out.virtual_eaxis_states[s]);
    out.motion_mode = in.motion_mode;
    convertPose<Units>(in.tool_frame, out.tool_frame);
    convertPose<Units>(in.wobj_frame, out.wobj_frame);
    convertPose<Units>(in.base_frame, out.base_frame);
}

}  // namespace

void toSetPointUnits(const TrajPlanResult& in, TrajPlanResult& out) { convert<ToSetPoint>(in, out); }

void toPlannerUnits(const TrajPlanResult& in, TrajPlanResult& out) { convert<ToPlanner>(in, out); }

}  // namespace rtl
}  // namespace v
